"""-v, --verbose: the conversation on standard error, in both forms.

Every line sent shows as "> LINE", every line received as "< LINE", in the
order they went and came (a pipelined group's commands each on its own
line); after a TLS handshake "* " lines with its version, cipher and the
server certificate's subject, issuer, expiry and the name it was checked
against; the message text as its header lines and one line with the byte
count of the rest, which the tests take from what the peer received.  A
login's secret shows in no form, base64 included.  Standard output stays
as it is without -v.

And the progress line of a large message: drawn on standard error where it
is a terminal (a pseudo-terminal here), never where it is not, and not with
-q or -v.
"""

import base64
import datetime
import fcntl
import os
import re
import select
import struct
import subprocess
import termios
import threading
import time
import tty

import pytest
from cryptography import x509

from secret_echo import ECHOES, echoing_login, response_word, secret_forms
from smtp_peer import HOST, StopReading
from test_login import (BAD_CREDENTIALS, GO_ON, OK, PASSWORD, TOKEN_REFUSED, USER, aiosmtpd_url, challenges,
                        ehlo_offering, encoded, environment, login_lines, new_password, new_token, servers,
                        started_servers)
from tls_peer import IMPLICIT_PORT, STARTTLS_PORT, message_size

assert servers and started_servers  # the fixtures of the aiosmtpd logins, used here too

A, B, C = "a@example.com", "b@example.org", "c@example.org"
DONE = b"Done!\r\n"
RUN_TIMEOUT = 60


def b64(data):
    return base64.b64encode(data)


def lines_of(stderr):
    """The lines on standard error, each ended by CR LF."""
    assert stderr.endswith(b"\r\n"), stderr[-200:]
    return stderr[:-2].split(b"\r\n")


def said(reply):
    """The "< " lines of a reply as the peer sends it."""
    return [b"< " + line for line in reply.rstrip(b"\r\n").split(b"\r\n")]


def sent(*lines):
    return [b"> " + line for line in lines]


def text_lines(message):
    """What the transcript shows of a message text that came in whole: its
    header lines, the empty line that ends them, and the count of the rest
    (as it went on the wire, without the end-of-data line)."""
    header, blank, rest = message.partition(b"\r\n\r\n")
    assert blank, message[:200]
    return sent(*header.split(b"\r\n"), b"", b"[message text: %d bytes]" % len(rest))


def without_tls_lines(lines):
    return [line for line in lines if not line.startswith(b"* ")]


