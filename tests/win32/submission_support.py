"""What the Windows tests of the submission form (smtp://[USER@]HOST) share:
aiosmtpd on port 587 with STARTTLS required, the scripted TLS peer of the
Linux tests, and quorlex.exe run with the test authority trusted and a
Windows environment that holds no secret but those a test gives.

What Wine 8 does with the Unix environment, and so what these runs set:
  - HOME is kept out of the Windows environment (%HOME% is unset there);
    WINEHOME, when set, becomes HOME.  Here WINEHOME names a Windows path.
  - USERPROFILE is Wine's own (C:\\users\\<name> of the prefix), whatever the
    Unix environment says.  A profile folder of a test's own is given through
    a batch file that sets USERPROFILE and then starts quorlex.exe: a child
    process keeps the environment its parent hands it.
  - The ANSI code page follows the locale (LC_ALL, LC_CTYPE, LANG), and so
    does the Unix character set Wine reads the arguments in.  A locale this
    system lacks reads as "C": ASCII, which takes the top bit off every
    argument byte above 127 ("ü" in UTF-8 arrives as "C<").  Every run sets
    a locale that exists: C.UTF-8 (code page 1252), or one made for the test
    (LOCPATH).
"""

import base64
import os
import pty
import select
import subprocess
import sys
import termios
import time
from pathlib import Path

import pytest

from conftest import QUORLEX_EXE, REPO, RUN_LIMIT_S, Result, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from aiosmtpd_servers import Recorder, started_aiosmtpd, tls_version  # noqa: E402
from tls_peer import IMPLICIT_PORT, STARTTLS_PORT, started_peers  # noqa: E402  (the Linux tests' peer)
from tls_support import Pki  # noqa: E402

SENDER, RECIPIENT, SUBJECT = "ann@example.com", "bob@example.org", "Greetings"
USER = "me@example.com"
SERVER = "smtp://localhost"
LOGIN_SERVER = "smtp://me%40example.com@localhost"

# Variables that would change a run, taken out of the environment Wine gets
# unless a test sets them.
CLEARED = ("QUORLEX_PASSWORD", "QUORLEX_OAUTH2_TOKEN", "NETRC", "WINEHOME", "SSL_CERT_FILE", "SSL_CERT_DIR",
           "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE", "LOCPATH", "QUORLEX_CONFIG")


def b64(data):
    return base64.b64encode(data)


