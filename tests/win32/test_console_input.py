"""The "/d" marker under Wine: standard input read as raw bytes from a
redirected file, a pipe, or no standard input at all."""

import pytest

from conftest import RUN_LIMIT_S, data_section, exchange, helo_name

LONG_LINES = [f"line {n:05d} ".encode() + b"x" * 80 for n in range(1500)]

# (words from the fifth on, standard input, body lines that reach the wire)
CASES = {
    "crlf-lines-to-empty-line": (["/d"], b"one\r\ntwo\r\n\r\nthree\r\n", [b"one", b"two", b""]),
    "second-marker-goes-on": (["/d", "/d"], b"one\r\ntwo\r\n\r\nthree\r\n", [b"one", b"two", b"", b"three", b""]),
    "lf-lines": (["/d"], b"one\ntwo\n", [b"one", b"two", b""]),
    "cr-alone-ends-a-line": (["/d"], b"one\rtwo\r\n\r\n", [b"one", b"two", b""]),
    "ctrl-z-ends-the-input": (["/d", "/d"], b"one\r\ntw\x1ao\r\nthree\r\n\r\n", [b"one", b"tw", b"", b""]),
    "ctrl-z-first": (["/d"], b"\x1aone\r\n\r\n", [b""]),
    "empty-input": (["/d"], b"", [b""]),
    "last-line-without-line-end": (["/d"], b"one\r\nlast", [b"one", b"last", b""]),
    "marker-among-lines-upper-case": (["x", "/D", "y"], b"in\r\n\r\nrest\r\n", [b"x", b"in", b"", b"y"]),
    "periods-doubled": (["/d"], b".\r\n.dot\r\nmid.dle\r\n\r\n", [b"..", b"..dot", b"mid.dle", b""]),
    "bytes-above-127-unchanged": (["/d"], b"caf\xe9 \x80\xff\r\n\r\n", [b"caf\xe9 \x80\xff", b""]),
    "not-markers": (["-d", "/dd"], b"never read\r\n", [b"-d", b"/dd"]),
    "input-larger-than-one-read": (["/d"], b"\r\n".join(LONG_LINES) + b"\r\n", LONG_LINES + [b""]),
}


@pytest.mark.parametrize("kind", ["file", "pipe"])
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_marker_reads_standard_input(wine, peer, case, kind):
    words, data, body = case
    server = peer()
    result = wine.quorlex("a@b", "127.0.0.1", "c@d", "s", *words, stdin=(kind, data))
    wire = server.finish()
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert data_section(wire) == data_section(exchange(b"", b"a@b", b"c@d", b"s", body))
    assert wire == exchange(helo_name(wire), b"a@b", b"c@d", b"s", body)


def test_missing_standard_input_gives_one_empty_line_per_marker(wine, peer):
    server = peer()
    result = wine.quorlex("a@b", "127.0.0.1", "c@d", "s", "/d", "between", "/d", stdin=("closed", None))
    wire = server.finish()
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert wire == exchange(helo_name(wire), b"a@b", b"c@d", b"s", [b"", b"between", b""])


def test_lines_from_a_pipe_go_out_before_the_next_read_waits(wine, peer):
    server = peer()
    program = wine.start_quorlex("a@b", "127.0.0.1", "c@d", "s", "/d", "after")
    try:
        assert server.wait_for(b"Subject: s\r\n\r\n\r\n"), server.received
        program.stdin.write(b"one\r\n")
        program.stdin.flush()
        assert server.wait_for(b"Subject: s\r\n\r\n\r\none\r\n"), server.received
        program.stdin.write(b"two\r\n\r\nleft over\r\n")
        program.stdin.close()
        stdout = program.stdout.read()
        status = program.wait(RUN_LIMIT_S)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    wire = server.finish()
    assert (status, stdout) == (0, b"Done!\r\n")
    assert wire == exchange(helo_name(wire), b"a@b", b"c@d", b"s", [b"one", b"two", b"", b"after"])
