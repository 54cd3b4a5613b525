"""A scripted SMTP peer on 127.0.0.1:25 for wire-level tests of QUORLEX.

The peer records every byte it receives and answers by a script: one action
for the greeting, for each command (by its verb) and for the end of the
message text.  An action is
  - bytes: sent at once (may hold several lines, or b"" for nothing at all),
  - Reply(...): sent in pieces, late, or followed by a close or a stall,
  - CLOSE: the connection is closed (FIN),
  - RESET: the connection is reset (SO_LINGER 0, RST),
  - STALL: nothing is sent; the peer only goes on recording,
  - ANSWERED: nothing is sent, as the reply went out ahead of the command
    (with the reply before; for DATA it counts as a 354).
The key "text" takes ResetAfter(n) to reset the connection once n bytes of
message text have come in, or StopReading(seconds) to take no byte of the
message text (the client's sends fill up) until the test asks for what came
in, or for `seconds` at most, then take the rest (it tells when the text
begins to come: StopReading.text_coming),
or CountText() to count the message text without keeping it (see counted),
or Trickle(...) to take the message text a small piece at a time.
"""

import os
import select
import socket
import struct
import threading
import time
import zlib

import pytest

HOST = "127.0.0.1"
PORT = 25
# Every wait of the peer is bounded by this, so a test can never hang on it.
SETTLE_SECONDS = 10.0

# quorlex_quick's time-outs, in seconds.
QUICK_TIMEOUT = {"greeting": 0.5, "command": 0.5, "DATA": 0.2, "end": 1.0, "send": 0.3}
# What a whole run may take beyond the time-out it ends on, on a busy
# machine: the program's start, the TLS handshake, the dialogue up to there
# and its end.  A run that waited for the server (or for TCP's own time-out)
# takes far longer: every peer that falls silent stays so for SETTLE_SECONDS.
LATE_MARGIN = 2.5


class _Marker:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


CLOSE = _Marker("CLOSE")
RESET = _Marker("RESET")
STALL = _Marker("STALL")
ANSWERED = _Marker("ANSWERED")


class Reply:
    """Reply pieces sent with a pause between them, after an optional delay,
    then optionally CLOSE, RESET or STALL.  With watch=True the peer watches
    for the client closing the connection during each pause, and sends no
    more pieces once it has.  With together=True the last piece is held back
    (TCP_CORK) and goes out with the FIN of a CLOSE, in one segment: the
    client sees the end of the connection as soon as the reply."""

    def __init__(self, *pieces, pause=0.02, delay=0.0, then=None, watch=False, together=False):
        self.pieces = [bytes(p) for p in pieces]
        self.pause = pause
        self.delay = delay
        self.then = then
        self.watch = watch
        self.together = together
        assert not together or then is CLOSE, "only a FIN can go with the reply"

    @property
    def data(self):
        return b"".join(self.pieces)

    def __repr__(self):
        return f"Reply({self.data!r}, then={self.then!r})"


def byte_by_byte(data, pause=0.005, watch=False):
    return Reply(*[data[i:i + 1] for i in range(len(data))], pause=pause, watch=watch)


def late(data, delay):
    """The reply after `delay` seconds, during which the peer watches for the
    client closing the connection."""
    return Reply(data, delay=delay)


class ResetAfter:
    """While the message text comes in: reset the connection after `count` bytes."""

    def __init__(self, count):
        self.count = count


class CountText:
    """The message text is counted (bytes, lines, CRC-32) and not kept, nor
    recorded in the wire: a sink for texts of any size."""


class StopReading:
    """After the DATA reply: read nothing until the test asks for what came in
    (the run has ended by then; a TlsPeer's read_on asks before), or for
    `seconds` at most; then go on reading.
    The pause ends on the test's word, not on a clock, so a run that is slow
    to start never meets a peer that reads again.  `text_coming` is set once
    the first bytes of text wait to be read (none is taken), so the test
    knows the client has sent; `window`, when given, is the peer's receive
    buffer, so that little of the text fits in the kernel's buffers."""

    def __init__(self, seconds, window=None):
        self.seconds = seconds
        self.window = window
        self.text_coming = threading.Event()


