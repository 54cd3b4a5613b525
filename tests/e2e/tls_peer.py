"""A scripted SMTP peer that speaks TLS, for wire-level tests of the
submission form.

The peer listens on 127.0.0.1 on a given port, in one of three ways:
  - "starttls": EHLO, then STARTTLS in the clear; on a reply that begins
    with 220 the peer starts TLS on the connection (default port 587),
  - "implicit": TLS from the first byte, then the greeting (port 465),
  - None: plain SMTP, as ScriptedPeer, on any port (STARTTLS is answered
    as an unknown command).
It keeps three records of what it receives: the bytes in the clear (before
TLS began), the raw bytes from the moment TLS began (ClientHello, records,
alerts), and the bytes that came inside TLS once the handshake was done.

The script has ScriptedPeer's keys and actions (smtp_peer.py) and these:
  - "EHLO": the reply to an EHLO in the clear,
  - "EHLO_TLS": the reply to an EHLO inside TLS,
  - "STARTTLS": the reply to STARTTLS (TLS begins after it if it begins
    with 220, whatever follows it in the same send),
  - "handshake": None to carry out the handshake with the peer's context;
    CLOSE, RESET or STALL to take the ClientHello whole and then close,
    reset or fall silent without answering it; BEFORE_TLS13 to carry it out
    as a server from before TLS 1.3 would, which knows no supported_versions
    extension: it answers with the newest protocol it has, not refusing the
    client where that is older than any the client offers.
A list in place of an action gives one action for each time the step comes
in a connection, in order (the last one stands for the times after it): for
RCPT, one for each recipient.  A reply to DATA that holds a 3xx line on any
of its lines is taken as its 354: MAIL=ANSWERED, RCPT=ANSWERED and
DATA=b"250 ...250 ...354 ..." send the replies of a pipelined group at once.
BDAT takes its chunk (of the size on its line) whatever it answers; the
chunk is the message where the reply (its last line) is a 2xx ("BDAT": the reply, 250 by
default).  Inside TLS, CLOSE closes the connection without a close_notify alert, and
SHUTDOWN sends close_notify first.  The key "text" takes ResetAfter(n) and
StopReading(seconds) as ScriptedPeer does, and AlertAfter(n, ...): a fatal
alert while the message text comes in, and Trickle(...) as ScriptedPeer
does (the pieces are of the raw bytes).  Every wait is bounded as in
ScriptedPeer.
"""

import contextlib
import datetime
import email.utils
import re
import select
import socket
import ssl
import threading
import time

from smtp_peer import (ANSWERED, CLOSE, HOST, RESET, SETTLE_SECONDS, STALL, Reply, StopReading, Trickle, _Connection,
                       _Stop, listen_for, stop_reading)

IMPLICIT_PORT = 465
STARTTLS_PORT = 587


class _BeforeTls13:
    def __repr__(self):
        return "BEFORE_TLS13"


BEFORE_TLS13 = _BeforeTls13()

# The ClientHello's extension that lists the versions the client takes
# (RFC 8446 4.2.1).
_SUPPORTED_VERSIONS = 43


class _Shutdown:
    def __repr__(self):
        return "SHUTDOWN"


SHUTDOWN = _Shutdown()


class AlertAfter:
    """While the message text comes in: once `count` bytes of it have come,
    a fatal alert goes to the client.  With `record` (e.g. a plaintext alert
    record, 15 03 03 00 02 02 50) those bytes go on the raw socket as they
    stand, between two of the client's records, and the peer's TLS is
    unharmed; without, the peer's own TLS sends one, encrypted, as it does
    on a broken record (bad_record_mac), and nothing more comes through it.
    Then `then`: CLOSE or RESET; or None: with a record the conversation
    goes on, without one what the client sends is taken in (raw) until it
    closes."""

    def __init__(self, count, record=None, then=None):
        self.count = count
        self.record = record
        self.then = then


# An application data record that cannot be decrypted.
_BROKEN_RECORD = bytes([23, 3, 3, 0, 32]) + bytes(32)

