"""A server that goes away or falls silent while a reply is awaited."""

import time

import pytest

from smtp_peer import CLOSE, LATE_MARGIN, QUICK_TIMEOUT, RESET, STALL, STANDARD_ARGS as ARGS, Reply, sent_through


def action_id(value):
    return value if isinstance(value, str) else repr(value)[:30]


CLOSED = [
    ("greeting", CLOSE), ("HELO", CLOSE), ("MAIL", CLOSE), ("RCPT", CLOSE), ("DATA", CLOSE), ("end", CLOSE),
    ("greeting", RESET), ("MAIL", RESET), ("end", RESET),
    ("greeting", Reply(b"220 partial", then=CLOSE)),
    ("RCPT", Reply(b"250-first\r\n", then=CLOSE)),
    ("DATA", Reply(b"354 go\r", then=CLOSE)),
]


@pytest.mark.parametrize("step, action", CLOSED, ids=action_id)
def test_a_connection_closed_while_a_reply_is_awaited(quorlex, peer, hostname, step, action):
    server = peer(**{step: action})
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode, result.stderr) == (
        b"Server Error: connection closed by the server!\r\n", 75, b"")
    assert server.wire == sent_through(hostname, step)


STALLED = [
    ("greeting", STALL), ("HELO", STALL), ("MAIL", STALL), ("RCPT", STALL), ("DATA", STALL), ("end", STALL),
    ("greeting", Reply(b"220 half a greeting", then=STALL)),
    ("HELO", Reply(b"25", then=STALL)),
    ("MAIL", Reply(b"250-first\r\n", then=STALL)),
    ("DATA", Reply(b"354 go\r", then=STALL)),
]


@pytest.mark.parametrize("step, action", STALLED, ids=action_id)
def test_no_reply_in_time(quorlex_quick, peer, hostname, step, action):
    server = peer(**{step: action})
    began = time.monotonic()
    result = quorlex_quick(*ARGS, timeout=20)
    took = time.monotonic() - began
    assert (result.stdout, result.returncode, result.stderr) == (
        b"Server Error: no reply from the server!\r\n", 75, b"")
    # The time-out of the reply awaited, not of another step, nor TCP's.
    timeout = QUICK_TIMEOUT[step if step in QUICK_TIMEOUT else "command"]
    assert timeout <= took < timeout + LATE_MARGIN, took
    assert server.wire == sent_through(hostname, step)