def stop_reading(peer, conn, reading):
    """Takes nothing while StopReading says so; sets reading.text_coming
    once the client's text is there to read."""
    peer._event("stopped reading")
    deadline = time.monotonic() + reading.seconds
    while not peer._asked.is_set():
        left = deadline - time.monotonic()
        if left <= 0:
            return
        if reading.text_coming.is_set():
            peer._asked.wait(left)
        elif select.select([conn.sock], [], [], min(left, 0.01))[0]:
            reading.text_coming.set()


class Trickle:
    """After the DATA reply: take at most `piece` bytes every `pause` seconds
    for up to `seconds` (or until the text ends or the client has gone),
    then read as usual.  The peer's receive buffer and the segment size it
    offers are small (`window`, `segment`), so that each piece taken soon
    gives the client room again; a client whose send buffer is small as
    well (see test_faults.py) then never waits long for room, while a block
    of its text takes a long time.  The event ("trickled", seconds, bytes)
    says how long the taking went on and how much was taken."""

    def __init__(self, piece=512, pause=0.02, seconds=8.0, window=2048, segment=536):
        self.piece = piece
        self.pause = pause
        self.seconds = seconds
        self.window = window
        self.segment = segment


TCP_WMEM = "/proc/sys/net/ipv4/tcp_wmem"


@pytest.fixture
def small_send_buffers():
    """Sockets made from now on in this network namespace (Wine's too) start
    with, and keep, a send buffer of 4 KiB (the kernel grows it to 4 MiB on
    loopback otherwise): room to send comes back as soon as a server takes a
    piece, as it does on a slow link (see Trickle).  Put back after the
    test."""
    assert os.environ.get("QUORLEX_IN_NETNS") == "1", "only inside the test's own network namespace (netns.sh)"
    with open(TCP_WMEM) as stream:
        before = stream.read()
    with open(TCP_WMEM, "w") as stream:
        stream.write("4096 4096 4096")
    yield
    with open(TCP_WMEM, "w") as stream:
        stream.write(before)


