"""--pin: the server's key pinned by the SHA-256 of its certificate's
SubjectPublicKeyInfo, checked after the handshake, beside the chain and the
name, before any command inside TLS; the pins refused before anything is
opened when they are not written as curl writes them."""

import base64

import pytest

from tls_peer import IMPLICIT_PORT, STARTTLS_PORT, is_client_hello
from tls_support import key_pin, trust_prefix

SENDER, RECIPIENT = "a@example.com", "b@example.org"
DONE = b"Done!\r\n"
NOT_PINNED = b"TLS Error: the server's key is not the one pinned\r\n"
NOT_TRUSTED = b"TLS Error: the server's certificate is not trusted\r\n"
MALFORMED = b"Pin is not sha256// and 44 characters of base64!\r\n"

# mode: the peer's way, its port, the server argument
MODES = {
    "smtp": ("starttls", STARTTLS_PORT, "smtp://localhost"),
    "smtps": ("implicit", IMPLICIT_PORT, "smtps://localhost"),
}


@pytest.fixture(scope="module")
def pins(pki):
    """The pins of the server's key (the same in every server certificate),
    of the test authority's, and of the intermediate authority's."""
    return {"server": key_pin(pki.chain_files["chain"]), "authority": key_pin(pki.ca_file),
            "intermediate": key_pin(pki.chain_files["chain"], 1)}


def start(tls_peer, pki, mode, certificate="good"):
    way, port, _ = MODES[mode]
    return tls_peer(port, way, pki.server_context(certificate))


def in_the_clear(mode, helo):
    return b"" if mode == "smtps" else b"EHLO " + helo + b"\r\nSTARTTLS\r\n"


# id: the pins given (names of the pins fixture), the server's certificate,
# what is trusted (None: the test authority), whether the run goes through
PIN_CASES = {
    "right": (["server"], "good", None, True),
    "wrong": (["authority"], "good", None, False),
    "right-behind-a-wrong-one": (["authority", "intermediate", "server"], "good", None, True),
    "right-before-a-wrong-one": (["server", "authority"], "good", None, True),
    # The leaf's key, not one of its chain.
    "the-intermediate-of-the-chain": (["intermediate"], "chain", None, False),
    "the-leaf-of-the-chain": (["server"], "chain", None, True),
    # A self-signed server trusted as its own root, and pinned.
    "self-signed-trusted-as-its-own-root": (["server"], "self-signed", "self-signed", True),
    "self-signed-trusted-wrong-pin": (["authority"], "self-signed", "self-signed", False),
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("names, certificate, trusted, through", PIN_CASES.values(), ids=PIN_CASES.keys())
def test_the_pins(quorlex, tls_peer, pki, pins, hostname, mode, names, certificate, trusted, through):
    peer = start(tls_peer, pki, mode, certificate)
    prefix = pki.trusted if trusted is None else trust_prefix(cert_file=pki.chain_files[trusted])
    pin = ";".join(pins[name] for name in names)
    result = quorlex("--pin", pin, SENDER, MODES[mode][2], RECIPIENT, "s", "hello", prefix=prefix)
    if through:
        assert (result.stdout, result.returncode, result.stderr) == (DONE, 0, b"")
        assert b"MAIL FROM:<a@example.com>" in peer.inside
        return
    assert (result.stdout, result.returncode, result.stderr) == (NOT_PINNED, 69, b"")
    # The handshake was done, and nothing went inside TLS.
    assert peer.clear == in_the_clear(mode, hostname)
    assert is_client_hello(peer.tls_raw)
    assert peer.versions
    assert peer.inside == b""


@pytest.mark.parametrize("mode", MODES)
def test_a_pin_does_not_take_the_place_of_the_chain(quorlex, tls_peer, pki, pins, mode):
    peer = start(tls_peer, pki, mode, "self-signed")
    result = quorlex("--pin", pins["server"], SENDER, MODES[mode][2], RECIPIENT, "s", "hello", prefix=pki.trusted)
    assert (result.stdout, result.returncode, result.stderr) == (NOT_TRUSTED, 69, b"")
    assert peer.inside == b""


def test_the_transcript_shows_the_pin_that_matched(quorlex, tls_peer, pki, pins):
    start(tls_peer, pki, "smtps")
    pin = ";".join([pins["authority"], pins["server"], pins["intermediate"]])
    result = quorlex("-v", "--pin", pin, SENDER, "smtps://localhost", RECIPIENT, "s", "hello", prefix=pki.trusted)
    assert result.stdout == DONE
    lines = result.stderr.split(b"\r\n")
    at = lines.index(b"* server certificate checked against: localhost")
    assert lines[at + 1] == b"* server key pin: " + pins["server"].encode()
    assert lines[at + 2].startswith(b"< 220 ")


GOOD = "sha256//" + base64.b64encode(bytes(range(32))).decode()
# id: the value of --pin, the line shown
REFUSED = {
    "empty": ("", MALFORMED),
    "no-digest": ("sha256//", MALFORMED),
    "no-prefix": (GOOD[len("sha256//"):], MALFORMED),
    "another-hash": ("sha1//" + GOOD[len("sha256//"):], MALFORMED),
    "prefix-in-capitals": ("SHA256//" + GOOD[len("sha256//"):], MALFORMED),
    "short": (GOOD[:-2] + "=", MALFORMED),
    "long": (GOOD[:-1] + "AA=", MALFORMED),
    "no-padding": (GOOD[:-1], MALFORMED),
    "not-base64": (GOOD[:-2] + "*=", MALFORMED),
    "bits-past-the-digest": (GOOD[:-2] + "B=", MALFORMED),
    "blank-behind": (GOOD + " ", MALFORMED),
    "empty-behind-a-semicolon": (GOOD + ";", MALFORMED),
    "a-bad-one-behind-a-good-one": (GOOD + ";sha256//x", MALFORMED),
    "seventeen": (";".join([GOOD] * 17), b"More than 16 pins!\r\n"),
}


@pytest.mark.parametrize("server", ["smtps://localhost", "smtp://localhost"])
@pytest.mark.parametrize("value, shown", REFUSED.values(), ids=REFUSED.keys())
def test_a_malformed_pin_is_refused_before_anything_is_opened(quorlex, tls_peer, pki, server, value, shown):
    peer = start(tls_peer, pki, "smtps" if server.startswith("smtps") else "smtp")
    result = quorlex(f"--pin={value}", SENDER, server, RECIPIENT, "s", "hello", prefix=pki.trusted)
    assert (result.stdout, result.returncode, result.stderr) == (shown, 64, b"")
    assert peer.connections == 0


def test_sixteen_pins_are_taken(quorlex, tls_peer, pki, pins):
    peer = start(tls_peer, pki, "smtps")
    pin = ";".join([pins["authority"]] * 15 + [pins["server"]])
    result = quorlex("--pin", pin, SENDER, "smtps://localhost", RECIPIENT, "s", "hello", prefix=pki.trusted)
    assert (result.stdout, result.returncode) == (DONE, 0)
    assert b"MAIL FROM:" in peer.inside


def test_the_classic_form_takes_no_pin(quorlex, peer):
    server = peer()
    result = quorlex("--pin", GOOD, SENDER, "127.0.0.1", RECIPIENT, "s", "hello")
    assert (result.stdout, result.returncode, result.stderr) == (b"A pin needs smtp:// or smtps://!\r\n", 64, b"")
    assert server.connections == 0
