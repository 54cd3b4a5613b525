"""The bytes on the wire of a complete run, HELO, addresses, and how replies
are read: whole, in pieces, with bytes of the next reply behind them."""

import subprocess
import sys

import pytest

from smtp_peer import ANSWERED, CLOSE, RESET, STALL, Reply, byte_by_byte, closed_after, expected_wire, late

ARGS = ("a@example.com", "127.0.0.1", "b@example.org", "s", "line one", "line two")


def normal_wire(helo, body=(b"line one", b"line two")):
    return expected_wire(helo, b"<a@example.com>", b"<b@example.org>", b"s", list(body))


def test_a_complete_run(quorlex, peer, hostname):
    server = peer(QUIT=late(b"221 2.0.0 bye\r\n", 0.2))
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    assert server.wire == (b"HELO " + hostname + b"\r\nMAIL FROM:<a@example.com>\r\nRCPT TO:<b@example.org>\r\n"
                           b"DATA\r\nSubject: s\r\n\r\n\r\nline one\r\nline two\r\n\r\n.\r\nQUIT\r\n")
    assert server.connections == 1
    # Each command waits for the reply to the one before it.
    lines = [e for e in server.events if e[0] in ("line", "reply")]
    assert [e[0] for e in lines] == ["reply"] + ["line", "reply"] * 4 + ["reply", "line", "reply"]
    assert closed_after(server.events, "QUIT")


# -- HELO: the host name, or the address literal of our end --------------

SET_HOST_NAME = "import os, socket, sys; socket.sethostname(sys.argv[1]); os.execv(sys.argv[2], sys.argv[2:])"