def listen_for(script, port, host=HOST):
    """The peer's listening socket, set up for the script's text reading; an
    IPv6 `host` is listened on over IPv6 alone."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    reading = script.get("text")
    # Set before listening: the connection takes them from its start.
    if isinstance(reading, (Trickle, StopReading)) and reading.window:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, reading.window)
    if isinstance(reading, Trickle):
        listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, reading.segment)
    listener.bind((host, port))
    listener.listen(8)
    return listener


DEFAULT_SCRIPT = {
    "greeting": b"220 peer.test ESMTP ready\r\n",
    "HELO": b"250 peer.test\r\n",
    "MAIL": b"250 2.1.0 sender ok\r\n",
    "RCPT": b"250 2.1.5 recipient ok\r\n",
    "DATA": b"354 end data with <CR><LF>.<CR><LF>\r\n",
    "end": b"250 2.0.0 queued\r\n",
    "QUIT": b"221 2.0.0 bye\r\n",
    "other": b"500 5.5.2 command not recognized\r\n",
    "text": None,
}

STEPS = ("greeting", "HELO", "MAIL", "RCPT", "DATA", "end", "QUIT")


def _first_byte(action):
    if isinstance(action, bytes):
        return action[:1]
    if isinstance(action, Reply):
        return action.data[:1]
    return b""


class _Stop(Exception):
    """The peer is shutting down, or the client has gone."""


class _Connection:
    def __init__(self, peer, sock):
        self.peer = peer
        self.sock = sock
        self.buffer = bytearray()
        self.eof = False
        self.receive_size = 1 << 20  # the most bytes one recv takes

    # -- receiving -------------------------------------------------------

    def _receive(self, wait):
        """Takes what arrives within `wait` seconds into the buffer.
        Returns False once the client has closed (or reset) the connection."""
        if self.eof:
            return False
        ready, _, _ = select.select([self.sock], [], [], wait)
        if not ready:
            return True
        try:
            chunk = self.sock.recv(self.receive_size)
        except ConnectionResetError:
            # The client closed with bytes of ours unread: its kernel threw
            # away whatever it still had to send.
            self.peer._event("reset by the client")
            chunk = b""
        except OSError:
            chunk = b""
        if not chunk:
            self.eof = True
            self.peer._event("eof")
            return False
        self.peer._record(chunk)
        self.buffer += chunk
        return True

    def _wait_more(self):
        if self.peer._stopping.is_set():
            raise _Stop()
        if not self._receive(0.05):
            raise _Stop()

    def readline(self):
        """One line with its LF, or _Stop at the end of the connection."""
        while True:
            at = self.buffer.find(b"\n")
            if at >= 0:
                line = bytes(self.buffer[:at + 1])
                del self.buffer[:at + 1]
                return line
            self._wait_more()

    def read_chunk(self, size):
        """The `size` bytes of a BDAT chunk, as they came."""
        while len(self.buffer) < size:
            self._wait_more()
        chunk = bytes(self.buffer[:size])
        del self.buffer[:size]
        return chunk

    def read_text(self, reset_after=None):
        """The message text up to the line "." (not included)."""
        scanned = 0
        while True:
            if self.buffer.startswith(b".\r\n"):
                del self.buffer[:3]
                return b""
            at = self.buffer.find(b"\r\n.\r\n", max(0, scanned - 4))
            if at >= 0:
                text = bytes(self.buffer[:at + 2])
                del self.buffer[:at + 5]
                return text
            scanned = len(self.buffer)
            if reset_after is not None and len(self.buffer) >= reset_after:
                self.reset()
                raise _Stop()
            self._wait_more()

    def _watch(self, seconds):
        """Takes in what comes for `seconds`; False once the client has gone."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            if not self._receive(left):
                return False

    def trickle(self, reading):
        """Takes the text as Trickle says; returns with the rest to read as usual."""
        started = time.monotonic()
        taken = 0
        self.receive_size = reading.piece
        try:
            while time.monotonic() - started < reading.seconds and not self.peer._stopping.is_set():
                if self.buffer.startswith(b".\r\n") or b"\r\n.\r\n" in self.buffer[-5:]:
                    break
                before = self.received()
                if not self._receive(reading.pause):
                    break
                taken += self.received() - before
                time.sleep(reading.pause)
        finally:
            self.receive_size = 1 << 20
            self.peer._event("trickled", time.monotonic() - started, taken)

    def received(self):
        """Bytes taken from the socket so far."""
        return len(self.peer._wire)

    def count_text(self):
        """Counts the message text up to the line "." (not included) as it
        comes, keeping none of it: (bytes, lines, CRC-32)."""
        counts = [0, 0, 0]

        def count(data, end):
            counts[0] += end
            counts[1] += data.count(b"\n", 0, end)
            counts[2] = zlib.crc32(memoryview(data)[:end], counts[2])

        # `before`: the last two bytes counted (the text begins a line);
        # `body`: what is not counted yet, of which the last four bytes may
        # begin the end of the text.
        before, body = b"\r\n", bytes(self.buffer)
        self.buffer.clear()
        while True:
            end = (before + body[:4]).find(b"\r\n.\r\n")
            if end < 0:
                end = body.find(b"\r\n.\r\n")
                end = end + 2 if end >= 0 else -1
            if end >= 0:
                count(body, end)
                self.buffer += body[end + 3:]
                return tuple(counts)
            ready = max(0, len(body) - 4)
            count(body, ready)
            before = (before + body[max(0, ready - 2):ready])[-2:]
            body = body[ready:] + self._receive_unrecorded()

    def _receive_unrecorded(self):
        """The next bytes from the client, not recorded in the wire."""
        while True:
            if self.peer._stopping.is_set() or self.eof:
                raise _Stop()
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if not ready:
                continue
            try:
                data = self.sock.recv(1 << 20)
            except OSError:
                data = b""
            if not data:
                self.eof = True
                self.peer._event("eof")
                raise _Stop()
            return data

    def drain(self):
        """Records what else comes until the client closes or the peer stops."""
        while not self.peer._stopping.is_set():
            if not self._receive(0.05):
                return

    # -- sending ---------------------------------------------------------

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def reset(self):
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.sock.close()
        self.peer._event("reset")

    def close(self):
        self.sock.close()
        self.peer._event("closed")

    def act(self, step, action):
        """Carries out one action; False when the conversation is over."""
        if isinstance(action, bytes):
            action = Reply(action)
        if action is ANSWERED:
            self.peer._event("reply", step)
            return True
        if isinstance(action, Reply):
            if action.delay:
                deadline = time.monotonic() + action.delay
                while time.monotonic() < deadline and self._receive(max(0.0, deadline - time.monotonic())):
                    pass
            for i, piece in enumerate(action.pieces):
                if i:
                    if not action.watch:
                        time.sleep(action.pause)
                    elif not self._watch(action.pause):
                        self.peer._event("reply cut", step)
                        return False
                if action.together and i == len(action.pieces) - 1:
                    self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
                self.send(piece)
            self.peer._event("reply", step)
            action = action.then
        if action is None:
            return True
        if action is CLOSE:
            self.close()
            return False
        if action is RESET:
            self.reset()
            return False
        if action is STALL:
            self.peer._event("stall", step)
            self.drain()
            return False
        raise ValueError(f"unknown action {action!r}")


