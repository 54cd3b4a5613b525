"""Logging in (SMTP AUTH) with the submission form: smtp://USER@HOST and
smtps://USER@HOST.  Against aiosmtpd, a real server, for PLAIN and LOGIN;
against the scripted TLS peer for the exact bytes of every mechanism, the
replies aiosmtpd will not give, and servers that offer nothing usable; a
terminal (a pseudo-terminal) for the password prompt; and the arguments and
secrets refused before anything is opened.

The secrets are made afresh for every run of the tests.  None of them may
ever show on standard output or standard error: every run checks both.
"""

import base64
import os
import select
import socket
import subprocess
import termios
import time
from secrets import token_urlsafe

import pytest

from aiosmtpd_servers import Recorder, started_aiosmtpd
from smtp_peer import HOST, closed_after, late
from tls_peer import IMPLICIT_PORT, STARTTLS_PORT

SENDER, RECIPIENT, SUBJECT = "ann@example.com", "bob@example.org", "Greetings"
USER, USER_IN_URL = b"me@example.com", "me%40example.com"

# The password of the aiosmtpd servers' account holds bytes that must go as
# they are: blanks, "@", ":", a "%41" that is not to be decoded, UTF-8.  A
# netrc file cannot hold a blank in a password: the account takes the second
# one where its password comes from a netrc file.
PASSWORD = token_urlsafe(18) + " p@ss:w\u00f6rd%41"
NETRC_PASSWORD = token_urlsafe(18) + "p@ss:w%41rd"
WRONG_PASSWORD = token_urlsafe(18)

# The configuration file (and the commands of the reader that stands in for
# it) could give a secret too.
SECRET_VARIABLES = ("QUORLEX_PASSWORD", "QUORLEX_OAUTH2_TOKEN", "NETRC", "QUORLEX_CONFIG", "XDG_CONFIG_HOME")
RUN_TIMEOUT = 30
WAIT = 10.0  # the longest any step of a test waits


def b64(data):
    return base64.b64encode(data)


def crlf(*lines):
    return [line + b"\r\n" for line in lines]


def new_password(length=24):
    secret = ""
    while len(secret) < length:
        secret += token_urlsafe(length)
    return secret[:length]


def new_token(length=40):
    """A bearer token made here, of `length` bytes, that looks like no provider's."""
    return "test-token-" + new_password(max(0, length - 11))


# -- running the program -------------------------------------------------------

@pytest.fixture
def login(quorlex, pki, tmp_path):
    """login(server, *lines, password=, token=, netrc=, home_netrc=, netrc_path=, stdin=, secrets=, env=,
    program_options=) runs the program with the test authority trusted, an
    empty home of its own and no controlling terminal; the secrets come only
    from what is given (netrc and home_netrc: the text of $NETRC and of
    ~/.netrc; netrc_path: $NETRC as it is; env: more variables;
    program_options: the words before the sender).  It
    checks that no secret given, nor any of `secrets`, shows on stdout or
    stderr."""
    home = tmp_path / "home"
    home.mkdir()

    def run(server, *lines, password=None, token=None, netrc=None, home_netrc=None, netrc_path=None,
            stdin=subprocess.DEVNULL, secrets=(), env=None, program_options=()):
        variables = environment(pki, home)
        variables.update(env or {})
        known = list(secrets)
        if password is not None:
            variables["QUORLEX_PASSWORD"] = password
            known.append(password)
        if token is not None:
            variables["QUORLEX_OAUTH2_TOKEN"] = token
            known.append(token)
        if netrc is not None:
            path = tmp_path / "netrc"
            write_private(path, netrc)
            variables["NETRC"] = str(path)
            known += netrc_passwords(netrc)
        if netrc_path is not None:
            variables["NETRC"] = netrc_path
        if home_netrc is not None:
            write_private(home / ".netrc", home_netrc)
            known += netrc_passwords(home_netrc)
        options = dict(input=stdin) if isinstance(stdin, bytes) else dict(stdin=stdin)
        result = subprocess.run([quorlex.binary, *program_options, SENDER, server, RECIPIENT, SUBJECT, *lines],
                                env=encoded(variables),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT,
                                start_new_session=True, **options)
        assert_no_secret(result.stdout + result.stderr, known)
        return result

    return run


def environment(pki, home):
    """This process's environment without secrets, with `home` for HOME and
    the test authority the only one trusted."""
    variables = {k: v for k, v in os.environ.items()
                 if k not in SECRET_VARIABLES + ("SSL_CERT_FILE", "SSL_CERT_DIR", "HOME")}
    variables.update(HOME=str(home), SSL_CERT_FILE=pki.ca_file)
    return variables


def encoded(variables):
    return {os.fsencode(k): os.fsencode(v) for k, v in variables.items()}


