"""A scripted proxy for the tests of --proxy: SOCKS5 (RFC 1928, RFC 1929's
login) or HTTP CONNECT, each connection on a thread of its own (a token's
renewal goes through it beside the mail connection), on HOST:PORT (an
address of the loopback that is not the servers').

It records every byte the client sends before the tunnel stands (.received,
one bytes a connection, in the order they were accepted), answers by its script, and once it has said yes
relays both ways to the server it was asked for. A name is resolved only
through `names` (the proxy knows no other); an address is connected to as
it is.

Script (keyword arguments):
  names     {name: address}: the names only the proxy can resolve
  users     {user: password}: a login is required (SOCKS5: method 2 only;
            HTTP: Proxy-Authorization Basic); None: no login
  method    the SOCKS5 method byte to answer with, whatever was offered
  reply     the SOCKS5 reply code (or HTTP status line) to answer the
            request with, instead of connecting
  drop      the step at which the connection is closed without an answer:
            "greeting", "login", "request" (SOCKS5), "reply" (after half of it)
  stall     the step at which the proxy stays silent (the connection open)
  dribble   every answer goes a byte at a time, this many seconds apart
  raw       {step: bytes}: sent as the answer of that step instead
  headers   extra lines of the HTTP reply (without CR LF)
"""

import base64
import select
import socket
import struct
import threading
import time

HOST = "127.0.0.2"
PORT = 1080
SETTLE_SECONDS = 10.0

SOCKS_STEPS = ("greeting", "login", "request", "reply")


class _Closed(Exception):
    pass


