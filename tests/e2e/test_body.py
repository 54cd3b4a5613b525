"""The message text: body lines from arguments and from standard input, as
they go on the wire (whole lines of at most 998 bytes, dot-stuffed)."""

import contextlib
import os
import subprocess
import time

import pytest

from smtp_peer import ResetAfter, message_text

HEAD = ("a@example.com", "127.0.0.1", "b@example.org", "s")


def send(run, peer, body_args, stdin=subprocess.DEVNULL, **script):
    server = peer(**script)
    result = run(*HEAD, *body_args, stdin=stdin)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    return server


X998 = b"x" * 998

ARGUMENT_LINES = [
    pytest.param([b"hello"], [b"hello"], id="one"),
    pytest.param([b"one", b"two", b"three"], [b"one", b"two", b"three"], id="three"),
    pytest.param([b""], [b""], id="empty"),
    pytest.param([b"."], [b".."], id="dot"),
    pytest.param([b".x", b"a.b", b"..", b"x.", b" ."], [b"..x", b"a.b", b"...", b"x.", b" ."], id="dots"),
    pytest.param([b"a\nb"], [b"a", b"b"], id="lf"),
    pytest.param([b"a\rb"], [b"a", b"b"], id="cr"),
    pytest.param([b"a\r\nb"], [b"a", b"b"], id="crlf"),
    pytest.param([b"a\n\nb"], [b"a", b"", b"b"], id="lf-lf"),
    pytest.param([b"a\r\rb"], [b"a", b"", b"b"], id="cr-cr"),
    pytest.param([b"a\n\rb"], [b"a", b"", b"b"], id="lf-cr"),
    pytest.param([b"a\r\n\r\nb"], [b"a", b"", b"b"], id="crlf-crlf"),
    pytest.param([b"x\r\n"], [b"x", b""], id="trailing-crlf"),
    pytest.param([b"\nx"], [b"", b"x"], id="leading-lf"),
    pytest.param([b"\n.\n"], [b"", b"..", b""], id="dot-between-lfs"),
    pytest.param([b"a\r.b\n..c"], [b"a", b"..b", b"...c"], id="dots-after-breaks"),
    pytest.param([b"tab\there \x01\x7f\xe9\xff"], [b"tab\there \x01\x7f\xe9\xff"], id="other-bytes"),
    pytest.param([b"y" * 300], [b"y" * 300], id="300-bytes"),
    pytest.param([X998], [X998], id="998-bytes"),
    pytest.param([X998 + b"x"], [X998, b"x"], id="999-bytes"),
    pytest.param([b"z" * 2500], [b"z" * 998, b"z" * 998, b"z" * 504], id="2500-bytes"),
    pytest.param([X998 + b"."], [X998, b".."], id="dot-alone-after-998"),
    pytest.param([X998 + b".y"], [X998, b"..y"], id="dot-after-998"),
    # The period put in front is not text: 998 bytes of text go whole.
    pytest.param([b"." + b"x" * 997], [b".." + b"x" * 997], id="stuffed-dot-not-counted"),
    pytest.param([b"." + b"x" * 998], [b".." + b"x" * 997, b"x"], id="stuffed-dot-999-bytes"),
    pytest.param([b"." + b"x" * 996], [b".." + b"x" * 996], id="stuffed-dot-fits"),
    pytest.param([X998 * 2 + b".z"], [X998, X998, b"..z"], id="dot-after-1996"),
    pytest.param([b"x" * 1000 + b"\n."], [X998, b"xx", b".."], id="long-then-dot-line"),
    pytest.param([X998 + b"\r\n" + X998], [X998, X998], id="two-998-lines"),
]


@pytest.mark.parametrize("args, lines", ARGUMENT_LINES)
def test_argument_lines(quorlex, peer, args, lines):
    server = send(quorlex, peer, args)
    assert server.message == message_text(b"s", lines)


