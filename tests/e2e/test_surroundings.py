"""What the program inherits from whoever starts it: closed or non-blocking
standard descriptors, a crowd of open descriptors, an odd host name; and a
server that stops taking the message half way."""

import os
import resource
import subprocess
import sys
import time

import pytest

from smtp_peer import LATE_MARGIN, QUICK_TIMEOUT, SETTLE_SECONDS, StopReading, expected_wire

ARGS = ["a@example.com", "127.0.0.1", "b@example.org", "s", "first", "/d", "last"]
RUN_TIMEOUT = 30


def run_with(binary, args, preexec=None, stdin=subprocess.DEVNULL, close_fds=True):
    return subprocess.run([binary, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=preexec, close_fds=close_fds, timeout=RUN_TIMEOUT)


def closing(*fds):
    def close():
        for fd in fds:
            os.close(fd)
    return close


@pytest.mark.parametrize("fds", [(0,), (1,), (2,), (0, 1, 2)], ids=["stdin", "stdout", "stderr", "all"])
def test_closed_standard_descriptors_never_become_the_connection(quorlex, smtp_server, fds):
    result = run_with(quorlex.binary, ARGS, preexec=closing(*fds))
    assert result.returncode == 0
    # A closed input reads as an empty one: "/d" gives one empty line.
    [message] = smtp_server.messages
    assert message.content == b"Subject: s\r\n\r\n\r\nfirst\r\n\r\nlast\r\n\r\n"
    if 1 not in fds:
        assert result.stdout == b"Done!\r\n"
    if 2 not in fds:
        assert result.stderr == b""


# Starts the program with descriptors 3 to HIGHEST open, as a parent that
# leaks them would: its socket is then HIGHEST + 1.
HOLDING_DESCRIPTORS = (
    "import os, resource, sys\n"
    "highest = int(sys.argv[1])\n"
    "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
    "resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, highest + 64)), hard))\n"
    "null = os.open(os.devnull, os.O_RDONLY)\n"
    "for fd in range(3, highest + 1):\n"
    "    if fd != null:\n"
    "        os.dup2(null, fd, inheritable=True)\n"
    "os.set_inheritable(null, True)\n"
    "os.execv(sys.argv[2], sys.argv[2:])\n"
)


@pytest.mark.parametrize("highest", [1087, 1499])
def test_a_socket_above_the_select_limit(quorlex, smtp_server, highest):
    if resource.getrlimit(resource.RLIMIT_NOFILE)[1] < highest + 64:
        pytest.skip("the hard limit on open files is too low here")
    result = run_with(sys.executable, ["-c", HOLDING_DESCRIPTORS, str(highest), quorlex.binary, *ARGS])
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    [message] = smtp_server.messages
    assert message.content == b"Subject: s\r\n\r\n\r\nfirst\r\n\r\nlast\r\n\r\n"


def test_non_blocking_input_whose_data_comes_late(quorlex, smtp_server):
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    program = subprocess.Popen([quorlex.binary, *ARGS], stdin=read_end, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    os.close(read_end)
    try:
        os.write(write_end, b"AB")
        time.sleep(0.5)
        os.write(write_end, b"C\nD\n\nnot read")
        out, err = program.communicate(timeout=RUN_TIMEOUT)
    finally:
        os.close(write_end)
        if program.poll() is None:
            program.kill()
    assert (out, program.returncode, err) == (b"Done!\r\n", 0, b"")
    [message] = smtp_server.messages
    assert message.content == b"Subject: s\r\n\r\n\r\nfirst\r\nABC\r\nD\r\n\r\nlast\r\n\r\n"


# Starts the program in a UTS namespace of its own under the given host name.
WITH_HOST_NAME = (
    "import os, socket, sys\n"
    "socket.sethostname(bytes.fromhex(sys.argv[1]))\n"
    "os.execv(sys.argv[2], sys.argv[2:])\n"
)


@pytest.mark.parametrize("name", [b"box\r\nRSET", b"my box", b"tab\tbox", b"b\xc3\xb6x"],
                         ids=["crlf", "blank", "tab", "eight-bit"])
def test_a_host_name_that_would_break_the_helo_line(quorlex, peer, name):
    server = peer()
    result = run_with("unshare", ["-u", sys.executable, "-c", WITH_HOST_NAME, name.hex(), quorlex.binary,
                                  *ARGS[:5]])
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    assert server.wire == expected_wire(b"[127.0.0.1]", b"<a@example.com>", b"<b@example.org>", b"s",
                                        [b"first"])


def test_a_plain_host_name_is_used(quorlex, peer):
    server = peer()
    result = run_with("unshare", ["-u", sys.executable, "-c", WITH_HOST_NAME, b"mail-01.example".hex(),
                                  quorlex.binary, *ARGS[:5]])
    assert result.returncode == 0
    assert server.commands[0] == b"HELO mail-01.example\r\n"


def test_a_server_that_stops_reading_mid_body(quorlex_quick, peer, tmp_path):
    server = peer(text=StopReading(SETTLE_SECONDS))
    body = tmp_path / "body.txt"
    with open(body, "wb") as out:
        line = b"x" * 78 + b"\r\n"
        out.write(line * (30 * 1024 * 1024 // len(line)))
    started = time.monotonic()
    with open(body, "rb") as stdin:
        result = run_with(quorlex_quick.binary, ARGS[:4] + ["/d"], stdin=stdin)
    took = time.monotonic() - started
    assert (result.stdout, result.returncode, result.stderr) == (
        b"Client Error: failed in the middle of sending data!\r\n", 75, b"")
    # Given up after one send time-out, while the server still took nothing,
    # and closed.
    assert QUICK_TIMEOUT["send"] <= took < QUICK_TIMEOUT["send"] + LATE_MARGIN, took
    events = server.events
    assert ("stopped reading",) in events
    assert events[-1] == ("eof",)
    assert server.message is None
