"""The options before the sender: --help and --version, the refusals (an
unknown option, one without its value, a header line that is not the
user's to give, what a prepared message has no use for), "--",
-q in both forms, and what --cc, --bcc, --reply-to and -H make of the
message: read back with Python's email package from what aiosmtpd took, the
envelope beside it."""

import ctypes
import email.parser
import email.policy
import re
from pathlib import Path

import pytest

from help_text import checked_help
from smtp_peer import expected_wire
from tls_peer import stable_message

REPO = Path(__file__).resolve().parents[2]
SMTPS = "smtps://localhost"
A, B = "a@example.com", "b@example.org"
OPTIONS = ["-a", "--attach", "--html", "--inline", "--cc", "--bcc", "--reply-to", "-H", "--header", "-m", "--message",
           "-t", "--read-recipients", "--message", "--print", "--proxy", "--pin", "--cert", "--key", "--dsn-notify",
           "--dsn-return", "--dsn-envid", "--require-tls", "--authorize", "--no-browser", "--authorize",
           "-v", "--verbose",
           "-q", "--quiet", "-h", "--help", "--version"]


def outcome(result):
    return result.stdout, result.returncode, result.stderr


# -- --help and --version -------------------------------------------------------

@pytest.mark.parametrize("args", [("--help",), ("-h",), ("-q", "--help"), ("--help", A, "127.0.0.1", B, "s"),
                                  ("--help", A, SMTPS, B, "s"), ("-H", "X-A: 1", "-h", A, "127.0.0.1", B, "s")],
                         ids=["long", "short", "after-another", "classic-form", "submission-form",
                              "with-a-submission-option-in-the-classic-form"])
def test_help_is_the_usage_text_then_the_submission_form_and_the_options(quorlex, listening_peer, args):
    usage = quorlex().stdout
    result = quorlex(*args)
    assert (result.returncode, result.stderr) == (0, b"")
    assert checked_help(result.stdout, usage) == [o.encode() for o in OPTIONS]
    assert listening_peer.connections == 0


def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"project\(quorlex VERSION (\S+)", text).group(1)


def loaded_openssl_version():
    """OpenSSL's own text for its version, from the library the system has."""
    crypto = ctypes.CDLL("libcrypto.so.3")
    crypto.OpenSSL_version.restype = ctypes.c_char_p
    crypto.OpenSSL_version.argtypes = [ctypes.c_int]
    return crypto.OpenSSL_version(0)


@pytest.mark.parametrize("args", [("--version",), ("--version", A, "127.0.0.1", B, "s"), ("-q", "--version")],
                         ids=["alone", "before-the-arguments", "after-another"])
def test_version_names_the_program_and_the_tls_library(quorlex, listening_peer, args):
    result = quorlex(*args)
    version = loaded_openssl_version()
    assert version.startswith(b"OpenSSL 3.")
    assert outcome(result) == (b"quorlex " + project_version().encode() + b"\r\nTLS: " + version + b"\r\n", 0, b"")
    assert listening_peer.connections == 0


# -- refusals ---------------------------------------------------------------------

SEE_HELP = b": see quorlex --help!"
CLASSIC = (A, "127.0.0.1", B, "s", "x")
SUBMISSION = (A, "smtps://127.0.0.1:25", B, "s", "x")  # the listening peer's port: a run would reach it
AUTHORIZE_URL = b"Option --authorize needs smtp://USER@HOST or smtps://USER@HOST!"

