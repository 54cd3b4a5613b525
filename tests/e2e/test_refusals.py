"""Replies that stop the run: refusals, codes of an unexpected class, and
replies that are not SMTP."""

import pytest

from smtp_peer import (ANSWERED, CLOSE, RESET, STALL, STANDARD_ARGS as ARGS, Reply, byte_by_byte, closed_after,
                       late, sent_through)


def shown_id(case):
    step, _, status, shown = case
    return pytest.param(*case, id=f"{step}-{status}-{shown.decode('latin-1')[:24]}")


# step, reply, exit status, the reply line shown
REFUSALS = [
    ("greeting", b"554 5.3.2 no service here\r\n", 69, b"554 5.3.2 no service here"),
    ("greeting", b"421 4.3.2 busy, try later\r\n", 75, b"421 4.3.2 busy, try later"),
    ("HELO", b"501 5.5.4 bad host name\r\n", 69, b"501 5.5.4 bad host name"),
    ("HELO", b"421 4.7.0 closing\r\n", 75, b"421 4.7.0 closing"),
    ("MAIL", b"550 5.7.1 sender refused\r\n", 69, b"550 5.7.1 sender refused"),
    ("MAIL", b"451 4.3.0 try again\r\n", 75, b"451 4.3.0 try again"),
    ("RCPT", b"550 no such user\r\n", 69, b"550 no such user"),
    ("RCPT", b"450 4.2.1 mailbox busy\r\n", 75, b"450 4.2.1 mailbox busy"),
    ("DATA", b"554 5.5.1 no valid recipients\r\n", 69, b"554 5.5.1 no valid recipients"),
    ("DATA", b"451 4.3.0 later\r\n", 75, b"451 4.3.0 later"),
    ("end", b"552 5.3.4 message too big\r\n", 69, b"552 5.3.4 message too big"),
    ("end", b"452 4.3.1 no room\r\n", 75, b"452 4.3.1 no room"),
    ("MAIL", b"550-5.7.1 first line\r\n550-5.7.1 second\r\n550 5.7.1 last line\r\n", 69, b"550 5.7.1 last line"),
    ("RCPT", byte_by_byte(b"550 no such user\r\n"), 69, b"550 no such user"),
    ("greeting", Reply(b"5", b"54-go a", b"way\r\n554 ", b"really\r\n"), 69, b"554 really"),
    ("end", b"550\r\n", 69, b"550"),
    # a code of a class that is not expected there
    ("greeting", b"120 wait a moment\r\n", 76, b"120 wait a moment"),
    ("greeting", b"354 what?\r\n", 76, b"354 what?"),
    ("HELO", b"354 what?\r\n", 76, b"354 what?"),
    ("MAIL", b"354 start mail input\r\n", 76, b"354 start mail input"),
    ("RCPT", b"199 x\r\n", 76, b"199 x"),
    ("DATA", b"250 ok\r\n", 76, b"250 ok"),
    ("DATA", b"220 hello again\r\n", 76, b"220 hello again"),
    ("end", b"354 more please\r\n", 76, b"354 more please"),
    ("MAIL", b"650 six\r\n", 76, b"650 six"),
    ("RCPT", b"999 nine\r\n", 76, b"999 nine"),
    ("HELO", b"000 zero\r\n", 76, b"000 zero"),
]


@pytest.mark.parametrize("step, reply, status, shown", [shown_id(case) for case in REFUSALS])
def test_a_refusal_ends_the_run_with_quit(quorlex, peer, hostname, step, reply, status, shown):
    server = peer(**{step: reply, "QUIT": late(b"221 bye\r\n", 0.1)})
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode, result.stderr) == (b"Server Error: " + shown + b"\r\n", status, b"")
    # No message text unless DATA was answered with 354; QUIT right after the refusal.
    assert server.wire == sent_through(hostname, step) + b"QUIT\r\n"
    assert closed_after(server.events, "QUIT")


def test_a_refusal_seen_in_bytes_behind_the_greeting(quorlex, peer, hostname):
    server = peer(greeting=b"220 ready\r\n550 5.7.1 go away\r\n", HELO=ANSWERED)
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode) == (b"Server Error: 550 5.7.1 go away\r\n", 69)
    assert server.wire == sent_through(hostname, "HELO") + b"QUIT\r\n"


