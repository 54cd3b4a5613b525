"""--cert under Wine: a PKCS#12 file imported into a store of the process, or
a PEM certificate and its RSA key imported into a key container of the
process, given to SChannel and sent to a server that requires a client
certificate (aiosmtpd, and the scripted peer offering EXTERNAL); a
certificate of the user's store by its thumbprint (put there by
store_import.exe); what is refused before anything is opened."""

import base64
import sys

import pytest

from conftest import REPO, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from aiosmtpd_servers import cleared, started_asking_for_a_client  # noqa: E402
from tls_peer import IMPLICIT_PORT, STARTTLS_PORT, started_peers  # noqa: E402
from submission_support import SENDER, RECIPIENT, pki, submit  # noqa: E402,F401  (the fixtures)

DONE = b"Done!\r\n"
CLIENT = {"organizationName": "QUORLEX tests", "commonName": "QUORLEX test client"}
# scheme -> how the server begins TLS, its port
MODES = {"smtps": ("implicit", IMPLICIT_PORT), "smtp": ("starttls", STARTTLS_PORT)}


@pytest.fixture(scope="module")
def client(pki):
    return pki.client_rsa_files()


@pytest.fixture(scope="module")
def asking_servers(pki):
    with started_asking_for_a_client(pki, MODES) as servers:
        yield servers


@pytest.fixture
def servers(asking_servers):
    return cleared(asking_servers)


def run(wine, pki, server, *options, env=None):
    changes = {"SSL_CERT_FILE": windows_path(pki.ca_file), "QUORLEX_KEY_PASSWORD": None}
    changes.update(env or {})
    return wine.quorlex(*options, SENDER, server, RECIPIENT, "s", "hello", env=changes)


# id: the files of the client fixture for --cert and --key (None: none),
# whether QUORLEX_KEY_PASSWORD is its passphrase
TAKEN = {
    "locked-pfx-and-its-passphrase": ("pfx", None, True),
    "pfx-without-a-passphrase": ("open_pfx", None, False),
    "pem-certificate-and-key-in-one-file": ("both", None, False),
    "pem-certificate-and-key": ("cert", "key", False),
}


@pytest.mark.parametrize("scheme", MODES)
@pytest.mark.parametrize("cert, key, passphrase", TAKEN.values(), ids=TAKEN.keys())
def test_the_certificate_goes_to_a_server_that_asks(wine, pki, client, servers, scheme, cert, key, passphrase):
    env = {"QUORLEX_KEY_PASSWORD": client.passphrase} if passphrase else None
    options = ["--cert", windows_path(getattr(client, cert))]
    options += [] if key is None else ["--key", windows_path(getattr(client, key))]
    result = run(wine, pki, f"{scheme}://localhost", *options, env=env)
    assert (result.status, result.stdout) == (0, DONE), result
    assert servers[scheme].messages == [CLIENT]


def test_the_pfx_passphrase_typed_at_the_console(submit, client, servers):
    """QUORLEX_KEY_PASSWORD unset, standard input the console: the passphrase
    is asked for there, and never shown."""
    path = windows_path(client.pfx)
    keys = [(b"Passphrase for key ", client.passphrase.encode() + b"\r")]
    result, shown = submit.at_console("--cert", path, SENDER, "smtps://localhost", RECIPIENT, "s", "hello", keys=keys,
                                      screen=True, env={"QUORLEX_KEY_PASSWORD": None}, secrets=[client.passphrase])
    # (Standard error holds what Wine's GnuTLS says of the tries without a
    # passphrase.)
    assert result.status == 0, result
    assert b"Done!" in shown
    assert servers["smtps"].messages == [CLIENT]


def test_a_certificate_of_the_users_store_by_its_thumbprint(wine, pki, client, servers):
    imported = wine.store_import(client.open_pfx)
    assert imported.status == 0, imported
    for thumbprint in (client.thumbprint, client.thumbprint.lower()):
        result = run(wine, pki, "smtps://localhost", "--cert", "store:" + thumbprint)
        assert (result.status, result.stdout) == (0, DONE), result
    assert servers["smtps"].messages == [CLIENT, CLIENT]


CLIENT_LINES = [b"* client certificate subject: O=QUORLEX tests, CN=QUORLEX test client",
                b"* client certificate issuer: O=QUORLEX tests, CN=QUORLEX test authority"]


