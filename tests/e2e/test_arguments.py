"""The command line: usage text, refused arguments, server names."""

import os

import pytest

from smtp_peer import command_lines, expected_wire

OK_SENDER, OK_RECIPIENT, OK_SUBJECT = "a@example.com", "b@example.org", "s"


def usage_lines(stdout):
    assert stdout.endswith(b"\r\n")
    lines = stdout[:-2].split(b"\r\n")
    assert all(b"\r" not in line and b"\n" not in line for line in lines), stdout
    return lines


@pytest.mark.parametrize("args", [(), ("a@example.com",), ("/d",), ("127.0.0.1",)],
                         ids=["none", "sender", "marker", "address"])
def test_fewer_than_two_arguments_print_the_usage_text(quorlex, listening_peer, args):
    result = quorlex(*args, stdin=b"x\r\n\r\n")
    assert result.returncode == 0
    assert result.stderr == b""
    lines = usage_lines(result.stdout)
    assert len(lines) == 9
    assert lines[0] == lines[2] == lines[5] == lines[8] == b""
    assert b"freeware" in lines[1].lower()
    assert lines[1].strip() and all(32 <= byte < 127 for byte in lines[1])
    words = lines[3].split(b" ")
    assert words[0] == b"QUORLEX"
    assert len(words) == 6 and all(words)
    assert lines[3].endswith(b" subject [/d]")
    assert lines[4] == b"  [msg_ln1 [msg_ln2 [..]]]"
    assert lines[6] == b"  /d   Get message from console (enter a blank line to end)"
    assert lines[7] == b"       or use redirected input from a text file (i.e. followed by [< file.txt])"
    assert listening_peer.connections == 0


def test_usage_names_the_program_whatever_it_was_started_as(quorlex):
    plain = quorlex()
    renamed = quorlex(argv0="/usr/local/bin/sendmail-lite")
    assert renamed.returncode == 0
    assert renamed.stdout == plain.stdout
    assert usage_lines(renamed.stdout)[3].startswith(b"QUORLEX ")


# "MAIL FROM:<" + address + ">" + CR LF: 14 bytes around the address;
# "RCPT TO:<" + address + ">" + CR LF: 12; "Subject: " + subject: at most 998.
REFUSED = [
    pytest.param(("a\nb@example.com", "127.0.0.1", OK_RECIPIENT, OK_SUBJECT),
                 b"Sender address holds a line break!", id="sender-lf"),
    pytest.param(("a@example.com\r", "127.0.0.1", OK_RECIPIENT, OK_SUBJECT),
                 b"Sender address holds a line break!", id="sender-cr"),
    pytest.param(("a@b\r\nRCPT TO:<x@y>", "127.0.0.1"),
                 b"Sender address holds a line break!", id="sender-crlf-two-args"),
    pytest.param((OK_SENDER, "127.0.0.1", "b@example.org\nRCPT TO:<x@y>", OK_SUBJECT),
                 b"Recipient address holds a line break!", id="recipient-lf"),
    pytest.param((OK_SENDER, "127.0.0.1", "\rb@example.org"),
                 b"Recipient address holds a line break!", id="recipient-cr"),
    pytest.param((OK_SENDER, "127.0.0.1", OK_RECIPIENT, "hi\r\nBcc: x@y"),
                 b"Subject holds a line break!", id="subject-crlf"),
    pytest.param((OK_SENDER, "127.0.0.1", OK_RECIPIENT, "\n", "body"),
                 b"Subject holds a line break!", id="subject-lf"),
    pytest.param((OK_SENDER, "127.0.0.1", OK_RECIPIENT, "a\rb"),
                 b"Subject holds a line break!", id="subject-cr"),
    pytest.param(("x" * 499, "127.0.0.1", OK_RECIPIENT, OK_SUBJECT),
                 b"Sender address is too long!", id="sender-513"),
    pytest.param(("<" + "x" * 499 + ">", "127.0.0.1", OK_RECIPIENT, OK_SUBJECT),
                 b"Sender address is too long!", id="bracketed-sender-513"),
    pytest.param(("x" * 5000, "127.0.0.1"),
                 b"Sender address is too long!", id="sender-huge"),
    pytest.param((OK_SENDER, "127.0.0.1", "x" * 501, OK_SUBJECT),
                 b"Recipient address is too long!", id="recipient-513"),
    pytest.param((OK_SENDER, "127.0.0.1", "<" + "x" * 501 + ">", OK_SUBJECT),
                 b"Recipient address is too long!", id="bracketed-recipient-513"),
    pytest.param((OK_SENDER, "127.0.0.1", OK_RECIPIENT, "s" * 990),
                 b"Subject is too long!", id="subject-990"),
    pytest.param((OK_SENDER, "127.0.0.1", OK_RECIPIENT, "s" * 4000, "/d"),
                 b"Subject is too long!", id="subject-huge"),
]