def host_name_prefix(name):
    prefix = ["unshare", "--uts", "--", sys.executable, "-c", SET_HOST_NAME, name]
    probe = subprocess.run(prefix[:-1] + [name, "/bin/true"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=10)
    if probe.returncode != 0:
        pytest.skip(f"cannot set the host name {name!r} in a UTS namespace: {probe.stderr!r}")
    return prefix


@pytest.mark.parametrize("name, helo", [
    pytest.param("", b"[127.0.0.1]", id="empty"),
    pytest.param("relay-7.example.test", b"relay-7.example.test", id="dotted"),
    pytest.param("h" * 64, b"h" * 64, id="64-bytes"),
])
def test_helo_carries_the_host_name(quorlex, peer, name, helo):
    server = peer()
    result = quorlex(*ARGS, prefix=host_name_prefix(name))
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == normal_wire(helo)


# -- addresses --------------------------------------------------------------

@pytest.mark.parametrize("address, sent", [
    (b"a@example.com", b"<a@example.com>"),
    (b"<a@example.com>", b"<a@example.com>"),
    (b"<>", b"<>"),
    (b"<a@example.com", b"<<a@example.com>"),
    (b"a@example.com>", b"<a@example.com>>"),
    (b"Ann <a@example.com>", b"<Ann <a@example.com>>"),
    (b"\xe9t\xe9@example.com", b"<\xe9t\xe9@example.com>"),
])
def test_addresses_between_angle_brackets(quorlex, peer, hostname, address, sent):
    server = peer()
    result = quorlex(address, "127.0.0.1", address, "s")
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == expected_wire(hostname, sent, sent, b"s")


def test_subject_with_blanks_is_one_argument(quorlex, peer, hostname):
    server = peer()
    result = quorlex("a@example.com", "127.0.0.1", "b@example.org", "  a  subject\twith blanks ", "x y")
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == expected_wire(hostname, b"<a@example.com>", b"<b@example.org>",
                                        b"  a  subject\twith blanks ", [b"x y"])


# -- replies read whole -----------------------------------------------------

def every_reply(make):
    return {step: make(text) for step, text in [
        ("greeting", b"220 peer.test ready\r\n"), ("HELO", b"250 peer.test\r\n"),
        ("MAIL", b"250 ok\r\n"), ("RCPT", b"250 ok\r\n"), ("DATA", b"354 go ahead\r\n"),
        ("end", b"250 queued\r\n"), ("QUIT", b"221 bye\r\n")]}


def multi_line(text):
    code = text[:3]
    return code + b"-first\r\n" + code + b"-second line\r\n" + text


def in_pieces(text):
    return Reply(text[:2], text[2:4], text[4:-1], text[-1:], pause=0.05)


READ_WHOLE = [
    pytest.param({"greeting": b"220-peer.test first\r\n220-second\r\n220 third\r\n"},
                 id="multi-line-greeting"),
    pytest.param(every_reply(multi_line), id="multi-line-everywhere"),
    pytest.param(every_reply(in_pieces), id="pieces-everywhere"),
    pytest.param(every_reply(byte_by_byte), id="byte-by-byte-everywhere"),
    pytest.param({"MAIL": Reply(b"250", b"-first\r\n250", b"-", b"second\r\n", b"250 ", b"last\r\n")},
                 id="continuation-split-at-the-hyphen"),
    pytest.param({"RCPT": Reply(b"250-first\r", b"\n250 last\r", b"\n")}, id="split-between-cr-and-lf"),
    pytest.param({"HELO": b"250 " + b"x" * 3000 + b"\r\n"}, id="one-long-line"),
    pytest.param({"HELO": b"".join(b"250-%04d %s\r\n" % (n, b"y" * 80) for n in range(40)) + b"250 end\r\n"},
                 id="many-long-lines"),
    pytest.param({"greeting": b"220\r\n", "HELO": b"250\r\n", "DATA": b"354\r\n", "end": b"250\r\n"},
                 id="codes-alone"),
    pytest.param({"greeting": b"220 ready\r\n25", "HELO": b"0 hello\r\n"},
                 id="greeting-with-the-start-of-the-next-reply"),
    pytest.param({"greeting": b"220 ready\r\n250 hello\r\n", "HELO": ANSWERED},
                 id="greeting-with-the-next-reply"),
    pytest.param({"MAIL": b"250 ok\r\n250 ok\r\n354 go\r\n", "RCPT": ANSWERED, "DATA": ANSWERED},
                 id="three-replies-at-once"),
    pytest.param({"MAIL": b"250-a\r\n250 b\r\n250-c\r\n", "RCPT": b"250 d\r\n"},
                 id="multi-line-replies-at-once"),
]


@pytest.mark.parametrize("script", READ_WHOLE)
def test_replies_are_read_whole(quorlex, peer, hostname, script):
    server = peer(**script)
    # A client that loses a reply waits for one that never comes.
    result = quorlex(*ARGS, timeout=15)
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == normal_wire(hostname)


# -- QUIT: its reply is awaited, not judged ------------------------------

@pytest.mark.parametrize("quit_reply", [
    pytest.param(b"221 bye\r\n", id="221"),
    pytest.param(b"500 what?\r\n", id="500"),
    pytest.param(b"421 shutting down\r\n", id="421"),
    pytest.param(b"hello\r\n", id="not-smtp"),
    pytest.param(b"221-bye\r\n221 really\r\n", id="multi-line"),
    pytest.param(CLOSE, id="closed"),
    pytest.param(RESET, id="reset"),
    pytest.param(Reply(b"221 b", then=CLOSE), id="half-then-closed"),
])
def test_the_reply_to_quit_does_not_change_the_outcome(quorlex, peer, hostname, quit_reply):
    server = peer(QUIT=quit_reply)
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == normal_wire(hostname)


def test_no_reply_to_quit(quorlex_quick, peer, hostname):
    server = peer(QUIT=STALL)
    result = quorlex_quick(*ARGS)
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == normal_wire(hostname)


def test_a_server_that_closes_after_taking_the_message(quorlex, peer, hostname):
    server = peer(end=Reply(b"250 2.0.0 queued\r\n", then=CLOSE))
    result = quorlex(*ARGS)
    assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
    assert server.wire == normal_wire(hostname)[:-len(b"QUIT\r\n")]


@pytest.mark.parametrize("args, script, stdout, status", [
    pytest.param((), None, None, 0, id="usage"),
    pytest.param(ARGS, {}, b"Done!\r\n", 0, id="done"),
    pytest.param(ARGS, {"MAIL": b"550 5.7.1 refused\r\n"}, b"Server Error: 550 5.7.1 refused\r\n", 69,
                 id="refused"),
    pytest.param(("a\nb", "127.0.0.1"), None, b"Sender address holds a line break!\r\n", 64, id="argument"),
])
def test_output_to_a_file_is_the_same_bytes(quorlex, peer, tmp_path, args, script, stdout, status):
    if script is not None:
        peer(**script)
    out = tmp_path / "out.txt"
    with open(out, "wb") as stream:
        result = quorlex(*args, stdout=stream)
    assert result.returncode == status
    if stdout is None:
        stdout = quorlex(*args).stdout
        assert stdout.count(b"\r\n") == 9
    assert out.read_bytes() == stdout
