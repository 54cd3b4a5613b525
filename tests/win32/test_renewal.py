"""quorlex.exe renewing a stored token under Wine: the record sealed with
DPAPI (written by token_probe.exe as the program writes it), its
access token ended, so that the run posts the refresh token to the local
provider (tests/e2e/oauth_provider.py) over SChannel, logs in with the new
token by XOAUTH2 at aiosmtpd over STARTTLS, and stores it.  Tokens are made
at run time; none may show on standard output or standard error."""

import secrets
import time

import pytest

from conftest import windows_path
# submission_support puts the Linux tests' folder on the path: the provider comes from there.
from submission_support import RECIPIENT, SENDER, SUBJECT, pki, submit, write_private  # noqa: F401
from aiosmtpd_servers import started_aiosmtpd  # noqa: E402
from oauth_provider import OAuthAccounts, oauth_smtp_options, started_providers  # noqa: E402
from proxy_peer import HOST as PROXY_HOST, PORT as PROXY_PORT, ProxyPeer  # noqa: E402
from tls_peer import STARTTLS_PORT  # noqa: E402


def tokens(refresh, access):
    """The variables token_probe.exe takes the tokens from."""
    return {"QUORLEX_TEST_REFRESH_TOKEN": refresh, "QUORLEX_TEST_ACCESS_TOKEN": access}


@pytest.mark.parametrize("through", [None, "socks5h"], ids=["direct", "through-socks5h"])
def test_an_ended_token_is_renewed_stored_and_used(wine, submit, pki, tmp_path, through):
    """Through socks5h:// the endpoint's request goes by the proxy, as the
    mail connection does: the proxy is asked for both by their names."""
    user = f"renewal-{secrets.token_hex(4)}@example.com"
    proxy = ProxyPeer(names={"localhost": "127.0.0.1"}) if through else None
    options = ["--proxy", f"{through}://{PROXY_HOST}:{PROXY_PORT}"] if through else []
    try:
        with started_providers(pki) as start_provider, started_aiosmtpd() as start_server:
            provider = start_provider(client_secret=True)
            provider.rotate = True
            server = start_server(OAuthAccounts(provider, user), STARTTLS_PORT, "starttls", pki.server_context(),
                                  **oauth_smtp_options())
            renew_and_check(wine, submit, tmp_path, provider, server, user, options)
            if proxy is not None:
                assert sorted(proxy.settle().targets) == [(3, "localhost", STARTTLS_PORT),
                                                          (3, "localhost", provider.port)]
    finally:
        if proxy is not None:
            proxy.close()


def renew_and_check(wine, submit, tmp_path, provider, server, user, options):
    config = tmp_path / "config"
    write_private(config, "".join(f"{key} = {value}\n" for key, value in provider.settings().items()).encode())
    refresh = provider.issue_refresh_token()
    path = wine.token_probe("path", user, "localhost").stdout.decode().strip()
    assert "\\quorlex\\" in path, path
    written = wine.token_probe("write", path, str(int(time.time()) - 60),
                               env=tokens(refresh, "at-ended-" + secrets.token_urlsafe(12)))
    assert (written.status, written.stdout.strip()) == (0, b"written"), written
    result = submit(*options, SENDER, f"smtp://{user.replace('@', '%40')}@localhost", RECIPIENT, SUBJECT, "Hello",
                    env={"QUORLEX_CONFIG": windows_path(config)},
                    secrets=[refresh, provider.client_secret])
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    grants = provider.token_requests()
    assert [g.fields["refresh_token"] for g in grants] == [refresh]
    assert grants[0].fields["client_secret"] == provider.client_secret
    new_access, new_refresh = provider.access_tokens[-1], provider.refresh_tokens[-1]
    assert server.attempts == [("XOAUTH2", user, new_access)] and len(server.messages) == 1
    read = wine.token_probe("read", path, env=tokens(new_refresh, new_access))
    assert read.status == 0 and read.stdout.split()[2:] == [b"same"], read
    for secret in (new_access, new_refresh):
        assert secret.encode() not in result.stdout + result.stderr