DEFAULT_SCRIPT = {
    "greeting": b"220 peer.test ESMTP ready\r\n",
    "HELO": b"250 peer.test\r\n",
    "EHLO": b"250-peer.test at your service\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 STARTTLS\r\n",
    "EHLO_TLS": b"250-peer.test at your service\r\n250 8BITMIME\r\n",
    "STARTTLS": b"220 2.0.0 ready to start TLS\r\n",
    "handshake": None,
    "MAIL": b"250 2.1.0 sender ok\r\n",
    "RCPT": b"250 2.1.5 recipient ok\r\n",
    "DATA": b"354 end data with <CR><LF>.<CR><LF>\r\n",
    "end": b"250 2.0.0 queued\r\n",
    "QUIT": b"221 2.0.0 bye\r\n",
    "other": b"500 5.5.2 command not recognized\r\n",
    "text": None,
    "AUTH": None,
    "BDAT": b"250 2.0.0 queued\r\n",
}

MODES = ("starttls", "implicit", None)


def _reply_bytes(action):
    if isinstance(action, bytes):
        return action
    if isinstance(action, Reply):
        return action.data
    return b""


def _data_taken(action):
    """The reply to DATA, or the replies sent with it, hold a 3xx line."""
    if action is ANSWERED:
        return True
    return any(line[:1] == b"3" for line in _reply_bytes(action).split(b"\r\n"))


def whole_record(data):
    """True once `data` holds a whole TLS record (the ClientHello)."""
    return len(data) >= 5 and len(data) >= 5 + int.from_bytes(data[3:5], "big")


def is_client_hello(data):
    """A handshake record (22) of TLS 1.x holding a ClientHello (1)."""
    return whole_record(data) and len(data) > 5 and data[0] == 22 and data[1] == 3 and data[5] == 1


def without_supported_versions(record):
    """The ClientHello (one record, whole) without its supported_versions
    extension, its lengths made to fit: as a server from before TLS 1.3
    reads it, by its legacy_version alone."""
    assert is_client_hello(record) and len(record) == 5 + int.from_bytes(record[3:5], "big"), record[:6]
    body = record[9:]
    at = 2 + 32  # legacy_version, random
    at += 1 + body[at]  # session id
    at += 2 + int.from_bytes(body[at:at + 2], "big")  # cipher suites
    at += 1 + body[at]  # compression methods
    fixed, end, at = body[:at], at + 2 + int.from_bytes(body[at:at + 2], "big"), at + 2
    kept = bytearray()
    while at < end:
        kind, length = int.from_bytes(body[at:at + 2], "big"), int.from_bytes(body[at + 2:at + 4], "big")
        if kind != _SUPPORTED_VERSIONS:
            kept += body[at:at + 4 + length]
        at += 4 + length
    hello = fixed + len(kept).to_bytes(2, "big") + kept
    message = b"\x01" + len(hello).to_bytes(3, "big") + hello
    return record[:3] + len(message).to_bytes(2, "big") + message