# (body arguments, standard input, body lines on the wire)
INPUT_LINES = [
    pytest.param(["/d"], b"A\r\nB\r\n\r\nC", [b"A", b"B", b""], id="ends-at-empty-line"),
    pytest.param(["/d", "/d"], b"A\r\nB\r\n\r\nC", [b"A", b"B", b"", b"C", b""], id="rest-for-second-marker"),
    pytest.param(["/d", "/d"], b"A\r\n\r\nB\r\n\r\n", [b"A", b"", b"B", b""], id="two-markers"),
    pytest.param(["/d", "/D"], b"A\r\n\r\n", [b"A", b"", b""], id="second-marker-at-end"),
    pytest.param(["/d"], b"A\r\nB\r\n", [b"A", b"B", b""], id="end-of-input"),
    pytest.param(["/d"], b"A", [b"A", b""], id="no-line-end"),
    pytest.param(["/d"], b"", [b""], id="empty-input"),
    pytest.param(["/d", "/d", "/d"], b"", [b"", b"", b""], id="empty-input-three-markers"),
    pytest.param(["/D"], b"A\r\n\r\n", [b"A", b""], id="capital-marker"),
    pytest.param(["/d", "/d"], b"A\r\r\nB\r\n", [b"A", b"", b"B", b""], id="cr-cr-lf"),
    pytest.param(["/d"], b"A\rB\r\n", [b"A", b"B", b""], id="lone-cr"),
    pytest.param(["/d", "/d"], b"A\nB\n\nC\n", [b"A", b"B", b"", b"C", b""], id="unix-lines"),
    pytest.param(["/d", "/d"], b"A\n\rB\r\n\r\n", [b"A", b"", b"B", b""], id="lf-then-cr"),
    pytest.param(["/d", "/d"], b"A\x1aB\r\n\r\n", [b"A", b"", b""], id="ctrl-z"),
    pytest.param(["/d", "/d"], b"A\r\x1aB\r\n", [b"A", b"", b""], id="ctrl-z-after-cr"),
    pytest.param(["/d", "x", "/d"], b"\x1aA\r\n", [b"", b"x", b""], id="ctrl-z-first"),
    pytest.param(["/d", "/d"], b"A\r\n", [b"A", b"", b""], id="end-stays"),
    pytest.param(["/d"], b"A\x00B\r\n\x00\r\n\r\n", [b"A\x00B", b"\x00", b""], id="nul"),
    pytest.param(["/d"], b".\r\n.x\r\nx.\r\n\r\n", [b"..", b"..x", b"x.", b""], id="dots"),
    pytest.param(["one", "/d", "two"], b"A\r\n\r\nB\r\n", [b"one", b"A", b"", b"two"], id="between-arguments"),
    pytest.param(["/d ", "-d", "/dd", "d", "/", "/d\n"], b"A\r\n\r\n",
                 [b"/d ", b"-d", b"/dd", b"d", b"/", b"/d", b""], id="no-markers"),
    pytest.param(["/d"], b"y" * 300 + b"\r\n\r\n", [b"y" * 300, b""], id="300-bytes"),
    pytest.param(["/d"], b"." + b"x" * 2000 + b"\r\n\r\n", [b".." + b"x" * 997, b"x" * 998, b"x" * 5, b""],
                 id="2001-bytes"),
    pytest.param(["/d"], b"w" * 70000 + b"\n", [b"w" * 998] * 70 + [b"w" * 140, b""], id="70000-bytes"),
]


@pytest.mark.parametrize("body, stdin, lines", INPUT_LINES)
def test_input_lines(quorlex, peer, body, stdin, lines):
    server = send(quorlex, peer, body, stdin=stdin)
    assert server.message == message_text(b"s", lines)


def test_input_from_a_file(quorlex, peer, tmp_path):
    path = tmp_path / "message.txt"
    path.write_bytes(b"Dear reader,\nthis is a Unix text file.\n\n.\nmore\n")
    with open(path, "rb") as stream:
        server = send(quorlex, peer, ["/d", "--", "/d"], stdin=stream)
    assert server.message == message_text(
        b"s", [b"Dear reader,", b"this is a Unix text file.", b"", b"--", b"..", b"more", b""])


