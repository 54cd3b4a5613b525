"""The token endpoint's client on Windows: token_request.exe (tests/probes)
under Wine, SChannel to the test provider (tests/e2e/oauth_provider.py):
a renewal granted, and a certificate for another name refused."""

import sys

import pytest

from conftest import REPO, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from oauth_provider import started_providers  # noqa: E402
from tls_support import Pki  # noqa: E402


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(str(tmp_path_factory.mktemp("pki")))


def renew(wine, provider):
    token = provider.issue_refresh_token()
    done = wine.token_request(provider.token_url, "grant_type=refresh_token", f"client_id={provider.client_id}",
                              "refresh_token=@REFRESH_TOKEN",
                              env={"SSL_CERT_FILE": windows_path(provider.ca_file), "REFRESH_TOKEN": token})
    assert done.status == 0, done
    values = dict(line.split("=", 1) for line in done.stdout.decode().splitlines())
    return values, done.stderr, token


def test_renewal_granted(wine, pki):
    with started_providers(pki) as start:
        provider = start()
        values, transcript, token = renew(wine, provider)
    assert (values["outcome"], values["status"], values["expires_in"]) == ("Granted", "0", "3600"), values
    assert values["access_token"] == provider.access_tokens[-1]
    assert token.encode() not in transcript and values["access_token"].encode() not in transcript
    assert b"< JSON access_token = ***" in transcript


def test_certificate_for_another_name_refused(wine, pki):
    with started_providers(pki) as start:
        provider = start(certificate="other-name")
        values, _, _ = renew(wine, provider)
    assert (values["outcome"], values["status"], values["problem"]) == (
        "Refused", "69", "OAuth Error: the certificate of localhost is for another name!"), values
    assert provider.requests == []
