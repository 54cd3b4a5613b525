"""A stored token renewed through --proxy, beside the mail connection that
goes through the same proxy: socks5h:// (the endpoint's name and the
server's sent to the proxy, which alone can resolve them), socks5:// (both
resolved here, the addresses sent), http:// CONNECT with a login (the
password in each tunnel's request); the proxy failing the endpoint's
tunnel, with the proxy's statuses.

The scripted proxy (proxy_peer.py), the local provider (oauth_provider.py)
and aiosmtpd taking its tokens, all with the certificate of other.test, a
name this machine does not resolve (but through a hosts file of the
program's own for socks5://).  Tokens and passwords are made at run time
and never shown.
"""

import base64
import secrets
import subprocess

import pytest

from conftest import RUN_TIMEOUT
from hosts_file import hosts_prefix
from proxy_peer import HOST as PROXY_HOST, PORT as PROXY_PORT
from test_login import RECIPIENT, SENDER, SUBJECT, assert_no_secret, encoded, environment
from test_renewal import LINE, USER, Store, delivered, mail, provider_secrets, refresh_grants  # noqa: F401
from test_token_store import probe
from tls_peer import IMPLICIT_PORT

NAME = "other.test"
SERVER = f"smtps://me%40example.com@{NAME}"
PROXY = f"{PROXY_HOST}:{PROXY_PORT}"


@pytest.fixture
def renewal(start_oauth_provider, mail, tmp_path):
    """The provider and the mail server on NAME's certificate, and a stored
    refresh token for USER at NAME with no access token: the run renews."""
    provider = start_oauth_provider(certificate="other-name")
    server = mail(provider, certificate="other-name")
    store = Store(tmp_path)
    store.path = probe(store.probe_env, "path", USER, NAME).stdout.strip()
    store.write(provider.issue_refresh_token())
    store.configure(provider, oauth_token_url=provider.url(provider.token_path, host=NAME))
    return provider, server, store


def run(quorlex, pki, tmp_path, provider, store, proxy_url, env=None, prefix=()):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    variables = {**environment(pki, home), **store.env, **(env or {})}
    command = [*prefix, quorlex.binary, "-v", "--proxy", proxy_url, SENDER, SERVER, RECIPIENT, SUBJECT, LINE]
    result = subprocess.run(command, env=encoded(variables), stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=RUN_TIMEOUT, start_new_session=True)
    assert_no_secret(result.stdout + result.stderr, [*provider_secrets(provider), *(env or {}).values()])
    return result


def basic(user, password):
    return b"Proxy-Authorization: Basic " + base64.b64encode(f"{user}:{password}".encode()) + b"\r\n"


# id: the proxy's script, the URL's scheme, a login, whether this machine
# resolves NAME, what the proxy is asked for (the endpoint's port for None)
THROUGH = {
    "socks5h": (dict(names={NAME: "127.0.0.1"}), "socks5h", False, False, [(3, NAME, None), (3, NAME, 465)]),
    "socks5": (dict(), "socks5", False, True, [(1, "127.0.0.1", None), (1, "127.0.0.1", 465)]),
    "http-connect-with-a-login": (dict(kind="http", names={NAME: "127.0.0.1"}), "http", True, False,
                                  [("CONNECT", NAME, None), ("CONNECT", NAME, 465)]),
}


@pytest.mark.parametrize("script, scheme, login, here, asked", THROUGH.values(), ids=THROUGH.keys())
def test_the_renewal_goes_through_the_proxy(quorlex, pki, tmp_path, proxy, renewal, script, scheme, login, here,
                                           asked):
    provider, server, store = renewal
    prefix = ()
    if here:
        prefix = hosts_prefix(tmp_path / "hosts", {NAME: ["127.0.0.1"]})
        if isinstance(prefix, str):
            pytest.skip(prefix)
    password = secrets.token_hex(10)
    through = proxy(**script, users={"pat": password} if login else None)
    user = "pat@" if login else ""
    env = {"QUORLEX_PROXY_PASSWORD": password} if login else {}
    result = run(quorlex, pki, tmp_path, provider, store, f"{scheme}://{user}{PROXY}", env=env, prefix=prefix)
    assert (result.returncode, result.stdout) == (0, b"Done!\r\n"), result.stdout + result.stderr
    assert len(refresh_grants(provider)) == 1
    assert server.attempts == [("XOAUTH2", USER, provider.access_tokens[-1])] and len(delivered(server)) == 1
    through.settle()
    expected = [(kind, host, provider.port if port is None else port) for kind, host, port in asked]
    assert sorted(through.targets, key=str) == sorted(expected, key=str)
    if login:
        assert len(through.received) == 2 and all(basic("pat", password) in r for r in through.received)
        # -v shows the endpoint's tunnel as the mail connection's, the password as ***.
        assert f"> CONNECT {NAME}:{provider.port} HTTP/1.1\r\n> Host: {NAME}:{provider.port}\r\n" \
               "> Proxy-Authorization: Basic ***\r\n".encode() in result.stderr


# id: the names the proxy resolves (the endpoint is at auth.test), the line, the status
REFUSED = {
    "the-endpoint-refuses-the-proxy": ({NAME: "127.0.0.1", "auth.test": "127.0.0.3"},
                                       b"OAuth Error: the proxy cannot reach auth.test: SOCKS reply 5, "
                                       b"connection refused!\r\n", 75),
    "a-name-the-proxy-cannot-resolve": ({NAME: "127.0.0.1"},
                                        b"OAuth Error: the proxy cannot resolve or reach auth.test: SOCKS reply 4, "
                                        b"host unreachable!\r\n", 68),
}


@pytest.mark.parametrize("names, line, status", REFUSED.values(), ids=REFUSED.keys())
def test_the_proxy_fails_the_endpoints_tunnel(quorlex, pki, tmp_path, proxy, renewal, names, line, status):
    provider, server, store = renewal
    store.configure(provider, oauth_token_url=provider.url(provider.token_path, host="auth.test"))
    through = proxy(names=names)
    result = run(quorlex, pki, tmp_path, provider, store, f"socks5h://{PROXY}")
    assert (result.returncode, result.stdout) == (status, line), result.stderr
    through.settle()
    assert (3, "auth.test", provider.port) in through.targets
    assert refresh_grants(provider) == [] and delivered(server) == []