class _TlsConnection(_Connection):
    """One connection; its state goes clear -> hello or handshake -> tls -> ended."""

    def __init__(self, peer, sock):
        super().__init__(peer, sock)
        # Each send goes out at once, not held back for the client's ACK.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.state = "handshake" if peer.mode == "implicit" else "clear"
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = None
        self.hello = bytearray()
        # Inside TLS only whole records go into TLS (an alert can then come
        # between two of them); the rest of a record waits here.
        self.partial = bytearray()

    # -- receiving -------------------------------------------------------

    def _receive(self, wait):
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
        if self.state == "clear":
            self.peer._clear += chunk
            self.buffer += chunk
            return True
        self.peer._tls_raw += chunk
        if self.state == "hello":
            self.hello += chunk
        elif self.state == "handshake":
            self.incoming.write(chunk)
        elif self.state == "tls":
            self._feed(chunk)
        return True

    def _feed(self, chunk):
        """Inside TLS: whole records only go into TLS, one at a time, and
        what each brings is one entry of the peer's records; the rest of a
        record waits in `partial`."""
        self.partial += chunk
        while len(self.partial) >= 5 and self.state == "tls":
            end = 5 + int.from_bytes(self.partial[3:5], "big")
            if end > len(self.partial):
                break
            self.incoming.write(bytes(self.partial[:end]))
            del self.partial[:end]
            self._decrypt()

    def received(self):
        return len(self.peer._clear) + len(self.peer._tls_raw)

    def send_alert(self, alert):
        """AlertAfter: _Stop unless the conversation goes on."""
        while len(self.buffer) < alert.count:
            self._wait_more()
        if alert.record is not None:
            try:
                self.sock.sendall(alert.record)
            except OSError:
                pass
        else:
            self.incoming.write(_BROKEN_RECORD)
            try:
                self.tls.read(1 << 16)
            except ssl.SSLError:
                pass
            self._flush()
            self.state = "ended"
        self.peer._event("alert", len(self.buffer))
        if alert.then is None and alert.record is not None:
            return
        if alert.then is CLOSE:
            self.close()
        elif alert.then is RESET:
            self.reset()
        else:
            self.drain()
        raise _Stop()

    def _decrypt(self):
        before = len(self.peer._inside)
        self._decrypt_all()
        if len(self.peer._inside) > before:
            self.peer._records.append(bytes(self.peer._inside[before:]))

    def _decrypt_all(self):
        while True:
            try:
                data = self.tls.read(1 << 16)
            except ssl.SSLWantReadError:
                break
            except ssl.SSLZeroReturnError:
                self.peer._event("close_notify")
                self.state = "ended"
                break
            except ssl.SSLError as error:
                self.peer._event("tls", "error", error.reason or str(error))
                self.state = "ended"
                break
            if not data:
                break
            self.peer._inside += data
            self.buffer += data
        self._flush()

    # -- TLS ---------------------------------------------------------------

    def _flush(self):
        data = self.outgoing.read()
        if data:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def start_tls(self):
        """TLS begins: the handshake, or the scripted failure of it (_Stop)."""
        self.peer._event("tls", "begun")
        leftover = bytes(self.buffer)
        self.buffer.clear()
        action = self.peer.script["handshake"]
        if action is BEFORE_TLS13:
            self.state = "hello"
            self.hello += leftover
            while not whole_record(self.hello):
                self._wait_more()
            length = 5 + int.from_bytes(self.hello[3:5], "big")
            leftover = without_supported_versions(bytes(self.hello[:length])) + self.hello[length:]
        elif action is not None:
            self.state = "hello"
            self.hello += leftover
            while not whole_record(self.hello):
                self._wait_more()
            self.peer._event("hello", len(self.hello))
            if action is CLOSE:
                self.close()
            elif action is RESET:
                self.reset()
            elif action is STALL:
                self.peer._event("stall", "handshake")
                self.drain()
            else:
                raise ValueError(f"unknown handshake action {action!r}")
            raise _Stop()
        self.state = "handshake"
        self.tls = self.peer.context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.incoming.write(leftover)
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                self._wait_more()
            except ssl.SSLError as error:
                self._flush()
                self.peer._event("tls", "failed", error.reason or str(error))
                self.peer._handshake_errors.append(error.reason or str(error))
                self.drain()
                raise _Stop()
        self._flush()
        self.state = "tls"
        self.peer._versions.append(self.tls.version())
        self.peer._ciphers.append(self.tls.cipher()[0])
        self.peer._event("tls", "established")
        # Records that came with the client's Finished: the handshake took
        # none of them, and they go in as the ones that follow do.
        self._feed(self.incoming.read())

    # -- sending ---------------------------------------------------------

    def send(self, data):
        if self.state == "clear":
            return super().send(data)
        if self.state != "tls":
            return None  # TLS has ended: nothing more goes out
        try:
            self.tls.write(data)
        except ssl.SSLError:
            return
        self._flush()

    def shutdown(self):
        """close_notify, then FIN."""
        if self.tls is not None:
            try:
                self.tls.unwrap()
            except ssl.SSLError:
                pass  # it would go on to wait for the client's close_notify
            self._flush()
        self.close()

    def act(self, step, action):
        try:
            if action is SHUTDOWN:
                self.shutdown()
                return False
            if isinstance(action, Reply) and action.then is SHUTDOWN:
                super().act(step, Reply(*action.pieces, pause=action.pause, delay=action.delay))
                self.shutdown()
                return False
            return super().act(step, action)
        finally:
            # Nothing is taken in while a reply goes out: what is in the
            # buffer came before the client had the whole reply.
            if self.buffer:
                self.peer._ahead.append((step, bytes(self.buffer)))