@pytest.mark.parametrize("args, message", REFUSED)
def test_refused_arguments_open_nothing(quorlex, listening_peer, args, message):
    result = quorlex(*args, stdin=b"line\r\n\r\n")
    assert (result.stdout, result.returncode) == (message + b"\r\n", 64)
    assert result.stderr == b""
    assert listening_peer.connections == 0


def test_a_refused_argument_is_reported_before_the_server_name_is_looked_at(quorlex):
    result = quorlex("a\nb", "no-such-host.invalid", OK_RECIPIENT, OK_SUBJECT)
    assert (result.stdout, result.returncode) == (b"Sender address holds a line break!\r\n", 64)


@pytest.mark.parametrize("sender, recipient, subject, mail_line, rcpt_line", [
    pytest.param("x" * 498, OK_RECIPIENT, OK_SUBJECT,
                 b"MAIL FROM:<" + b"x" * 498 + b">", b"RCPT TO:<b@example.org>", id="sender-512"),
    pytest.param("<" + "x" * 498 + ">", OK_RECIPIENT, OK_SUBJECT,
                 b"MAIL FROM:<" + b"x" * 498 + b">", b"RCPT TO:<b@example.org>", id="bracketed-sender-512"),
    pytest.param(OK_SENDER, "y" * 500, OK_SUBJECT,
                 b"MAIL FROM:<a@example.com>", b"RCPT TO:<" + b"y" * 500 + b">", id="recipient-512"),
    pytest.param(OK_SENDER, "<" + "y" * 500 + ">", OK_SUBJECT,
                 b"MAIL FROM:<a@example.com>", b"RCPT TO:<" + b"y" * 500 + b">", id="bracketed-recipient-512"),
    pytest.param(OK_SENDER, OK_RECIPIENT, "s" * 989,
                 b"MAIL FROM:<a@example.com>", b"RCPT TO:<b@example.org>", id="subject-989"),
])
def test_longest_accepted_arguments_go_out_whole(quorlex, peer, hostname, sender, recipient, subject,
                                                  mail_line, rcpt_line):
    server = peer()
    result = quorlex(sender, "127.0.0.1", recipient, subject, "body")
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert len(mail_line) + 2 <= 512 and len(rcpt_line) + 2 <= 512
    assert server.wire == (command_lines([b"HELO " + hostname, mail_line, rcpt_line, b"DATA",
                                          b"Subject: " + subject.encode()])
                           + b"\r\n\r\nbody\r\n\r\n.\r\nQUIT\r\n")


@pytest.mark.parametrize("name", ["no-such-host.invalid", "999.0.0.1", "127.0.0.1.2", "n" * 300 + ".invalid"],
                         ids=["name", "bad-address", "five-parts", "300-bytes"])
def test_an_unresolvable_server_name(quorlex, listening_peer, name):
    result = quorlex(OK_SENDER, name, OK_RECIPIENT, OK_SUBJECT, "body")
    assert (result.stdout, result.returncode) == (b"Unable to resolve host name! <" + name.encode() + b">\r\n", 68)
    assert result.stderr == b""
    assert listening_peer.connections == 0


