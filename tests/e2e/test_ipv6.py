"""IPv6 in the submission form: address literals in brackets and their
certificates, the EHLO literal of an IPv6 local end, and names of both
families raced as Happy Eyeballs asks (IPv6 first, the next attempt 250 ms
later, at once after a refusal, each attempt within its own limit).

The network is this file's own namespace (netns.sh): ::1 and a second
IPv6 address (PEER6) on the loopback, and a veth pair on which SYNs to
HOLE6 and HOLE4 vanish (a permanent neighbour entry with a MAC nobody has).
The program sees names through a hosts file of its own (a private mount
namespace). When each SYN left is read from the kernel's own time stamps
on a packet socket, so that the program's start-up and a busy machine do
not count."""

import base64
import os
import secrets
import select
import socket
import struct
import subprocess
import sys
import time

import pytest

from hosts_file import hosts_prefix
from tls_peer import IMPLICIT_PORT, STARTTLS_PORT

SENDER, RECIPIENT = "a@example.com", "b@example.org"
PEER6 = "fd00::25"
HOLE6, HOLE4 = "fd99::9", "10.99.0.9"
LOOP4, LOOP6 = "127.0.0.1", "::1"
NOBODY_MAC = "02:00:00:00:00:99"
# More IPv6 addresses than the program tries, on the loopback where nobody listens.
MANY6 = [f"fd00::1{n:02x}" for n in range(16)]

# name -> its addresses, in the hosts file
NAMES = {
    "v4.example.test": [LOOP4],
    "v6.example.test": [PEER6],
    "hole.example.test": [HOLE6, LOOP4],
    "refused.example.test": [LOOP6, LOOP4],
    "holes.example.test": [HOLE6, HOLE4],
    "many.example.test": MANY6 + [LOOP4],
}

DONE = (b"Done!\r\n", 0, b"")
OTHER_NAME = b"TLS Error: the server's certificate is for another name\r\n"
CONNECT_FAILED = b"Client Error: connect() failed !\r\n"


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True, timeout=10)


@pytest.fixture(scope="module")
def network():
    """The addresses and the black hole, in this file's namespace only."""
    if os.environ.get("QUORLEX_IN_NETNS") != "1":
        pytest.skip("changes the network: runs only inside tests/e2e/netns.sh")
    for address in [PEER6] + MANY6:
        ip("-6", "addr", "add", address + "/128", "dev", "lo")
    ip("link", "add", "qx0", "type", "veth", "peer", "name", "qx1")
    ip("link", "set", "qx0", "up")
    ip("link", "set", "qx1", "up")
    ip("addr", "add", "10.99.0.1/24", "dev", "qx0")
    ip("-6", "addr", "add", "fd99::1/64", "dev", "qx0", "nodad")
    ip("neigh", "add", HOLE4, "lladdr", NOBODY_MAC, "dev", "qx0", "nud", "permanent")
    ip("-6", "neigh", "add", HOLE6, "lladdr", NOBODY_MAC, "dev", "qx0", "nud", "permanent")


@pytest.fixture(scope="module")
def names(network, tmp_path_factory):
    """A command prefix: the program runs with NAMES as its /etc/hosts."""
    prefix = hosts_prefix(tmp_path_factory.mktemp("hosts") / "hosts", NAMES)
    if isinstance(prefix, str):
        pytest.skip(prefix)
    return prefix


class SynWatch:
    """The first SYN to each address on `port`, as the kernel stamped it
    going out (any interface of the namespace)."""

    SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)

    def __init__(self, port):
        self.port = port
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.setsockopt(socket.SOL_SOCKET, self.SO_TIMESTAMPNS, 1)

    def _target(self, frame):
        kind = frame[12:14]
        if kind == b"\x08\x00" and frame[23] == 6:
            tcp = 14 + (frame[14] & 0x0F) * 4
            address = socket.inet_ntop(socket.AF_INET, frame[30:34])
        elif kind == b"\x86\xdd" and frame[20] == 6:
            tcp = 54
            address = socket.inet_ntop(socket.AF_INET6, frame[38:54])
        else:
            return None
        port, flags = struct.unpack("!H", frame[tcp + 2:tcp + 4])[0], frame[tcp + 13]
        return address if port == self.port and flags & 0x12 == 0x02 else None

    def first_syns(self):
        seen = {}
        while select.select([self.sock], [], [], 0)[0]:
            frame, ancillary, _, _ = self.sock.recvmsg(128, socket.CMSG_SPACE(16))
            stamps = [data for level, kind, data in ancillary if kind == self.SO_TIMESTAMPNS]
            target = self._target(frame)
            if target is not None and stamps and target not in seen:
                seconds, nanoseconds = struct.unpack("qq", stamps[0][:16])
                seen[target] = seconds + nanoseconds / 1e9
        return seen

    def close(self):
        self.sock.close()


