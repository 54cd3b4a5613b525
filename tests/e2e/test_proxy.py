"""--proxy: the connection through a scripted SOCKS5 proxy (proxy_peer.py)
to aiosmtpd over smtps:// and STARTTLS, the certificate checked against the
server's name, and to the scripted peer in the classic form, byte for byte;
the names each scheme resolves where, the login, each way the proxy can
fail."""

import base64
import os
import secrets
import socket
import ssl
import struct
import subprocess

import pytest

from aiosmtpd_servers import Recorder, started_aiosmtpd
from proxy_peer import HOST as PROXY_HOST, PORT as PROXY_PORT
from hosts_file import hosts_prefix
from smtp_peer import expected_wire, late

PROXY = f"{PROXY_HOST}:{PROXY_PORT}"
CLASSIC = ("a@example.com", "mail.proxy.test", "b@example.org", "s", "line one")
# What only the proxy can resolve, and what only this machine can.
PROXY_NAMES = {"mail.proxy.test": "127.0.0.1", "localhost": "127.0.0.1"}
MACHINE_NAME = "relay.machine.test"


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch, tmp_path):
    for name in ("QUORLEX_PROXY_PASSWORD", "QUORLEX_PASSWORD", "NETRC", "QUORLEX_CONFIG"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("LC_ALL", "C.UTF-8")


def socks_request(atyp, host, port):
    if atyp == 3:
        address = bytes([len(host)]) + host.encode()
    else:
        address = socket.inet_pton(socket.AF_INET if atyp == 1 else socket.AF_INET6, host)
    return bytes([5, 1, 0, atyp]) + address + struct.pack("!H", port)


def outcome(result):
    return result.stdout, result.returncode


# -- the classic form: its bytes to the server as they are without a proxy --

@pytest.mark.parametrize("scheme, request_sent", [
    ("socks5h", socks_request(3, "mail.proxy.test", 25)),
    ("socks5", socks_request(1, "127.0.0.1", 25)),
], ids=["socks5h", "socks5"])
def test_classic_form_through_socks5_sends_the_same_bytes(quorlex, peer, proxy, hostname, tmp_path, scheme,
                                                         request_sent):
    names = hosts_prefix(tmp_path / "hosts", {"mail.proxy.test": ["127.0.0.1"]})
    if isinstance(names, str):
        pytest.skip(names)
    server = peer(QUIT=late(b"221 bye\r\n", 0.1))
    through = proxy(names=PROXY_NAMES)
    prefix = names if scheme == "socks5" else ()
    result = quorlex("--proxy", f"{scheme}://{PROXY}", *CLASSIC, prefix=prefix)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    assert server.wire == expected_wire(hostname, b"<a@example.com>", b"<b@example.org>", b"s", [b"line one"])
    assert through.settle().received == [b"\x05\x01\x00" + request_sent]


# -- where the server's name is resolved -------------------------------------

@pytest.mark.parametrize("scheme, name, expected", [
    # socks5h: the proxy alone resolves; one only this machine knows is one
    # the proxy cannot.
    ("socks5h", "mail.proxy.test", (b"Done!\r\n", 0)),
    ("socks5h", MACHINE_NAME, (b"Proxy Error: the proxy cannot resolve or reach relay.machine.test: "
                               b"SOCKS reply 4, host unreachable!\r\n", 68)),
    # socks5: resolved here, the proxy given the address.
    ("socks5", MACHINE_NAME, (b"Done!\r\n", 0)),
    ("socks5", "mail.proxy.test", (b"Unable to resolve host name! <mail.proxy.test>\r\n", 68)),
])
@pytest.mark.parametrize("form", ["classic", "smtp"])
def test_where_the_name_is_resolved(quorlex, peer, proxy, tmp_path, scheme, name, expected, form):
    names = hosts_prefix(tmp_path / "hosts", {MACHINE_NAME: ["127.0.0.1"]})
    if isinstance(names, str):
        pytest.skip(names)
    peer(other=b"250 peer.test\r\n")
    through = proxy(names=PROXY_NAMES)
    server = name if form == "classic" else f"smtp://{name}:25"
    args = ["a@example.com", server, "b@example.org", "s", "line"]
    result = quorlex("--proxy", f"{scheme}://{PROXY}", *args, prefix=names)
    if form == "smtp" and expected[1] == 0:
        # The scripted peer offers no STARTTLS: reaching it is what counts.
        expected = (b"TLS Error: the server does not offer STARTTLS!\r\n", 69)
    assert outcome(result) == expected
    targets = through.settle().targets
    if expected[0].startswith(b"Unable"):
        assert targets == []
    else:
        assert targets == [(3, name, 25) if scheme == "socks5h" else (1, "127.0.0.1", 25)]


# -- over TLS to aiosmtpd ----------------------------------------------------

def sni_recording(context, names):
    context.sni_callback = lambda ssl_object, name, ctx: names.append(name)
    return context


@pytest.fixture
def tls_servers(pki):
    names = []
    with started_aiosmtpd() as start:
        handlers = {
            465: start(Recorder(), 465, "implicit", sni_recording(pki.server_context(), names)),
            587: start(Recorder(), 587, "starttls", sni_recording(pki.server_context(), names)),
            2465: start(Recorder(), 2465, "implicit", pki.server_context("other-name")),
        }
        names.clear()  # aiosmtpd's own check that it is up
        yield handlers, names


@pytest.mark.parametrize("server, port", [("smtps://localhost", 465), ("smtp://localhost", 587)])
@pytest.mark.parametrize("login", [False, True], ids=["no-login", "login"])
def test_delivery_over_tls_through_socks5h(quorlex, pki, proxy, tls_servers, monkeypatch, server, port, login):
    handlers, names = tls_servers
    password = secrets.token_hex(8)
    through = proxy(names=PROXY_NAMES, users={"pat": password} if login else None)
    user = "pat@" if login else ""
    if login:
        monkeypatch.setenv("QUORLEX_PROXY_PASSWORD", password)
    result = quorlex("--proxy", f"socks5h://{user}{PROXY}", "ann@example.com", server, "bob@example.org", "Hi",
                     "text", prefix=pki.trusted)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    assert [m.rcpt_tos for m in handlers[port].messages] == [["bob@example.org"]]
    # The certificate is for localhost and 127.0.0.1, never the proxy's 127.0.0.2.
    assert names == ["localhost"]
    login_bytes = b"\x01\x03pat" + bytes([len(password)]) + password.encode() if login else b""
    methods = b"\x05\x02\x00\x02" if login else b"\x05\x01\x00"
    assert through.settle().received == [methods + login_bytes + socks_request(3, "localhost", port)]


def test_the_certificate_is_checked_against_the_servers_name(quorlex, pki, proxy, tls_servers):
    proxy(names=PROXY_NAMES)
    result = quorlex("--proxy", f"socks5h://{PROXY}", "ann@example.com", "smtps://localhost:2465",
                     "bob@example.org", "Hi", prefix=pki.trusted)
    assert outcome(result) == (b"TLS Error: the server's certificate is for another name\r\n", 69)


# -- the login ----------------------------------------------------------------

def test_password_from_the_netrc_entry_of_the_proxy_host(quorlex, peer, proxy, tmp_path):
    password = secrets.token_hex(8)
    netrc = tmp_path / ".netrc"
    netrc.write_text(f"machine mail.proxy.test login pat password wrong{password}\n"
                     f"machine {PROXY_HOST} login pat password {password}\n")
    netrc.chmod(0o600)
    peer()
    through = proxy(names=PROXY_NAMES, users={"pat": password})
    result = quorlex("--proxy", f"socks5h://pat@{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Done!\r\n", 0)
    assert len(through.settle().targets) == 1


def test_no_password_for_the_proxy_user(quorlex, listening_peer, proxy):
    through = proxy()
    result = quorlex("--proxy", f"socks5h://pat@{PROXY}", *CLASSIC)
    assert outcome(result) == (b"No password for pat at the proxy 127.0.0.2: set QUORLEX_PROXY_PASSWORD!\r\n", 64)
    assert through.settle().received == []


@pytest.mark.parametrize("script, user, expected", [
    (dict(users="set"), "pat@", (b"Proxy Error: the proxy refused the login!\r\n", 77)),
    (dict(users="set"), "", (b"Proxy Error: the proxy takes no login method offered!\r\n", 77)),
    (dict(method=0x02), "", (b"Proxy Error: the proxy's reply is not SOCKS5!\r\n", 76)),
    (dict(raw={"greeting": b"\x04\x00"}), "", (b"Proxy Error: the proxy's reply is not SOCKS5!\r\n", 76)),
    (dict(raw={"request": b"\x05\x00\x00\x07"}), "", (b"Proxy Error: the proxy's reply is not SOCKS5!\r\n", 76)),
], ids=["wrong-password", "login-needed", "method-not-offered", "version", "address-type"])
def test_refusals_and_malformed_replies(quorlex, listening_peer, proxy, monkeypatch, script, user, expected):
    if script.get("users") == "set":
        script["users"] = {"pat": secrets.token_hex(8)}
    monkeypatch.setenv("QUORLEX_PROXY_PASSWORD", secrets.token_hex(8))
    proxy(names=PROXY_NAMES, **script)
    result = quorlex("--proxy", f"socks5h://{user}{PROXY}", *CLASSIC)
    assert outcome(result) == expected


# -- the secrets at the end of the run -------------------------------------------

def secrets_left_at_the_end(binary, args, env, tmp_path, secrets_given):
    """How many of secrets_given are still in the run's ConnectionState when
    it ends (the program stopped by gdb at EndProcess, the state searched
    byte for byte); none is ever shown."""
    commands = tmp_path / "gdb-commands"
    lines = ["set pagination off", "set confirm off", "break EndProcess", "run"]
    lines += [f"find &'RunMessage()::state', +sizeof('RunMessage()::state'), \"{s}\"" for s in secrets_given]
    lines += ["kill", "quit"]
    commands.write_text("\n".join(lines) + "\n")
    done = subprocess.run(["gdb", "-nx", "-q", "-batch", "-x", str(commands), "--args", binary, *args],
                          capture_output=True, env=env, timeout=60)
    text = done.stdout.decode(errors="replace")
    assert "Breakpoint 1, EndProcess" in text, "the run never came to EndProcess under gdb"
    return text.count(" pattern found.") + text.count(" patterns found.")


# id: the proxy's script (None: no proxy listens), the server, the status
WIPED = {
    "the-proxy-cannot-be-reached": (None, "smtp://me@mail.proxy.test", 75),
    "the-proxy-refuses-the-login": (dict(users="wrong"), "smtp://me@mail.proxy.test", 77),
    "the-server-cannot-be-reached": (dict(names=PROXY_NAMES, reply=5), "smtp://me@mail.proxy.test", 75),
    "delivered-in-the-classic-form": (dict(names=PROXY_NAMES), "mail.proxy.test", 0),
}


@pytest.mark.parametrize("script, server, status", WIPED.values(), ids=WIPED.keys())
def test_the_secrets_are_wiped_at_the_end_of_every_run(quorlex, peer, proxy, tmp_path, script, server, status):
    """The proxy's password, and the login's that never went, wiped as the
    run ends, however far it came."""
    given = {"QUORLEX_PROXY_PASSWORD": secrets.token_hex(12), "QUORLEX_PASSWORD": secrets.token_hex(12)}
    peer()
    if script is not None:
        users = {"pat": given["QUORLEX_PROXY_PASSWORD"] if script.get("users") != "wrong" else "other"}
        proxy(**{**script, "users": users})
    # Only how many are left is told, never what: a failed assertion shows
    # the values around it.
    env = {**os.environ, **given}
    args = ["--proxy", f"socks5h://pat@{PROXY}", "a@example.com", server, "b@example.org", "s", "line one"]
    ended = subprocess.run([quorlex.binary, *args], capture_output=True, env=env, timeout=60).returncode
    assert ended == status
    left = secrets_left_at_the_end(quorlex.binary, args, env, tmp_path, list(given.values()))
    assert left == 0, f"{left} of the 2 secrets left in the state at the end of the run"


# -- what the proxy answers ----------------------------------------------------

SOCKS_REPLIES = {1: "general SOCKS server failure", 2: "connection not allowed by ruleset",
                 3: "network unreachable", 4: "host unreachable", 5: "connection refused", 6: "TTL expired",
                 7: "command not supported", 8: "address type not supported", 9: "unassigned"}


@pytest.mark.parametrize("code", SOCKS_REPLIES)
def test_every_socks_reply_code(quorlex, listening_peer, proxy, code):
    # An address sent: a host unreachable is no name unresolved.
    through = proxy(reply=code)
    result = quorlex("--proxy", f"socks5h://{PROXY}", "a@example.com", "127.0.0.1", "b@example.org", "s")
    assert outcome(result) == (f"Proxy Error: the proxy cannot reach the server: SOCKS reply {code}, "
                               f"{SOCKS_REPLIES[code]}!\r\n".encode(), 75)
    assert through.settle().targets == [(1, "127.0.0.1", 25)]


@pytest.mark.parametrize("step", ["greeting", "login", "request", "reply"])
def test_the_proxy_drops_the_connection(quorlex, listening_peer, proxy, monkeypatch, step):
    monkeypatch.setenv("QUORLEX_PROXY_PASSWORD", "x")
    proxy(names=PROXY_NAMES, users={"pat": "x"}, drop=step)
    result = quorlex("--proxy", f"socks5h://pat@{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Proxy Error: the proxy closed the connection!\r\n", 75)


def test_a_reply_that_dribbles(quorlex, peer, proxy, monkeypatch, hostname):
    monkeypatch.setenv("QUORLEX_PROXY_PASSWORD", "x")
    server = peer()
    proxy(names=PROXY_NAMES, users={"pat": "x"}, dribble=0.01)
    result = quorlex("--proxy", f"socks5h://pat@{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Done!\r\n", 0)
    assert server.wire == expected_wire(hostname, b"<a@example.com>", b"<b@example.org>", b"s", [b"line one"])


@pytest.mark.parametrize("step", ["greeting", "request"])
def test_a_proxy_that_never_answers(quorlex_quick, listening_peer, proxy, step):
    proxy(names=PROXY_NAMES, stall=step)
    result = quorlex_quick("--proxy", f"socks5h://{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Proxy Error: no reply from the proxy!\r\n", 75)


def test_no_proxy_listening(quorlex, listening_peer):
    result = quorlex("--proxy", f"socks5h://{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Proxy Error: the proxy cannot be reached!\r\n", 75)


def test_a_proxy_name_that_does_not_resolve(quorlex, listening_peer):
    result = quorlex("--proxy", "socks5h://proxy.nowhere.invalid", *CLASSIC)
    assert outcome(result) == (b"Unable to resolve the proxy's host name! <proxy.nowhere.invalid>\r\n", 68)


# -- the transcript -------------------------------------------------------------

def test_the_transcript_shows_the_exchange_without_the_password(quorlex, peer, proxy, monkeypatch):
    password = secrets.token_hex(8)
    monkeypatch.setenv("QUORLEX_PROXY_PASSWORD", password)
    peer()
    proxy(names=PROXY_NAMES, users={"pat": password})
    result = quorlex("-v", "--proxy", f"socks5h://pat@{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Done!\r\n", 0)
    assert password.encode() not in result.stderr
    lines = result.stderr.split(b"\r\n")
    assert lines[:6] == [b"> [SOCKS5 methods: none, user/password]", b"< [SOCKS5 method 2]",
                         b"> [SOCKS5 login: pat ***]", b"< [SOCKS5 login status 0]",
                         b"> [SOCKS5 CONNECT mail.proxy.test:25]", b"< [SOCKS5 reply 0, succeeded]"]
    assert lines[6].startswith(b"< 220 ")


# -- the configuration's proxy ---------------------------------------------------

@pytest.mark.parametrize("option", [False, True], ids=["configured", "option-over-configured"])
def test_the_configurations_proxy_where_it_gives_the_server(quorlex, peer, proxy, tmp_path, monkeypatch, option):
    config = tmp_path / "config"
    config.write_text(f"server = mail.proxy.test\nproxy = socks5h://{PROXY}\n")
    config.chmod(0o600)
    monkeypatch.setenv("QUORLEX_CONFIG", str(config))
    peer()
    through = proxy(names=PROXY_NAMES)
    other = proxy(port=PROXY_PORT + 1, names=PROXY_NAMES)
    given = ("--proxy", f"socks5h://{PROXY_HOST}:{PROXY_PORT + 1}") if option else ()
    result = quorlex(*given, "a@example.com", "-", "b@example.org", "s", "line")
    assert outcome(result) == (b"Done!\r\n", 0)
    assert (len(through.settle().targets), len(other.settle().targets)) == ((0, 1) if option else (1, 0))


# -- HTTP CONNECT -------------------------------------------------------------

def connect_request(authority, login=None):
    lines = [b"CONNECT " + authority + b" HTTP/1.1", b"Host: " + authority]
    if login is not None:
        lines.append(b"Proxy-Authorization: Basic " + base64.b64encode(login))
    return b"".join(line + b"\r\n" for line in lines) + b"\r\n"


@pytest.mark.parametrize("server, port", [("smtps://localhost", 465), ("smtp://localhost", 587)])
@pytest.mark.parametrize("login", [False, True], ids=["no-login", "login"])
def test_delivery_over_tls_through_http_connect(quorlex, pki, proxy, tls_servers, monkeypatch, server, port, login):
    handlers, names = tls_servers
    password = secrets.token_hex(8)
    through = proxy(kind="http", names=PROXY_NAMES, users={"pat": password} if login else None,
                    headers=[b"Proxy-Agent: tests"])
    if login:
        monkeypatch.setenv("QUORLEX_PROXY_PASSWORD", password)
    user = "pat@" if login else ""
    result = quorlex("--proxy", f"http://{user}{PROXY}", "ann@example.com", server, "bob@example.org", "Hi", "text",
                     prefix=pki.trusted)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    assert [m.rcpt_tos for m in handlers[port].messages] == [["bob@example.org"]]
    assert names == ["localhost"]
    authority = f"localhost:{port}".encode()
    expected = connect_request(authority, f"pat:{password}".encode() if login else None)
    assert through.settle().received == [expected]


@pytest.mark.parametrize("scheme", ["socks5h", "http"])
def test_the_greeting_right_behind_the_reply_is_the_servers(quorlex, peer, proxy, hostname, scheme):
    # The server greets at once: its greeting may come in the same segment
    # as the end of the proxy's reply, and must not be taken for part of it.
    server = peer()
    proxy(kind="http" if scheme == "http" else "socks5", names=PROXY_NAMES, dribble=0.002)
    result = quorlex("--proxy", f"{scheme}://{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Done!\r\n", 0)
    assert server.wire == expected_wire(hostname, b"<a@example.com>", b"<b@example.org>", b"s", [b"line one"])


def test_classic_form_through_http_connect(quorlex, peer, proxy, hostname):
    server = peer()
    through = proxy(kind="http", names=PROXY_NAMES)
    result = quorlex("--proxy", f"http://{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Done!\r\n", 0)
    assert server.wire == expected_wire(hostname, b"<a@example.com>", b"<b@example.org>", b"s", [b"line one"])
    assert through.settle().received == [connect_request(b"mail.proxy.test:25")]


LONG_HEADERS = [b"X-Pad: " + b"p" * 900] * 101


@pytest.mark.parametrize("script, user, expected", [
    (dict(users="set"), "pat@", (b"Proxy Error: the proxy refused the login: "
                                 b"HTTP/1.1 407 Proxy Authentication Required\r\n", 77)),
    (dict(users="set"), "", (b"Proxy Error: the proxy refused the login: "
                             b"HTTP/1.1 407 Proxy Authentication Required\r\n", 77)),
    (dict(reply=b"HTTP/1.1 502 Bad Gateway"), "", (b"Proxy Error: the proxy cannot reach the server: "
                                                   b"HTTP/1.1 502 Bad Gateway\r\n", 75)),
    (dict(reply=b"HTTP/1.0 403 Forbidden\x1b[2J"), "", (b"Proxy Error: the proxy cannot reach the server: "
                                                        b"HTTP/1.0 403 Forbidden?[2J\r\n", 75)),
    (dict(reply=b"SSH-2.0-OpenSSH"), "", (b"Proxy Error: the proxy's reply is not HTTP!\r\n", 76)),
    (dict(reply=b"HTTP/1.1 2000 OK"), "", (b"Proxy Error: the proxy's reply is not HTTP!\r\n", 76)),
    (dict(reply=b"HTTP/1.1 200 " + b"o" * 1000), "", (b"Proxy Error: the proxy's reply is too long!\r\n", 76)),
    (dict(headers=LONG_HEADERS), "", (b"Proxy Error: the proxy's reply is too long!\r\n", 76)),
    (dict(drop="status"), "", (b"Proxy Error: the proxy closed the connection!\r\n", 75)),
    (dict(drop="reply"), "", (b"Proxy Error: the proxy closed the connection!\r\n", 75)),
], ids=["wrong-password", "login-needed", "bad-gateway", "control-bytes-shown", "not-http", "four-digits",
        "status-line-too-long", "too-many-header-lines", "dropped", "dropped-mid-reply"])
def test_http_refusals_and_malformed_replies(quorlex, listening_peer, proxy, monkeypatch, script, user, expected):
    if script.get("users") == "set":
        script["users"] = {"pat": secrets.token_hex(8)}
    monkeypatch.setenv("QUORLEX_PROXY_PASSWORD", secrets.token_hex(8))
    proxy(kind="http", names=PROXY_NAMES, **script)
    result = quorlex("--proxy", f"http://{user}{PROXY}", *CLASSIC)
    assert outcome(result) == expected


def test_an_http_reply_that_never_ends(quorlex_quick, listening_peer, proxy):
    proxy(kind="http", names=PROXY_NAMES, stall="status")
    result = quorlex_quick("--proxy", f"http://{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Proxy Error: no reply from the proxy!\r\n", 75)


def test_the_http_transcript_hides_the_credentials(quorlex, peer, proxy, monkeypatch):
    password = secrets.token_hex(8)
    monkeypatch.setenv("QUORLEX_PROXY_PASSWORD", password)
    peer()
    proxy(kind="http", names=PROXY_NAMES, users={"pat": password})
    result = quorlex("-v", "--proxy", f"http://pat@{PROXY}", *CLASSIC)
    assert outcome(result) == (b"Done!\r\n", 0)
    encoded = base64.b64encode(f"pat:{password}".encode())
    assert password.encode() not in result.stderr and encoded not in result.stderr
    assert result.stderr.split(b"\r\n")[:6] == [
        b"> CONNECT mail.proxy.test:25 HTTP/1.1", b"> Host: mail.proxy.test:25", b"> Proxy-Authorization: Basic ***",
        b"> ", b"< HTTP/1.1 200 Connection established", b"< "]