# options, the arguments behind them, the line shown
REFUSALS = [
    ("unknown", ["--bogus"], CLASSIC, b"Unknown option --bogus" + SEE_HELP),
    ("unknown-keeps-its-value-hidden", ["--password=hunter2"], CLASSIC, b"Unknown option --password" + SEE_HELP),
    ("unknown-short", ["-x"], (), b"Unknown option -x" + SEE_HELP),
    ("value-to-verbose", ["--verbose=yes"], SUBMISSION, b"Option --verbose takes no value" + SEE_HELP),
    ("unknown-after-help", ["--help", "--bogus"], (), b"Unknown option --bogus" + SEE_HELP),
    ("no-value", ["--cc"], (), b"Option --cc needs a value" + SEE_HELP),
    ("no-value-short", ["-q", "-H"], (), b"Option -H needs a value" + SEE_HELP),
    ("value-to-a-flag", ["--quiet=1"], CLASSIC, b"Option --quiet takes no value" + SEE_HELP),
    ("attach-with-a-prepared-message", ["-m", "-", "-a", "/etc/hostname"], (A, "127.0.0.1", B),
     b"Option -a does not go with --message" + SEE_HELP),
    ("header-with-a-prepared-message", ["-q", "-H", "X-A: 1", "--cc", "c@example.net", "--message=-"],
     (A, "127.0.0.1", B), b"Option -H does not go with --message" + SEE_HELP),
    ("header-no-colon", ["-H", "X-A 1"], SUBMISSION, b'Header holds no colon after its name!'),
    ("header-name-blank", ["-H", "X A: 1"], SUBMISSION,
     b"Header name holds a blank or a byte outside printable ASCII!"),
    ("header-name-non-ascii", ["-H", "Grüße: 1"], SUBMISSION,
     b"Header name holds a blank or a byte outside printable ASCII!"),
    ("header-written-by-the-program", ["--header=content-type: text/html"], SUBMISSION,
     b"Header content-type is one the program writes itself!"),
    ("header-bcc", ["-H", "BCC: x@example.net"], SUBMISSION, b"Header BCC is one the program writes itself!"),
    ("header-line-break", ["-H", "X-A: 1\r\nBcc: x@example.net"], SUBMISSION, b"Header X-A holds a line break!"),
    ("header-name-too-long", ["-H", "X-" + "n" * 70 + ": Grüße"], SUBMISSION,
     b"Header X-" + b"n" * 70 + b" is too long!"),
    ("cc-not-an-address", ["--cc", "Carol"], SUBMISSION, b"Cc address is not a mail address!"),
    ("cc-empty", ["--cc", " , "], SUBMISSION, b"Cc address is empty!"),
    ("bcc-line-break", ["--bcc", "e@example.net\r\nRCPT TO:<x@y>"], SUBMISSION, b"Bcc address holds a line break!"),
    ("bcc-too-long", ["--bcc", "e" * 490 + "@example.net"], SUBMISSION, b"Bcc address is too long!"),
    ("reply-to-not-an-address", ["--reply-to", "Help <>"], SUBMISSION, b"Reply-To address is empty!"),
    ("no-browser-without-authorize", ["--no-browser"], SUBMISSION, b"Option --no-browser needs --authorize" + SEE_HELP),
    ("authorize-no-value", ["--authorize"], (), b"Option --authorize needs a value" + SEE_HELP),
    ("authorize-classic", ["--authorize", "me@127.0.0.1"], (), AUTHORIZE_URL),
    ("authorize-no-user", ["--authorize", "smtps://127.0.0.1:25"], (), AUTHORIZE_URL),
    ("authorize-bad-port", ["--authorize", "smtps://me@127.0.0.1:0"], (),
     b"Server port is not a number from 1 to 65535!"),
    ("authorize-password", ["--authorize", "smtps://me:pw@127.0.0.1:25"], (),
     b"Put the password in QUORLEX_PASSWORD, not on the command line!"),
    ("authorize-and-a-message", ["--authorize", "smtps://me@127.0.0.1:25"], SUBMISSION,
     b"With --authorize there is no SENDER, RECIPIENT or SUBJECT" + SEE_HELP),
    ("authorize-no-provider", ["--authorize", "smtps://me@127.0.0.1:25"], (),
     b"OAuth Error: no token endpoint is known for 127.0.0.1: set oauth_token_url!"),
]


