"""Delivery over TLS to a real SMTP server (aiosmtpd): smtp:// with STARTTLS
(the server takes no mail before it) and smtps:// with TLS from the first
byte; the roots trusted come from SSL_CERT_FILE or SSL_CERT_DIR."""

import subprocess

import pytest

from aiosmtpd_servers import ChunkingRecorder, chunking_controller, declared_size, Recorder, started_aiosmtpd, tls_version
from tls_peer import stable_message, submission_message
from tls_support import trust_prefix

SENDER, RECIPIENT = "ann@example.com", "bob@example.org"

# port: how TLS begins (STARTTLS, required, or from the first byte)
SERVERS = {587: "starttls", 465: "implicit", 10587: "starttls", 10465: "implicit"}


@pytest.fixture(autouse=True)
def utf8_locale(monkeypatch):
    """The message text says charset=UTF-8 whatever the locale of the tests."""
    monkeypatch.setenv("LC_ALL", "C.UTF-8")


def delivery(server, session, envelope):
    return dict(
        helo=session.host_name,
        ehlo=session.extended_smtp,
        tls=tls_version(server),
        mail_from=envelope.mail_from,
        mail_options=list(envelope.mail_options),
        rcpt_tos=list(envelope.rcpt_tos),
        content=envelope.original_content,
    )


@pytest.fixture(scope="module")
def started_servers(pki):
    with started_aiosmtpd() as start:
        yield {port: start(Recorder(delivery), port, mode, pki.server_context()) for port, mode in SERVERS.items()}


@pytest.fixture
def servers(started_servers):
    """aiosmtpd on each port of SERVERS, with no message yet."""
    for handler in started_servers.values():
        handler.messages.clear()
    return started_servers


def deliver(run, pki, server, *lines, stdin=subprocess.DEVNULL, prefix=None):
    result = run(SENDER, server, RECIPIENT, "Greetings", *lines, stdin=stdin,
                 prefix=pki.trusted if prefix is None else prefix)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")


def message_text(body_lines, encoding=b"7bit"):
    """The message text aiosmtpd hands on, for body lines as they were given
    (aiosmtpd takes the stuffed periods off again)."""
    return submission_message(SENDER.encode(), RECIPIENT.encode(), b"Greetings", body_lines, encoding=encoding)


def stable_content(message):
    return stable_message(message["content"], b"example.com")


def only_message(servers, port):
    delivered = {p: h.messages for p, h in servers.items() if h.messages}
    assert list(delivered) == [port], delivered
    assert len(delivered[port]) == 1
    return delivered[port][0]


@pytest.mark.parametrize("server, port", [
    ("smtp://localhost", 587),
    ("smtps://localhost", 465),
    ("smtp://localhost:10587", 10587),
    ("smtps://localhost:10465", 10465),
    ("SMTP://localhost:587", 587),
    ("SmtpS://localhost", 465),
    # An address is matched against the certificate's IP address.
    ("smtp://127.0.0.1", 587),
    ("smtps://127.0.0.1:10465", 10465),
])
def test_a_message_is_delivered_over_tls(quorlex, pki, servers, hostname, server, port):
    deliver(quorlex, pki, server, "Hello Bob,", "", ".", "..two", "bye.")
    message = only_message(servers, port)
    assert message["tls"] in ("TLSv1.2", "TLSv1.3")
    assert (message["helo"], message["ehlo"]) == (hostname.decode(), True)
    # The message is known before MAIL: its SIZE is what came, to the byte
    # (CR LF counted, the doubled periods not).
    assert (message["mail_from"], message["rcpt_tos"]) == (SENDER, [RECIPIENT])
    assert message["mail_options"] == [f"SIZE={len(message['content'])}"]
    assert stable_content(message) == message_text([b"Hello Bob,", b"", b".", b"..two", b"bye."])


@pytest.mark.parametrize("server, port", [("smtp://localhost", 587), ("smtps://localhost", 465)])
def test_a_big_input_over_tls(quorlex, pki, servers, server, port, tmp_path):
    """About 4 MB from standard input, in lines of every length up to 998."""
    lines = [b"%06d " % n + bytes([33 + n % 90]) * (n * 7 % 992) for n in range(8000)]
    lines[::500] = [b"." + line[:900] for line in lines[::500]]
    path = tmp_path / "big.txt"
    path.write_bytes(b"".join(line + b"\n" for line in lines))
    with open(path, "rb") as stream:
        deliver(quorlex, pki, server, "/d", stdin=stream)
    message = only_message(servers, port)
    # Standard input may hold any bytes: the body goes 8bit, as the server
    # offers 8BITMIME and the file holds no NUL.  "/d" takes the file to its
    # end, and adds no line of its own.
    # The file is too large to be made ahead: its SIZE is a bound (each byte
    # at most two, a LF giving CR LF), never below what came.
    body, size = message["mail_options"]
    assert body == "BODY=8BITMIME"
    assert len(message["content"]) <= declared_size([size]) <= 2 * path.stat().st_size + 1000
    assert stable_content(message) == message_text(lines, encoding=b"8bit")


# -- where the trusted roots come from ---------------------------------------


def test_roots_from_ssl_cert_dir(quorlex, pki, servers):
    deliver(quorlex, pki, "smtps://localhost", "hello", prefix=trust_prefix(cert_dir=pki.hashed_ca_dir()))
    assert stable_content(only_message(servers, 465)) == message_text([b"hello"])


@pytest.mark.parametrize("server", ["smtps://localhost", "smtp://localhost"])
@pytest.mark.parametrize("roots", ["system", "other-authority"])
def test_the_test_authority_is_trusted_only_when_named(quorlex, pki, servers, server, roots):
    prefix = trust_prefix() if roots == "system" else trust_prefix(cert_file=pki.rogue_ca_file)
    result = quorlex(SENDER, server, RECIPIENT, "Greetings", "hello", prefix=prefix)
    assert (result.stdout, result.returncode, result.stderr) == (
        b"TLS Error: the server's certificate is not trusted\r\n", 69, b"")
    assert all(h.messages == [] for h in servers.values())


def chunked_delivery(server, session, envelope):
    return dict(delivery(server, session, envelope), chunked=getattr(envelope, "chunked", False))


@pytest.fixture(scope="module")
def chunking_server(pki):
    """aiosmtpd on 2587 (STARTTLS) that takes BDAT and lists CHUNKING."""
    with started_aiosmtpd() as start:
        yield start(ChunkingRecorder(chunked_delivery), 2587, "starttls", pki.server_context(),
                    controller=chunking_controller())


@pytest.mark.parametrize("recipients, chunked", [([RECIPIENT], True), ([RECIPIENT, "cy@example.org"], False)],
                         ids=["one-recipient-one-chunk", "two-recipients-data"])
def test_delivered_to_a_server_that_takes_chunks(quorlex, pki, chunking_server, recipients, chunked):
    """One recipient: the text goes as one chunk, periods as they are; two:
    DATA, as without CHUNKING."""
    chunking_server.messages.clear()
    result = quorlex(SENDER, "smtp://localhost:2587", ", ".join(recipients), "Greetings", "Hello Bob,", ".", "..two",
                     stdin=subprocess.DEVNULL, prefix=pki.trusted)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    [message] = chunking_server.messages
    assert message["chunked"] is chunked and message["rcpt_tos"] == recipients
    assert message["mail_options"] == [f"SIZE={len(message['content'])}"]
    if chunked:
        assert stable_content(message) == message_text([b"Hello Bob,", b".", b"..two"])