@pytest.fixture
def syns(network):
    watch = SynWatch(IMPLICIT_PORT)
    yield watch
    watch.close()


def run(program, pki, server, prefix=(), **options):
    return program(SENDER, server, RECIPIENT, "s", "hello", prefix=pki.trusted + list(prefix), **options)


def outcome(result):
    return result.stdout, result.returncode, result.stderr


def start(tls_peer, pki, mode, host, certificate):
    way, port = {"smtps": ("implicit", IMPLICIT_PORT), "smtp": ("starttls", STARTTLS_PORT)}[mode]
    return tls_peer(port, way, pki.server_context(certificate), host=host)


# -- address literals --------------------------------------------------------

@pytest.mark.parametrize("mode, server, certificate, shown", [
    ("smtps", "smtps://[::1]", "ipv6-only", DONE),
    ("smtp", "smtp://[::1]", "ipv6-only", DONE),
    ("smtps", "smtps://[0:0:0:0:0:0:0:1]:465", "ipv6-only", DONE),
    # Never by a DNS name, even one written as the address.
    ("smtps", "smtps://[::1]", "ipv6-as-dns", (OTHER_NAME, 69, b"")),
    # 127.0.0.1 and localhost are not ::1.
    ("smtp", "smtp://[::1]", "good", (OTHER_NAME, 69, b"")),
])
def test_an_ipv6_literal_and_its_certificate(quorlex, tls_peer, pki, network, mode, server, certificate, shown):
    peer = start(tls_peer, pki, mode, LOOP6, certificate)
    assert outcome(run(quorlex, pki, server)) == shown
    assert peer.connections == 1
    # An address is never sent as a name.
    assert peer.server_names == [None]


# A command prefix: the program runs where the host name is no domain.
NO_HOST_NAME = ["unshare", "-u", sys.executable, "-c",
                "import os, socket, sys\nsocket.sethostname(b'my box')\nos.execv(sys.argv[1], sys.argv[1:])\n"]


@pytest.mark.parametrize("server, local, certificate, literal", [
    ("smtps://[::1]", LOOP6, "ipv6-only", b"[IPv6:::1]"),
    (f"smtps://[{PEER6}]", PEER6, "ipv6-only", b"[IPv6:fd00::25]"),
    ("smtps://127.0.0.1", LOOP4, "good", b"[127.0.0.1]"),
])
def test_ehlo_names_the_local_address_without_a_usable_host_name(quorlex, tls_peer, pki, network, server, local,
                                                                  certificate, literal):
    peer = start(tls_peer, pki, "smtps", local, certificate)
    assert outcome(run(quorlex, pki, server, prefix=NO_HOST_NAME)) == DONE
    assert peer.commands[0] == b"EHLO " + literal + b"\r\n"


def test_an_ipv4_mapped_local_address_is_named_in_dotted_decimal(quorlex, tls_peer, pki, network):
    # An IPv6 socket to an IPv4-mapped address: its local end is mapped too.
    peer = start(tls_peer, pki, "smtp", LOOP4, "good")
    result = run(quorlex, pki, "smtp://[::ffff:127.0.0.1]", prefix=NO_HOST_NAME)
    assert peer.commands[0] == b"EHLO [IPv6:::ffff:127.0.0.1]\r\n", outcome(result)