@pytest.mark.parametrize("options, arguments, shown", [pytest.param(*c[1:], id=c[0]) for c in REFUSALS])
def test_a_refused_option_opens_nothing(quorlex, listening_peer, options, arguments, shown):
    result = quorlex(*options, *arguments, stdin=b"x\r\n\r\n")
    assert outcome(result) == (shown + b"\r\n", 64, b"")
    assert listening_peer.connections == 0


# -- the classic form: -q and "--" -------------------------------------------------

@pytest.mark.parametrize("options, sender", [([], A), (["-q"], A), (["--quiet", "--"], A), (["--"], "-a@example.com")],
                         ids=["none", "quiet", "quiet-then-double-dash", "double-dash-before-a-dashed-sender"])
def test_the_classic_form_with_options_sends_what_it_sends_without(quorlex, peer, hostname, options, sender):
    server = peer()
    result = quorlex(*options, sender, "127.0.0.1", B, "s", "body")
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    assert server.wire == expected_wire(hostname, b"<" + sender.encode() + b">", b"<b@example.org>", b"s",
                                        [b"body"])


# -- the submission form's message, read back ----------------------------------------

def send(quorlex, pki, server, *options, recipient=B, env="C.UTF-8"):
    prefix = ["env", "-u", "LANG", "-u", "LC_CTYPE", f"LC_ALL={env}", f"SSL_CERT_FILE={pki.ca_file}"]
    codec = "latin-1" if "8859" in env else "utf-8"
    args = [o.encode(codec) for o in options + (A, SMTPS, recipient, "s", "body")]
    result = quorlex(*args, prefix=prefix)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = server.messages
    return delivered.mail_from, delivered.rcpt_tos, delivered.content


def header_block(content):
    return content[:content.index(b"\r\n\r\n")]


def read_back(content):
    """The message as the email package reads it, with nothing amiss, and
    every header line within 78 bytes (76 where it holds encoded-words)
    unless it is one word that cannot be folded, and never over 998."""
    stable_message(content, b"example.com")
    for line in header_block(content).split(b"\r\n"):
        assert len(line) <= 998, line
        if len(line) > (76 if b"=?" in line else 78):
            word = line[1:] if line[:1] in b" \t" else line.partition(b":")[2][1:]
            assert not re.search(rb"[ \t]", word), f"a line of {len(line)} bytes that could be folded: {line!r}"
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(content)
    assert message.defects == []
    assert all(value.defects == () for value in message.values())
    assert message.get_content() == "body\r\n"
    return message


def addresses(header):
    return [(a.display_name, a.addr_spec) for a in header.addresses]


LONG_WORDS = " ".join(f"word{n}" for n in range(40))
LONG_UTF8 = "Grüße aus Köln, schöne Grüße " * 6