def write_private(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as stream:
        stream.write(text)


def netrc_passwords(text):
    words = text.split()
    return [words[i + 1] for i, word in enumerate(words[:-1]) if word == "password"]


def assert_no_secret(output, secrets, where="what the program printed"):
    # Only whether a secret is there is told, never the secret.
    shown = sum(1 for secret in secrets if secret and secret.encode("utf-8") in output)
    if shown:
        pytest.fail(f"{shown} secret(s) show in {where}", pytrace=False)


def outcome(result):
    return result.stdout, result.returncode, result.stderr


DONE = (b"Done!\r\n", 0, b"")


def refused(line, status):
    return b"Server Error: " + line + b"\r\n", status, b""


# -- aiosmtpd with its authenticator ------------------------------------------------

class Accounts:
    """The servers' authenticator: one account, USER with .password; every
    attempt is recorded as (mechanism, login, password)."""

    def __init__(self):
        self.password = PASSWORD
        self.attempts = []

    def __call__(self, server, session, envelope, mechanism, auth_data):
        from aiosmtpd.smtp import AuthResult

        login, password = auth_data.login, auth_data.password
        self.attempts.append((mechanism, login, password))
        # handled=False: aiosmtpd sends its 535 itself for a refusal.
        return AuthResult(success=(login, password) == (USER, self.password.encode("utf-8")), handled=False,
                          auth_data=auth_data)


def with_login(server, session, envelope):
    return dict(login=session.auth_data.login, mail_from=envelope.mail_from, rcpt_tos=list(envelope.rcpt_tos),
                content=envelope.original_content)


# port: (STARTTLS or TLS from the first byte, the one mechanism offered)
AIOSMTPD = {1587: ("starttls", "PLAIN"), 1465: ("implicit", "PLAIN"),
            2587: ("starttls", "LOGIN"), 2465: ("implicit", "LOGIN")}
AIOSMTPD_IDS = [f"{way}-{mechanism}" for way, mechanism in AIOSMTPD.values()]


def controller_class():
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP

    class ImplicitTlsSmtp(SMTP):
        def connection_made(self, transport):
            super().connection_made(transport)
            # aiosmtpd 1.4 takes only STARTTLS for TLS: it would neither offer
            # nor allow AUTH on a connection that is TLS from its first byte.
            if self._tls_protocol is None and transport.get_extra_info("ssl_object") is not None:
                self._tls_protocol = transport

    class TlsController(Controller):
        def factory(self):
            if self.ssl_context is None:
                return super().factory()
            return ImplicitTlsSmtp(self.handler, **self.SMTP_kwargs)

    return TlsController


@pytest.fixture(scope="module")
def started_servers(pki):
    controller_type = controller_class()
    accounts, handlers = Accounts(), {}
    with started_aiosmtpd() as start:
        for port, (way, mechanism) in AIOSMTPD.items():
            handlers[port] = start(Recorder(with_login), port, way, pki.server_context(), controller=controller_type,
                                   authenticator=accounts, auth_required=True, auth_require_tls=True,
                                   auth_exclude_mechanism=sorted({"PLAIN", "LOGIN"} - {mechanism}))
        yield accounts, handlers


@pytest.fixture
def servers(started_servers):
    """aiosmtpd on each port of AIOSMTPD, with no attempt and no message yet:
    (accounts, {port: handler})."""
    accounts, handlers = started_servers
    accounts.password = PASSWORD
    accounts.attempts.clear()
    for handler in handlers.values():
        handler.messages.clear()
    return started_servers


def aiosmtpd_url(port):
    scheme = "smtp" if AIOSMTPD[port][0] == "starttls" else "smtps"
    return f"{scheme}://{USER_IN_URL}@localhost:{port}"


BODY = ("Hello Bob,", ".", "bye.")


def body_of(text):
    """The lines of a message text after its header, which holds the
    subject; the header's other lines are not the login's business."""
    header, blank, body = text.partition(b"\r\n\r\n")
    assert blank and b"Subject: " + SUBJECT.encode() in header.split(b"\r\n"), text
    return body.strip(b"\r\n").split(b"\r\n")


def delivered_only(handlers, port):
    delivered = {p: h.messages for p, h in handlers.items() if h.messages}
    assert list(delivered) == [port], delivered
    [message] = delivered[port]
    assert (message["mail_from"], message["rcpt_tos"]) == (SENDER, [RECIPIENT])
    return message


@pytest.mark.parametrize("port", list(AIOSMTPD), ids=AIOSMTPD_IDS)
def test_a_login_to_aiosmtpd(login, servers, port):
    accounts, handlers = servers
    result = login(aiosmtpd_url(port), *BODY, password=PASSWORD)
    assert outcome(result) == DONE
    assert accounts.attempts == [(AIOSMTPD[port][1], USER, PASSWORD.encode("utf-8"))]
    message = delivered_only(handlers, port)
    assert message["login"] == USER
    assert body_of(message["content"]) == [b"Hello Bob,", b".", b"bye."]


@pytest.mark.parametrize("port", list(AIOSMTPD), ids=AIOSMTPD_IDS)
def test_a_wrong_password_at_aiosmtpd(login, servers, port):
    accounts, handlers = servers
    result = login(aiosmtpd_url(port), *BODY, password=WRONG_PASSWORD)
    assert outcome(result) == refused(b"535 5.7.8 Authentication credentials invalid", 77)
    assert accounts.attempts == [(AIOSMTPD[port][1], USER, WRONG_PASSWORD.encode())]
    assert all(h.messages == [] for h in handlers.values())


def netrc_entry(machine, password, user=USER.decode()):
    head = "default" if machine is None else f"machine {machine}"
    return f"{head} login {user} password {password}\n"


def other_entries():
    """Entries that are not for USER at localhost, in two layouts."""
    return (netrc_entry("other.test", new_password())
            + f"machine localhost\n    login someone@example.com\n    password {new_password()}\n")


RIGHT = NETRC_PASSWORD
# Where the password comes from: the login() arguments.
SOURCES = {
    "QUORLEX_PASSWORD": lambda: dict(password=RIGHT),
    "NETRC": lambda: dict(netrc=other_entries() + netrc_entry("localhost", RIGHT)),
    "home-netrc": lambda: dict(home_netrc=other_entries() + netrc_entry("localhost", RIGHT)),
    "netrc-default-entry": lambda: dict(netrc=other_entries() + netrc_entry(None, RIGHT)),
    "netrc-machine-before-default": lambda: dict(netrc=netrc_entry("localhost", RIGHT)
                                                 + netrc_entry(None, new_password())),
    # $NETRC is read instead of ~/.netrc, not as well.
    "NETRC-over-home-netrc": lambda: dict(netrc=netrc_entry("localhost", RIGHT),
                                          home_netrc=netrc_entry("localhost", new_password())),
    "QUORLEX_PASSWORD-over-netrc": lambda: dict(password=RIGHT, netrc=netrc_entry("localhost", new_password())),
    # Empty variables count as unset.
    "empty-variables-then-netrc": lambda: dict(password="", token="", netrc=netrc_entry("localhost", RIGHT)),
}


@pytest.mark.parametrize("port", [1587, 2465], ids=["starttls-PLAIN", "implicit-LOGIN"])
@pytest.mark.parametrize("source", list(SOURCES))
def test_where_the_password_comes_from(login, servers, source, port):
    accounts, handlers = servers
    accounts.password = RIGHT
    result = login(aiosmtpd_url(port), *BODY, **SOURCES[source]())
    assert outcome(result) == DONE
    assert accounts.attempts == [(AIOSMTPD[port][1], USER, RIGHT.encode())]
    assert body_of(delivered_only(handlers, port)["content"]) == [b"Hello Bob,", b".", b"bye."]


# -- the exact bytes, against the scripted TLS peer --------------------------------

# where: the peer's way, its port, the server argument (USER goes in {})
WHERE = {
    "smtp": ("starttls", STARTTLS_PORT, "smtp://{}@localhost"),
    "smtps": ("implicit", IMPLICIT_PORT, "smtps://{}@localhost"),
    "smtps-address": ("implicit", IMPLICIT_PORT, "smtps://{}@127.0.0.1"),
    "smtp-port": ("starttls", 10587, "smtp://{}@localhost:10587"),
}

# users: as in the server argument, and decoded
USERS = {
    "user": (USER_IN_URL, USER),
    "odd-user": ("x,y=z%40example.com", b"x,y=z@example.com"),
}

OK = b"235 2.7.0 Authentication successful\r\n"
USERNAME_PLEASE, PASSWORD_PLEASE = b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n"
GO_ON = b"334 \r\n"
# What a server puts in its 334 when a token is refused: base64 of a JSON text.
TOKEN_REFUSED = b"334 " + b64(b'{"status":"401","schemes":"bearer","scope":"mail"}') + b"\r\n"
BAD_CREDENTIALS = b"535 5.7.8 Authentication credentials invalid\r\n"
TRY_LATER = b"454 4.7.0 Temporary authentication failure\r\n"


def ehlo_offering(auth):
    """The EHLO reply inside TLS, with "AUTH" and `auth` (None: no AUTH)."""
    listed = b"" if auth is None else b"250-AUTH " + auth + b"\r\n"
    return b"250-peer.test at your service\r\n" + listed + b"250 8BITMIME\r\n"


def with_initial_response(mechanism, blob):
    """AUTH with the initial response when the line fits 512 bytes; else AUTH
    alone and the response on a line of its own after a 334."""
    line = b"AUTH " + mechanism + b" " + b64(blob) + b"\r\n"
    if len(line) <= 512:
        return [line]
    return crlf(b"AUTH " + mechanism, b64(blob))


def login_lines(mechanism, user, secret, host=b"localhost", port=b"587"):
    """The client's lines of a login that goes through."""
    if mechanism == b"PLAIN":
        return with_initial_response(b"PLAIN", b"\0" + user + b"\0" + secret)
    if mechanism == b"LOGIN":
        return crlf(b"AUTH LOGIN", b64(user), b64(secret))
    if mechanism == b"XOAUTH2":
        return with_initial_response(b"XOAUTH2", b"user=" + user + b"\x01auth=Bearer " + secret + b"\x01\x01")
    assert mechanism == b"OAUTHBEARER"
    escaped = user.replace(b"=", b"=3D").replace(b",", b"=2C")
    return with_initial_response(b"OAUTHBEARER", b"n,a=" + escaped + b",\x01host=" + host + b"\x01port=" + port
                                 + b"\x01auth=Bearer " + secret + b"\x01\x01")


def challenges(mechanism, lines):
    """The 334 replies that take the client through a login of `lines`."""
    if mechanism == b"LOGIN":
        return [USERNAME_PLEASE, PASSWORD_PLEASE]
    return [GO_ON] if len(lines) == 2 else []


def secret_length(mechanism, length, user=USER):
    """`length`, or for "fits" the longest secret whose AUTH line with its
    initial response fits 512 bytes, for "over" one byte more."""
    if isinstance(length, int):
        return length
    fits = max(n for n in range(600) if len(login_lines(mechanism, user, b"x" * n)) == 1)
    assert len(login_lines(mechanism, user, b"x" * fits)[0]) > 500
    return fits if length == "fits" else fits + 1


def secrets_for(kind, length):
    """login() arguments for a secret of `kind`: password, token or both."""
    if kind == "password":
        return dict(password=new_password(length))
    if kind == "token":
        return dict(token=new_token(length))
    assert kind == "both"
    return dict(password=new_password(), token=new_token(length))


def server_parts(where):
    """The host and port (bytes) that the server argument names."""
    way, port, template = WHERE[where]
    return template.split("@")[1].split(":")[0].encode(), str(port).encode()


def started(tls_peer, pki, where, auth, **script):
    way, port, _ = WHERE[where]
    return tls_peer(port, way, pki.server_context(), AUTH=auth, **script)


def server_argument(where, user="user"):
    return WHERE[where][2].format(USERS[user][0])


def in_the_clear(where, hostname):
    return b"EHLO " + hostname + b"\r\nSTARTTLS\r\n" if WHERE[where][0] == "starttls" else b""


def assert_sent_inside(inside, hostname, auth_lines):
    """Inside TLS: EHLO, the login `auth_lines`, then the envelope (its
    parameters are not the login's business), DATA, the message text, QUIT."""
    login = b"".join(crlf(b"EHLO " + hostname) + list(auth_lines))
    assert inside.startswith(login)
    mail, rcpt, data = inside[len(login):].split(b"\r\n", 3)[:3]
    assert mail.startswith(b"MAIL FROM:<" + SENDER.encode() + b">")
    assert rcpt.startswith(b"RCPT TO:<" + RECIPIENT.encode() + b">")
    assert data == b"DATA"
    assert inside.endswith(b"\r\n.\r\nQUIT\r\n")


def the_secret(kind, given):
    return given["token" if kind in ("token", "both") else "password"].encode()


# id, where, user, AUTH offered, secret kind, its length, the mechanism used
LOGINS = [
    ("plain", "smtp", "user", b"PLAIN LOGIN", "password", 24, b"PLAIN"),
    ("plain-listed-second", "smtps", "user", b"LOGIN PLAIN", "password", 24, b"PLAIN"),
    ("plain-among-others", "smtps-address", "user", b"CRAM-MD5 XOAUTH2 PLAIN OAUTHBEARER", "password", 24, b"PLAIN"),
    ("plain-odd-user", "smtp-port", "odd-user", b"PLAIN", "password", 24, b"PLAIN"),
    ("plain-just-fits", "smtp", "user", b"PLAIN", "password", "fits", b"PLAIN"),
    ("plain-one-byte-over", "smtps", "user", b"PLAIN", "password", "over", b"PLAIN"),
    ("plain-long", "smtp", "user", b"PLAIN", "password", 2000, b"PLAIN"),
    ("login", "smtp", "user", b"LOGIN", "password", 24, b"LOGIN"),
    ("login-among-others", "smtps", "user", b"CRAM-MD5 LOGIN XOAUTH2", "password", 24, b"LOGIN"),
    ("login-long", "smtps", "user", b"LOGIN", "password", 2000, b"LOGIN"),
    ("xoauth2", "smtp", "user", b"PLAIN LOGIN XOAUTH2 OAUTHBEARER", "token", 40, b"XOAUTH2"),
    ("xoauth2-listed-second", "smtps", "user", b"OAUTHBEARER XOAUTH2", "token", 40, b"XOAUTH2"),
    ("xoauth2-user-as-it-is", "smtps-address", "odd-user", b"XOAUTH2", "token", 40, b"XOAUTH2"),
    ("xoauth2-just-fits", "smtp", "user", b"XOAUTH2", "token", "fits", b"XOAUTH2"),
    ("xoauth2-one-byte-over", "smtps", "user", b"XOAUTH2", "token", "over", b"XOAUTH2"),
    ("xoauth2-long", "smtp", "user", b"XOAUTH2", "token", 3000, b"XOAUTH2"),
    ("oauthbearer", "smtp", "user", b"PLAIN LOGIN OAUTHBEARER", "token", 40, b"OAUTHBEARER"),
    ("oauthbearer-smtps", "smtps", "user", b"OAUTHBEARER", "token", 40, b"OAUTHBEARER"),
    ("oauthbearer-address", "smtps-address", "user", b"OAUTHBEARER", "token", 40, b"OAUTHBEARER"),
    ("oauthbearer-port", "smtp-port", "user", b"OAUTHBEARER", "token", 40, b"OAUTHBEARER"),
    ("oauthbearer-odd-user", "smtps", "odd-user", b"OAUTHBEARER PLAIN", "token", 40, b"OAUTHBEARER"),
    ("token-before-password", "smtp", "user", b"PLAIN LOGIN XOAUTH2", "both", 40, b"XOAUTH2"),
    ("token-before-password-oauthbearer", "smtps", "user", b"LOGIN OAUTHBEARER PLAIN", "both", 40, b"OAUTHBEARER"),
]


@pytest.mark.parametrize("where, user, offered, kind, length, mechanism", [c[1:] for c in LOGINS],
                         ids=[c[0] for c in LOGINS])
def test_the_login_on_the_wire(login, tls_peer, pki, hostname, where, user, offered, kind, length, mechanism):
    given = secrets_for(kind, secret_length(mechanism, length, USERS[user][1]))
    expected = login_lines(mechanism, USERS[user][1], the_secret(kind, given), *server_parts(where))
    # Each reply comes late: a client that does not wait for it is seen
    # sending ahead.
    replies = [late(reply, 0.01) for reply in challenges(mechanism, expected) + [OK]]
    peer = started(tls_peer, pki, where, replies, EHLO_TLS=ehlo_offering(offered))
    result = login(server_argument(where, user), "hello", **given)
    assert outcome(result) == DONE
    assert peer.clear == in_the_clear(where, hostname)
    assert peer.auth_exchanges == [expected]
    assert_sent_inside(peer.inside, hostname, expected)
    assert peer.sent_ahead == []
    assert body_of(peer.message) == [b"hello"]
    if kind == "both":
        assert_no_secret(peer.clear + peer.inside, [given["password"]], "what went to the server")


def multi(*lines):
    return b"".join(crlf(*lines))


# id, mechanism, secret length, the replies to the exchange, how many of
# the login's lines go out, the lines after them, exit status
REFUSED_LOGINS = [
    ("plain-535", b"PLAIN", 24, [BAD_CREDENTIALS], 1, [], 77),
    ("plain-535-multi-line", b"PLAIN", 24,
     [multi(b"535-5.7.8 Username and Password not accepted.", b"535 5.7.8 See the help pages")], 1, [], 77),
    ("plain-534", b"PLAIN", 24, [b"534 5.7.9 Authentication mechanism is too weak\r\n"], 1, [], 77),
    ("plain-530", b"PLAIN", 24, [b"530 5.7.0 Authentication required\r\n"], 1, [], 77),
    ("plain-538", b"PLAIN", 24, [b"538 5.7.11 Encryption required for requested authentication mechanism\r\n"],
     1, [], 77),
    ("plain-501", b"PLAIN", 24, [b"501 5.5.2 Cannot decode response\r\n"], 1, [], 77),
    ("plain-454", b"PLAIN", 24, [TRY_LATER], 1, [], 75),
    ("plain-421", b"PLAIN", 24, [b"421 4.7.0 Too many attempts, closing\r\n"], 1, [], 75),
    ("plain-own-line-535", b"PLAIN", 1000, [GO_ON, BAD_CREDENTIALS], 2, [], 77),
    ("plain-own-line-refused-at-once", b"PLAIN", 1000, [b"504 5.5.4 Unrecognized authentication type\r\n"],
     1, [], 77),
    ("login-504", b"LOGIN", 24, [b"504 5.5.4 Unrecognized authentication type\r\n"], 1, [], 77),
    ("login-535-after-the-user", b"LOGIN", 24, [USERNAME_PLEASE, BAD_CREDENTIALS], 2, [], 77),
    ("login-535", b"LOGIN", 24, [USERNAME_PLEASE, PASSWORD_PLEASE, BAD_CREDENTIALS], 3, [], 77),
    ("login-454", b"LOGIN", 24, [USERNAME_PLEASE, PASSWORD_PLEASE, TRY_LATER], 3, [], 75),
    ("xoauth2-refused-token", b"XOAUTH2", 40, [TOKEN_REFUSED, BAD_CREDENTIALS], 1, [b"\r\n"], 77),
    ("xoauth2-refused-token-454", b"XOAUTH2", 40, [TOKEN_REFUSED, TRY_LATER], 1, [b"\r\n"], 75),
    ("xoauth2-535", b"XOAUTH2", 40, [BAD_CREDENTIALS], 1, [], 77),
    ("xoauth2-long-refused-token", b"XOAUTH2", 3000, [GO_ON, TOKEN_REFUSED, BAD_CREDENTIALS], 2, [b"\r\n"], 77),
    ("oauthbearer-refused-token", b"OAUTHBEARER", 40, [TOKEN_REFUSED, BAD_CREDENTIALS], 1, [b"AQ==\r\n"], 77),
    ("oauthbearer-refused-token-454", b"OAUTHBEARER", 40, [TOKEN_REFUSED, TRY_LATER], 1, [b"AQ==\r\n"], 75),
    ("oauthbearer-535", b"OAUTHBEARER", 40, [BAD_CREDENTIALS], 1, [], 77),
]


@pytest.mark.parametrize("where, mechanism, length, replies, sent, after, status",
                         [(("smtp", "smtps")[i % 2], *c[1:]) for i, c in enumerate(REFUSED_LOGINS)],
                         ids=[c[0] for c in REFUSED_LOGINS])
def test_a_refused_login_ends_with_quit(login, tls_peer, pki, hostname, where, mechanism, length, replies, sent,
                                        after, status):
    kind = "token" if mechanism in (b"XOAUTH2", b"OAUTHBEARER") else "password"
    given = secrets_for(kind, length)
    expected = login_lines(mechanism, USER, the_secret(kind, given), *server_parts(where))[:sent] + after
    peer = started(tls_peer, pki, where, [late(reply, 0.01) for reply in replies],
                   EHLO_TLS=ehlo_offering(mechanism), QUIT=late(b"221 2.0.0 bye\r\n", 0.02))
    result = login(server_argument(where), "hello", **given)
    assert outcome(result) == refused(replies[-1].rstrip(b"\r\n").rsplit(b"\r\n", 1)[-1], status)
    assert peer.auth_exchanges == [expected]
    assert peer.inside == b"EHLO " + hostname + b"\r\n" + b"".join(expected) + b"QUIT\r\n"
    assert peer.sent_ahead == []
    assert closed_after(peer.events, "QUIT")


ASKS_MORE = b"334 more?\r\n"
CANCELLED = b"501 5.7.0 Authentication cancelled\r\n"
CANCEL = b"*\r\n"

# id, mechanism, secret length, the replies to the exchange up to the 334
# that comes where the login is over, how many of the login's lines go out,
# the lines after them up to the cancel
ASKED_FOR_MORE = [
    ("plain-initial-response", b"PLAIN", 24, [], 1, []),
    ("plain-own-line", b"PLAIN", 1000, [GO_ON], 2, []),
    ("login-after-the-password", b"LOGIN", 24, [USERNAME_PLEASE, PASSWORD_PLEASE], 3, []),
    ("xoauth2-after-the-abandon", b"XOAUTH2", 40, [TOKEN_REFUSED], 1, [b"\r\n"]),
    ("oauthbearer-after-the-abandon", b"OAUTHBEARER", 40, [TOKEN_REFUSED], 1, [b"AQ==\r\n"]),
]


@pytest.mark.parametrize("where, mechanism, length, replies, sent, after",
                         [(("smtp", "smtps")[i % 2], *c[1:]) for i, c in enumerate(ASKED_FOR_MORE)],
                         ids=[c[0] for c in ASKED_FOR_MORE])
def test_a_334_after_the_last_response_is_cancelled(login, tls_peer, pki, hostname, where, mechanism, length,
                                                    replies, sent, after):
    """The server asks for more than the mechanism has: the login is
    cancelled with "*" (RFC 4954 4), the 501 to it awaited, then QUIT; the
    server is at fault, 76."""
    kind = "token" if mechanism in (b"XOAUTH2", b"OAUTHBEARER") else "password"
    given = secrets_for(kind, length)
    expected = login_lines(mechanism, USER, the_secret(kind, given), *server_parts(where))[:sent] + after + [CANCEL]
    peer = started(tls_peer, pki, where, [late(reply, 0.01) for reply in replies + [ASKS_MORE, CANCELLED]],
                   EHLO_TLS=ehlo_offering(mechanism), QUIT=late(b"221 2.0.0 bye\r\n", 0.02))
    result = login(server_argument(where), "hello", **given)
    assert outcome(result) == refused(ASKS_MORE.rstrip(b"\r\n"), 76)
    assert peer.auth_exchanges == [expected]
    assert peer.inside == b"EHLO " + hostname + b"\r\n" + b"".join(expected) + b"QUIT\r\n"
    assert peer.sent_ahead == []
    assert closed_after(peer.events, "QUIT")


# id, where, secret kind, EHLO in the clear (None: the usual one), EHLO inside
# TLS, what the line shows in its parentheses
NO_METHOD = [
    ("password-xoauth2-only", "smtp", "password", None, ehlo_offering(b"XOAUTH2"), b"AUTH XOAUTH2"),
    ("password-as-written", "smtps", "password", None, b"250-peer.test\r\n250 AUTH CRAM-MD5 XOAUTH2 ntlm\r\n",
     b"AUTH CRAM-MD5 XOAUTH2 ntlm"),
    ("token-plain-login", "smtp", "token", None, ehlo_offering(b"PLAIN LOGIN"), b"AUTH PLAIN LOGIN"),
    # The token is the secret once it is set: the password is not tried.
    ("token-and-password-plain-login", "smtps", "both", None, ehlo_offering(b"PLAIN LOGIN"), b"AUTH PLAIN LOGIN"),
    ("password-no-auth", "smtp", "password", None, ehlo_offering(None), b"no AUTH"),
    ("token-no-auth", "smtps", "token", None, b"250 peer.test\r\n", b"no AUTH"),
    # Only the EHLO inside TLS counts.
    ("auth-before-tls-only", "smtp", "password",
     b"250-peer.test\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n", ehlo_offering(None), b"no AUTH"),
]


@pytest.mark.parametrize("where, kind, ehlo, ehlo_tls, shown", [c[1:] for c in NO_METHOD],
                         ids=[c[0] for c in NO_METHOD])
def test_no_login_method_in_common(login, tls_peer, pki, hostname, where, kind, ehlo, ehlo_tls, shown):
    script = dict(EHLO_TLS=ehlo_tls, QUIT=late(b"221 2.0.0 bye\r\n", 0.02))
    if ehlo is not None:
        script["EHLO"] = ehlo
    peer = started(tls_peer, pki, where, [OK], **script)
    result = login(server_argument(where), "hello", **secrets_for(kind, 40))
    assert outcome(result) == refused(b"the server offers no login method for this secret (" + shown + b")!", 69)
    assert peer.clear == in_the_clear(where, hostname)
    assert peer.inside == b"EHLO " + hostname + b"\r\nQUIT\r\n"
    assert peer.auth_exchanges == []
    assert closed_after(peer.events, "QUIT")


# -- refused before anything is opened ----------------------------------------------

WATCHED_PORTS = (25, 465, 587)


@pytest.fixture
def listeners():
    """Listening sockets on 127.0.0.1 at the watched ports; returns those with
    a connection waiting, or made and closed."""
    sockets = []
    for port in WATCHED_PORTS:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((HOST, port))
        sock.listen(8)
        sockets.append(sock)

    def connected():
        ready, _, _ = select.select(sockets, [], [], 0)
        return [s.getsockname()[1] for s in ready]

    yield connected
    for sock in sockets:
        sock.close()


IN_URL = new_password()
PUT_IT_ELSEWHERE = b"Put the password in QUORLEX_PASSWORD, not on the command line!"
EMPTY_USER = b"Server user name is empty!"
BROKEN_ESCAPE = b"Server user name holds a broken %-escape!"
CONTROL_BYTE = b"Server user name holds a control byte!"
NO_PASSWORD = b"No password for me@example.com at localhost: set QUORLEX_PASSWORD!"
TOKEN_TOO_LONG = b"The token in QUORLEX_OAUTH2_TOKEN is too long for a login!"
PASSWORD_TOO_LONG = b"The password is too long for a login!"

# id, server argument, login() arguments, the line shown
REFUSED_AT_ONCE = [
    ("password-in-the-argument", f"smtps://me:{IN_URL}@localhost", dict(password=new_password()), PUT_IT_ELSEWHERE),
    ("password-in-the-argument-alone", f"smtp://me%40example.com:{IN_URL}@localhost:587", {}, PUT_IT_ELSEWHERE),
    ("empty-password-in-the-argument", "smtp://me:@localhost", dict(password=new_password()), PUT_IT_ELSEWHERE),
    ("empty-user", "smtp://@localhost", dict(password=new_password()), EMPTY_USER),
    ("empty-user-and-port", "smtps://@localhost:465", dict(password=new_password()), EMPTY_USER),
    ("escape-cut-short", "smtp://me%4@localhost", dict(password=new_password()), BROKEN_ESCAPE),
    ("escape-at-the-end", "smtp://me%@localhost", dict(password=new_password()), BROKEN_ESCAPE),
    ("escape-not-hex", "smtps://me%zz@localhost", dict(password=new_password()), BROKEN_ESCAPE),
    ("nul", "smtp://a%00b@localhost", dict(password=new_password()), CONTROL_BYTE),
    ("cr-lf", "smtps://me%0d%0aRCPT@localhost", dict(token=new_token()), CONTROL_BYTE),
    ("esc-byte", "smtp://me%1B@localhost", dict(password=new_password()), CONTROL_BYTE),
    ("no-secret", "smtp://me%40example.com@localhost", {}, NO_PASSWORD),
    ("no-secret-smtps", "smtps://me%40example.com@localhost", {}, NO_PASSWORD),
    ("no-secret-port", "smtps://me%40example.com@127.0.0.1:465", {},
     b"No password for me@example.com at 127.0.0.1: set QUORLEX_PASSWORD!"),
    ("no-secret-input-from-a-pipe", "smtp://me%40example.com@localhost", dict(stdin=b"line one\nline two\n"),
     NO_PASSWORD),
    ("no-secret-empty-variables", "smtp://me%40example.com@localhost", dict(password="", token=""), NO_PASSWORD),
    ("no-secret-in-netrc-for-the-user", "smtp://me%40example.com@localhost",
     dict(netrc=netrc_entry("localhost", new_password(), user="someone@example.com")
          + netrc_entry("other.test", new_password())), NO_PASSWORD),
    ("token-too-long", "smtp://me%40example.com@localhost", dict(token=new_token(9300)), TOKEN_TOO_LONG),
    ("token-too-long-before-password", "smtps://me%40example.com@localhost",
     dict(token=new_token(9300), password=new_password()), TOKEN_TOO_LONG),
    ("password-too-long", "smtp://me%40example.com@localhost", dict(password=new_password(10000)), PASSWORD_TOO_LONG),
]


@pytest.mark.parametrize("server, given, shown", [c[1:] for c in REFUSED_AT_ONCE], ids=[c[0] for c in REFUSED_AT_ONCE])
def test_refused_before_anything_is_opened(login, listeners, server, given, shown):
    result = login(server, "hello", "/d", secrets=[IN_URL], **given)
    assert outcome(result) == (shown + b"\r\n", 64, b"")
    assert listeners() == []


# -- the password prompt at a terminal ------------------------------------------------

PROMPT = b"Password for me@example.com at localhost: "


class Terminal:
    """The program with standard input and standard error on a
    pseudo-terminal that is its controlling terminal, standard output a
    pipe.  .screen holds all the program wrote to the terminal (its echo
    included)."""

    def __init__(self, binary, args, env):
        self.master, self.slave = os.openpty()
        self.screen = bytearray()
        self.secrets = []  # what was typed that no message may show
        # setsid --ctty: a session of its own, with the terminal on its
        # standard input as the controlling terminal.
        self.process = subprocess.Popen(["setsid", "--ctty", binary, *args], stdin=self.slave,
                                        stdout=subprocess.PIPE, stderr=self.slave, env=env)

    def echo(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def read_until(self, done, what):
        deadline = time.monotonic() + WAIT
        while not done():
            if time.monotonic() >= deadline:
                screen = bytes(self.screen)
                for secret in self.secrets:
                    screen = screen.replace(secret, b"<typed secret>")
                pytest.fail(f"waited in vain for {what}; the terminal shows {screen!r}", pytrace=False)
            self._read(0.02)

    def _read(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if ready:
            try:
                self.screen += os.read(self.master, 1 << 16)
            except OSError:
                pass

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        """Waits for the end of the program; (stdout, exit status)."""
        self.read_until(lambda: self.process.poll() is not None, "the end of the program")
        self._read(0)
        stdout = self.process.stdout.read()
        self.process.stdout.close()
        return stdout, self.process.returncode

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(WAIT)
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def terminal(quorlex, pki, tmp_path):
    """terminal(server, *lines): the program at a terminal, with no secret
    given otherwise."""
    opened = []
    home = tmp_path / "home"
    home.mkdir()

    def start(server, *lines):
        opened.append(Terminal(quorlex.binary, [SENDER, server, RECIPIENT, SUBJECT, *lines],
                               encoded(environment(pki, home))))
        return opened[-1]

    yield start
    for t in opened:
        t.close()


def prompted(term):
    """Waits for the prompt, and for the echo to be off."""
    term.read_until(lambda: PROMPT in term.screen and not term.echo(), "the prompt with the echo off")


def test_the_password_typed_at_the_prompt(terminal, tls_peer, pki, hostname):
    peer = started(tls_peer, pki, "smtp", [late(OK, 0.01)], EHLO_TLS=ehlo_offering(b"PLAIN LOGIN"))
    password = new_password().encode()
    term = terminal("smtp://me%40example.com@localhost", "before", "/d", "after")
    term.secrets.append(password)
    prompted(term)
    term.type(password + b"\r")
    # The lines for "/d" are typed once the echo is back on.
    term.read_until(term.echo, "the echo back on")
    term.type(b"typed one\rtyped two\r\r")
    stdout, status = term.finish()
    assert_no_secret(bytes(term.screen) + stdout, [password.decode()], "the terminal or on standard output")
    assert (stdout, status) == (b"Done!\r\n", 0)
    assert term.screen.startswith(PROMPT)
    # A line end after the password that was not echoed.
    assert term.screen[len(PROMPT):].lstrip(b"\r").startswith(b"\n")
    assert peer.auth_exchanges == [login_lines(b"PLAIN", USER, password)]
    # The empty line that ends "/d" at a terminal is not a line of the message.
    assert body_of(peer.message) == [b"before", b"typed one", b"typed two", b"after"]
    assert term.echo()


# -- "/d" at a terminal ---------------------------------------------------------

# id, words from the fifth on, what is typed, the body lines that arrive.
# Ctrl-D (0x04) at the start of a line ends the input; after text it hands
# over the text without a line end.
TYPED = [
    ("an-empty-line-ends-it", ["before", "/d", "after"], b"one\rtwo\r\rnot read\r",
     [b"before", b"one", b"two", b"after"]),
    ("ctrl-d-ends-it", ["before", "/d", "after"], b"one\r\x04", [b"before", b"one", b"after"]),
    ("ctrl-d-after-text", ["/d", "after"], b"one\x04\x04", [b"one", b"after"]),
    ("each-marker-reads-on", ["/d", "mid", "/d"], b"a\r\rb\r\r", [b"a", b"mid", b"b"]),
]


@pytest.mark.parametrize("words, typed, lines", [pytest.param(*c[1:], id=c[0]) for c in TYPED])
def test_lines_typed_at_a_terminal(terminal, tls_peer, pki, words, typed, lines):
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context())
    term = terminal("smtps://localhost", *words)
    term.type(typed)
    assert term.finish() == (b"Done!\r\n", 0)
    assert body_of(peer.message) == lines


def test_a_nul_typed_into_an_8bit_body_ends_the_run(terminal, tls_peer, pki):
    """The body went 8bit, which holds no NUL (RFC 6152): the run ends before
    the end of the data, and nothing is delivered."""
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context())
    term = terminal("smtps://localhost", "before", "/d")
    term.type(b"with a \x00 in it\r\r")
    assert term.finish() == (b"The message text holds a NUL byte, which 8-bit text cannot carry!\r\n", 65)
    assert b"MAIL FROM:<ann@example.com> BODY=8BITMIME\r\n" in peer.commands
    assert b"DATA\r\n" in peer.commands
    assert b"\x00" not in peer.inside
    assert peer.message is None


def test_a_nul_typed_past_the_empty_line_is_not_in_the_body(terminal, tls_peer, pki):
    """Out of canonical mode a read of the terminal takes whatever was typed,
    past the empty line that ends "/d" too: a NUL there is in no line of the
    message, which goes 8bit as it is."""
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context())
    term = terminal("smtps://localhost", "before", "/d")
    modes = termios.tcgetattr(term.slave)
    modes[3] &= ~termios.ICANON
    termios.tcsetattr(term.slave, termios.TCSANOW, modes)
    term.type(b"one\r\rnot \x00 sent\r")
    assert term.finish() == (b"Done!\r\n", 0)
    assert b"MAIL FROM:<ann@example.com> BODY=8BITMIME\r\n" in peer.commands
    assert body_of(peer.message) == [b"before", b"one"]


