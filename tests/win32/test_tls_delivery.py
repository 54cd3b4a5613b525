"""quorlex.exe over TLS under Wine: deliveries to aiosmtpd with TLS from the
first byte (smtps://) and with STARTTLS (smtp://), certificates refused, and
the roots of SSL_CERT_FILE instead of the system's."""

import select
import socket
import ssl
import sys

import email.parser
import email.policy

import pytest

from conftest import REPO, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from aiosmtpd_servers import Recorder, started_aiosmtpd, tls_version  # noqa: E402
from tls_support import Pki  # noqa: E402
from submission_support import tls_peer  # noqa: E402,F401

SENDER, RECIPIENT = "ann@example.com", "bob@example.org"
# server argument -> (port, how TLS begins)
SERVERS = {"smtps://localhost": (465, "implicit"), "smtp://localhost": (587, "starttls")}
# scheme -> (port, how TLS begins)
SCHEMES = {"smtps": (465, "implicit"), "smtp": (587, "starttls")}

NOT_TRUSTED = b"TLS Error: the server's certificate is not trusted\r\n"
OTHER_NAME = b"TLS Error: the server's certificate is for another name\r\n"


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(str(tmp_path_factory.mktemp("pki")))


def tls_and_envelope(server, session, envelope):
    return tls_version(server), envelope.mail_from, envelope.rcpt_tos, envelope.original_content


@pytest.fixture
def smtp_server(pki):
    """Starts aiosmtpd on the port of a server argument, serving a
    certificate; STARTTLS is required on 587."""
    with started_aiosmtpd() as start:
        def start_for(server, certificate="good"):
            port, mode = SCHEMES[server.partition("://")[0]]
            return start(Recorder(tls_and_envelope), port, mode, pki.server_context(certificate))

        yield start_for


def send(wine, server, cert_file, *lines):
    env = {"SSL_CERT_FILE": None if cert_file is None else windows_path(cert_file)}
    return wine.quorlex(SENDER, server, RECIPIENT, "Greetings", *lines, env=env)


@pytest.mark.parametrize("server", SERVERS)
def test_delivery_over_tls(wine, pki, smtp_server, server):
    handler = smtp_server(server)
    body = ["Hello Bob,", ".dot", "x" * 990] + [f"line {n}" for n in range(2000)]
    result = send(wine, server, pki.ca_file, *body)
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [(version, sender, recipients, content)] = handler.messages
    assert (version, sender, recipients) == ("TLSv1.2", SENDER, [RECIPIENT])
    # The message as the program writes it: its header, the empty line that
    # ends it, and the lines as given (the period that ends it is the server's).
    lines = "".join(line + "\r\n" for line in body).encode()
    header, _, text = content.partition(b"\r\n\r\n")
    assert text == lines
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(content)
    assert (message["Subject"], message["From"], message["To"]) == ("Greetings", SENDER, RECIPIENT)
    assert message["Content-Transfer-Encoding"] == "7bit"
    assert header.startswith(b"Date: ")


# (certificate served, SSL_CERT_FILE: the test authority or the other one) -> message
REFUSALS = {
    "untrusted": ("unknown-ca", "ca", NOT_TRUSTED),
    "other-roots": ("good", "rogue", NOT_TRUSTED),
    "misnamed": ("other-name", "ca", OTHER_NAME),
}


@pytest.mark.parametrize("server", SERVERS)
@pytest.mark.parametrize("case", REFUSALS.values(), ids=REFUSALS.keys())
def test_certificate_refused(wine, pki, smtp_server, server, case):
    certificate, roots, message = case
    handler = smtp_server(server, certificate)
    result = send(wine, server, pki.ca_file if roots == "ca" else pki.rogue_ca_file, "hello")
    assert (result.status, result.stdout) == (69, message), result
    assert handler.messages == []


def test_the_system_roots_know_no_test_authority(wine, pki, smtp_server):
    handler = smtp_server("smtps://localhost")
    result = send(wine, "smtps://localhost", None, "hello")
    assert (result.status, result.stdout) == (69, NOT_TRUSTED), result
    assert handler.messages == []