@pytest.fixture
def run(quorlex, pki, tmp_path):
    """run(*args, stdin=b"", env_extra=None): the program with the test
    authority trusted and a home of its own, standard error a pipe."""
    env = encoded(environment(pki, str(tmp_path)))

    def start(*args, stdin=b"", env_extra=None):
        variables = {**env, **(env_extra or {})}
        return subprocess.run([quorlex.binary, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=variables, timeout=RUN_TIMEOUT)

    return start


# -- the conversation, line by line ----------------------------------------------

GREETING = b"220 peer.test ESMTP ready\r\n"
HELO_OK = b"250 peer.test\r\n"
MAIL_OK, RCPT_OK = b"250 2.1.0 sender ok\r\n", b"250 2.1.5 recipient ok\r\n"
GO_AHEAD = b"354 end data with <CR><LF>.<CR><LF>\r\n"
QUEUED, BYE = b"250 2.0.0 queued\r\n", b"221 2.0.0 bye\r\n"
EHLO_CLEAR = b"250-peer.test at your service\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 STARTTLS\r\n"
EHLO_TLS = b"250-peer.test at your service\r\n250-8BITMIME\r\n250 SIZE 52428800\r\n"
EHLO_PIPELINING = b"250-peer.test at your service\r\n250-PIPELINING\r\n250 8BITMIME\r\n"
EHLO_7BIT = b"250-peer.test\r\n250 SIZE 1000000\r\n"
REFUSED = b"550 5.1.1 no such user here\r\n"

# Over 64 KiB of lines that go as they lie (the fast path), a period to
# double, an empty line.
BIG_STDIN = b"".join(b"line %06d of the text\n" % n for n in range(4000)) + b".dot\n\nlast\n"


def classic(host, message, *, refused=False):
    head = said(GREETING) + sent(b"HELO " + host) + said(HELO_OK) + sent(b"MAIL FROM:<" + A.encode() + b">")
    head += said(MAIL_OK) + sent(b"RCPT TO:<" + B.encode() + b">")
    if refused:
        return head + said(REFUSED) + sent(b"QUIT") + said(BYE)
    head += said(RCPT_OK) + sent(b"DATA") + said(GO_AHEAD)
    return head + text_lines(message) + sent(b".") + said(QUEUED) + sent(b"QUIT") + said(BYE)


def submission(host, message, *, starttls, ehlo_tls, recipients=(B,), pipelined=False, encoding=b""):
    head = []
    if starttls:
        head = said(GREETING) + sent(b"EHLO " + host) + said(EHLO_CLEAR) + sent(b"STARTTLS")
        head += said(b"220 2.0.0 ready to start TLS\r\n")
    else:
        head = said(GREETING)
    head += sent(b"EHLO " + host) + said(ehlo_tls)
    mail = b"MAIL FROM:<" + A.encode() + b">" + encoding
    rcpts = [b"RCPT TO:<" + r.encode() + b">" for r in recipients]
    if pipelined:
        head += sent(mail, *rcpts, b"DATA") + said(MAIL_OK) + said(RCPT_OK) * len(rcpts) + said(GO_AHEAD)
        return head + text_lines(message) + sent(b".", b"QUIT") + said(QUEUED) + said(BYE)
    head += sent(mail) + said(MAIL_OK)
    for rcpt in rcpts:
        head += sent(rcpt) + said(RCPT_OK)
    head += sent(b"DATA") + said(GO_AHEAD)
    return head + text_lines(message) + sent(b".") + said(QUEUED) + sent(b"QUIT") + said(BYE)


# id, the peer (None: plain, else its way), the script, the arguments after
# the options, standard input, the expected transcript (host, message), the
# expected standard output
CONVERSATIONS = [
    ("classic", None, {}, [A, HOST, B, "s", "first", ".dot", ""], b"",
     lambda h, m: classic(h, m), DONE),
    ("classic-stdin", None, {}, [A, HOST, B, "s", "/d", "after"], b"one\r\n.two\r\n\r\nnot read\r\n",
     lambda h, m: classic(h, m), DONE),
    ("classic-refused", None, dict(RCPT=REFUSED), [A, HOST, B, "s", "x"], b"",
     lambda h, m: classic(h, m, refused=True), b"Server Error: 550 5.1.1 no such user here\r\n"),
    ("starttls-large-stdin", "starttls", dict(EHLO_TLS=EHLO_TLS), [A, "smtp://localhost", B, "s", "/d"], BIG_STDIN,
     lambda h, m: submission(h, m, starttls=True, ehlo_tls=EHLO_TLS), DONE),
    # Lines from arguments: the text is made before MAIL, for its SIZE; its
    # header still shows where it goes, after DATA.
    ("implicit-made-ahead", "implicit", dict(EHLO_TLS=EHLO_TLS), [A, "smtps://localhost", B, "s", "hello", ".x"], b"",
     lambda h, m: submission(h, m, starttls=False, ehlo_tls=EHLO_TLS, encoding=b" SIZE=%d" % message_size(m)), DONE),
    ("implicit-pipelined", "implicit", dict(EHLO_TLS=EHLO_PIPELINING), [A, "smtps://localhost", f"{B},{C}", "s",
                                                                        "hello"], b"",
     lambda h, m: submission(h, m, starttls=False, ehlo_tls=EHLO_PIPELINING, recipients=(B, C), pipelined=True),
     DONE),
    # No 8BITMIME: the body goes quoted-printable, line by line; no line of it shows.
    ("implicit-quoted-printable", "implicit", dict(EHLO_TLS=EHLO_7BIT),
     [A, "smtps://127.0.0.1", B, "s", "caf\u00e9 " * 40, "/d"], "na\u00efve\n=\n".encode() * 300,
     lambda h, m: submission(h, m, starttls=False, ehlo_tls=EHLO_7BIT), DONE),
]


@pytest.mark.parametrize("way, script, args, stdin, expected, stdout", [c[1:] for c in CONVERSATIONS],
                         ids=[c[0] for c in CONVERSATIONS])
@pytest.mark.parametrize("option", ["-v", "--verbose"])
def test_the_conversation_line_by_line(run, peer, tls_peer, pki, hostname, option, way, script, args, stdin,
                                       expected, stdout):
    if way is None:
        server = peer(**script)
    else:
        port = STARTTLS_PORT if way == "starttls" else IMPLICIT_PORT
        server = tls_peer(port, way, pki.server_context(), **script)
    quiet = run(*args, stdin=stdin)
    result = run(option, *args, stdin=stdin)
    # Standard output as without the option, and as the wire went: the message
    # text that came is the one the transcript counts.
    assert (result.stdout, result.returncode) == (stdout, quiet.returncode)
    assert quiet.stdout == stdout and quiet.stderr == b""
    lines = lines_of(result.stderr)
    assert without_tls_lines(lines) == expected(hostname, server.message)


def test_the_conversation_with_aiosmtpd(run, smtp_server, hostname):
    result = run("-v", A, HOST, B, "s", "first", "/d", stdin=b"a\n..b\n\n")
    assert result.stdout == DONE
    lines = lines_of(result.stderr)
    [message] = smtp_server.messages
    # What aiosmtpd took, the periods it took off put back: the text on the wire.
    wire = b"\r\n".join(b"." + line if line.startswith(b".") else line
                        for line in message.content.split(b"\r\n"))
    ours = [line for line in lines if line.startswith(b"> ")]
    assert ours == sent(b"HELO " + hostname, b"MAIL FROM:<a@example.com>", b"RCPT TO:<b@example.org>", b"DATA",
                        b"Subject: s", b"", b"[message text: %d bytes]" % len(wire.partition(b"\r\n\r\n")[2]),
                        b".", b"QUIT")
    # Each command has its reply behind it: aiosmtpd's own lines.
    assert lines[0].startswith(b"< 220 ")
    for i, line in enumerate(lines):
        if line.startswith(b"> ") and line not in sent(b"Subject: s", b"") and b"[message text" not in line:
            assert lines[i + 1][:3] in (b"< 2", b"< 3"), lines


# -- the TLS session ----------------------------------------------------------------

def not_after(pki, certificate="good"):
    with open(pki.chain_files[certificate], "rb") as f:
        return x509.load_pem_x509_certificate(f.read()).not_valid_after.replace(tzinfo=datetime.timezone.utc)


# id, the peer's way, the server argument, the name checked, TLS 1.2 only
SESSIONS = [
    ("starttls-name", "starttls", "smtp://localhost", b"localhost", False),
    ("implicit-address", "implicit", "smtps://127.0.0.1", b"127.0.0.1", False),
    ("starttls-address", "starttls", "smtp://127.0.0.1", b"127.0.0.1", False),
    ("tls-1.2", "implicit", "smtps://localhost", b"localhost", True),
]


@pytest.mark.parametrize("way, server, checked, tls12", [c[1:] for c in SESSIONS], ids=[c[0] for c in SESSIONS])
def test_the_tls_session_is_described(run, tls_peer, pki, way, server, checked, tls12):
    import ssl
    context = pki.server_context()
    if tls12:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    peer = tls_peer(STARTTLS_PORT if way == "starttls" else IMPLICIT_PORT, way, context)
    result = run("-v", A, server, B, "s", "hello")
    assert result.stdout == DONE
    lines = lines_of(result.stderr)
    start = next(i for i, line in enumerate(lines) if line.startswith(b"* "))
    # Right behind the 220 to STARTTLS, or first of all.
    assert lines[start - 1] == b"< 220 2.0.0 ready to start TLS" if way == "starttls" else start == 0
    [version], [cipher] = peer.versions, peer.ciphers
    assert version == ("TLSv1.2" if tls12 else "TLSv1.3")
    assert lines[start:start + 6] == [
        b"* TLS version: " + version.encode(),
        b"* TLS cipher: " + cipher.encode(),
        b"* server certificate subject: O=QUORLEX tests, CN=localhost",
        b"* server certificate issuer: O=QUORLEX tests, CN=QUORLEX test authority",
        b"* server certificate expires: " + not_after(pki).strftime("%Y-%m-%d %H:%M:%S UTC").encode(),
        b"* server certificate checked against: " + checked,
    ]
    assert not lines[start + 6].startswith(b"* ")


# -- what the server says is made safe ------------------------------------------

def test_server_text_is_shown_safe_and_bounded(run, peer):
    long_line = b"220 " + b"x" * 700 + b"\r\n"
    peer(greeting=b"220-peer.test \x1b[2J\x07 caf\xc3\xa9 \x7f\x00end\r\n" + long_line,
         RCPT=b"550 5.1.1 \x1b]0;title\x07 refused\r\n")
    result = run("-v", A, HOST, B, "s", "x")
    assert result.stdout == b"Server Error: 550 5.1.1 ?]0;title? refused\r\n"
    lines = lines_of(result.stderr)
    assert all(32 <= byte < 127 for line in lines for byte in line), lines
    assert lines[0] == b"< 220-peer.test ?[2J? caf?? ??end"
    assert lines[1] == b"< 220 " + b"x" * (512 - 4)
    assert b"< 550 5.1.1 ?]0;title? refused" in lines


# -- the secret -----------------------------------------------------------------

# id, mechanism, secret length, the replies to the exchange, what the
# transcript shows of it, the status
LOGINS = [
    ("plain", b"PLAIN", 24, [OK], sent(b"AUTH PLAIN ***") + said(OK), 0),
    ("plain-own-line", b"PLAIN", 1000, [GO_ON, OK], sent(b"AUTH PLAIN") + said(GO_ON) + sent(b"***") + said(OK), 0),
    # A 334 where nothing more is to be sent: "*" cancels the login, and it
    # and the QUIT behind it hold no secret.
    ("plain-334-after-the-response", b"PLAIN", 24, [b"334 more?\r\n", b"501 5.7.0 cancelled\r\n"],
     sent(b"AUTH PLAIN ***") + [b"< 334 more?"] + sent(b"*") + [b"< 501 5.7.0 cancelled"] + sent(b"QUIT"), 76),
    ("login", b"LOGIN", 24, None,
     sent(b"AUTH LOGIN") + [b"< 334 VXNlcm5hbWU6"] + sent(b"***") + [b"< 334 UGFzc3dvcmQ6"] + sent(b"***")
     + said(OK), 0),
    ("login-refused", b"LOGIN", 24, None,
     sent(b"AUTH LOGIN") + [b"< 334 VXNlcm5hbWU6"] + sent(b"***") + [b"< 334 UGFzc3dvcmQ6"] + sent(b"***")
     + said(BAD_CREDENTIALS) + sent(b"QUIT"), 77),
    ("xoauth2", b"XOAUTH2", 40, [OK], sent(b"AUTH XOAUTH2 ***") + said(OK), 0),
    ("xoauth2-long", b"XOAUTH2", 3000, [GO_ON, OK], sent(b"AUTH XOAUTH2") + said(GO_ON) + sent(b"***") + said(OK),
     0),
    # The error challenge is the server's text; the empty line that answers it holds nothing.
    ("xoauth2-refused-token", b"XOAUTH2", 40, [TOKEN_REFUSED, BAD_CREDENTIALS],
     sent(b"AUTH XOAUTH2 ***") + said(TOKEN_REFUSED) + sent(b"") + said(BAD_CREDENTIALS) + sent(b"QUIT"), 77),
    ("oauthbearer", b"OAUTHBEARER", 40, [OK], sent(b"AUTH OAUTHBEARER ***") + said(OK), 0),
    ("oauthbearer-long", b"OAUTHBEARER", 3000, [GO_ON, OK],
     sent(b"AUTH OAUTHBEARER") + said(GO_ON) + sent(b"***") + said(OK), 0),
    ("oauthbearer-refused-token", b"OAUTHBEARER", 40, [TOKEN_REFUSED, BAD_CREDENTIALS],
     sent(b"AUTH OAUTHBEARER ***") + said(TOKEN_REFUSED) + sent(b"***") + said(BAD_CREDENTIALS) + sent(b"QUIT"),
     77),
]


def assert_absent(output, forms):
    # Only how many show is told, never what.
    shown = sum(1 for form in forms if form in output)
    assert shown == 0, f"{shown} form(s) of the secret show"


@pytest.mark.parametrize("mechanism, length, replies, shown, status", [c[1:] for c in LOGINS],
                         ids=[c[0] for c in LOGINS])
def test_the_secret_never_shows(run, tls_peer, pki, mechanism, length, replies, shown, status):
    token = mechanism in (b"XOAUTH2", b"OAUTHBEARER")
    secret = (new_token(length) if token else new_password(length)).encode()
    wire = login_lines(mechanism, USER, secret, b"localhost", b"465")
    if replies is None:
        replies = challenges(mechanism, wire) + ([OK] if status == 0 else [BAD_CREDENTIALS])
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context(), AUTH=replies,
                    EHLO_TLS=ehlo_offering(mechanism))
    variable = "QUORLEX_OAUTH2_TOKEN" if token else "QUORLEX_PASSWORD"
    result = run("-v", A, "smtps://me%40example.com@localhost", B, "s", "hello",
                 env_extra={variable.encode(): secret})
    assert_absent(result.stdout + result.stderr, secret_forms(secret, wire))
    assert result.returncode == status
    lines = lines_of(result.stderr)
    start = lines.index(shown[0])
    assert lines[start:start + len(shown)] == shown
    # The wire is the login's, -v or not.
    assert peer.auth_exchanges[0][:len(wire)] == wire[:len(peer.auth_exchanges[0])]