def write_private(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as stream:
        stream.write(data)


def assert_no_secret(output, secrets):
    """No secret, nor its base64 form, in what the program wrote."""
    # Only how many show is told, never what: a traceback would show the
    # arguments of every call in it.
    raws = [secret.encode() if isinstance(secret, str) else secret for secret in secrets]
    shown = sum(1 for raw in raws for form in (raw, b64(raw)) if form in output)
    if shown:
        pytest.fail(f"{shown} form(s) of a secret showed on stdout or stderr", pytrace=False)


class Runner:
    """quorlex.exe under Wine with a clean environment: the test authority
    the only root, no secret, no HOME, code page 1252.  Every run checks that
    none of the secrets it was given, nor any of `secrets`, shows on standard
    output or standard error."""

    def __init__(self, wine, pki, scratch):
        self.wine = wine
        self.pki = pki
        self.scratch = scratch
        self.batches = 0

    def environment(self, env):
        """The changes to the Wine environment for a run (None: unset)."""
        changes = dict.fromkeys(CLEARED)
        changes.update(LANG="C.UTF-8", SSL_CERT_FILE=windows_path(self.pki.ca_file))
        changes.update(env or {})
        return changes

    @staticmethod
    def checked(result, changes, secrets):
        known = [changes.get(name) for name in ("QUORLEX_PASSWORD", "QUORLEX_OAUTH2_TOKEN")]
        assert_no_secret(result.stdout + result.stderr, [s for s in known + list(secrets) if s])
        return result

    def __call__(self, *words, env=None, stdin=None, profile=None, secrets=()):
        """words: what follows the program name; env: variables to set
        (None: unset); stdin as conftest's Wine takes it; profile: a folder
        that the program gets as %USERPROFILE%."""
        changes = self.environment(env)
        if profile is None:
            result = self.wine.quorlex(*words, stdin=stdin, env=changes)
        else:
            result = self.wine._run(["wine", "cmd", "/c", self.profile_batch(profile, words)], stdin, changes)
        return self.checked(result, changes, secrets)

    def wide(self, tail, stdin=None, env=None, secrets=()):
        """quorlex.exe started through CreateProcessW with exactly this
        command line (text) behind its name."""
        changes = self.environment(env)
        return self.checked(self.wine.quorlex_wide(tail, stdin=stdin, env=changes), changes, secrets)

    def at_console(self, *words, keys, screen=False, env=None, secrets=()):
        """quorlex.exe with a console for standard input: Wine makes a
        pseudo-terminal the console.  keys: (shown, typed) pairs; each
        `typed` goes in once the console has shown `shown` (b"": anything)
        and waits for keys.  screen: standard output is the console too
        (Wine's console shows nothing on a terminal that is not also
        standard output).  Returns the Result and all that the console
        showed, with the console's escape sequences."""
        changes = self.environment(env)
        variables = {k: v for k, v in {**self.wine.env, **changes}.items() if v is not None}
        # Wine's console starts the desktop process (explorer.exe), which in
        # a fresh prefix may wait 10 s for an RPC service that never comes; a
        # console program needs no desktop.
        variables["WINEDLLOVERRIDES"] = ";".join(filter(None, [variables.get("WINEDLLOVERRIDES"), "explorer.exe=d"]))
        master, slave = pty.openpty()
        shown = bytearray()
        deadline = time.monotonic() + RUN_LIMIT_S

        def take(wait):
            try:
                while select.select([master], [], [], wait)[0]:
                    shown.extend(os.read(master, 65536))
                    wait = 0
            except OSError:  # the console has gone
                pass

        # Files, not pipes: Wine's console process holds on to what the
        # program was given for a while after it has ended.
        outputs = [open(self.scratch / f"console-{name}", "w+b") for name in ("stdout", "stderr")]
        try:
            program = subprocess.Popen(["wine", str(QUORLEX_EXE), *words], stdin=slave,
                                       stdout=slave if screen else outputs[0],
                                       stderr=outputs[1], env=variables, start_new_session=True)
            os.close(slave)
            slave = None
            try:
                for awaited, typed in keys:
                    # Keys typed before Wine's console has taken the
                    # terminal out of line mode are lost.
                    while not (awaited in shown and not termios.tcgetattr(master)[3] & termios.ICANON):
                        assert time.monotonic() < deadline and program.poll() is None, \
                            f"the console never waited for keys after {awaited!r}: {bytes(shown)!r}"
                        take(0.02)
                    os.write(master, typed)
                # Read what the console shows while waiting, so that it never
                # waits for room on the terminal.
                while program.poll() is None and time.monotonic() < deadline:
                    take(0.02)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
            take(0.1)
            stdout, stderr = (output.seek(0) or output.read() for output in outputs)
        finally:
            for output in outputs:
                output.close()
            if slave is not None:
                os.close(slave)
            os.close(master)
        assert program.returncode is not None and program.returncode >= 0, "quorlex.exe did not end in time"
        return self.checked(Result(program.returncode, stdout, stderr), changes, secrets), bytes(shown)

    def profile_batch(self, profile, words):
        """A batch file that starts quorlex.exe with these words, each one
        quoted, and USERPROFILE naming `profile`.  The words are written in
        the file: Wine's cmd expands "%4" inside the words of %* as well."""
        self.batches += 1
        path = self.scratch / f"with-profile-{self.batches}.bat"
        for word in words:
            assert '"' not in word and word.isascii(), word
        command = " ".join(f'"{word}"'.replace("%", "%%") for word in [windows_path(QUORLEX_EXE), *words])
        lines = [f'@set "USERPROFILE={windows_path(profile)}"', "@" + command]
        path.write_bytes("".join(line + "\r\n" for line in lines).encode())
        return windows_path(path)


def with_tls_and_login(server, session, envelope):
    return {
        "tls": tls_version(server),
        "authenticated": session.authenticated,
        "mail_from": envelope.mail_from,
        "mail_options": list(envelope.mail_options),
        "rcpt_tos": list(envelope.rcpt_tos),
        "content": envelope.original_content,
    }


class Mailbox(Recorder):
    """aiosmtpd's handler: each message with its envelope, and each login
    tried with what the authenticator was given."""

    def __init__(self, password=None):
        super().__init__(with_tls_and_login)
        self.password = password
        self.logins = []

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        from aiosmtpd.smtp import AuthResult

        self.logins.append((mechanism, auth_data.login, auth_data.password))
        good = self.password is not None and (auth_data.login, auth_data.password) == (
            USER.encode(), self.password.encode())
        # handled=False: aiosmtpd itself answers a refusal (535).
        return AuthResult(success=good, handled=False, auth_data=auth_data if good else None)


def full_length_signatures(pem_file):
    """True when no ECDSA signature of the PEM file's certificates has an r
    or s shorter than the curve's 32 bytes."""
    from cryptography import x509
    from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

    end = b"-----END CERTIFICATE-----\n"
    for block in Path(pem_file).read_bytes().split(end)[:-1]:
        certificate = x509.load_pem_x509_certificate(block + end)
        if any(value.bit_length() <= 248 for value in decode_dss_signature(certificate.signature)):
            return False
    return True


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """The test certificates, with a good certificate that Wine can check:
    Wine 8 finds an ECDSA signature whose r or s is shorter than 32 bytes
    (one signature in about 128) not valid, and the chain not trusted."""
    for attempt in range(20):
        directory = tmp_path_factory.mktemp("pki")
        made = Pki(str(directory))
        if full_length_signatures(made.chain_files["good"]):
            return made
    raise AssertionError("no certificate with full-length signatures in 20 tries")


@pytest.fixture
def submit(wine, pki, tmp_path):
    return Runner(wine, pki, tmp_path)


@pytest.fixture
def mail_server(pki):
    """mail_server(password=None) starts aiosmtpd on 127.0.0.1:587 with
    STARTTLS required; with a password, a login (PLAIN or LOGIN, inside TLS)
    as USER with that password is required too."""
    with started_aiosmtpd() as start:
        def start_with(password=None):
            mailbox = Mailbox(password)
            login = {} if password is None else {"authenticator": mailbox.authenticate, "auth_required": True,
                                                 "auth_require_tls": True}
            return start(mailbox, STARTTLS_PORT, "starttls", pki.server_context(), **login)

        yield start_with


@pytest.fixture
def tls_peer(pki):
    """tls_peer(mode="starttls", versions=None, **script) starts the scripted
    peer of tests/e2e/tls_peer.py on 127.0.0.1, serving the good certificate:
    on 587 with STARTTLS, or ("implicit") on 465 with TLS from the first
    byte; versions as Pki.server_context takes them."""
    with started_peers() as start:
        def start_peer(mode="starttls", versions=None, **script):
            return start(STARTTLS_PORT if mode == "starttls" else IMPLICIT_PORT, mode,
                         pki.server_context(versions=versions), **script)

        yield start_peer


def locale_maker(directory):
    """make(name) -> True once glibc's locale `name` (e.g. "ru_RU.UTF-8")
    is compiled into `directory`, for LOCPATH; False where this system cannot
    make it.  The locales asked for first are compiled side by side."""
    made = {}

    def start(name):
        if name not in made:
            source, _, charmap = name.partition(".")
            made[name] = subprocess.Popen(["localedef", "-i", source, "-f", charmap, str(directory / name)],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def make(*names):
        for name in names:
            try:
                start(name)
            except OSError:
                return False
        for name in names:
            try:
                made[name].wait(60)
            except subprocess.TimeoutExpired:
                made[name].kill()
                made[name].wait()
            # localedef warns (status 1) and still writes a usable locale.
            if made[name].returncode not in (0, 1) or not (directory / name / "LC_CTYPE").exists():
                return False
        return True

    return make
