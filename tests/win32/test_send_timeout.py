"""A server that stops taking the message half way, under Wine: each block
sent must be taken whole within the send time-out (quorlex_quick.exe: 0.3 s),
else the run ends with status 75 and the socket closed."""

import socket
import sys
import threading
import time

import pytest

from conftest import BUILD, REPO, RUN_LIMIT_S, windows_path
from submission_support import pki  # noqa: F401

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from smtp_peer import ScriptedPeer, Trickle, small_send_buffers  # noqa: E402,F401  (the Linux tests' peers)
from tls_peer import IMPLICIT_PORT, TlsPeer  # noqa: E402

QUICK_EXE = BUILD / "quorlex_quick.exe"
SEND_TIMEOUT_S = 0.3
# What the run may take beyond its send time-out on a busy machine, Wine's
# end of the process included.  The server takes nothing until the run has
# ended (RUN_LIMIT_S at most): a run that waited for it takes far longer.
LATE_MARGIN_S = 3.0


class StopsReading:
    """Answers the dialogue up to DATA, then reads nothing more until told
    (release()), so that what it takes in afterwards is what the client had
    sent before it gave up."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 25))
        self.listener.listen(1)
        self.closed_by_client = False
        self.stopped_at = None  # time.monotonic() when the 354 went out
        self.released = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(30)
        conn, _ = self.listener.accept()
        with conn:
            conn.settimeout(30)
            conn.sendall(b"220 peer\r\n")
            stream = conn.makefile("rb")
            for reply in (b"250 hi", b"250 ok", b"250 ok", b"354 go"):
                stream.readline()
                conn.sendall(reply + b"\r\n")
            self.stopped_at = time.monotonic()
            self.released.wait(RUN_LIMIT_S)
            # The client has given up by now: what it sent ends without the
            # end of the message.
            data = conn.recv(1 << 20)
            while data:
                if b"\r\n.\r\n" in data:
                    return
                data = conn.recv(1 << 20)
            self.closed_by_client = True

    def finish(self):
        self.released.set()
        self.thread.join(60)
        self.listener.close()


def test_a_server_that_stops_reading_mid_body(wine):
    server = StopsReading()
    body = (b"x" * 78 + b"\r\n") * (30 * 1024 * 1024 // 80)
    try:
        result = wine._run(["wine", str(QUICK_EXE), "a@example.com", "127.0.0.1", "b@example.org", "s", "/d"],
                           ("file", body), None)
        ended = time.monotonic()
    finally:
        server.finish()
    assert (result.stdout, result.status) == (b"Client Error: failed in the middle of sending data!\r\n", 75), result
    # From the server's last reply: the buffers fill, then one send time-out.
    # Wine's start-up is not counted.
    assert server.stopped_at is not None
    took = ended - server.stopped_at
    assert SEND_TIMEOUT_S <= took < SEND_TIMEOUT_S + LATE_MARGIN_S, took
    assert server.closed_by_client


# ---------------------------------------------------------------- a server that takes the text a little at a time

@pytest.fixture
def trickling_peer(pki):
    """trickling_peer(mode, reading): the Linux tests' scripted peer taking
    the text as `reading` says, in the clear on port 25 or ("smtps") with
    TLS from the first byte on port 465."""
    started = []

    def start(mode, reading):
        if mode == "classic":
            started.append(ScriptedPeer(text=reading))
        else:
            started.append(TlsPeer(IMPLICIT_PORT, "implicit", pki.server_context(), text=reading))
        return started[-1]

    yield start
    for peer in started:
        peer.close()


@pytest.mark.parametrize("mode, server", [("classic", "127.0.0.1"), ("smtps", "smtps://localhost")])
def test_a_server_that_takes_the_text_a_little_at_a_time(wine, pki, trickling_peer, small_send_buffers, mode, server):
    """Room to send comes back again and again well within the send
    time-out, but no block (all of one send in the clear, a record inside
    TLS) goes whole within it: the run ends after one time-out, while the
    server still takes bytes, long before it would stop."""
    reading = Trickle(piece=512, pause=0.02, seconds=8.0)
    peer = trickling_peer(mode, reading)
    body = (b"x" * 78 + b"\r\n") * (2 * 1024 * 1024 // 80)
    result = wine._run(["wine", str(QUICK_EXE), "a@example.com", server, "b@example.org", "s", "/d"],
                       ("file", body), {"SSL_CERT_FILE": windows_path(pki.ca_file)})
    assert (result.stdout, result.status) == (b"Client Error: failed in the middle of sending data!\r\n", 75), result
    [(_, seconds, taken)] = [e for e in peer.events if e[0] == "trickled"]
    assert seconds < SEND_TIMEOUT_S + LATE_MARGIN_S < reading.seconds, seconds
    assert taken > 0
    assert ("eof",) in peer.events and peer.message is None
