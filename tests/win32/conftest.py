"""Fixtures of the Windows tests: quorlex.exe under Wine, and a scripted SMTP
peer on port 25 of the loopback interface.

The whole run must sit in a private network namespace (tests/e2e/netns.sh):
Wine's sockets are made by wineserver, so the server is started here, inside
the namespace, in a Wine prefix of its own, and kept alive for the run.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUORLEX_WIN32_BUILD_DIR", REPO / "build-win32"))
QUORLEX_EXE = Path(os.environ.get("QUORLEX_WIN32_BIN", BUILD / "quorlex.exe"))
SPAWN_RAW_EXE = Path(os.environ.get("QUORLEX_SPAWN_RAW_BIN", BUILD / "spawn_raw.exe"))
TLS_PROBE_EXE = Path(os.environ.get("QUORLEX_TLS_PROBE_BIN", BUILD / "tls_probe.exe"))
CONFIG_PROBE_EXE = Path(os.environ.get("QUORLEX_CONFIG_PROBE_BIN", BUILD / "config_probe.exe"))
TOKEN_REQUEST_EXE = Path(os.environ.get("QUORLEX_TOKEN_REQUEST_BIN", BUILD / "token_request.exe"))
TOKEN_PROBE_EXE = Path(os.environ.get("QUORLEX_TOKEN_PROBE_BIN", BUILD / "token_probe.exe"))
STORE_IMPORT_EXE = Path(os.environ.get("QUORLEX_STORE_IMPORT_BIN", BUILD / "store_import.exe"))

# Long enough for any honest run; only there so that a hang cannot stop the suite.
RUN_LIMIT_S = 60


def windows_path(path):
    """The path as the Windows side sees it: Wine maps drive Z: to /."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    def __repr__(self):
        return f"Result(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr[-2000:]!r})"


