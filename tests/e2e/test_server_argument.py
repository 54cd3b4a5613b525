"""The SERVER argument: HOST:PORT goes to that port with the classic dialogue;
a server argument that cannot be used is refused before anything is opened."""

import select
import socket

import pytest

from aiosmtpd_servers import Recorder, started_aiosmtpd
from smtp_peer import HOST, expected_wire, message_text

SENDER, RECIPIENT, SUBJECT = "a@example.com", "b@example.org", "s"


# -- HOST:PORT ----------------------------------------------------------------

def envelope_and_content(server, session, envelope):
    return (session.host_name, session.extended_smtp, envelope.mail_from, list(envelope.rcpt_tos),
            envelope.original_content)


@pytest.fixture
def smtp_server_on():
    """A factory: smtp_server_on(port) starts aiosmtpd on 127.0.0.1:port."""
    with started_aiosmtpd() as start:
        yield lambda port: start(Recorder(envelope_and_content), port)


@pytest.mark.parametrize("server, port", [("localhost:1025", 1025), ("127.0.0.1:2525", 2525)])
def test_a_message_is_delivered_to_the_port_given(quorlex, smtp_server_on, hostname, server, port):
    on_port = smtp_server_on(port)
    on_25 = smtp_server_on(25)
    result = quorlex(SENDER, server, RECIPIENT, "Greetings", "Hello,", ".", "bye.")
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    assert on_port.messages == [(hostname.decode(), False, SENDER, [RECIPIENT],
                                 message_text(b"Greetings", [b"Hello,", b".", b"bye."]))]
    assert on_25.messages == []


@pytest.mark.parametrize("server, port", [
    ("localhost:1025", 1025),
    ("127.0.0.1:2525", 2525),
    ("127.0.0.1:25", 25),
    ("127.0.0.1:1", 1),
    ("localhost:65535", 65535),
    # The port alone does not choose the submission dialogue.
    ("localhost:587", 587),
    ("127.0.0.1:465", 465),
    # The classic form reads its address with inet_addr, octal and all.
    ("0177.0.0.1:2525", 2525),
    ("127.1:2525", 2525),
])
def test_the_classic_dialogue_byte_for_byte(quorlex, tls_peer, hostname, server, port):
    peer = tls_peer(port, mode=None)
    result = quorlex(SENDER, server, RECIPIENT, SUBJECT, "hello", ".dot")
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    assert peer.clear == expected_wire(hostname, b"<a@example.com>", b"<b@example.org>", b"s", [b"hello", b"..dot"])
    assert peer.connections == 1


# -- refused before anything is opened ------------------------------------------

# A server argument read wrongly could reach any of these.  99999 is 34463
# once cut to 16 bits.
WATCHED_PORTS = (25, 465, 587, 1025, 34463)


@pytest.fixture
def listeners():
    """Listening sockets on the watched ports (IPv4, and IPv6 where there is
    one); the list of those with a connection waiting, or made and closed."""
    sockets = []
    families = [(socket.AF_INET, HOST)]
    if socket.has_ipv6:
        families.append((socket.AF_INET6, "::1"))
    for family, address in families:
        for port in WATCHED_PORTS:
            sock = socket.socket(family, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                sock.bind((address, port))
            except OSError:
                sock.close()
                if family == socket.AF_INET:
                    raise
                break  # no IPv6 loopback here
            sock.listen(8)
            sockets.append(sock)

    def connected():
        ready, _, _ = select.select(sockets, [], [], 0)
        return [s.getsockname()[:2] for s in ready]

    yield connected
    for sock in sockets:
        sock.close()


PORT = b"Server port is not a number from 1 to 65535!"
SCHEME = b"Server scheme is not smtp:// or smtps://!"
EMPTY = b"Server host name is empty!"
MORE = b"Server address holds more than a host and a port!"
# The classic form is IPv4; the URL forms take IPv6 in brackets (test_ipv6.py).
CLASSIC_IPV6 = b"IPv6 addresses need smtp:// or smtps://!"
# In the URL forms a host of numbers is an address in strict dotted decimal:
# inet_addr would read these as addresses of its own (0177 octal, 127.1 as
# 127.0.0.1, 0x7f hex), and the certificate be checked against another.
NUMBERS = b"Server IPv4 address is not four decimal numbers from 0 to 255!"

REFUSED = [
    ("127.0.0.1:0", PORT),
    ("127.0.0.1:65536", PORT),
    ("localhost:x", PORT),
    ("127.0.0.1:", PORT),
    ("127.0.0.1:25x", PORT),
    ("127.0.0.1:-25", PORT),
    ("smtp://127.0.0.1:99999", PORT),
    ("smtps://localhost:0", PORT),
    ("imap://127.0.0.1", SCHEME),
    ("IMAP://localhost:587", SCHEME),
    ("smtpx://127.0.0.1", SCHEME),
    ("smtp://", EMPTY),
    ("smtps://:465", EMPTY),
    (":25", EMPTY),
    ("smtp://127.0.0.1/path", MORE),
    ("smtp://127.0.0.1?x", MORE),
    ("smtp://127.0.0.1#x", MORE),
    ("smtp://127.0.0.1:587/", MORE),
    ("smtps://localhost/", MORE),
    ("smtp://::1", b"Server IPv6 address is not in brackets!"),
    ("smtps://[::1", b"Server IPv6 address has no closing bracket!"),
    ("[::1]:25", CLASSIC_IPV6),
    ("::1", CLASSIC_IPV6),
    ("smtps://0177.0.0.1", NUMBERS),
    ("smtps://127.1", NUMBERS),
    ("smtps://0x7f.0.0.1", NUMBERS),
    ("smtp://0x7f.1", NUMBERS),
    ("smtp://0X7F000001:587", NUMBERS),
    ("smtps://2130706433", NUMBERS),
    ("smtps://127.0.0.01", NUMBERS),
    ("smtps://127.0.0.1.", NUMBERS),
    ("smtp://127..0.1", NUMBERS),
    ("smtps://256.0.0.1", NUMBERS),
    ("smtps://ann@127.0.0.1.0:465", NUMBERS),
    ("smtp://ann@127.0.0.1", b"No password for ann at 127.0.0.1: set QUORLEX_PASSWORD!"),
    ("smtps://ann@[::1]", b"No password for ann at ::1: set QUORLEX_PASSWORD!"),
    ("smtp://ann@localhost:587", b"No password for ann at localhost: set QUORLEX_PASSWORD!"),
    ("smtps://ann%40example.com@127.0.0.1:465", b"No password for ann@example.com at 127.0.0.1: set QUORLEX_PASSWORD!"),
]


@pytest.mark.parametrize("server, shown", REFUSED, ids=[case[0] for case in REFUSED])
def test_a_server_argument_that_cannot_be_used(quorlex, listeners, server, shown):
    result = quorlex(SENDER, server, RECIPIENT, SUBJECT, "body")
    assert (result.stdout, result.returncode, result.stderr) == (shown + b"\r\n", 64, b"")
    assert listeners() == []
