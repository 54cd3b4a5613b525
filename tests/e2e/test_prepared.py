"""A prepared message (--message FILE, "-" for standard input), -t, and
--print in both forms; the options of a whole message in the classic form.

What aiosmtpd took is compared with the file byte for byte, but for the
line ends (CR LF), the Bcc field (never sent) and the Date, From and
Message-ID fields added where the file has none. The refusals are checked
for what reaches the server: from a regular file nothing is opened; from a
pipe the run ends before the end of the data, and nothing is delivered."""

import email.parser
import email.policy
import os
import re
import subprocess

import pytest

from smtp_peer import CountText
from tls_peer import message_size, stable_message

A, B = "a@example.com", "b@example.org"
SMTPS = "smtps://localhost"
# The scripted TLS peer's port: 465 is the module's aiosmtpd server.
PEER_PORT = 2465


def outcome(result):
    return result.stdout, result.returncode, result.stderr


def run(quorlex, pki, *args, stdin=subprocess.DEVNULL):
    prefix = ["env", "LC_ALL=C.UTF-8", f"SSL_CERT_FILE={pki.ca_file}"]
    return quorlex(*args, prefix=prefix, stdin=stdin)


def crlf(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


MESSAGE = (b"From: Alice <a@example.com>\n"
           b"To: Bob <b@example.org>,\n"
           b"  \"Doe, Jane\" <jane@example.org>\n"
           b"Bcc: Eve <eve@example.net>,\n"
           b" mallory@example.net\n"
           b"Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
           b"Date: Thu, 31 Dec 2026 10:00:00 +0000\n"
           b"Message-ID: <given@example.com>\n"
           b"MIME-Version: 1.0\n"
           b"Content-Type: text/plain; charset=us-ascii\n"
           b"\n"
           b".a line that begins with a period\n"
           b"\n"
           b"..two\n"
           b".\n"
           b"last line without its end")

SENT = crlf(MESSAGE.replace(b"Bcc: Eve <eve@example.net>,\n mallory@example.net\n", b"")) + b"\r\n"


@pytest.mark.parametrize("way", ["path", "standard-input-file", "pipe"])
def test_the_message_goes_as_it_is_but_for_its_line_ends_and_bcc(quorlex, pki, smtps_server, tmp_path, way):
    path = tmp_path / "message.eml"
    path.write_bytes(MESSAGE)
    if way == "path":
        result = run(quorlex, pki, "--message", path, A, SMTPS, B)
    elif way == "standard-input-file":
        with open(path, "rb") as stream:
            result = run(quorlex, pki, "-m", "-", A, SMTPS, B, stdin=stream)
    else:
        result = run(quorlex, pki, "--message=-", A, SMTPS, B, stdin=MESSAGE)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = smtps_server.messages
    assert (delivered.mail_from, delivered.rcpt_tos) == (A, [B])
    assert delivered.content == SENT


# the header given, the fields that must be added (in that order)
ADDED = [
    ("none-missing", b"From: x@example.com\nDate: Thu, 31 Dec 2026 10:00:00 +0000\nMessage-ID: <m@x>\n", []),
    ("all-missing", b"Subject: s\n", [b"Date", b"From", b"Message-ID"]),
    ("date-missing", b"from: x@example.com\nmessage-id: <m@x>\n", [b"Date"]),
    ("from-missing", b"Date: Thu, 31 Dec 2026 10:00:00 +0000\nMessage-Id: <m@x>\n", [b"From"]),
    ("message-id-missing", b"FROM: x@example.com\nDATE: Thu, 31 Dec 2026 10:00:00 +0000\n", [b"Message-ID"]),
]


@pytest.mark.parametrize("header, added", [pytest.param(*c[1:], id=c[0]) for c in ADDED])
def test_date_from_and_message_id_are_added_only_where_missing(quorlex, pki, smtps_server, header, added):
    result = run(quorlex, pki, "--message", "-", "Sender Name <a@example.com>", SMTPS, B,
                 stdin=header + b"\nbody\n")
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = smtps_server.messages
    head, _, body = delivered.content.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    given = crlf(header).rstrip(b"\r\n").split(b"\r\n")
    assert lines[:len(given)] == given
    assert [line.partition(b":")[0] for line in lines[len(given):]] == added
    shapes = {b"Date": rb"Date: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}",
              b"From": rb"From: Sender Name <a@example\.com>",
              b"Message-ID": rb"Message-ID: <\d{14}\.[0-9a-f]{32}@example\.com>"}
    for name, line in zip(added, lines[len(given):]):
        assert re.fullmatch(shapes[name], line), line
    assert body == b"body\r\n"


# the header's recipient fields, the options and RECIPIENT given, what -t makes of them
RECIPIENTS = [
    ("display-names-comments-groups",
     b'To: "Doe, Jane" <jane@example.org>, bob@example.org (Bob),\n'
     b"  Friends: carol@example.net, Dan <dan@example.net>;\n"
     b"Cc: =?UTF-8?Q?Zo=C3=AB?= <zoe@example.net>, undisclosed-recipients:;\n"
     b"Bcc: (hidden) eve@example.net\n",
     [], [], ["jane@example.org", "bob@example.org", "carol@example.net", "dan@example.net", "zoe@example.net",
          "eve@example.net"]),
    ("quoted-local-part", b'To: "john doe"@example.org\n', [], [], ['"john doe"@example.org']),
    ("with-recipient-and-copies-once-each", b"To: b@example.org\nCc: c@example.net\n", ["--cc", "c@EXAMPLE.net"],
     [B], [B, "c@EXAMPLE.net"]),
    ("several-fields", b"To: x@example.org\nTo: y@example.org\nBcc: z@example.org\n", [], [], [
        "x@example.org", "y@example.org", "z@example.org"]),
]


@pytest.mark.parametrize("header, options, positional, rcpt_tos", [pytest.param(*c[1:], id=c[0]) for c in RECIPIENTS])
def test_read_recipients_takes_to_cc_and_bcc(quorlex, pki, smtps_server, header, options, positional, rcpt_tos):
    result = run(quorlex, pki, "-t", *options, "--message", "-", A, SMTPS, *positional,
                 stdin=b"From: a@example.com\n" + header + b"Subject: s\n\nbody\n")
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = smtps_server.messages
    assert delivered.rcpt_tos == rcpt_tos
    assert b"Bcc:" not in delivered.content and b"eve@" not in delivered.content
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(delivered.content)
    assert message.get_content() == "body\r\n"


LONG = b"x" * 999

# id, message bytes, the line shown (all 65)
FAULTS = [
    ("no-empty-line-after-the-header", b"Subject: s\nFrom: a@example.com\n",
     b"The message's header has no empty line after it!"),
    ("header-line-too-long", b"Subject: " + LONG + b"\n\nbody\n",
     b"The message's header holds a line longer than 998 bytes!"),
    ("header-line-no-field", b"Subject: s\nthis is no field\n\nbody\n",
     b"The message's header holds a line that is no field!"),
    ("header-nul", b"Subject: s\0\n\nbody\n", b"The message's header holds a NUL byte!"),
    ("body-line-too-long", b"Subject: s\n\nfirst\n" + LONG + b"\nlast\n",
     b"The message holds a line longer than 998 bytes!"),
    ("body-last-line-too-long", b"Subject: s\n\n" + LONG, b"The message holds a line longer than 998 bytes!"),
    # Short lines in front, as many as a look over 998 bytes takes at once.
    ("body-line-too-long-after-short-lines", b"Subject: s\n\n" + b"ab\n" * 400 + LONG + b"\nlast\n",
     b"The message holds a line longer than 998 bytes!"),
    ("body-crlf-line-too-long-after-short-lines", b"Subject: s\r\n\r\n" + b"ab\r\n" * 1 + LONG + b"\r\n",
     b"The message holds a line longer than 998 bytes!"),
    ("body-nul", b"Subject: s\n\nfirst\nsecond \0 line\n", b"The message holds a NUL byte!"),
    ("recipients-field-does-not-parse", b"Subject: s\nCc: <c@example.net\n\nbody\n",
     b"The message's Cc field is not a list of addresses!"),
]


@pytest.mark.parametrize("data, shown", [pytest.param(*c[1:], id=c[0]) for c in FAULTS])
def test_a_faulty_message_in_a_file_opens_nothing(quorlex, pki, listening_peer, tmp_path, data, shown):
    path = tmp_path / "message.eml"
    path.write_bytes(data)
    result = run(quorlex, pki, "-t", "--message", path, A, "smtps://127.0.0.1:25", B)
    assert outcome(result) == (shown + b"\r\n", 65, b"")
    assert listening_peer.connections == 0


def test_a_line_too_long_far_into_a_pipe_ends_the_run_before_the_end_of_data(quorlex, pki, smtps_server):
    body = b"line\n" * 100_000 + LONG + b"\n"
    result = run(quorlex, pki, "--message", "-", A, SMTPS, B, stdin=b"Subject: s\n\n" + body)
    assert outcome(result) == (b"The message holds a line longer than 998 bytes!\r\n", 65, b"")
    assert smtps_server.messages == []


def test_a_nul_far_into_a_pipe_ends_the_run_before_the_end_of_data(quorlex, pki, smtps_server):
    body = b"line\n" * 100_000 + b"a \0\n"
    result = run(quorlex, pki, "--message", "-", A, SMTPS, B, stdin=b"Subject: s\n\n" + body)
    assert outcome(result) == (b"The message holds a NUL byte!\r\n", 65, b"")
    assert smtps_server.messages == []


def test_a_header_over_a_mebibyte_is_refused(quorlex, pki, listening_peer):
    header = b"X-Filler: " + b"y" * 900 + b"\n"
    result = run(quorlex, pki, "--message", "-", A, "smtps://127.0.0.1:25", B,
                 stdin=header * 1200 + b"\nbody\n")
    assert outcome(result) == (b"The message's header is longer than 1 MiB!\r\n", 65, b"")
    assert listening_peer.connections == 0


# -- 8-bit text and non-ASCII addresses ----------------------------------------------

EHLO_WITHOUT_8BIT = b"250-peer.test at your service\r\n250-PIPELINING\r\n250 SIZE 52428800\r\n"
EHLO_WITH_8BIT = b"250-peer.test at your service\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 PIPELINING\r\n"

# id, message, EHLO, status, MAIL line
EIGHT_BIT = [
    ("ascii-without-8bitmime", b"Subject: s\n\nplain\n", EHLO_WITHOUT_8BIT, 0, b"MAIL FROM:<a@example.com>"),
    ("8bit-with-8bitmime", b"Subject: s\n\nGr\xc3\xbc\xc3\x9fe\n", EHLO_WITH_8BIT, 0,
     b"MAIL FROM:<a@example.com> BODY=8BITMIME"),
    ("8bit-header-with-8bitmime", b"Subject: Gr\xc3\xbc\xc3\x9fe\n\nplain\n", EHLO_WITH_8BIT, 0,
     b"MAIL FROM:<a@example.com> BODY=8BITMIME"),
    ("utf8-address-in-the-header", b"To: J\xc3\xb6rg <j\xc3\xb6rg@example.org>\n\nplain\n", EHLO_WITH_8BIT, 0,
     b"MAIL FROM:<a@example.com> BODY=8BITMIME SMTPUTF8"),
    ("8bit-without-8bitmime", b"Subject: s\n\nGr\xc3\xbc\xc3\x9fe\n", EHLO_WITHOUT_8BIT, 69, None),
]


@pytest.mark.parametrize("data, ehlo, status, mail", [pytest.param(*c[1:], id=c[0]) for c in EIGHT_BIT])
def test_8bit_text_needs_a_server_that_takes_it(quorlex, pki, tls_peer, tmp_path, data, ehlo, status, mail):
    path = tmp_path / "message.eml"
    path.write_bytes(data)
    server = tls_peer(PEER_PORT, "implicit", pki.server_context(), EHLO_TLS=ehlo)
    result = run(quorlex, pki, "--message", path, A, f"smtps://localhost:{PEER_PORT}", B)
    assert result.returncode == status, result.stdout
    if mail is None:
        assert result.stdout == b"Server Error: the server does not take 8-bit text!\r\n"
        assert not any(c.startswith(b"MAIL") for c in server.commands)
        return
    if b"SIZE" in ehlo:
        # A small file is read ahead: its size goes to the byte.
        mail += b" SIZE=%d" % message_size(server.message)
    assert mail + b"\r\n" in server.commands
    assert server.message.split(b"\r\n\r\n", 1)[1] == crlf(data).split(b"\r\n\r\n", 1)[1]


def test_8bit_text_far_into_a_pipe_for_a_server_without_8bitmime(quorlex, pki, tls_peer):
    server = tls_peer(PEER_PORT, "implicit", pki.server_context(), EHLO_TLS=EHLO_WITHOUT_8BIT)
    body = b"line\n" * 100_000 + b"Gr\xc3\xbc\xc3\x9fe\n"
    result = run(quorlex, pki, "--message", "-", A, f"smtps://localhost:{PEER_PORT}", B, stdin=b"Subject: s\n\n" + body)
    assert outcome(result) == (b"Server Error: the server does not take 8-bit text!\r\n", 69, b"")
    assert server.message is None


# -- the refusals of the command line ------------------------------------------------

@pytest.mark.parametrize("options, arguments, shown", [
    (["-a", "/etc/hostname"], [A, SMTPS, B], b"Option -a does not go with --message: see quorlex --help!"),
    (["-H", "X-A: 1"], [A, SMTPS, B], b"Option -H does not go with --message: see quorlex --help!"),
    (["--reply-to", "r@example.com"], [A, "127.0.0.1", B],
     b"Option --reply-to does not go with --message: see quorlex --help!"),
    ([], [A, SMTPS, B, "subject"], b"With --message the message is the file's: no SUBJECT or LINE!"),
    ([], [A, "127.0.0.1", B, "subject", "line"], b"With --message the message is the file's: no SUBJECT or LINE!"),
    ([], [A, SMTPS], b"No recipient: give RECIPIENT, --cc, --bcc or -t!"),
], ids=["attach", "header", "reply-to", "subject", "classic-subject-and-line", "no-recipient"])
def test_what_a_prepared_message_has_no_use_for_is_refused(quorlex, listening_peer, options, arguments, shown):
    result = quorlex(*options, "--message", "-", *arguments, stdin=b"Subject: s\n\nbody\n")
    assert outcome(result) == (shown + b"\r\n", 64, b"")
    assert listening_peer.connections == 0


def test_a_message_file_that_cannot_be_read(quorlex, listening_peer, tmp_path):
    result = quorlex("--message", tmp_path / "missing.eml", A, SMTPS, B)
    assert outcome(result) == (b"Cannot read message " + str(tmp_path / "missing.eml").encode() + b"!\r\n", 66, b"")
    assert listening_peer.connections == 0


# -- --print -------------------------------------------------------------------------

def test_print_writes_the_prepared_message_as_it_would_go(quorlex, pki, smtps_server, tmp_path):
    path = tmp_path / "message.eml"
    path.write_bytes(MESSAGE)
    printed = run(quorlex, pki, "--print", "--message", path, A, "smtps://127.0.0.1:25", B)
    assert (printed.returncode, printed.stderr) == (0, b"")
    assert printed.stdout == SENT
    assert smtps_server.messages == []


def test_print_writes_the_composed_message_as_the_server_gets_it(quorlex, pki, smtps_server, tmp_path):
    attachment = tmp_path / "notes.txt"
    attachment.write_bytes(b".dotted\nGr\xc3\xbc\xc3\x9fe\n" * 50)
    args = ["--cc", "c@example.net", "-a", attachment, A, SMTPS, B, "subject", ".first", "Gr\u00fc\u00dfe"]
    printed = run(quorlex, pki, "--print", *args)
    assert (printed.returncode, printed.stderr) == (0, b"")
    assert smtps_server.messages == []
    sent = run(quorlex, pki, *args)
    assert outcome(sent) == (b"Done!\r\n", 0, b"")
    [delivered] = smtps_server.messages

    def stable(content):
        content = stable_message(content, b"example.com")
        boundary = re.search(rb'boundary="([^"]+)"', content).group(1)
        return content.replace(boundary, b"BOUNDARY")

    assert stable(printed.stdout) == stable(delivered.content)
    assert b"\r\n.first\r\n" in printed.stdout


def test_print_in_the_classic_form(quorlex, listening_peer):
    printed = quorlex("--print", A, "mail.example.com", B, "subject", ".first", "second")
    assert outcome(printed) == (b"Subject: subject\r\n\r\n\r\n.first\r\nsecond\r\n\r\n", 0, b"")
    assert listening_peer.connections == 0


# -- the classic form with the options of a whole message ----------------------------------

def test_the_classic_form_sends_a_whole_message_with_attachments(quorlex, smtp_server, tmp_path, hostname):
    attachment = tmp_path / "report.bin"
    attachment.write_bytes(bytes(range(256)) * 40)
    result = quorlex("--cc", "Carol <c@example.net>", "--bcc", "e@example.net", "-a", attachment,
                     A, "127.0.0.1", B, "Report", "Gr\u00fc\u00dfe", prefix=["env", "LC_ALL=C.UTF-8"])
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = smtp_server.messages
    assert delivered.helo == hostname.decode()
    assert (delivered.mail_from, delivered.rcpt_tos) == (A, [B, "c@example.net", "e@example.net"])
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(delivered.content)
    assert message.defects == []
    text, part = message.iter_parts()
    assert text["Content-Transfer-Encoding"] == "quoted-printable"  # HELO offers no 8BITMIME
    assert text.get_content() == "Grüße\r\n"
    assert part.get_content() == bytes(range(256)) * 40
    assert part.get_filename() == "report.bin"
    assert b"e@example.net" not in delivered.content
    assert str(message["Cc"]) == "Carol <c@example.net>"


def test_the_classic_form_sends_a_prepared_message_as_it_is(quorlex, smtp_server):
    data = b"From: a@example.com\nSubject: s\nDate: x\nMessage-ID: <m@x>\n\n8-bit \xe4 and \x00 go as they are\n"
    result = quorlex("-t", "--message", "-", A, "127.0.0.1", stdin=data.replace(b"Subject", b"To: b@example.org\nSubject"))
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = smtp_server.messages
    assert delivered.rcpt_tos == [B]
    assert delivered.content == crlf(data.replace(b"Subject", b"To: b@example.org\nSubject"))


# -- memory ------------------------------------------------------------------------------

def peak_kib(quorlex, path):
    """The program's peak resident size, sending path to the peer."""
    command = ["/usr/bin/time", "-f", "%M", quorlex.binary, "--message", str(path), A, "127.0.0.1", B]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert result.stdout == b"Done!\r\n", result.stderr
    return int(result.stderr.strip().splitlines()[-1])


def write_message(path, mebibytes):
    line = b"0123456789" * 7 + b"\n"
    block = line * (1 << 14)
    with open(path, "wb") as stream:
        stream.write(b"Subject: big\nDate: x\nFrom: a@example.com\nMessage-ID: <m@x>\n\n")
        for _ in range((mebibytes << 20) // len(block)):
            stream.write(block)


def test_a_gigabyte_prepared_message_goes_in_constant_memory(quorlex, peer, tmp_path):
    """1 GiB through a peer that counts the text: the program's peak resident
    size is that of a message of 1 MiB."""
    small, large = tmp_path / "small.eml", tmp_path / "large.eml"
    write_message(small, 1)
    write_message(large, 1024)
    server = peer(text=CountText())
    small_peak = peak_kib(quorlex, small)
    large_peak = peak_kib(quorlex, large)
    counted_bytes, lines, _ = server.counted
    assert counted_bytes == os.path.getsize(large) + lines  # every LF became CR LF
    assert large_peak < small_peak + 4096, (small_peak, large_peak)
