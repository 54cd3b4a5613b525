"""quorlex.exe through a proxy under Wine: the classic form's bytes through
SOCKS5 as they are without it, delivery to aiosmtpd over smtps:// and
STARTTLS through socks5h:// and HTTP CONNECT with a login (the certificate
checked against the server's name), and the proxy's refusals."""

import secrets
import sys

import pytest

from conftest import REPO, exchange, helo_name, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from aiosmtpd_servers import Recorder, started_aiosmtpd  # noqa: E402
from proxy_peer import HOST as PROXY_HOST, PORT as PROXY_PORT, ProxyPeer  # noqa: E402
from tls_support import Pki  # noqa: E402

PROXY = f"{PROXY_HOST}:{PROXY_PORT}"
NAMES = {"mail.proxy.test": "127.0.0.1", "localhost": "127.0.0.1"}


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture
def proxy():
    started = []

    def start(**script):
        started.append(ProxyPeer(**script))
        return started[-1]

    yield start
    for one in started:
        one.close()


@pytest.mark.parametrize("scheme", ["socks5h", "socks5"])
def test_classic_form_through_socks5(wine, peer, proxy, scheme):
    server = peer()
    through = proxy(names=NAMES)
    result = wine.quorlex("--proxy", f"{scheme}://{PROXY}", "a@b", "127.0.0.1", "c@d", "s", "line")
    wire = server.finish()
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert wire == exchange(helo_name(wire), b"a@b", b"c@d", b"s", [b"line"])
    assert through.settle().targets == [(1, "127.0.0.1", 25)]


@pytest.mark.parametrize("kind, scheme", [("socks5", "socks5h"), ("http", "http")])
@pytest.mark.parametrize("server, port, mode", [("smtps://localhost", 465, "implicit"),
                                                ("smtp://localhost", 587, "starttls")])
def test_delivery_over_tls_through_a_proxy_with_a_login(wine, pki, proxy, server, port, mode, kind, scheme):
    password = secrets.token_hex(8)
    through = proxy(kind=kind, names=NAMES, users={"pat": password})
    with started_aiosmtpd() as start:
        handler = start(Recorder(), port, mode, pki.server_context())
        env = {"SSL_CERT_FILE": windows_path(pki.ca_file), "QUORLEX_PROXY_PASSWORD": password}
        result = wine.quorlex("--proxy", f"{scheme}://pat@{PROXY}", "ann@example.com", server, "bob@example.org",
                              "Hi", "text", env=env)
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert [m.rcpt_tos for m in handler.messages] == [["bob@example.org"]]
    assert through.settle().targets == [(3 if kind == "socks5" else "CONNECT", "localhost", port)]


@pytest.mark.parametrize("script, expected", [
    (dict(users={"pat": "other"}), (77, b"Proxy Error: the proxy refused the login!\r\n")),
    (dict(kind="http", users={"pat": "other"}),
     (77, b"Proxy Error: the proxy refused the login: HTTP/1.1 407 Proxy Authentication Required\r\n")),
    (dict(kind="http", reply=b"HTTP/1.1 502 Bad Gateway"),
     (75, b"Proxy Error: the proxy cannot reach the server: HTTP/1.1 502 Bad Gateway\r\n")),
    (dict(reply=5), (75, b"Proxy Error: the proxy cannot reach the server: SOCKS reply 5, connection refused!\r\n")),
    (dict(drop="request"), (75, b"Proxy Error: the proxy closed the connection!\r\n")),
], ids=["login-refused", "http-login-refused", "http-bad-gateway", "reply-code", "dropped"])
def test_refusals(wine, proxy, script, expected):
    proxy(names=NAMES, **script)
    scheme = "http" if script.get("kind") == "http" else "socks5h"
    result = wine.quorlex("--proxy", f"{scheme}://pat@{PROXY}", "a@b", "mail.proxy.test", "c@d", "s",
                          env={"QUORLEX_PROXY_PASSWORD": secrets.token_hex(8)})
    assert (result.status, result.stdout) == expected, result


def test_no_proxy_listening(wine):
    result = wine.quorlex("--proxy", f"socks5h://{PROXY}", "a@b", "mail.proxy.test", "c@d", "s")
    assert (result.status, result.stdout) == (75, b"Proxy Error: the proxy cannot be reached!\r\n"), result
