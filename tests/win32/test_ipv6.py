"""quorlex.exe and IPv6 under Wine: ws2_32.dll, loaded at run time, gives
getaddrinfo and IPv6 sockets that wsock32's calls take as they are; an
address in brackets, its certificate, a name whose IPv6 address is tried
first, and a name of more IPv6 addresses than are tried beside an IPv4 one
(a hosts file of Wine's own)."""

import subprocess
import sys

import pytest

from conftest import REPO, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from aiosmtpd_servers import Recorder, started_aiosmtpd  # noqa: E402
from hosts_file import hosts_prefix  # noqa: E402
from tls_support import Pki  # noqa: E402

SENDER, RECIPIENT = "ann@example.com", "bob@example.org"
# scheme -> (port, how TLS begins)
PORTS = {"smtps": (465, "implicit"), "smtp": (587, "starttls")}
OTHER_NAME = b"TLS Error: the server's certificate is for another name\r\n"


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(str(tmp_path_factory.mktemp("pki")))


def helo_and_peer(server, session, envelope):
    return session.host_name, server.transport.get_extra_info("peername")[0]


@pytest.fixture
def smtp_server(pki):
    """aiosmtpd on `host` (one address, one family) at the scheme's port."""
    with started_aiosmtpd() as start:
        def start_on(scheme, host, certificate):
            port, mode = PORTS[scheme]
            return start(Recorder(helo_and_peer), port, mode, pki.server_context(certificate), host=host)

        yield start_on


def send(wine, pki, server, prefix=()):
    return wine.quorlex(SENDER, server, RECIPIENT, "Greetings", "hello",
                        env={"SSL_CERT_FILE": windows_path(pki.ca_file)}, prefix=prefix)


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


# More IPv6 addresses than the program tries, on the loopback where nobody
# listens, listed before the one IPv4 address, where the server is.
MANY6 = [f"fd00::1{n:02x}" for n in range(16)]


@pytest.fixture(scope="module")
def many_addresses(wine, tmp_path_factory):
    """A command prefix: Wine runs with many.example.test in its hosts file."""
    for address in MANY6:
        subprocess.run(["ip", "-6", "addr", "add", address + "/128", "dev", "lo"], check=True, capture_output=True,
                       timeout=10)
    prefix = hosts_prefix(tmp_path_factory.mktemp("hosts") / "hosts", {"many.example.test": MANY6 + ["127.0.0.1"]})
    if isinstance(prefix, str):
        pytest.skip(prefix)
    yield prefix
    for address in MANY6:
        subprocess.run(["ip", "-6", "addr", "del", address + "/128", "dev", "lo"], capture_output=True, timeout=10)


def test_ipv4_is_tried_among_more_ipv6_addresses_than_are_tried(wine, pki, smtp_server, many_addresses):
    handler = smtp_server("smtps", "127.0.0.1", "wildcard")
    result = send(wine, pki, "smtps://many.example.test", prefix=many_addresses)
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert [peer for _, peer in handler.messages] == ["127.0.0.1"]