def test_input_from_a_pipe_in_pieces(quorlex, peer):
    """A line end split between two writes is one line end."""
    server = peer()
    process = subprocess.Popen([quorlex.binary, *HEAD, "/d", "/d"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for piece in [b"A\r", b"\nB", b"B\r", b"\n\r", b"\nC\n", b"\x1aD\r\n"]:
            process.stdin.write(piece)
            process.stdin.flush()
            time.sleep(0.15)
        stdout, stderr = process.communicate(timeout=30)
    finally:
        process.kill()
        process.wait()
    assert (stdout, process.returncode) == (b"Done!\r\n", 0)
    assert server.message == message_text(b"s", [b"A", b"BB", b"", b"C", b""])


def test_input_that_cannot_be_read(quorlex, peer, tmp_path):
    """A directory as standard input: each reading gives one empty line."""
    fd = os.open(tmp_path, os.O_RDONLY)
    try:
        server = send(quorlex, peer, ["/d", "x", "/d"], stdin=fd)
    finally:
        os.close(fd)
    assert server.message == message_text(b"s", [b"", b"x", b""])


def test_input_is_not_read_without_a_marker(quorlex, peer, tmp_path):
    path = tmp_path / "input.txt"
    path.write_bytes(b"not for the message\r\n\r\n")
    with open(path, "rb") as stream:
        server = send(quorlex, peer, ["/dd", "d"], stdin=stream)
        assert os.lseek(stream.fileno(), 0, os.SEEK_CUR) == 0
    assert server.message == message_text(b"s", [b"/dd", b"d"])


@contextlib.contextmanager
def as_stdin(data, source, tmp_path):
    """The input as bytes through a pipe, or as an open file."""
    if source == "pipe":
        yield data
        return
    path = tmp_path / "input.txt"
    path.write_bytes(data)
    with open(path, "rb") as stream:
        yield stream


@pytest.mark.parametrize("source", ["pipe", "file"])
def test_many_input_lines_arrive_exactly(quorlex, peer, tmp_path, source):
    """About 1 MB of lines of every length up to 998 with mixed line ends."""
    ends = [b"\r\n", b"\n", b"\r"]
    lines = [bytes([65 + n % 26]) * (1 + (n * 7919) % 998) for n in range(2000)]
    data = b"".join(line + ends[n % 3] for n, line in enumerate(lines)) + b"\r\n"
    with as_stdin(data, source, tmp_path) as stdin:
        server = send(quorlex, peer, ["/d", "after"], stdin=stdin)
    assert server.message == message_text(b"s", lines + [b"", b"after"])


@pytest.mark.parametrize("source", ["pipe", "file"])
def test_line_ends_across_read_boundaries(quorlex, peer, tmp_path, source):
    """A CR at offset 2**k - 1 of the input, then LF, or a lone CR and a line
    that begins with a dot, for every k from 9 to 17."""
    data, lines = bytearray(), []

    def line(text, end):
        data.extend(text + end)
        lines.append(text)

    for k in range(9, 18):
        boundary = 1 << k
        while boundary - 1 - len(data) > 500:
            line(b"f" * 498, b"\r\n")
        line(b"p" * (boundary - 1 - len(data)), b"\r\n" if k % 2 else b"\r")
        if not k % 2:
            line(b".dot", b"\r\n")
    wire_lines = [b"." + text if text.startswith(b".") else text for text in lines]
    with as_stdin(bytes(data) + b"\r\n", source, tmp_path) as stdin:
        server = send(quorlex, peer, ["/d"], stdin=stdin)
    assert server.message == message_text(b"s", wire_lines + [b""])


def test_a_send_failure_in_the_middle_of_the_message(quorlex, peer, tmp_path):
    """The server resets the connection while several MB of text go out."""
    path = tmp_path / "big.txt"
    path.write_bytes((b"m" * 900 + b"\r\n") * 18000)
    server = peer(text=ResetAfter(256 * 1024))
    with open(path, "rb") as stream:
        result = quorlex(*HEAD, "/d", stdin=stream)
    assert (result.stdout, result.returncode) == (b"Client Error: failed in the middle of sending data!\r\n", 74)
    assert ("reset",) in server.events
