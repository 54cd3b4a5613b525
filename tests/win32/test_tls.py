"""The Windows TLS layer (SChannel, platform/win32/tls_schannel.cpp) under
Wine, driven by tls_probe.exe against a Python TLS server (tls_server.py):
the outcomes of the handshake and of our own certificate check, the roots of
SSL_CERT_FILE, and records that come in pieces, together or larger than one.

Wine's SChannel speaks TLS 1.2 and checks no certificate itself; its chain
policy matches DNS names only, so the good name here is "localhost"."""

import ssl
import sys
from pathlib import Path

import pytest

from conftest import REPO, windows_path
from tls_server import Script, TlsServer

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from tls_support import Pki  # noqa: E402  (the certificates the Linux tests use too)

HOST = "localhost"


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(str(tmp_path_factory.mktemp("pki")))


class Probe:
    """What tls_probe.exe printed, by the first word of each line."""

    def __init__(self, done):
        self.status = done.status
        self.stdout = done.stdout.decode("latin-1")
        self.lines = {}
        for line in self.stdout.splitlines():
            word, _, rest = line.partition(" ")
            self.lines[word] = rest.split(" ")

    @property
    def outcome(self):
        return self.lines.get("outcome", ["none"])[0]

    @property
    def took_ms(self):
        return int(self.lines["outcome"][1])

    def reply(self):
        """(result, byte count, FNV-1a, text or None)."""
        words = self.lines["reply"]
        return words[0], int(words[1]), words[2], " ".join(words[3:]) or None

    def __repr__(self):
        return f"Probe(status={self.status}, stdout={self.stdout!r})"


def probe(wine, server, *options, host=HOST, cert_file=None):
    """Runs tls_probe.exe against the server, with SSL_CERT_FILE naming
    cert_file (unset when None)."""
    done = wine.tls_probe(str(server.port), host, *options, env={"SSL_CERT_FILE": trust(cert_file)})
    result = Probe(done)
    assert result.status == 0, result
    return result


def trust(cert_file):
    """SSL_CERT_FILE's value for a file, as the Windows side names it."""
    return None if cert_file is None else windows_path(cert_file)


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return f"{value:08x}"


def serve(pki, certificate="good", **script):
    return TlsServer(pki.server_context(certificate), Script(**script))


def trusted_exchange(wine, pki, server, *options, **kwargs):
    result = probe(wine, server, *options, cert_file=pki.ca_file, **kwargs)
    server.finish()
    return result


# ---------------------------------------------------------------- a whole exchange

@pytest.mark.parametrize("starttls", [False, True], ids=["implicit", "starttls"])
def test_exchange_inside_tls_then_close_notify(wine, pki, starttls):
    server = serve(pki, starttls=starttls)
    result = trusted_exchange(wine, pki, server, *(["-starttls"] if starttls else []))
    assert result.outcome == "Established", result
    assert result.lines["send"] == ["Done"]
    assert result.reply() == ("Done", 6, fnv1a(b"PONG\r\n"), "PONG")
    assert "end" in result.lines
    assert server.line == b"PING \r\n"
    assert server.close_notify, "EndTls sent no close_notify"


@pytest.mark.parametrize("host, sni", [("localhost", "localhost"), ("127.0.0.1", None), ("localhost.", "localhost")],
                         ids=["name", "address", "name-with-its-trailing-dot"])
def test_sni_is_the_name_and_never_an_address(wine, pki, host, sni):
    server = serve(pki)
    probe(wine, server, host=host, cert_file=pki.ca_file)
    server.finish()
    assert server.sni == sni


# ---------------------------------------------------------------- the certificate

# certificate served -> outcome, with the test authority as the only root
CERTIFICATES = {
    "good": "Established",
    "chain": "Established",          # the intermediate comes from the server
    "unknown-ca": "NotTrusted",
    "unknown-ca-chain": "NotTrusted",
    "self-signed": "NotTrusted",
    "other-name": "WrongName",
    "expired": "Expired",
}


@pytest.mark.parametrize("certificate, outcome", CERTIFICATES.items(), ids=CERTIFICATES.keys())
def test_certificate_check(wine, pki, certificate, outcome):
    server = serve(pki, certificate)
    result = trusted_exchange(wine, pki, server)
    assert result.outcome == outcome, result
    if outcome != "Established":
        assert "send" not in result.lines
        assert server.line is None


# (certificate served, host asked for) -> outcome: our own match of the name
# or address, as OpenSSL's on Linux (RFC 6125): an address by the iPAddress
# entries alone, a name by the DNS entries (a wildcard for the whole
# left-most label only), the common name only where no DNS name is listed.
NAMES = {
    "address-by-ip-entry": ("ip-only", "127.0.0.1", "Established"),
    "address-beside-names": ("good", "127.0.0.1", "Established"),
    "address-never-by-dns-entry": ("ip-as-dns", "127.0.0.1", "WrongName"),
    "other-address": ("ip-only", "127.0.0.2", "WrongName"),
    "address-not-by-names": ("dns-only", "127.0.0.1", "WrongName"),
    "name-not-by-ip-entry": ("ip-only", "localhost", "WrongName"),
    "name-in-another-case": ("dns-only", "LocalHost", "Established"),
    "name-with-its-trailing-dot": ("dns-only", "localhost.", "Established"),
    "name-longer": ("dns-only", "localhost.test", "WrongName"),
    "common-name-without-dns-entries": ("cn-only", "localhost", "Established"),
    "common-name-beside-dns-entries": ("cn-beside-dns", "localhost", "WrongName"),
    "wildcard-for-the-left-most-label": ("wildcard", "mail.example.test", "Established"),
    "wildcard-in-another-case": ("wildcard", "MAIL.Example.TEST", "Established"),
    "wildcard-for-one-label-only": ("wildcard", "a.b.example.test", "WrongName"),
    "wildcard-for-no-label": ("wildcard", "example.test", "WrongName"),
}