def test_an_empty_line_at_the_prompt(terminal, listeners):
    term = terminal("smtp://me%40example.com@localhost", "hello")
    prompted(term)
    term.type(b"\r")
    stdout, status = term.finish()
    assert (stdout, status) == (NO_PASSWORD + b"\r\n", 64)
    assert term.screen.startswith(PROMPT)
    assert listeners() == []
    assert term.echo()


# -- a netrc that is not a file ---------------------------------------------------------

@pytest.mark.parametrize("where", ["NETRC", "home"])
def test_a_netrc_that_is_a_fifo_is_passed_over(login, listeners, tmp_path, where):
    """A FIFO with no writer, as $NETRC or as ~/.netrc: opening it must not
    wait for a writer; it is passed over as if it were not there, and the
    run goes on to the next source (no terminal here: no password)."""
    fifo = tmp_path / "fifo" if where == "NETRC" else tmp_path / "home" / ".netrc"
    os.mkfifo(fifo, 0o600)
    started = time.monotonic()
    result = login("smtp://me%40example.com@localhost", "hello", netrc_path=str(fifo) if where == "NETRC" else None)
    assert outcome(result) == (NO_PASSWORD + b"\r\n", 64, b"")
    assert time.monotonic() - started < WAIT
    assert listeners() == []