# (certificate served, server argument) -> the line shown: an address is
# matched against the certificate's IP addresses only.
BY_ADDRESS = {
    "ip-entry": ("ip-only", "smtps://127.0.0.1", b"Done!\r\n"),
    "ip-entry-starttls": ("ip-only", "smtp://127.0.0.1", b"Done!\r\n"),
    "ip-beside-names": ("good", "smtps://127.0.0.1", b"Done!\r\n"),
    "dns-entry-of-the-address": ("ip-as-dns", "smtps://127.0.0.1", OTHER_NAME),
    "dns-entry-of-the-address-starttls": ("ip-as-dns", "smtp://127.0.0.1", OTHER_NAME),
    "names-only": ("dns-only", "smtps://127.0.0.1", OTHER_NAME),
    "ip-entry-for-a-name": ("ip-only", "smtps://localhost", OTHER_NAME),
}


@pytest.mark.parametrize("case", BY_ADDRESS.values(), ids=BY_ADDRESS.keys())
def test_certificate_by_address(wine, pki, smtp_server, case):
    certificate, server, shown = case
    handler = smtp_server(server, certificate)
    result = send(wine, server, pki.ca_file, "hello")
    assert (result.status, result.stdout) == (0 if shown == b"Done!\r\n" else 69, shown), result
    assert len(handler.messages) == (1 if shown == b"Done!\r\n" else 0)


# A server of an old protocol only: SChannel's credentials ask for TLS 1.2
# and later, and what was agreed is checked after the handshake. One server,
# many runs: a refusal that holds only now and then is no refusal.
RUNS = 10
OLD_PROTOCOLS = {"TLSv1.0": (ssl.TLSVersion.TLSv1, b"TLS 1.0"), "TLSv1.1": (ssl.TLSVersion.TLSv1_1, b"TLS 1.1")}


@pytest.mark.parametrize("mode", ["starttls", "implicit"])
@pytest.mark.parametrize("case", OLD_PROTOCOLS.values(), ids=OLD_PROTOCOLS.keys())
def test_a_server_of_an_old_protocol_only_is_refused(wine, pki, tls_peer, mode, case):
    version, name = case
    peer = tls_peer(mode, versions=(version, version))
    server = "smtp://localhost" if mode == "starttls" else "smtps://localhost"
    shown = b"TLS Error: the server offers only " + name + b", older than TLS 1.2\r\n"
    results = [send(wine, server, pki.ca_file, "hello") for _ in range(RUNS)]
    assert [(r.status, r.stdout) for r in results] == [(69, shown)] * RUNS, results
    assert peer.connections == RUNS
    # Nothing inside TLS: no EHLO, no MAIL.
    in_the_clear = [b"EHLO", b"STARTTLS"] if mode == "starttls" else []
    assert [line.split(b" ")[0].rstrip(b"\r\n") for line in peer.commands] == in_the_clear * RUNS
    assert peer.inside == b""


@pytest.fixture
def listeners():
    """Listening sockets on 127.0.0.1 at 25, 465 and 587; the list of those
    with a connection waiting (or made and closed)."""
    sockets = []
    for port in (25, 465, 587):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))
        sock.listen(8)
        sockets.append(sock)
    yield lambda: [s.getsockname() for s in select.select(sockets, [], [], 0)[0]]
    for sock in sockets:
        sock.close()


@pytest.mark.parametrize("server", ["smtps://0177.0.0.1", "smtps://127.1", "smtps://0x7f.0.0.1", "smtp://0x7f.1",
                                    "smtp://2130706433", "smtps://127.0.0.01", "smtps://127.0.0.1."])
def test_a_host_of_numbers_that_is_no_dotted_address(wine, pki, listeners, server):
    result = send(wine, server, pki.ca_file, "hello")
    assert (result.status, result.stdout) == (
        64, b"Server IPv4 address is not four decimal numbers from 0 to 255!\r\n"), result
    assert listeners() == []