class TlsPeer:
    """The peer on 127.0.0.1:port (or `host`: an IPv6 address is listened
    on over IPv6 alone); `mode` one of MODES, `context` the server's
    ssl.SSLContext (for the TLS modes)."""

    def __init__(self, port, mode="starttls", context=None, host=HOST, **script):
        if mode not in MODES:
            raise ValueError(f"unknown mode {mode!r}")
        if mode is not None and context is None and script.get("handshake") is None:
            raise ValueError("a TLS peer needs a server context")
        unknown = set(script) - set(DEFAULT_SCRIPT)
        if unknown:
            raise ValueError(f"unknown script keys {sorted(unknown)}")
        self.port = port
        self.mode = mode
        self.context = context
        self.script = dict(DEFAULT_SCRIPT, **script)
        self._server_names = []
        if context is not None:
            context.sni_callback = self._server_name
        self._clear = bytearray()
        self._tls_raw = bytearray()
        self._inside = bytearray()
        self._commands = []
        self._message = None
        self._events = []
        self._versions = []
        self._ciphers = []
        self._handshake_errors = []
        self._ahead = []
        self._records = []
        self._auth_exchanges = []
        self._chunks = []
        self._connections = 0
        self._busy = False
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._asked = threading.Event()  # the test has asked for a record
        self._listener = listen_for(self.script, port, host)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    # -- what the tests read, once the client's connection has ended ------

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
        raise AssertionError("the TLS peer did not see the connection end")

    def _read(self, getter):
        self._settle()
        return getter()

    @property
    def clear(self):
        """The bytes received in the clear, before TLS began."""
        return self._read(lambda: bytes(self._clear))

    @property
    def tls_raw(self):
        """The bytes received as they came, from the moment TLS began."""
        return self._read(lambda: bytes(self._tls_raw))

    @property
    def inside(self):
        """The bytes received inside TLS, after the handshake."""
        return self._read(lambda: bytes(self._inside))

    @property
    def records(self):
        """What came inside TLS, one entry for each record of the client that
        brought bytes (the records that came with the client's Finished, not
        taken by the handshake, count each as one)."""
        return self._read(lambda: list(self._records))

    @property
    def commands(self):
        return self._read(lambda: list(self._commands))

    @property
    def message(self):
        return self._read(lambda: self._message)

    @property
    def events(self):
        return self._read(lambda: list(self._events))

    @property
    def chunks(self):
        """The BDAT chunks that came, each as it came."""
        return self._read(lambda: list(self._chunks))

    @property
    def connections(self):
        return self._read(lambda: self._connections)

    @property
    def sent_ahead(self):
        """(step, bytes) for each reply the client did not wait for: what it
        had sent beyond the command answered (late() replies show it)."""
        return self._read(lambda: list(self._ahead))

    @property
    def auth_exchanges(self):
        """The client's lines (with CR LF) of each login exchange, for the
        "AUTH" script: the AUTH line, then its responses."""
        return self._read(lambda: [list(lines) for lines in self._auth_exchanges])

    @property
    def server_names(self):
        """The SNI of each handshake (None where the client sent none)."""
        return self._read(lambda: list(self._server_names))

    @property
    def versions(self):
        """The protocol of each handshake done, e.g. "TLSv1.3"."""
        return self._read(lambda: list(self._versions))

    @property
    def ciphers(self):
        """The cipher suite of each handshake done, as OpenSSL names it."""
        return self._read(lambda: list(self._ciphers))

    @property
    def handshake_errors(self):
        """Why each failed handshake failed, as OpenSSL says it."""
        return self._read(lambda: list(self._handshake_errors))

    def read_on(self):
        """Ends a StopReading pause now, while the run goes on."""
        self._asked.set()

    def close(self):
        self._stopping.set()
        self._asked.set()
        self._thread.join(SETTLE_SECONDS)
        self._listener.close()

    # -- inside the peer ---------------------------------------------------

    def _server_name(self, ssl_object, server_name, context):
        self._server_names.append(server_name)
        return None

    def _event(self, *event):
        self._events.append(event)

    def _serve(self):
        while not self._stopping.is_set():
            ready, _, _ = select.select([self._listener], [], [], 0.01)
            if not ready:
                continue
            with self._lock:
                self._busy = True
                sock, _ = self._listener.accept()
                self._connections += 1
            try:
                self._talk(_TlsConnection(self, sock))
            finally:
                try:
                    sock.close()
                except OSError:
                    pass
                with self._lock:
                    self._busy = False

    def _step(self, conn, line):
        words = line.rstrip(b"\r\n").split(b" ", 1)
        verb = words[0].upper().decode("latin-1")
        if verb == "EHLO":
            return "EHLO_TLS" if conn.state == "tls" else "EHLO"
        if verb == "STARTTLS":
            return "STARTTLS" if self.mode == "starttls" and conn.state == "clear" else "other"
        if verb == "AUTH":
            return "other" if self.script["AUTH"] is None else "AUTH"
        return verb if verb in ("HELO", "MAIL", "RCPT", "DATA", "BDAT", "QUIT") else "other"

    def _action(self, step, times):
        """The action for this step, the times-th time it comes (from 0)."""
        action = self.script[step]
        if isinstance(action, list):
            return action[min(times, len(action) - 1)]
        return action

    def _talk(self, conn):
        times = {}
        try:
            self._event("connected")
            if self.mode == "implicit":
                conn.start_tls()
            if not conn.act("greeting", self.script["greeting"]):
                return
            while True:
                line = conn.readline()
                self._commands.append(line)
                self._event("line", line)
                step = self._step(conn, line)
                if step == "AUTH":
                    if not self._login(conn, line):
                        return
                    continue
                action = self._action(step, times.get(step, 0))
                times[step] = times.get(step, 0) + 1
                if step == "BDAT":
                    # The chunk is taken whatever the reply (RFC 3030 2);
                    # it is the message where the reply (the last of those
                    # sent with it) takes it.
                    chunk = conn.read_chunk(int(line.split()[1]))
                    self._chunks.append(chunk)
                    self._event("chunk", len(chunk))
                    if _reply_bytes(action).rstrip(b"\r\n").split(b"\r\n")[-1][:1] == b"2":
                        self._message = chunk
                if not conn.act(step, action):
                    return
                if step == "STARTTLS" and _reply_bytes(action)[:3] == b"220":
                    conn.start_tls()
                if step == "DATA" and _data_taken(action):
                    reset = self.script["text"]
                    if isinstance(reset, StopReading):
                        stop_reading(self, conn, reset)
                        reset = None
                    if isinstance(reset, Trickle):
                        conn.trickle(reset)
                        reset = None
                    if isinstance(reset, AlertAfter):
                        conn.send_alert(reset)
                        reset = None
                    text = conn.read_text(reset.count if reset else None)
                    self._message = text
                    self._event("text", len(text))
                    if not conn.act("end", self.script["end"]):
                        return
        except _Stop:
            return

    def _login(self, conn, line):
        """One login exchange from its AUTH line; False when the
        conversation is over."""
        script = self.script["AUTH"]
        lines = [line]
        self._auth_exchanges.append(lines)
        while True:
            action = script(list(lines)) if callable(script) else script[len(lines) - 1]
            if not conn.act("AUTH", action):
                return False
            if _reply_bytes(action)[:3] != b"334" or (not callable(script) and len(lines) == len(script)):
                return True
            line = conn.readline()
            self._commands.append(line)
            self._event("line", line)
            lines.append(line)