class ProxyPeer:
    def __init__(self, kind="socks5", host=HOST, port=PORT, names=None, users=None, method=None, reply=None,
                 drop=None, stall=None, dribble=0.0, raw=None, headers=()):
        assert kind in ("socks5", "http"), kind
        self.kind = kind
        self.names = dict(names or {})
        self.users = users
        self.method = method
        self.reply = reply
        self.drop = drop
        self.stall = stall
        self.dribble = dribble
        self.raw = dict(raw or {})
        self.headers = list(headers)
        self.received = []
        self.targets = []
        self._lock = threading.Lock()
        self._busy = 0
        self._connection = threading.local()
        self._talks = []
        self._stopping = threading.Event()
        self._listener = socket.create_server((host, port))
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    # -- what the tests read -------------------------------------------------

    def settle(self):
        """Waits until no connection is in progress or pending."""
        deadline = time.monotonic() + SETTLE_SECONDS
        while time.monotonic() < deadline:
            with self._lock:
                if self._busy == 0 and not select.select([self._listener], [], [], 0)[0]:
                    return self
            time.sleep(0.01)
        raise AssertionError("the proxy did not see the connection end")

    def close(self):
        self._stopping.set()
        self._thread.join(SETTLE_SECONDS)
        for talk in self._talks:
            talk.join(SETTLE_SECONDS)
        self._listener.close()

    # -- inside --------------------------------------------------------------

    def _serve(self):
        while not self._stopping.is_set():
            if not select.select([self._listener], [], [], 0.05)[0]:
                continue
            with self._lock:
                self._busy += 1
                client, _ = self._listener.accept()
                self.received.append(b"")
                index = len(self.received) - 1
            self._talks.append(threading.Thread(target=self._serve_one, args=(client, index), daemon=True))
            self._talks[-1].start()

    def _serve_one(self, client, index):
        self._connection.index = index
        try:
            self._talk(client)
        except (_Closed, OSError):
            pass
        finally:
            client.close()
            with self._lock:
                self._busy -= 1

    def _read(self, client, count):
        data = b""
        deadline = time.monotonic() + SETTLE_SECONDS
        while len(data) < count:
            if not select.select([client], [], [], max(0.0, deadline - time.monotonic()))[0]:
                raise _Closed()
            chunk = client.recv(count - len(data))
            if not chunk:
                raise _Closed()
            data += chunk
            with self._lock:
                self.received[self._connection.index] += chunk
        return data

    def _read_line(self, client):
        line = b""
        while not line.endswith(b"\n"):
            line += self._read(client, 1)
        return line

    def _answer(self, client, step, data):
        """Sends data as the answer of step, or what the script says instead;
        False where the script ends the connection here."""
        if self.drop == step:
            return False
        if self.stall == step:
            self._stopping.wait(SETTLE_SECONDS)
            return False
        data = self.raw.get(step, data)
        if self.drop == "reply" and step in ("request", "status"):
            client.sendall(data[:max(1, len(data) // 2)])
            return False
        if self.dribble:
            for byte in data:
                client.sendall(bytes([byte]))
                time.sleep(self.dribble)
        else:
            client.sendall(data)
        return True

    def _resolve(self, name):
        return self.names.get(name)

    def _talk(self, client):
        target = self._socks(client) if self.kind == "socks5" else self._http(client)
        if target is not None:
            self._relay(client, target)

    # SOCKS5

    def _socks(self, client):
        version, count = self._read(client, 2)
        methods = self._read(client, count)
        if version != 5:
            return None
        wanted = 2 if self.users is not None else 0
        method = self.method if self.method is not None else (wanted if wanted in methods else 0xFF)
        if not self._answer(client, "greeting", bytes([5, method])) or method not in (0, 2):
            return None
        if method == 2:
            _, length = self._read(client, 2)
            user = self._read(client, length)
            password = self._read(client, self._read(client, 1)[0])
            good = self.users is not None and self.users.get(user.decode("latin-1")) == password.decode("latin-1")
            if not self._answer(client, "login", bytes([1, 0 if good else 1])) or not good:
                return None
        version, command, _, atyp = self._read(client, 4)
        if atyp == 1:
            host = socket.inet_ntop(socket.AF_INET, self._read(client, 4))
        elif atyp == 4:
            host = socket.inet_ntop(socket.AF_INET6, self._read(client, 16))
        else:
            host = self._read(client, self._read(client, 1)[0]).decode("latin-1")
        port = struct.unpack("!H", self._read(client, 2))[0]
        with self._lock:
            self.targets.append((atyp, host, port))
        server, code = self._connect(host if atyp != 3 else self._resolve(host), port)
        if self.reply is not None:
            code = self.reply
        bound = server.getsockname() if server is not None else ("0.0.0.0", 0)
        answer = bytes([5, code, 0, 1]) + socket.inet_aton(bound[0]) + struct.pack("!H", bound[1])
        if not self._answer(client, "request", answer) or code != 0:
            if server is not None:
                server.close()
            return None
        return server

    @staticmethod
    def _connect(host, port):
        if host is None:
            return None, 4
        try:
            return socket.create_connection((host, port), timeout=SETTLE_SECONDS), 0
        except OSError:
            return None, 5

    # HTTP CONNECT

    def _http(self, client):
        request = self._read_line(client)
        fields = []
        while True:
            line = self._read_line(client)
            if line in (b"\r\n", b"\n"):
                break
            fields.append(line.rstrip(b"\r\n"))
        word, authority, _ = request.split(b" ", 2)
        host, _, port = authority.decode("latin-1").rpartition(":")
        host = host.strip("[]")
        with self._lock:
            self.targets.append((word.decode("latin-1"), host, int(port)))
        if self.users is not None:
            given = [f[len(b"Proxy-Authorization: Basic "):] for f in fields
                     if f.startswith(b"Proxy-Authorization: Basic ")]
            pairs = {f"{u}:{p}".encode() for u, p in self.users.items()}
            if not given or base64.b64decode(given[0]) not in pairs:
                self._answer(client, "status", b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"tests\"\r\n\r\n")
                return None
        resolved = self._resolve(host) if not _is_address(host) else host
        server, code = self._connect(resolved, int(port))
        status = self.reply or (b"HTTP/1.1 200 Connection established" if code == 0 else b"HTTP/1.1 502 Bad Gateway")
        extra = b"".join(h + b"\r\n" for h in self.headers)
        accepted = status.split(b" ")[1:2] == [b"200"]
        if not self._answer(client, "status", status + b"\r\n" + extra + b"\r\n") or not accepted:
            if server is not None:
                server.close()
            return None
        return server

    # both

    def _relay(self, client, server):
        with server:
            ends = [client, server]
            while not self._stopping.is_set():
                ready = select.select(ends, [], [], 0.05)[0]
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    (server if end is client else client).sendall(data)


def _is_address(host):
    for family in (socket.AF_INET, socket.AF_INET6):
        try:
            socket.inet_pton(family, host)
            return True
        except OSError:
            pass
    return False