@pytest.mark.parametrize("certificate, host, outcome", NAMES.values(), ids=NAMES.keys())
def test_the_name_or_address_asked_for(wine, pki, certificate, host, outcome):
    server = serve(pki, certificate)
    result = trusted_exchange(wine, pki, server, host=host)
    assert result.outcome == outcome, result
    assert (server.line is not None) == (outcome == "Established")


def test_intermediate_not_sent_is_a_chain_to_nowhere(wine, pki, tmp_path):
    # The server sends its own certificate only; the intermediate is known
    # nowhere, so the chain ends short of the root.
    chain = Path(pki.chain_files["chain"]).read_bytes()
    end = b"-----END CERTIFICATE-----\n"
    leaf_only = tmp_path / "leaf-only.pem"
    leaf_only.write_bytes(chain[:chain.index(end) + len(end)])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(leaf_only), pki.key_file)
    server = TlsServer(context, Script())
    assert trusted_exchange(wine, pki, server).outcome == "NotTrusted"


def test_ssl_cert_file_replaces_the_roots(wine, pki, tmp_path):
    both = tmp_path / "both.pem"
    both.write_bytes(Path(pki.rogue_ca_file).read_bytes() + b"\n" + Path(pki.ca_file).read_bytes())
    cases = {
        # SSL_CERT_FILE -> outcome for the good certificate
        None: "NotTrusted",                        # the system's roots know no test authority
        pki.rogue_ca_file: "NotTrusted",           # another root only
        str(tmp_path / "missing.pem"): "NotTrusted",  # a file that is not there trusts nothing
        str(both): "Established",                  # the second root of a file counts as well
    }
    for cert_file, outcome in cases.items():
        server = serve(pki)
        result = probe(wine, server, cert_file=cert_file)
        server.finish()
        assert result.outcome == outcome, (cert_file, result)


# ---------------------------------------------------------------- the handshake ends early

HANDSHAKE_ENDS = {
    "close": "ClosedInHandshake",
    "reset": "ClosedInHandshake",
    "plain": "HandshakeFailed",
}


@pytest.mark.parametrize("action, outcome", HANDSHAKE_ENDS.items(), ids=HANDSHAKE_ENDS.keys())
def test_server_that_does_not_answer_the_client_hello(wine, pki, action, outcome):
    server = serve(pki, handshake=action)
    assert trusted_exchange(wine, pki, server).outcome == outcome


def test_handshake_time_out_is_the_deadline(wine, pki):
    server = serve(pki, handshake="stall")
    result = trusted_exchange(wine, pki, server, "-timeout", "1000")
    assert result.outcome == "TimedOut", result
    assert 900 <= result.took_ms < 4000, result


# ---------------------------------------------------------------- records in pieces

def test_handshake_and_records_arriving_byte_by_byte(wine, pki):
    reply = [b"250 first", b" second", b" third\r\n"]  # a record each
    server = serve(pki, trickle=True, reply=reply)
    result = trusted_exchange(wine, pki, server)
    assert result.outcome == "Established", result
    whole = b"".join(reply)
    assert result.reply() == ("Done", len(whole), fnv1a(whole), whole[:-2].decode())


def test_records_together_in_one_send(wine, pki):
    # The first record comes in the same send as the server's Finished, the
    # reply's records all in one: SChannel takes them one by one.
    reply = [b" a", b" b", b" c\r\n"]
    server = serve(pki, first_data=b"220 first", reply=reply, coalesce=True)
    result = trusted_exchange(wine, pki, server)
    assert result.outcome == "Established", result
    assert result.reply() == ("Done", 17, fnv1a(b"220 first a b c\r\n"), "220 first a b c")


def test_more_than_one_record_each_way(wine, pki):
    pad = 100_000
    big = bytes((ord("A") + i % 26) for i in range(150_000)) + b"\r\n"
    server = serve(pki, reply=[big])
    result = trusted_exchange(wine, pki, server, "-pad", str(pad), "-chunk", "1000")
    assert result.outcome == "Established", result
    expected_line = b"PING " + bytes((ord("a") + i % 26) for i in range(pad)) + b"\r\n"
    assert server.line == expected_line
    sizes = server.data_records()
    assert len(sizes) >= 7 and max(sizes) <= 16384 + 256, sizes
    assert result.reply() == ("Done", len(big), fnv1a(big), None)


# ---------------------------------------------------------------- how the exchange ends

ENDS = {
    "close_notify": "Closed",
    "close": "Closed",
    "reset": "Closed",
    "stay": "TimedOut",
}


@pytest.mark.parametrize("after, then", ENDS.items(), ids=ENDS.keys())
def test_receive_after_the_server_ends(wine, pki, after, then):
    server = serve(pki, after_reply=after)
    result = trusted_exchange(wine, pki, server, "-then", "500")
    assert result.reply()[0] == "Done", result
    assert result.lines["then"] == [then, "0"], result
