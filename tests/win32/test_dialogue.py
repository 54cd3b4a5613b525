"""quorlex.exe under Wine: the usage text, a whole exchange, refusals and
failed connections, through Winsock 1.1 and the Win32 console."""

import re
import socket

import pytest

from conftest import data_section, exchange, helo_name

ARGS = ("a@b", "127.0.0.1", "c@d", "s", "line")


def acceptable_helo_names():
    name = socket.gethostname().encode()
    return {name, name.split(b".")[0]}


@pytest.mark.parametrize("args", [(), ("a@b",)], ids=["no-argument", "one-argument"])
def test_usage_text_is_nine_crlf_lines(wine, peer, args):
    listener = peer()
    result = wine.quorlex(*args)
    assert listener.finish() == b""
    assert not listener.connected
    assert result.status == 0, result
    assert result.stdout.endswith(b"\r\n")
    lines = result.stdout[:-2].split(b"\r\n")
    assert len(lines) == 9, result
    assert not any(b"\r" in line or b"\n" in line for line in lines), result
    assert [lines[i] for i in (0, 2, 5, 8)] == [b""] * 4
    assert lines[1].strip() != b""
    assert re.fullmatch(rb"QUORLEX \S+@\S+ \S+ \S+@\S+ subject \[/d\]", lines[3]), lines[3]
    assert lines[4] == b"  [msg_ln1 [msg_ln2 [..]]]"
    assert lines[6] == b"  /d   Get message from console (enter a blank line to end)"
    assert lines[7] == b"       or use redirected input from a text file (i.e. followed by [< file.txt])"


def test_whole_exchange_wire_bytes_and_done(wine, peer):
    server = peer()
    result = wine.quorlex(*ARGS)
    wire = server.finish()
    assert result.status == 0, result
    assert result.stdout == b"Done!\r\n"
    helo = helo_name(wire)
    assert helo in acceptable_helo_names()
    assert wire == (b"HELO " + helo + b"\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n"
                    b"Subject: s\r\n\r\n\r\nline\r\n\r\n.\r\nQUIT\r\n")


def test_many_argument_lines_in_order(wine, peer):
    body = [f"line {n}".encode() for n in range(1, 201)] + [b".starts with a period"]
    server = peer()
    result = wine.quorlex("a@b", "127.0.0.1", "c@d", "many", *(line.decode() for line in body))
    wire = server.finish()
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    expected_body = body[:-1] + [b"..starts with a period"]
    assert wire == exchange(helo_name(wire), b"a@b", b"c@d", b"many", expected_body)


def test_two_arguments_send_empty_recipient_and_subject(wine, peer):
    server = peer()
    result = wine.quorlex("a@b", "127.0.0.1")
    wire = server.finish()
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert wire == exchange(helo_name(wire), b"a@b", b"", b"", [])
    assert b"RCPT TO:<>\r\n" in wire
    assert data_section(wire) == b"Subject: \r\n\r\n\r\n\r\n.\r\n"


HELO_TO_QUIT = [b"HELO", b"MAIL FROM:<a@b>", b"RCPT TO:<c@d>", b"DATA"]

# (replies, stdout, status, the commands sent: a count of HELO_TO_QUIT, then
# whether the message went, then whether QUIT followed)
REFUSALS = {
    "550-to-rcpt": ({"RCPT": b"550 no"}, b"Server Error: 550 no\r\n", 69, 3, False, True),
    "554-greeting": ({"GREETING": b"554 go away"}, b"Server Error: 554 go away\r\n", 69, 0, False, True),
    "451-to-mail": ({"MAIL": b"451 try later"}, b"Server Error: 451 try later\r\n", 75, 2, False, True),
    "250-to-data": ({"DATA": b"250 what"}, b"Server Error: 250 what\r\n", 76, 4, False, True),
    "552-to-end-of-data": ({"END": b"552 too big"}, b"Server Error: 552 too big\r\n", 69, 4, True, True),
    "not-smtp-greeting": ({"GREETING": b"hello there"}, b"Server Error: hello there\r\n", 76, 0, False, False),
    "closed-after-helo": ({"HELO": None}, b"Server Error: connection closed by the server!\r\n", 75, 1, False,
                          False),
}


@pytest.mark.parametrize("case", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusal_message_status_and_quit(wine, peer, case):
    replies, stdout, status, commands, message_sent, quit_sent = case
    server = peer(**replies)
    result = wine.quorlex(*ARGS)
    wire = server.finish()
    assert (result.status, result.stdout) == (status, stdout), result
    expected = b""
    if commands:
        sent = [b"HELO " + helo_name(wire)] + HELO_TO_QUIT[1:commands]
        expected = b"".join(line + b"\r\n" for line in sent)
    if message_sent:
        expected += b"Subject: s\r\n\r\n\r\nline\r\n\r\n.\r\n"
    if quit_sent:
        expected += b"QUIT\r\n"
    assert wire == expected


FAILED_CONNECTIONS = {
    "nothing-listens": ("127.0.0.1", b"Client Error: connect() failed !\r\n", 75),
    "unknown-name": ("no-such-host.invalid", b"Unable to resolve host name! <no-such-host.invalid>\r\n", 68),
}


@pytest.mark.parametrize("case", FAILED_CONNECTIONS.values(), ids=FAILED_CONNECTIONS.keys())
def test_failed_connection(wine, case):
    server, stdout, status = case
    result = wine.quorlex("a@b", server, "c@d", "s", "line")
    assert (result.status, result.stdout) == (status, stdout), result