@pytest.mark.parametrize("port", [1587, 2465], ids=["starttls-PLAIN", "implicit-LOGIN"])
def test_the_secret_never_shows_with_aiosmtpd(run, servers, port):
    accounts, handlers = servers
    result = run("-v", A, aiosmtpd_url(port), B, "s", "hello", env_extra={b"QUORLEX_PASSWORD": PASSWORD.encode()})
    assert result.stdout == DONE
    mechanism = b"PLAIN" if port == 1587 else b"LOGIN"
    assert_absent(result.stdout + result.stderr,
                  secret_forms(PASSWORD.encode(), login_lines(mechanism, USER, PASSWORD.encode())))
    lines = lines_of(result.stderr)
    auth = next(i for i, line in enumerate(lines) if line.startswith(b"> AUTH"))
    assert lines[auth] == (b"> AUTH PLAIN ***" if mechanism == b"PLAIN" else b"> AUTH LOGIN")
    assert b"< 235 2.7.0 Authentication successful" in lines[auth:]


ECHO_MECHANISMS = (b"PLAIN", b"LOGIN", b"XOAUTH2", b"OAUTHBEARER")
PIPELINING_AND_AUTH = b"250-peer.test at your service\r\n250-PIPELINING\r\n250 AUTH %s\r\n"
# place: the reply to the line that holds the secret, the replies after the
# login that quote it too (the peer's script), the status
ECHO_PLACES = {
    "login-refused": (b"535 5.7.8 authentication failed for ", {}, 77),
    # A password's login is cancelled; a token's error report is answered,
    # and the second 334 cancels it.
    "asks-for-more": (b"334 ", {}, 76),
    "not-smtp": (b"oops ", {}, 76),
    # In a group (PIPELINING): the first refusal is shown once all the replies are in.
    "recipient-refused": (b"235 2.7.0 welcome ", {"RCPT": b"550 5.1.1 no mailbox "}, 69),
    # PLAIN leads the group: the 530s behind its refusal quote it too (the
    # other mechanisms go alone and are refused before MAIL).
    "login-refused-in-a-group": (b"535 5.7.8 authentication failed for ", {"MAIL": b"530 5.7.0 login first "}, 77),
    "after-the-login": (b"235 2.7.0 welcome ",
                        {"MAIL": b"250 2.1.0 sender ok ", "end": b"250 2.0.0 queued ", "QUIT": b"221 2.0.0 bye "}, 0),
}
# Every mechanism with every echo; the places taken in turn, so that each
# mechanism meets each place.
ECHO_CASES = [(mechanism, echo, list(ECHO_PLACES)[(m + e) % len(ECHO_PLACES)])
              for m, mechanism in enumerate(ECHO_MECHANISMS) for e, echo in enumerate(ECHOES)]


