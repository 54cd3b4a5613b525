"""--pin under Wine: the server's key, as SChannel shows its certificate,
matched against the pins after the handshake and before any command inside
TLS; a self-signed server trusted through SSL_CERT_FILE and pinned."""

import sys

import pytest

from conftest import REPO, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from tls_peer import IMPLICIT_PORT, STARTTLS_PORT, started_peers  # noqa: E402
from tls_support import Pki, key_pin  # noqa: E402
from submission_support import full_length_signatures  # noqa: E402

SENDER, RECIPIENT = "ann@example.com", "bob@example.org"
DONE = b"Done!\r\n"
NOT_PINNED = b"TLS Error: the server's key is not the one pinned\r\n"
# scheme -> the peer's way, its port
MODES = {"smtps": ("implicit", IMPLICIT_PORT), "smtp": ("starttls", STARTTLS_PORT)}
SERVED = ("good", "chain", "self-signed")


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """The test certificates, those served here with signatures Wine 8 takes
    (no r or s shorter than 32 bytes)."""
    for _ in range(20):
        made = Pki(str(tmp_path_factory.mktemp("pki")))
        if all(full_length_signatures(made.chain_files[name]) for name in SERVED):
            return made
    raise AssertionError("no certificates with full-length signatures in 20 tries")


@pytest.fixture(scope="module")
def pins(pki):
    return {"server": key_pin(pki.chain_files["good"]), "authority": key_pin(pki.ca_file),
            "intermediate": key_pin(pki.chain_files["chain"], 1)}


@pytest.fixture
def tls_peer(pki):
    with started_peers() as start:
        def start_peer(scheme, certificate):
            way, port = MODES[scheme]
            return start(port, way, pki.server_context(certificate))

        yield start_peer


# id: the pins given, the certificate served (and trusted: the test
# authority, or the self-signed certificate itself), whether the run goes through
CASES = {
    "right": (["server"], "good", True),
    "wrong": (["authority"], "good", False),
    "one-right-of-several": (["authority", "intermediate", "server"], "good", True),
    "the-intermediate-of-the-chain": (["intermediate"], "chain", False),
    "self-signed-pinned": (["server"], "self-signed", True),
    "self-signed-wrong-pin": (["intermediate"], "self-signed", False),
}


@pytest.mark.parametrize("scheme", MODES)
@pytest.mark.parametrize("names, certificate, through", CASES.values(), ids=CASES.keys())
def test_the_pins(wine, pki, pins, tls_peer, scheme, names, certificate, through):
    peer = tls_peer(scheme, certificate)
    trusted = pki.chain_files["self-signed"] if certificate == "self-signed" else pki.ca_file
    pin = ";".join(pins[name] for name in names)
    result = wine.quorlex("--pin", pin, SENDER, f"{scheme}://localhost", RECIPIENT, "s", "hello",
                          env={"SSL_CERT_FILE": windows_path(trusted)})
    if through:
        assert (result.status, result.stdout) == (0, DONE), result
        assert b"MAIL FROM:<ann@example.com>" in peer.inside
        return
    assert (result.status, result.stdout) == (69, NOT_PINNED), result
    assert peer.versions
    assert peer.inside == b""


def test_the_transcript_shows_the_pin_that_matched(wine, pki, pins, tls_peer):
    tls_peer("smtps", "good")
    pin = ";".join([pins["authority"], pins["server"]])
    result = wine.quorlex("-v", "--pin", pin, SENDER, "smtps://localhost", RECIPIENT, "s", "hello",
                          env={"SSL_CERT_FILE": windows_path(pki.ca_file)})
    assert (result.status, result.stdout) == (0, DONE), result
    lines = result.stderr.split(b"\r\n")
    at = lines.index(b"* server certificate checked against: localhost")
    assert lines[at + 1] == b"* server key pin: " + pins["server"].encode()


def test_a_malformed_pin_is_refused_before_anything_is_opened(wine, pki, pins, tls_peer):
    peer = tls_peer("smtps", "good")
    result = wine.quorlex("--pin", pins["server"][:-1], SENDER, "smtps://localhost", RECIPIENT, "s", "hello",
                          env={"SSL_CERT_FILE": windows_path(pki.ca_file)})
    assert (result.status, result.stdout) == (64, b"Pin is not sha256// and 44 characters of base64!\r\n"), result
    assert peer.connections == 0
