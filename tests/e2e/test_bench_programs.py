"""The benchmark's own programs answer and exit: the sink serves the floor
client and quorlex, and counts what they sent."""

import os
import subprocess

import pytest

BUILD = os.environ.get("QUORLEX_BUILD_DIR", "")
SINK = os.path.join(BUILD, "bench", "smtp_sink")
FLOOR = os.path.join(BUILD, "bench", "floor_client")
QUORLEX = os.environ.get("QUORLEX_BIN", "")

pytestmark = pytest.mark.skipif(not os.path.exists(SINK), reason="benchmark programs not built")


def serve(connections):
    sink = subprocess.Popen([SINK, str(connections)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert sink.stderr.readline().strip() == b"ready"
    return sink


def test_sink_serves_the_floor_and_quorlex():
    sink = serve(2)
    try:
        floor = subprocess.run([FLOOR, "a@b", "127.0.0.1", "c@d", "s", "one line"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        assert floor.returncode == 0, floor.stderr
        body = b"x" * 2500 + b"\n" + b".dot\n"
        run = subprocess.run([QUORLEX, "a@b", "127.0.0.1", "c@d", "s", "/d"],
                             input=body, capture_output=True, timeout=30)
        assert run.stdout == b"Done!\r\n"
        out, _ = sink.communicate(timeout=30)
    finally:
        sink.kill()
    reports = out.decode().split("\n")
    assert reports[0].startswith("conn=1 messages=1 ")
    # quorlex: the subject line, two empty lines, 2500 bytes as 998 + 998 + 504,
    # "..dot", the empty line that ends the input and the empty last line.
    fields = dict(item.split("=") for item in reports[1].split())
    assert fields["messages"] == "1"
    assert fields["longest"] == "998"
    assert fields["payload"] == str(len("Subject: s") + 2500 + len("..dot"))
