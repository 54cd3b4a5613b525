"""quorlex.exe and IPv6 under Wine: ws2_32.dll, loaded at run time, gives
getaddrinfo and IPv6 sockets that wsock32's calls take as they are; an
address in brackets, its certificate, and a name whose IPv6 address is
tried first."""

import sys

import pytest

from conftest import REPO, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from tls_support import Pki  # noqa: E402

SENDER, RECIPIENT = "ann@example.com", "bob@example.org"
PORTS = {"smtps": (465, False), "smtp": (587, True)}
OTHER_NAME = b"TLS Error: the server's certificate is for another name\r\n"


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(str(tmp_path_factory.mktemp("pki")))


class Handler:
    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((session.host_name, server.transport.get_extra_info("peername")[0]))
        return "250 2.0.0 accepted"


@pytest.fixture
def smtp_server(pki):
    """aiosmtpd on `host` (one address, one family) at the scheme's port."""
    from aiosmtpd.controller import Controller

    controllers = []

    def start(scheme, host, certificate):
        port, starttls = PORTS[scheme]
        context = pki.server_context(certificate)
        tls = {"tls_context": context, "require_starttls": True} if starttls else {"ssl_context": context}
        handler = Handler()
        controller = Controller(handler, hostname=host, port=port, ready_timeout=10, **tls)
        controller.start()
        controllers.append(controller)
        return handler

    yield start
    for controller in controllers:
        controller.stop()


def send(wine, pki, server):
    return wine.quorlex(SENDER, server, RECIPIENT, "Greetings", "hello",
                        env={"SSL_CERT_FILE": windows_path(pki.ca_file)})


# server argument, where the server listens, its certificate -> the line shown
CASES = {
    "literal": ("smtps://[::1]", "::1", "ipv6-only", b"Done!\r\n"),
    "literal-starttls": ("smtp://[::1]", "::1", "ipv6-only", b"Done!\r\n"),
    # 16 bytes against 16: the IPv4 entry and the DNS names do not count.
    "literal-ipv4-certificate": ("smtps://[::1]", "::1", "good", OTHER_NAME),
    "literal-as-dns-name": ("smtps://[::1]", "::1", "ipv6-as-dns", OTHER_NAME),
    # A name through ws2_32's getaddrinfo (the system's hosts file: 127.0.0.1).
    "name": ("smtps://localhost", "127.0.0.1", "good", b"Done!\r\n"),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_ipv6(wine, pki, smtp_server, case):
    server, host, certificate, shown = case
    handler = smtp_server(server.partition("://")[0], host, certificate)
    result = send(wine, pki, server)
    assert (result.status, result.stdout) == (0 if shown == b"Done!\r\n" else 69, shown), result
    assert [peer for _, peer in handler.messages] == ([host] if shown == b"Done!\r\n" else [])
