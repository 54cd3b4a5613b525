"""A TLS server for one connection on 127.0.0.1, for the Windows TLS tests.

TLS runs through memory BIOs, so the test decides how every byte the server
makes goes out: whole, or one byte at a time; each reply piece as a record of
its own, or all records in one send; the first data in the same send as the
server's last handshake message. Before the handshake the server may speak
SMTP's STARTTLS in the clear, and instead of answering the ClientHello it may
close, reset, fall silent or answer in plain text.

What the client did is kept: the SNI name it sent, the line it sent inside
TLS, the sizes of its records, whether it ended with close_notify.
Every wait is bounded; the server gives up after LIMIT_S.
"""

import select
import socket
import ssl
import struct
import threading
import time

LIMIT_S = 30
# The pause between two bytes when the server trickles.
TRICKLE_PAUSE_S = 0.0005

RECORD_HANDSHAKE = 22
RECORD_APPLICATION_DATA = 23


class Script:
    """How the server behaves; every field has the plain default.

    handshake: "answer", or what to do once the ClientHello is in: "close",
        "reset", "stall" (say nothing until the client goes), "plain" (an
        SMTP reply in the clear instead of TLS).
    starttls: greet and take STARTTLS in the clear before the handshake.
    trickle: send every byte on its own, handshake and data alike.
    first_data: bytes written inside TLS as soon as the handshake is done,
        in the same send as the server's last handshake message.
    reply: the pieces of the reply to the client's line, each written as a
        record (or several, above 16 KiB) of its own.
    coalesce: all records of the reply in one send.
    after_reply: "stay" (read on until the client ends), "close_notify",
        "close" (TCP close without close_notify), "reset".
    """

    def __init__(self, handshake="answer", starttls=False, trickle=False, first_data=b"",
                 reply=(b"PONG\r\n",), coalesce=False, after_reply="stay"):
        self.handshake = handshake
        self.starttls = starttls
        self.trickle = trickle
        self.first_data = first_data
        self.reply = reply
        self.coalesce = coalesce
        self.after_reply = after_reply


class _Gone(Exception):
    """The client closed the connection."""


class TlsServer:
    def __init__(self, context, script=None):
        self.context = context
        self.script = script or Script()
        self.sni = None
        self.sni_seen = False
        self.line = None
        self.client_records = []  # (type, length) of every record the client sent
        self.close_notify = False
        self.error = None
        self._raw = bytearray()
        self._parsed = 0
        self.context.sni_callback = self._note_sni
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self._done = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _note_sni(self, _sslobj, name, _context):
        self.sni_seen = True
        self.sni = name

    # ------------------------------------------------------------ raw socket

    def _recv(self, conn):
        ready, _, _ = select.select([conn], [], [], LIMIT_S)
        if not ready:
            raise TimeoutError("the client sent nothing")
        data = conn.recv(65536)
        if not data:
            raise _Gone()
        self._raw += data
        self._parse_records()
        return data

    def _parse_records(self):
        while len(self._raw) - self._parsed >= 5:
            kind, _version, length = struct.unpack_from("!BHH", self._raw, self._parsed)
            if len(self._raw) - self._parsed < 5 + length:
                return
            self.client_records.append((kind, length))
            self._parsed += 5 + length

    def _send(self, conn, data):
        if not self.script.trickle:
            conn.sendall(data)
            return
        for i in range(len(data)):
            conn.sendall(data[i:i + 1])
            time.sleep(TRICKLE_PAUSE_S)

    def _flush(self, conn, outgoing):
        data = outgoing.read()
        if data:
            self._send(conn, data)

    # ------------------------------------------------------------ the conversation

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        try:
            with conn:
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self._converse(conn)
        except (_Gone, ConnectionError):
            pass
        except Exception as error:  # kept for the test to show
            self.error = error
        finally:
            self._done.set()

    def _plain_line(self, conn):
        line = b""
        while not line.endswith(b"\r\n"):
            line += self._recv(conn)
        self._raw.clear()
        self._parsed = 0
        self.client_records.clear()
        return line

    def _converse(self, conn):
        script = self.script
        if script.starttls:
            conn.sendall(b"220 tls.test ready\r\n")
            self._plain_line(conn)
            conn.sendall(b"220 go ahead\r\n")
        if script.handshake != "answer":
            self._refuse_handshake(conn)
            return
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context.wrap_bio(incoming, outgoing, server_side=True)
        self._handshake(conn, tls, incoming, outgoing)
        if script.first_data:
            tls.write(script.first_data)
        self._flush(conn, outgoing)
        self.line = self._read_line(conn, tls, incoming)
        for piece in script.reply:
            tls.write(piece)
            if not script.coalesce:
                self._flush(conn, outgoing)
        self._flush(conn, outgoing)
        self._end(conn, tls, incoming, outgoing)

    def _refuse_handshake(self, conn):
        while not any(kind == RECORD_HANDSHAKE for kind, _ in self.client_records):
            self._recv(conn)
        action = self.script.handshake
        if action == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif action == "plain":
            conn.sendall(b"500 5.5.1 what is this?\r\n")
            self._drain(conn)
        elif action == "stall":
            self._drain(conn)

    def _drain(self, conn):
        """Takes what the client sends until it goes (or the limit)."""
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline:
            try:
                self._recv(conn)
            except (_Gone, TimeoutError):
                return

    def _handshake(self, conn, tls, incoming, outgoing):
        while True:
            try:
                tls.do_handshake()
                return
            except ssl.SSLWantReadError:
                pass
            self._flush(conn, outgoing)
            incoming.write(self._recv(conn))

    def _read_line(self, conn, tls, incoming):
        line = b""
        while not line.endswith(b"\r\n"):
            try:
                data = tls.read(65536)
            except ssl.SSLWantReadError:
                incoming.write(self._recv(conn))
                continue
            if not data:  # close_notify
                raise _Gone()
            line += data
        return line

    def _end(self, conn, tls, incoming, outgoing):
        action = self.script.after_reply
        if action == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if action == "close":
            return
        if action == "close_notify":
            try:
                tls.unwrap()
            except ssl.SSLWantReadError:
                pass
            self._flush(conn, outgoing)
        # Read on until the client's close_notify or its TCP close.
        while True:
            try:
                if not tls.read(65536):
                    self.close_notify = True
                    return
                continue
            except ssl.SSLZeroReturnError:
                self.close_notify = True
                return
            except ssl.SSLWantReadError:
                pass
            try:
                incoming.write(self._recv(conn))
            except _Gone:
                return

    # ------------------------------------------------------------ the test's side

    def finish(self):
        """Waits for the connection to end; the client has ended by then."""
        self._done.wait(LIMIT_S)
        self.listener.close()
        self.thread.join(LIMIT_S)
        assert not self.thread.is_alive(), "the server's connection is still open"
        if self.error is not None:
            raise self.error
        return self

    def data_records(self):
        """The lengths of the client's application data records."""
        return [length for kind, length in self.client_records if kind == RECORD_APPLICATION_DATA]