@pytest.mark.parametrize("asks", [True, False], ids=["server-asks", "server-does-not-ask"])
def test_the_transcript_shows_the_certificate_sent(wine, pki, client, servers, asks):
    with started_peers() as start:
        # Beside the servers of 465 and 587.
        context = pki.server_context_asking_for_a_client() if asks else pki.server_context()
        start(10465, "implicit", context)
        result = run(wine, pki, "smtps://localhost:10465", "-v", "--cert", windows_path(client.open_pfx))
    assert (result.status, result.stdout) == (0, DONE), result
    lines = result.stderr.split(b"\r\n")
    shown = [line for line in lines if line.startswith(b"* client certificate ")]
    assert shown == (CLIENT_LINES if asks else [])
    checked = lines.index(b"* server certificate checked against: localhost")
    assert not asks or lines[checked + 1:checked + 3] == CLIENT_LINES


OFFERS_EXTERNAL = b"250-peer.test\r\n250-AUTH PLAIN EXTERNAL\r\n250 8BITMIME\r\n"


def test_auth_external_as_the_user(wine, pki, client, servers):
    with started_peers() as start:
        # Beside the servers of 465 and 587.
        peer = start(10465, "implicit", pki.server_context_asking_for_a_client(),
                     EHLO_TLS=OFFERS_EXTERNAL, AUTH=[b"235 2.7.0 authenticated\r\n"])
        result = run(wine, pki, "smtps://me%40example.com@localhost:10465", "--cert", windows_path(client.open_pfx))
        assert (result.status, result.stdout) == (0, DONE), result
        assert [exchange[0] for exchange in peer.auth_exchanges] == [
            b"AUTH EXTERNAL " + base64.b64encode(b"me@example.com") + b"\r\n"]
        assert b"MAIL FROM:<ann@example.com>" in peer.inside


# -- refused before anything is opened ---------------------------------------

LOCKED = b"Key {key} is locked: set QUORLEX_KEY_PASSWORD to its passphrase!"

# id: --cert (a name of the client fixture, "text", "ec" (the PEM key of an
# EC certificate), "store:..."), --key (None: none), QUORLEX_KEY_PASSWORD,
# the status, the line ({cert}, {key}: the paths)
REFUSED = {
    "wrong-passphrase": ("pfx", None, "not-it", 64, LOCKED),
    "no-passphrase": ("pfx", None, None, 64, LOCKED),
    "neither-pfx-nor-pem": ("text", None, None, 64, b"Certificate {cert} holds no PKCS#12 or PEM certificate!"),
    "a-key-beside-a-pfx": ("open_pfx", "key", None, 64,
                           b"Option --key does not go with a PKCS#12 file or a certificate of the store!"),
    "pem-certificate-alone": ("cert", None, None, 64, b"Key {key} holds no PEM private key!"),
    "pem-key-of-another": ("cert", "other_key", None, 64, b"Key {key} is not the key of certificate {cert}!"),
    "encrypted-pem-key": ("cert", "locked", None, 64,
                          b"Key {key} is an encrypted PEM key: on Windows give a PKCS#12 file (.pfx)!"),
    "ec-pem-key": ("cert", "ec", None, 64, b"Key {key} is no RSA key: on Windows give a PKCS#12 file (.pfx)!"),
    "thumbprint-not-in-the-store": ("store:" + "0123456789abcdef" * 2 + "01234567", None, None, 64,
                                    b"Certificate {cert} is not in the user's certificate store (MY)!"),
    "thumbprint-too-short": ("store:0123abcd", None, None, 64,
                             b"Certificate {cert} is not store: and a SHA-1 thumbprint of 40 hex digits!"),
}


@pytest.mark.parametrize("cert, key, passphrase, status, shown", REFUSED.values(), ids=REFUSED.keys())
def test_refused_before_anything_is_opened(wine, pki, client, servers, tmp_path, cert, key, passphrase, status,
                                           shown):
    text = tmp_path / "not-a-pfx.pfx"
    text.write_bytes(b"no certificate here\r\n")
    named = {"text": windows_path(text), "ec": windows_path(pki.client_files().key)}

    def path(name):
        return named.get(name) or (name if name.startswith("store:") else windows_path(getattr(client, name)))

    options = ["--cert", path(cert)] + ([] if key is None else ["--key", path(key)])
    result = run(wine, pki, "smtps://localhost", *options, env={"QUORLEX_KEY_PASSWORD": passphrase})
    line = shown.replace(b"{cert}", path(cert).encode()).replace(b"{key}", path(key or cert).encode())
    assert (result.status, result.stdout) == (status, line + b"\r\n"), result
    assert all(handler.messages == [] for handler in servers.values())