@pytest.mark.parametrize("mechanism, echo, place", ECHO_CASES,
                         ids=[f"{m.decode().lower()}-{e}-{p}" for m, e, p in ECHO_CASES])
def test_a_server_that_echoes_the_secret(run, tls_peer, pki, mechanism, echo, place):
    """What the server quotes of the login shows as "***", on standard
    output and in the transcript, from the AUTH line to the end of the run;
    the server's own words in front of it stay."""
    token = mechanism in (b"XOAUTH2", b"OAUTHBEARER")
    secret = (new_token(40) if token else new_password(24)).encode()
    wire = login_lines(mechanism, USER, secret, b"localhost", b"465")
    quoted = ECHOES[echo](response_word(wire[-1]), secret)
    head, later, status = ECHO_PLACES[place]
    script = {step: text + quoted + b"\r\n" for step, text in later.items()}
    grouped = "RCPT" in later or place == "login-refused-in-a-group"
    script["EHLO_TLS"] = (PIPELINING_AND_AUTH % mechanism) if grouped else ehlo_offering(mechanism)
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context(),
                    AUTH=echoing_login(secret, lambda word: head + ECHOES[echo](word, secret) + b"\r\n"), **script)
    variable = b"QUORLEX_OAUTH2_TOKEN" if token else b"QUORLEX_PASSWORD"
    result = run("-v", A, "smtps://me%40example.com@localhost", B, "s", "hello", env_extra={variable: secret})
    assert_absent(result.stdout + result.stderr, secret_forms(secret, wire) + [quoted])
    assert result.returncode == status
    assert peer.auth_exchanges[0][:len(wire)] == wire
    quoting = [line for line in lines_of(result.stderr) if line.startswith(b"< ") and b"***" in line]
    reached = later.values() if place != "login-refused-in-a-group" or mechanism == b"PLAIN" else []
    heads = [b"< " + text for text in [head, *reached]]
    if place == "asks-for-more" and token:
        heads *= 2
    assert len(quoting) == len(heads) and all(line.startswith(h) for line, h in zip(quoting, heads)), quoting
    if status == 0:
        assert result.stdout == DONE
    else:
        # The first refusal is the one shown.
        refusal = next((h for h in heads if h[2:3] in b"45"), heads[-1])
        assert result.stdout.startswith(b"Server Error: " + refusal[2:]) and b"***" in result.stdout