class ScriptedPeer:
    def __init__(self, **script):
        unknown = set(script) - set(DEFAULT_SCRIPT)
        if unknown:
            raise ValueError(f"unknown script keys {sorted(unknown)}")
        self.script = dict(DEFAULT_SCRIPT, **script)
        self._wire = bytearray()
        self._commands = []
        self._message = None
        self._counted = None
        self._events = []
        self._connections = 0
        self._busy = False
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._asked = threading.Event()  # the test has asked for a record
        self._listener = listen_for(self.script, PORT)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    # -- what the tests read (each waits until the peer has taken in all
    #    the client sent: no connection pending, none in progress) ---------

    def _settle(self):
        self._asked.set()
        deadline = time.monotonic() + SETTLE_SECONDS
        while time.monotonic() < deadline:
            with self._lock:
                if not self._busy:
                    pending, _, _ = select.select([self._listener], [], [], 0)
                    if not pending:
                        return
            time.sleep(0.01)
        raise AssertionError("the scripted peer did not see the connection end")

    @property
    def wire(self):
        """Every byte received, in order, over all connections."""
        self._settle()
        return bytes(self._wire)

    @property
    def commands(self):
        """The command lines received (message text excluded), with CR LF."""
        self._settle()
        return list(self._commands)

    @property
    def counted(self):
        """(bytes, lines, CRC-32) of the message text, for CountText(); or None."""
        self._settle()
        return self._counted

    @property
    def message(self):
        """The message text between the DATA reply and the line ".", or None."""
        self._settle()
        return self._message

    @property
    def events(self):
        """Ordered record: ("line", line), ("reply", step), ("eof",), ..."""
        self._settle()
        return list(self._events)

    @property
    def connections(self):
        self._settle()
        return self._connections

    def close(self):
        self._stopping.set()
        self._asked.set()
        self._thread.join(SETTLE_SECONDS)
        self._listener.close()

    # -- inside the peer ---------------------------------------------------

    def _record(self, chunk):
        self._wire += chunk

    def _event(self, *event):
        self._events.append(event)

    def _serve(self):
        while not self._stopping.is_set():
            ready, _, _ = select.select([self._listener], [], [], 0.05)
            if not ready:
                continue
            with self._lock:
                self._busy = True
                sock, _ = self._listener.accept()
                self._connections += 1
            try:
                self._talk(_Connection(self, sock))
            finally:
                try:
                    sock.close()
                except OSError:
                    pass
                with self._lock:
                    self._busy = False

    def _talk(self, conn):
        try:
            self._event("connected")
            if not conn.act("greeting", self.script["greeting"]):
                return
            while True:
                line = conn.readline()
                self._commands.append(line)
                self._event("line", line)
                verb = line[:4].upper().decode("latin-1")
                step = verb if verb in ("HELO", "MAIL", "RCPT", "DATA", "QUIT") else "other"
                action = self.script[step]
                if not conn.act(step, action):
                    return
                if step == "DATA" and (action is ANSWERED or _first_byte(action) == b"3"):
                    reading = self.script["text"]
                    if isinstance(reading, StopReading):
                        stop_reading(self, conn, reading)
                        reading = None
                    if isinstance(reading, Trickle):
                        conn.trickle(reading)
                        reading = None
                    if isinstance(reading, CountText):
                        self._counted = conn.count_text()
                        self._event("text counted", self._counted[0])
                        if not conn.act("end", self.script["end"]):
                            return
                        continue
                    text = conn.read_text(reading.count if reading else None)
                    self._message = text
                    self._event("text", len(text))
                    if not conn.act("end", self.script["end"]):
                        return
        except _Stop:
            return