# id, options, the envelope's recipients, {header: what it reads back as}
# (a list: the addresses; a text: the decoded value), the headers in order
MESSAGES = [
    ("cc", ["--cc", "Carol Roe <c@example.net>, d@example.net"], [B, "c@example.net", "d@example.net"],
     {"Cc": [("Carol Roe", "c@example.net"), ("", "d@example.net")]}, ["To", "Cc", "Subject"]),
    ("bcc-in-the-envelope-alone", ["--bcc", "Eve <e@example.net>", "--bcc=f@example.net, g@example.net"],
     [B, "e@example.net", "f@example.net", "g@example.net"], {}, ["To", "Subject"]),
    ("cc-and-bcc-repeated", ["--bcc", "e@example.net", "--cc", "c@example.net", "--cc", "Zoë <z@example.net>"],
     [B, "c@example.net", "z@example.net", "e@example.net"],
     {"Cc": [("", "c@example.net"), ("Zoë", "z@example.net")]}, ["To", "Cc", "Subject"]),
    # One RCPT a mailbox: the domain matched without regard to case, the
    # local part as it is; the headers keep each address as it was given.
    ("an-address-named-twice-goes-once",
     ["--cc", "Bee <b@EXAMPLE.org>, c@example.net", "--bcc", "c@example.net, C@example.net", "--cc", B],
     [B, "c@example.net", "C@example.net"],
     {"Cc": [("Bee", "b@EXAMPLE.org"), ("", "c@example.net"), ("", B)]}, ["To", "Cc", "Subject"]),
    # A mailbox in angle brackets alone is the same mailbox as it is bare.
    ("an-address-in-angle-brackets-goes-once",
     ["--cc", "<b@example.org>, c@example.net", "--bcc", "Bee <b@example.org>, <c@EXAMPLE.net>, <d@example.net>"],
     [B, "c@example.net", "d@example.net"],
     {"Cc": [("", B), ("", "c@example.net")]}, ["To", "Cc", "Subject"]),
    ("reply-to", ["--reply-to", '"Help, Desk" <help@example.com>'], [B],
     {"Reply-To": [("Help, Desk", "help@example.com")]}, ["From", "Reply-To", "To"]),
    ("headers", ["-H", "X-Ticket: 42", "--header", "X-Note:   padded  ", "-H", "X-Ticket: 43"], [B],
     {"X-Ticket": "42", "X-Note": "padded"}, ["Message-ID", "X-Ticket", "X-Note", "X-Ticket", "MIME-Version"]),
    ("header-non-ascii", ["--header=X-Greeting: Grüße aus Köln ☕"], [B], {"X-Greeting": "Grüße aus Köln ☕"},
     ["X-Greeting"]),
    ("header-long-ascii-folded", ["-H", "X-Words: " + LONG_WORDS], [B], {"X-Words": LONG_WORDS}, ["X-Words"]),
    ("header-long-non-ascii-folded", ["-H", "X-Text: " + LONG_UTF8.strip()], [B], {"X-Text": LONG_UTF8.strip()},
     ["X-Text"]),
    ("header-one-long-word", ["-H", "X-Id: " + "x" * 990], [B], {"X-Id": "x" * 990}, ["X-Id"]),
    ("all", ["-q", "--cc", "c@example.net", "--bcc", "e@example.net", "--reply-to", "r@example.com", "-H",
             "X-A: 1", "--"], [B, "c@example.net", "e@example.net"],
     {"Cc": [("", "c@example.net")], "Reply-To": [("", "r@example.com")], "X-A": "1"},
     ["Date", "From", "Reply-To", "To", "Cc", "Subject", "Message-ID", "X-A", "MIME-Version", "Content-Type",
      "Content-Transfer-Encoding"]),
]


@pytest.mark.parametrize("options, rcpt_tos, headers, order", [pytest.param(*c[1:], id=c[0]) for c in MESSAGES])
def test_the_options_in_the_message_and_the_envelope(quorlex, pki, smtps_server, options, rcpt_tos, headers, order):
    mail_from, delivered_to, content = send(quorlex, pki, smtps_server, *options)
    assert (mail_from, delivered_to) == (A, rcpt_tos)
    message = read_back(content)
    for name, value in headers.items():
        read = message.get_all(name)
        assert (addresses(read[0]) if isinstance(value, list) else str(read[0])) == value, name
    names = message.keys()
    positions = [i for i, name in enumerate(names) if name in order]
    assert [names[i] for i in positions] == order
    # A blind copy is named in no header, nor is anything the options did not ask for.
    assert b"Bcc" not in header_block(content) and b"e@example.net" not in content
    assert set(names) - {"Cc", "Reply-To"} - set(headers) == {
        "Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"}


def test_a_header_in_another_charset_reads_back(quorlex, pki, smtps_server):
    _, _, content = send(quorlex, pki, smtps_server, "-H", "X-Greeting: Grüße aus Köln", env="de_DE.ISO-8859-1")
    assert b"=?ISO-8859-1?B?" in header_block(content)
    assert str(read_back(content)["X-Greeting"]) == "Grüße aus Köln"