# -- the progress line ---------------------------------------------------------

MIB = 1024 * 1024
# 16 MiB: more than the sockets' buffers take on loopback, so that a peer
# that stops reading for a while holds the client up, and the line is drawn
# again with a rate.
LARGE = b"".join(b"%08d %s\n" % (n, b"x" * 90) for n in range(16 * MIB // 100))
SMALL = LARGE[:MIB // 2]
ATTACHED = "{attached}"  # in the options: a file attached, made for the test


class ErrorTerminal:
    """The program with standard error on a pseudo-terminal in raw mode (no
    line-end translation), standard input a file or a pipe, standard output a
    pipe.  .screen holds what it wrote to the terminal."""

    def __init__(self, binary, args, env, stdin_path=None, piped=None, columns=0):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.resize(columns)
        self.screen = bytearray()
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.PIPE
        self.began = time.monotonic()
        self.process = subprocess.Popen([binary, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=self.slave,
                                        env=env)
        if stdin_path:
            stdin.close()
        else:
            # Written beside the reading of the terminal, which must not fill up.
            self.writer = threading.Thread(target=self._write, args=(piped,), daemon=True)
            self.writer.start()

    def _write(self, data):
        try:
            self.process.stdin.write(data)
            self.process.stdin.close()
        except OSError:
            pass

    def finish(self):
        deadline = time.monotonic() + RUN_TIMEOUT
        while self.process.poll() is None and time.monotonic() < deadline:
            self._read(0.02)
        self.took = time.monotonic() - self.began
        while self._read(0.05):
            pass
        stdout = self.process.stdout.read()
        return stdout, self.process.wait(1)

    def resize(self, columns):
        """The terminal's width from now on (0: none given, as openpty leaves it)."""
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24 if columns else 0, columns, 0, 0))

    def wait_for_output(self):
        """Reads until the program has written something to the terminal."""
        deadline = time.monotonic() + RUN_TIMEOUT
        while not self.screen and self.process.poll() is None and time.monotonic() < deadline:
            self._read(0.02)
        assert self.screen, "nothing was drawn"

    def _read(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return False
        try:
            data = os.read(self.master, 1 << 16)
        except OSError:
            return False
        self.screen += data
        return bool(data)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def error_terminal(quorlex, pki, tmp_path):
    opened = []

    def start(args, stdin, piped=False, columns=0):
        path = None
        if not piped:
            path = tmp_path / "body.txt"
            path.write_bytes(stdin)
        opened.append(ErrorTerminal(quorlex.binary, args, encoded(environment(pki, str(tmp_path))), path,
                                    stdin if piped else None, columns))
        return opened[-1]

    yield start
    for t in opened:
        t.close()


DRAWN = re.compile(rb"quorlex: (\d+\.\d) MiB( of (\d+\.\d) MiB \((\d+)%\))? sent(, \d+\.\d MiB/s(, \d+:\d\d left)?)? *")


def drawn_lines(screen):
    """The lines drawn, each from a carriage return on; the last must be the
    blanks that clear the line."""
    assert screen.startswith(b"\r") and screen.endswith(b"\r"), screen[:100]
    parts = bytes(screen[1:-1]).split(b"\r")
    assert parts[-1].strip(b" ") == b"" and len(parts[-1]) >= max(len(p) for p in parts[:-1]), parts[-3:]
    assert b"\n" not in screen
    return parts[:-1]


# id, the server argument, options, standard input, piped, what the line shows
# of the total (None: no line at all)
PROGRESS = [
    ("file-known-total", "smtps://localhost", [], LARGE, False, b"16.0"),
    ("pipe-unknown-total", "smtps://localhost", [], LARGE, True, b""),
    ("classic-unknown-total", HOST, [], LARGE, False, b""),
    ("quiet", "smtps://localhost", ["-q"], LARGE, False, None),
    ("quiet-long", "smtps://localhost", ["--quiet"], LARGE, True, None),
    ("small-message", "smtps://localhost", [], SMALL, False, None),
    # The text of SMALL, then a file of 12,000,000 bytes as 16,421,054 bytes
    # of base64 lines, its part's header and the closing delimiter: 16.2 MiB.
    ("attachment-in-the-total", "smtps://localhost", ["-a", ATTACHED], SMALL, False, b"16.2"),
]


@pytest.mark.parametrize("server, options, stdin, piped, total", [c[1:] for c in PROGRESS],
                         ids=[c[0] for c in PROGRESS])
def test_the_progress_line_at_a_terminal(error_terminal, peer, tls_peer, pki, tmp_path, server, options, stdin, piped,
                                        total):
    if ATTACHED in options:
        attached = tmp_path / "report.bin"
        attached.write_bytes(bytes(range(256)) * (12000000 // 256) + bytes(12000000 % 256))
        options = [str(attached) if o == ATTACHED else o for o in options]
    if server == HOST:
        receiver = peer(text=StopReading(0.5))
    else:
        receiver = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context(), text=StopReading(0.5))
    term = error_terminal([*options, A, server, B, "s", "/d"], stdin, piped)
    assert term.finish() == (DONE, 0)
    assert len(receiver.message) > len(stdin)
    if total is None:
        assert term.screen == b""
        return
    draws = [DRAWN.fullmatch(line) for line in drawn_lines(term.screen)]
    assert all(draws), drawn_lines(term.screen)
    # At most ten a second, and one at least once the peer read again.
    assert len(draws) <= term.took * 10 + 2
    assert any(d.group(5) for d in draws)
    totals = [d.group(3) or b"" for d in draws]
    if total:
        # The text on the wire outgrows the file by its CRs: past the total
        # the line goes on without it.
        known = totals.index(b"") if b"" in totals else len(totals)
        assert known > 0 and totals == [total] * known + [b""] * (len(totals) - known)
        assert any(d.group(6) for d in draws[:known])  # the time left
    else:
        assert set(totals) == {b""}
    sent = [float(d.group(1)) for d in draws]
    assert sent == sorted(sent)


class Screen:
    """What a terminal `columns` wide shows of the bytes written to it: a
    character in the last column takes the cursor to the start of the next
    row (as the Windows console does: only a line a column shorter never
    wraps), a carriage return to the start of its row.  Widened, its rows
    keep what they show."""

    def __init__(self, columns):
        self.columns = columns
        self.rows = [bytearray()]
        self.row = self.column = 0

    def write(self, data):
        for byte in data:
            assert byte != 0x0A
            if byte == 0x0D:
                self.column = 0
                continue
            line = self.rows[self.row]
            line.extend(b" " * (self.column + 1 - len(line)))
            line[self.column] = byte
            self.column += 1
            if self.column == self.columns:
                self.row, self.column = self.row + 1, 0
                self.rows.append(bytearray())

    def shown(self):
        """The rows that show anything but blanks."""
        return [bytes(line) for line in self.rows if line.strip(b" ")]


# A line drawn in a narrow terminal: the least telling pieces left out.
FITTED = re.compile(rb"(quorlex: )?\d+\.\d MiB( of \d+\.\d MiB)?( \(\d+%\))?( sent)?"
                    rb"(, \d+\.\d MiB/s)?(, \d+:\d\d left)? *")


@pytest.mark.parametrize("piped", [False, True], ids=["known-total", "unknown-total"])
def test_the_progress_line_fits_a_narrow_terminal(error_terminal, tls_peer, pki, piped):
    """20 columns: no line drawn reaches the last one, so none wraps, and
    each redraw and the clearing at the end cover all of the line before."""
    tls_peer(IMPLICIT_PORT, "implicit", pki.server_context(), text=StopReading(0.5))
    term = error_terminal([A, "smtps://localhost", B, "s", "/d"], LARGE, piped, columns=20)
    assert term.finish() == (DONE, 0)
    screen = Screen(20)
    screen.write(term.screen)
    assert screen.shown() == []
    parts = bytes(term.screen[1:-1]).split(b"\r")
    assert max(len(p) for p in parts) <= 19, parts
    draws = drawn_lines(term.screen)
    assert all(FITTED.fullmatch(line) for line in draws), draws
    # The share is the last piece given up: it shows until the text on the
    # wire outgrows the file's size.
    shares = [line for line in draws if b"%)" in line]
    assert shares == draws[:len(shares)] and bool(shares) != piped, draws


def test_the_progress_line_follows_a_wider_terminal(error_terminal, tls_peer, pki):
    """The width is read at each redraw: widened while the peer holds the
    text up, the next lines take the room."""
    receiver = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context(), text=StopReading(RUN_TIMEOUT))
    term = error_terminal([A, "smtps://localhost", B, "s", "/d"], LARGE, columns=20)
    term.wait_for_output()
    narrow = len(term.screen)
    term.resize(40)
    # Longer than a redraw's pause: the program draws again once it goes on.
    time.sleep(0.25)
    receiver.read_on()
    assert term.finish() == (DONE, 0)
    screen = Screen(20)
    screen.write(term.screen[:narrow])
    screen.columns = 40
    screen.write(term.screen[narrow:])
    assert screen.shown() == []
    draws = drawn_lines(term.screen)
    assert all(len(line) <= 19 for line in bytes(term.screen[1:narrow]).split(b"\r")), term.screen[:narrow]
    assert all(len(line) <= 39 for line in draws) and len(draws[-1].rstrip(b" ")) > 19, draws


def test_no_progress_line_where_standard_error_is_no_terminal(run, tls_peer, pki):
    tls_peer(IMPLICIT_PORT, "implicit", pki.server_context(), text=StopReading(0.3))
    result = run(A, "smtps://localhost", B, "s", "/d", stdin=LARGE)
    assert (result.stdout, result.returncode, result.stderr) == (DONE, 0, b"")


def test_with_the_transcript_no_progress_line(error_terminal, tls_peer, pki):
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context(), text=StopReading(0.3))
    term = error_terminal(["-v", A, "smtps://localhost", B, "s", "/d"], LARGE)
    assert term.finish() == (DONE, 0)
    assert b"quorlex: " not in term.screen and b"\r\r" not in term.screen
    lines = lines_of(bytes(term.screen))
    assert b"> [message text: %d bytes]" % len(peer.message.partition(b"\r\n\r\n")[2]) in lines