def expected_wire(helo, sender, recipient, subject, body_lines=(), quit=True):
    """The bytes of a complete run, from HELO to QUIT, for body lines as they
    go on the wire (already framed to whole wire lines, stuffed)."""
    lines = [b"HELO " + helo, b"MAIL FROM:" + sender, b"RCPT TO:" + recipient, b"DATA",
             b"Subject: " + subject, b"", b""]
    lines += list(body_lines)
    lines += [b"", b"."]
    if quit:
        lines.append(b"QUIT")
    return b"".join(line + b"\r\n" for line in lines)


def message_text(subject, body_lines=()):
    """The message text between DATA and ".", for wire body lines."""
    lines = [b"Subject: " + subject, b"", b""] + list(body_lines) + [b""]
    return b"".join(line + b"\r\n" for line in lines)


def closed_after(events, step):
    """True when the client closed the connection only after the peer's
    reply to step: the client awaited that reply."""
    return events.index(("eof",)) > events.index(("reply", step))


# A run with one body line, and what it has sent by the time it awaits the
# reply to each step.
STANDARD_ARGS = ("a@example.com", "127.0.0.1", "b@example.org", "s", "hello")


def sent_through(helo, step):
    full = expected_wire(helo, b"<a@example.com>", b"<b@example.org>", b"s", [b"hello"], quit=False)
    if step == "end":
        return full
    commands = ["greeting", "HELO", "MAIL", "RCPT", "DATA"].index(step)
    return b"".join(line + b"\r\n" for line in full.split(b"\r\n")[:commands])


def command_lines(wire_commands):
    return b"".join(c + b"\r\n" for c in wire_commands)


def probe_reply(lines):
    """Sends command lines to the server on 127.0.0.1:25 one at a time and
    returns the last line of each reply (greeting first), without CR LF."""
    replies = []
    with socket.create_connection((HOST, PORT), timeout=5) as sock:
        stream = sock.makefile("rb")

        def reply():
            while True:
                line = stream.readline()
                if len(line) < 4 or line[3:4] != b"-":
                    return line.rstrip(b"\r\n")

        replies.append(reply())
        for line in lines:
            sock.sendall(line + b"\r\n")
            replies.append(reply())
        sock.sendall(b"QUIT\r\n")
        reply()
    return replies
