"""What --help tells beyond the usage text, the same on every platform: the
submission form's usage, what smtp:// and smtps:// do and their ports,
where a login's secret comes from, the options, and that the manual page
has the rest."""

import re

SUBMISSION_USAGE = b"quorlex [OPTION ...] SENDER smtps://USER@HOST[:PORT] RECIPIENT SUBJECT [LINE | /d ...]"
OPTION_NAME = re.compile(rb"(?<![\w-])(--?[a-zA-Z-]+)")


def scheme_line(lines, scheme):
    """The one line that tells what scheme does (the usage line aside)."""
    found = [line for line in lines[1:] if scheme in line]
    assert len(found) == 1, (scheme, lines)
    return found[0]


def checked_help(text, usage):
    """The --help text, checked after the usage text it starts with: the
    option names its options' lines show, in order."""
    assert text.startswith(usage), text[:200]
    rest = text[len(usage):]
    assert rest.endswith(b"\r\n\r\n"), rest[-100:]
    lines = rest[:-2].split(b"\r\n")
    assert all(len(line) <= 79 and all(32 <= byte < 127 for byte in line) for line in lines), lines
    blocks = [block.split(b"\r\n") for block in rest[:-4].split(b"\r\n\r\n")]
    assert len(blocks) == 3, blocks
    submission, options, last = blocks
    # The usage may go on over a line, as the classic one does.
    words = len(SUBMISSION_USAGE.split())
    assert b" ".join(b" ".join(submission).split()[:words]) == SUBMISSION_USAGE, submission
    assert submission[0].startswith(b"quorlex "), submission
    plain, implicit = scheme_line(submission, b"smtp://"), scheme_line(submission, b"smtps://")
    assert b"STARTTLS" in plain and b"587" in plain and b"465" not in plain, plain
    assert b"TLS" in implicit and b"465" in implicit and b"587" not in implicit, implicit
    # Where the secret comes from, first found first.
    secret = b" ".join(submission)
    places = [secret.find(name) for name in (b"QUORLEX_OAUTH2_TOKEN", b"QUORLEX_PASSWORD", b"netrc")]
    assert -1 not in places and places == sorted(places), submission
    assert options[0].startswith(b"Options")
    assert last == [b"See man quorlex for the rest."]
    return [name for line in options[1:] for name in OPTION_NAME.findall(line)]