class Wine:
    def __init__(self, env, scratch):
        self.env = env
        self.scratch = scratch
        self.inputs = 0

    def _run(self, argv, stdin, env=None):
        """stdin: None (the null device), or (kind, bytes) with kind "file"
        (a redirected file), "pipe", or "closed" (no standard input at all).
        env: variables to set for this run (None as a value: unset)."""
        kind, data = stdin if stdin is not None else ("null", None)
        options = {"stdin": subprocess.DEVNULL}
        handle = None
        if kind == "file":
            self.inputs += 1
            path = self.scratch / f"input{self.inputs}.txt"
            path.write_bytes(data)
            handle = options["stdin"] = open(path, "rb")
        elif kind == "pipe":
            options = {"input": data}
        elif kind == "closed":
            options["preexec_fn"] = lambda: os.close(0)
        else:
            assert kind == "null", kind
        try:
            done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self._env(env),
                                  timeout=RUN_LIMIT_S, **options)
        finally:
            if handle is not None:
                handle.close()
        return Result(done.returncode, done.stdout, done.stderr)

    def _env(self, changes):
        env = dict(self.env)
        for name, value in (changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def quorlex(self, *args, stdin=None, env=None, prefix=()):
        """quorlex.exe with these words; Wine builds its command line. prefix:
        a command that runs Wine (e.g. with a hosts file of its own)."""
        return self._run([*prefix, "wine", str(QUORLEX_EXE), *args], stdin, env)

    def tls_probe(self, *args, env=None):
        """tls_probe.exe with these words."""
        return self._run(["wine", str(TLS_PROBE_EXE), *args], None, env)

    def token_request(self, *args, env=None):
        """token_request.exe (tests/probes) with these words."""
        return self._run(["wine", str(TOKEN_REQUEST_EXE), *args], None, env)

    def config_probe(self, env=None, exe=CONFIG_PROBE_EXE):
        """config_probe.exe (or a copy of it elsewhere)."""
        return self._run(["wine", str(exe)], None, env)

    def token_probe(self, *args, env=None):
        """token_probe.exe with these words."""
        return self._run(["wine", str(TOKEN_PROBE_EXE), *args], None, env)

    def start_token_probe(self, *args, env=None):
        """token_probe.exe running, its standard input and output pipes."""
        return subprocess.Popen(["wine", str(TOKEN_PROBE_EXE), *args], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self._env(env))

    def store_import(self, pfx):
        """store_import.exe: the certificate of the PKCS#12 file pfx (no
        passphrase) and its key into the user's store (MY)."""
        return self._run(["wine", str(STORE_IMPORT_EXE), windows_path(pfx)], None)

    def start_quorlex(self, *args):
        """quorlex.exe running, its standard input a pipe the test writes."""
        return subprocess.Popen(["wine", str(QUORLEX_EXE), *args], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)

    def quorlex_raw(self, tail, stdin=None):
        """quorlex.exe with exactly this command line behind its quoted name."""
        line = f'"{windows_path(QUORLEX_EXE)}" '.encode() + tail
        return self._run(["wine", str(SPAWN_RAW_EXE), "-x", line.hex()], stdin)

    def quorlex_wide(self, tail, stdin=None, env=None):
        """quorlex.exe started through CreateProcessW with exactly this
        command line (text, lone surrogates allowed) behind its quoted name."""
        line = f'"{windows_path(QUORLEX_EXE)}" ' + tail
        return self._run(["wine", str(SPAWN_RAW_EXE), "-w", line.encode("utf-16-le", "surrogatepass").hex()],
                         stdin, env)


@pytest.fixture(scope="session")
def wine():
    if os.environ.get("QUORLEX_IN_NETNS") != "1":
        pytest.exit("run these tests through tests/e2e/netns.sh (see tests/win32/run.sh)", returncode=2)
    for exe in (QUORLEX_EXE, SPAWN_RAW_EXE, TLS_PROBE_EXE, CONFIG_PROBE_EXE, TOKEN_REQUEST_EXE, TOKEN_PROBE_EXE,
                STORE_IMPORT_EXE):
        if not exe.is_file():
            pytest.exit(f"{exe} is missing: build it with tests/win32/run.sh", returncode=2)
    scratch = Path(tempfile.mkdtemp(prefix="quorlex-wine-"))
    prefix = scratch / "prefix"
    prefix.mkdir()
    # Wine keeps its server's socket under TMPDIR: inside the scratch folder
    # it goes with it at the end.
    (scratch / "tmp").mkdir()
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": str(prefix),
        "TMPDIR": str(scratch / "tmp"),
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        # No Mono or Gecko installer on the first start.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    })
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        # A server that stays for the whole run (it puts itself in the
        # background), then the slow first start of the prefix, once.
        subprocess.run(["wineserver", "-p"], env=env, check=True, timeout=RUN_LIMIT_S)
        subprocess.run(["wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_LIMIT_S)
        yield Wine(env, scratch)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, timeout=RUN_LIMIT_S)
        subprocess.run(["wineserver", "-w"], env=env, timeout=RUN_LIMIT_S)
        shutil.rmtree(scratch, ignore_errors=True)


DEFAULT_REPLIES = {
    "GREETING": b"220 peer ready",
    "HELO": b"250 peer",
    "MAIL": b"250 sender ok",
    "RCPT": b"250 recipient ok",
    "DATA": b"354 go on",
    "END": b"250 queued",
    "QUIT": b"221 bye",
}


class _Hangup(Exception):
    pass


class ScriptedPeer:
    """One SMTP connection on 127.0.0.1:25: a reply (a line without its
    CR LF) for the greeting, each command by its verb and the end of data,
    or None to close the connection there instead; every byte the client
    sends is kept in `received`."""

    def __init__(self, replies):
        self.replies = dict(DEFAULT_REPLIES)
        self.replies.update(replies)
        self.received = bytearray()
        self.arrived = threading.Condition()
        self.connected = False
        self.finished = False
        self.error = None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 25))
        self.listener.listen(1)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        self.connected = True
        try:
            with conn:
                conn.settimeout(RUN_LIMIT_S)
                self._converse(conn)
        except _Hangup:
            pass
        except OSError as error:
            self.error = error

    def _converse(self, conn):
        def reply(key):
            if self.replies[key] is None:
                raise _Hangup()
            conn.sendall(self.replies[key] + b"\r\n")

        reply("GREETING")
        pending = b""
        in_data = False
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            with self.arrived:
                self.received += chunk
                self.arrived.notify_all()
            pending += chunk
            while True:
                if in_data:
                    end = pending.find(b"\r\n.\r\n")
                    if end < 0:
                        break
                    pending = pending[end + 5:]
                    in_data = False
                    reply("END")
                    continue
                end = pending.find(b"\r\n")
                if end < 0:
                    break
                line, pending = pending[:end], pending[end + 2:]
                verb = line.split(b" ", 1)[0].split(b":", 1)[0].upper().decode("latin-1")
                if verb in self.replies and verb not in ("GREETING", "END"):
                    reply(verb)
                    in_data = verb == "DATA" and self.replies["DATA"][:1] == b"3"
                else:
                    conn.sendall(b"500 unknown command\r\n")

    def wait_for(self, data):
        """Waits until the client has sent data; False if it never comes."""
        with self.arrived:
            return self.arrived.wait_for(lambda: data in self.received or not self.thread.is_alive(),
                                         RUN_LIMIT_S) and data in self.received

    def finish(self):
        """Waits for the conversation to end; the program has ended by then."""
        self.finished = True
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join(RUN_LIMIT_S)
        assert not self.thread.is_alive(), "the peer's connection is still open"
        return bytes(self.received)


@pytest.fixture
def peer():
    started = []

    def start(**replies):
        started.append(ScriptedPeer(replies))
        return started[-1]

    yield start
    for one in started:
        if not one.finished:
            one.finish()


def exchange(helo, sender, recipient, subject, body):
    """The wire bytes of a complete run."""
    return (b"HELO " + helo + b"\r\n"
            + b"MAIL FROM:<" + sender + b">\r\n"
            + b"RCPT TO:<" + recipient + b">\r\n"
            + b"DATA\r\n"
            + b"Subject: " + subject + b"\r\n\r\n\r\n"
            + b"".join(line + b"\r\n" for line in body)
            + b"\r\n.\r\nQUIT\r\n")


def helo_name(wire):
    """The name the client gave in its HELO line."""
    assert wire.startswith(b"HELO "), wire
    return wire[5:wire.index(b"\r\n")]


def data_section(wire):
    """What the client sent after DATA, up to and including the end of data."""
    start = wire.index(b"DATA\r\n") + 6
    end = wire.index(b"\r\n.\r\n", start) + 5
    return wire[start:end]