def test_oauthbearer_names_an_ipv6_host_as_it_was_written(quorlex, tls_peer, pki, network):
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context("ipv6-only"), host=LOOP6,
                    EHLO_TLS=b"250-peer.test\r\n250 AUTH OAUTHBEARER\r\n",
                    AUTH=[b"235 2.7.0 Authentication successful\r\n"])
    token = "test-token-" + secrets.token_hex(16)
    variables = {name: value for name, value in os.environ.items() if not name.startswith("SSL_CERT_")}
    variables.update(SSL_CERT_FILE=pki.ca_file, QUORLEX_OAUTH2_TOKEN=token)
    result = subprocess.run([quorlex.binary, SENDER, "smtps://me@[::1]", RECIPIENT, "s", "hello"], env=variables,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert outcome(result) == DONE
    # RFC 7628 3.1: host is the name the client connected to; an address
    # goes as it stands, without the URL's brackets.
    line = b"".join(peer.auth_exchanges[0])
    assert line.startswith(b"AUTH OAUTHBEARER ")
    response = base64.b64decode(line.split()[2])
    # The response up to the token, so that the token is never shown.
    assert response[:response.index(b"auth=")] == b"n,a=me,\x01host=::1\x01port=465\x01"


@pytest.mark.parametrize("server, refusal", [
    ("smtps://[fe80::1%25lo]", b"Server IPv6 address holds a zone index!"),
    ("smtp://[fe80::1%lo]:587", b"Server IPv6 address holds a zone index!"),
    ("smtps://[::1", b"Server IPv6 address has no closing bracket!"),
    ("smtps://[::1]x", b"Server address holds more than a host and a port!"),
    ("smtps://[::1]:", b"Server port is not a number from 1 to 65535!"),
    ("smtps://[1::2::3]", b"Server address in brackets is not an IPv6 address!"),
    ("smtps://[127.0.0.1]", b"Server address in brackets is not an IPv6 address!"),
    ("smtp://::1", b"Server IPv6 address is not in brackets!"),
    ("[::1]", b"IPv6 addresses need smtp:// or smtps://!"),
    ("::1", b"IPv6 addresses need smtp:// or smtps://!"),
])
def test_a_malformed_ipv6_server_is_refused_before_any_connection(quorlex, network, server, refusal):
    listeners = []
    for port in (25, STARTTLS_PORT, IMPLICIT_PORT):
        listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("::", port))
        listener.listen(4)
        listeners.append(listener)
    try:
        result = quorlex(SENDER, server, RECIPIENT, "s", "hello")
        assert outcome(result) == (refusal + b"\r\n", 64, b"")
        assert not any(select.select(listeners, [], [], 0.05)[0])
    finally:
        for listener in listeners:
            listener.close()


# -- names of one family, and of both ------------------------------------------

@pytest.mark.parametrize("name, peer_host", [("v6.example.test", PEER6), ("v4.example.test", LOOP4)])
def test_a_name_of_one_family(quorlex, tls_peer, pki, names, syns, name, peer_host):
    peer = start(tls_peer, pki, "smtps", peer_host, "wildcard")
    assert outcome(run(quorlex, pki, f"smtps://{name}", prefix=names)) == DONE
    assert peer.connections == 1
    assert list(syns.first_syns()) == [peer_host]


def test_an_ipv6_address_that_does_not_answer_hands_over_to_ipv4_after_250_ms(quorlex, tls_peer, pki, names,
                                                                              syns):
    peer = start(tls_peer, pki, "smtps", LOOP4, "wildcard")
    began = time.monotonic()
    assert outcome(run(quorlex, pki, "smtps://hole.example.test", prefix=names)) == DONE
    took = time.monotonic() - began
    sent = syns.first_syns()
    assert set(sent) == {HOLE6, LOOP4}
    # IPv6 first; IPv4 once the attempt delay is over, not after the TCP
    # time-out (minutes) nor the attempt's own limit (30 s).
    assert 0.2 <= sent[LOOP4] - sent[HOLE6] < 5
    assert took < 15
    assert peer.connections == 1


def test_an_ipv6_address_that_refuses_hands_over_to_ipv4_at_once(quorlex, tls_peer, pki, names, syns):
    peer = start(tls_peer, pki, "smtps", LOOP4, "wildcard")
    assert outcome(run(quorlex, pki, "smtps://refused.example.test", prefix=names)) == DONE
    sent = syns.first_syns()
    assert set(sent) == {LOOP6, LOOP4}
    # Without the refusal the next attempt would wait its 250 ms.
    assert 0 <= sent[LOOP4] - sent[LOOP6] < 0.2
    assert peer.connections == 1


def test_ipv4_is_tried_second_among_more_ipv6_addresses_than_are_tried(quorlex, tls_peer, pki, names, syns):
    peer = start(tls_peer, pki, "smtps", LOOP4, "wildcard")
    assert outcome(run(quorlex, pki, "smtps://many.example.test", prefix=names)) == DONE
    sent = syns.first_syns()
    # RFC 8305 4: the families in turn over the whole list, then the first
    # of them kept; the first IPv6 address refuses and IPv4 follows.
    assert sorted(sent, key=sent.get) == [MANY6[0], LOOP4]
    assert peer.connections == 1


def test_each_attempt_has_a_limit_of_its_own(quorlex_quick, pki, names, syns):
    # The quick build gives each attempt 1 s: IPv6 starts, IPv4 250 ms
    # later, each given up after its second.
    began = time.monotonic()
    result = run(quorlex_quick, pki, "smtps://holes.example.test", prefix=names)
    took = time.monotonic() - began
    assert outcome(result) == (CONNECT_FAILED, 75, b"")
    sent = syns.first_syns()
    assert 0.2 <= sent[HOLE4] - sent[HOLE6] < 1
    assert 1.2 <= took < 10