@contextlib.contextmanager
def started_peers():
    """start(port, mode, context, host=..., **script) starts a TlsPeer; every peer
    started is closed on leaving.  conftest.py's tls_peer fixture gives it
    to the tests."""
    started = []

    def start(port, mode="starttls", context=None, **script):
        started.append(TlsPeer(port, mode, context, **script))
        return started[-1]

    try:
        yield start
    finally:
        for p in started:
            p.close()


def message_size(text):
    """The size of message text as it came after DATA (RFC 1870): CR LF
    counted, the periods put in front of lines that begin with one not."""
    return len(text) - sum(1 for line in text.split(b"\r\n") if line.startswith(b"."))


def submission_message(sender, recipient, subject=b"s", body_lines=(), charset=b"UTF-8", encoding=b"7bit"):
    """The message text of the submission form, for header values short
    enough not to be folded and body lines as they go on the wire; the Date
    and Message-ID values are the stand-ins that stable_message() puts in."""
    lines = [b"Date: " + STABLE_DATE, b"From: " + sender, b"To: " + recipient, b"Subject: " + subject,
             b"Message-ID: " + STABLE_MESSAGE_ID, b"MIME-Version: 1.0",
             b"Content-Type: text/plain; charset=" + charset, b"Content-Transfer-Encoding: " + encoding, b""]
    return b"".join(line + b"\r\n" for line in lines + list(body_lines))