def test_nothing_listening_on_the_server(quorlex):
    result = quorlex(OK_SENDER, "127.0.0.1", OK_RECIPIENT, OK_SUBJECT, "body")
    assert (result.stdout, result.returncode) == (b"Client Error: connect() failed !\r\n", 75)
    assert result.stderr == b""


def test_the_server_address_given_is_the_one_connected_to(quorlex, listening_peer):
    # The peer listens on 127.0.0.1 only; 127.0.0.2 refuses.
    result = quorlex(OK_SENDER, "127.0.0.2", OK_RECIPIENT, OK_SUBJECT)
    assert (result.stdout, result.returncode) == (b"Client Error: connect() failed !\r\n", 75)
    assert listening_peer.connections == 0


def test_a_server_name_is_resolved(quorlex, peer, hostname):
    server = peer()
    result = quorlex(OK_SENDER, "localhost", OK_RECIPIENT, OK_SUBJECT, "body")
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == expected_wire(hostname, b"<a@example.com>", b"<b@example.org>", b"s", [b"body"])


@pytest.mark.parametrize("args, recipient, subject, body", [
    pytest.param(("a@example.com", "127.0.0.1"), b"<>", b"", [], id="two"),
    pytest.param(("a@example.com", "127.0.0.1", "b@example.org"), b"<b@example.org>", b"", [], id="three"),
    pytest.param(("a@example.com", "127.0.0.1", "b@example.org", "hello there"),
                 b"<b@example.org>", b"hello there", [], id="four"),
    pytest.param(("a@example.com", "127.0.0.1", "b@example.org", "s", "one line", " two  words "),
                 b"<b@example.org>", b"s", [b"one line", b" two  words "], id="six"),
])
def test_missing_arguments_are_empty_texts(quorlex, peer, hostname, args, recipient, subject, body):
    server = peer()
    result = quorlex(*args)
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == expected_wire(hostname, b"<a@example.com>", recipient, subject, body)


def test_hundreds_of_body_arguments_keep_their_order(quorlex, peer, hostname):
    server = peer()
    body = [f"line {n:04d}".encode() for n in range(5, 400)]
    result = quorlex(OK_SENDER, "127.0.0.1", OK_RECIPIENT, OK_SUBJECT, *body)
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == expected_wire(hostname, b"<a@example.com>", b"<b@example.org>", b"s", body)


# -- standard output closed ------------------------------------------------------

# the arguments, the peer's script (None: no connection may come), the status
CLOSED_OUTPUT = [
    pytest.param((), None, 0, id="usage-text"),
    pytest.param(("--help",), None, 0, id="help"),
    pytest.param(("--version",), None, 0, id="version"),
    pytest.param(("--bogus", OK_SENDER, "127.0.0.1", OK_RECIPIENT, OK_SUBJECT), None, 64, id="refused-option"),
    pytest.param((OK_SENDER, "127.0.0.1", OK_RECIPIENT, "a\rb"), None, 64, id="refused-argument"),
    pytest.param(("-a", "/nonexistent/file", OK_SENDER, "smtp://127.0.0.1", OK_RECIPIENT, OK_SUBJECT), None, 66,
                 id="missing-attachment"),
    pytest.param((OK_SENDER, "127.0.0.1", OK_RECIPIENT, OK_SUBJECT, "body"), {}, 0, id="done"),
    pytest.param((OK_SENDER, "127.0.0.1", OK_RECIPIENT, OK_SUBJECT, "body"),
                 dict(RCPT=b"550 5.1.1 no such user\r\n"), 69, id="server-error"),
]


@pytest.mark.parametrize("args, script, status", CLOSED_OUTPUT)
def test_a_closed_standard_output_keeps_the_status(quorlex, peer, args, script, status):
    """As in "quorlex ... | true": what the program writes finds no reader;
    the status is still the one its outcome gives, not a signal's death."""
    server = peer(**(script or {}))
    reader, writer = os.pipe()
    os.close(reader)
    try:
        result = quorlex(*args, stdout=writer)
    finally:
        os.close(writer)
    assert (result.returncode, result.stderr) == (status, b"")
    assert server.connections == (0 if script is None else 1)