@pytest.mark.parametrize("quit_reply", [CLOSE, STALL, b"hello\r\n", b"500 no\r\n"], ids=repr)
def test_after_a_refusal_the_reply_to_quit_changes_nothing(quorlex_quick, peer, hostname, quit_reply):
    server = peer(RCPT=b"550 no such user\r\n", QUIT=quit_reply)
    result = quorlex_quick(*ARGS)
    assert (result.stdout, result.returncode) == (b"Server Error: 550 no such user\r\n", 69)
    assert server.wire == sent_through(hostname, "RCPT") + b"QUIT\r\n"


@pytest.mark.parametrize("reply, status, shown", [
    pytest.param(b"550 caf\xe9 \x01\tx\x7f~\r\n", 69, b"550 caf? ??x?~", id="unprintable"),
    pytest.param(b"550 a\rb\r\n", 69, b"550 a?b", id="lone-cr"),
    pytest.param(b"550 a\x00b\r\n", 69, b"550 a?b", id="nul"),
    pytest.param(b"550 " + b"z" * 196 + b"\r\n", 69, b"550 " + b"z" * 196, id="200-bytes"),
    pytest.param(b"550 " + b"z" * 197 + b"\r\n", 69, b"550 " + b"z" * 196, id="201-bytes"),
    pytest.param(b"451 " + b"q" * 5000 + b"\r\n", 75, b"451 " + b"q" * 196, id="5000-bytes"),
    pytest.param(b"\xff\xfehello\r\n", 76, b"??hello", id="not-smtp-unprintable"),
    pytest.param(b"x" * 700 + b"\r\n", 76, b"x" * 200, id="not-smtp-long"),
])
def test_the_reply_line_shown(quorlex, peer, reply, status, shown):
    peer(MAIL=reply)
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode) == (b"Server Error: " + shown + b"\r\n", status)


NOT_SMTP = [
    ("greeting", b"hello\r\n", b"hello"),
    ("greeting", b"SSH-2.0-OpenSSH_9.6\r\n", b"SSH-2.0-OpenSSH_9.6"),
    ("HELO", b"hello\r\n", b"hello"),
    ("MAIL", b"HTTP/1.1 400 Bad Request\r\n", b"HTTP/1.1 400 Bad Request"),
    ("RCPT", b"25 ok\r\n", b"25 ok"),
    ("RCPT", b"2x0 ok\r\n", b"2x0 ok"),
    ("DATA", b"ok 354\r\n", b"ok 354"),
    ("end", b"\r\n", b""),
    ("MAIL", b"250-fine\r\nhello\r\n", b"hello"),
]


@pytest.mark.parametrize("step, reply, shown", NOT_SMTP,
                         ids=[f"{c[0]}-{c[2].decode('latin-1')[:24]}" for c in NOT_SMTP])
def test_a_reply_that_is_not_smtp_ends_the_run_without_quit(quorlex, peer, hostname, step, reply, shown):
    server = peer(**{step: reply})
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode, result.stderr) == (b"Server Error: " + shown + b"\r\n", 76, b"")
    assert server.wire == sent_through(hostname, step)


@pytest.mark.parametrize("step, action, status", [
    ("greeting", Reply(b"421 4.3.2 shutting down\r\n", then=CLOSE), 75),
    ("MAIL", Reply(b"421 4.3.2 shutting down\r\n", then=CLOSE), 75),
    ("RCPT", Reply(b"554 5.7.1 go away\r\n", then=RESET), 69),
], ids=["greeting", "MAIL", "RCPT-reset"])
def test_a_refusal_followed_by_a_close(quorlex, peer, hostname, step, action, status):
    """The server goes away after refusing: QUIT can go nowhere, the refusal stands."""
    server = peer(**{step: action})
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode, result.stderr) == (b"Server Error: " + action.data.rstrip() + b"\r\n",
                                                                 status, b"")
    assert server.wire.startswith(sent_through(hostname, step))