def submission_lines(helo, sender, recipient, body_lines=(), subject=b"s", quit=True, encoding=b"7bit"):
    """What goes inside TLS in a complete run: EHLO to QUIT, for envelope
    addresses in angle brackets (the header has them bare) and body lines as
    they go on the wire.  An 8bit body goes with BODY=8BITMIME."""
    mail_from = b"MAIL FROM:" + sender + (b" BODY=8BITMIME" if encoding == b"8bit" else b"")
    text = submission_message(sender.strip(b"<>"), recipient.strip(b"<>"), subject, body_lines,
                              encoding=encoding)
    commands = [b"EHLO " + helo, mail_from, b"RCPT TO:" + recipient, b"DATA"]
    ending = [b".", b"QUIT"] if quit else [b"."]
    return b"".join(line + b"\r\n" for line in commands) + text + b"".join(line + b"\r\n" for line in ending)


INSIDE_STEPS = ("greeting", "EHLO_TLS", "MAIL", "RCPT", "DATA")


def sent_inside(helo, step):
    """What the client has sent inside TLS by the time it awaits the reply
    to `step`, for a run with the one body line "hello"."""
    full = submission_lines(helo, b"<a@example.com>", b"<b@example.org>", [b"hello"], quit=False)
    if step == "end":
        return full
    lines = full.split(b"\r\n")[:INSIDE_STEPS.index(step)]
    return b"".join(line + b"\r\n" for line in lines)


# What stable_message() puts in place of the Date and Message-ID values.
STABLE_DATE, STABLE_MESSAGE_ID = b"<date>", b"<message-id>"
_DATE_FORM = re.compile(rb"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{1,2} [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4}")


def stable_message(data, domain):
    """`data`, a message text or what went inside TLS, with the values of the
    message's Date and Message-ID headers checked and replaced by
    STABLE_DATE and STABLE_MESSAGE_ID: Date is an RFC 5322 date with a
    numeric zone, within a minute of now; Message-ID is
    <YYYYMMDDhhmmss.32 hex digits@domain>.  Bytes without a message text
    (a run that ended before it) come back as they are."""
    if data.startswith(b"Date: "):
        start = 0
    else:
        start = data.find(b"\r\nDATA\r\nDate: ")
        if start < 0:
            return data
        start += len(b"\r\nDATA\r\n")
    end = data.find(b"\r\n\r\n", start)
    assert end > start, f"the header does not end: {data[start:start + 300]!r}"
    header = data[start:end].split(b"\r\n")
    checks = ((b"Date: ", _check_date, STABLE_DATE),
              (b"Message-ID: ", lambda value: _check_message_id(value, domain), STABLE_MESSAGE_ID))
    for name, check, stand_in in checks:
        found = [i for i, line in enumerate(header) if line.startswith(name)]
        assert len(found) == 1, f"{len(found)} {name!r} lines in {header!r}"
        check(header[found[0]][len(name):])
        header[found[0]] = name + stand_in
    return data[:start] + b"\r\n".join(header) + data[end:]


def _check_date(value):
    assert _DATE_FORM.fullmatch(value), value
    when = email.utils.parsedate_to_datetime(value.decode("ascii"))
    assert when.strftime("%a").encode() == value[:3], f"{value!r}: not that day of the week"
    now = datetime.datetime.now(datetime.timezone.utc)
    assert abs((when - now).total_seconds()) < 60, f"{value!r} is not now ({now})"


def _check_message_id(value, domain):
    assert re.fullmatch(rb"<\d{14}\.[0-9a-f]{32}@" + re.escape(domain) + rb">", value), value