def test_the_prompt_comes_after_a_netrc_that_is_a_fifo(terminal, listeners, tmp_path):
    os.mkfifo(tmp_path / "home" / ".netrc", 0o600)
    term = terminal("smtp://me%40example.com@localhost", "hello")
    prompted(term)
    term.type(b"\r")
    stdout, status = term.finish()
    assert (stdout, status) == (NO_PASSWORD + b"\r\n", 64)
    assert listeners() == []


# -- a typed password that is too long ----------------------------------------------------

# A line at a Linux terminal holds 4095 bytes before its end; what is typed
# past them is dropped unseen, so a line that fills it may have lost bytes.
@pytest.mark.parametrize("length", [4095, 5000], ids=["fills-the-terminal-line", "over-it"])
def test_a_typed_password_that_is_too_long(terminal, listeners, length):
    term = terminal("smtp://me%40example.com@localhost", "hello")
    prompted(term)
    typed = new_password(length).encode()
    term.secrets.append(typed[:64])
    term.type(typed + b"\r")
    stdout, status = term.finish()
    assert_no_secret(bytes(term.screen) + stdout, [typed[:64].decode()], "the terminal or on standard output")
    assert (stdout, status) == (PASSWORD_TOO_LONG + b"\r\n", 64)
    assert listeners() == []
    assert term.echo()
