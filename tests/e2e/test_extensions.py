"""What the submission form asks of the server on MAIL: SIZE (RFC 1870).
Against the scripted TLS peer: the size declared, read back against what
came, and a message over the server's limit refused before MAIL."""

import re
import subprocess

import pytest

from tls_peer import message_size

A, B = "a@example.com", "b@example.org"
PEER_PORT = 2465


def run(quorlex, pki, *args, stdin=subprocess.DEVNULL):
    prefix = ["env", "LC_ALL=C.UTF-8", f"SSL_CERT_FILE={pki.ca_file}"]
    return quorlex(*args, prefix=prefix, stdin=stdin)


def outcome(result):
    return result.stdout, result.returncode, result.stderr


def crlf(*lines):
    return b"".join(line + b"\r\n" for line in lines)


def ehlo(*keywords):
    return b"250-peer.test at your service\r\n" + b"".join(b"250-" + k + b"\r\n" for k in keywords) + b"250 8BITMIME\r\n"


def mail_line(commands):
    [line] = [c for c in commands if c.startswith(b"MAIL ")]
    return line


# -- SIZE ------------------------------------------------------------------------

# A prepared message with every field the program would add: its size is the
# file's with CR LF, whatever the clock says.
PREPARED = (b"From: a@example.com\nDate: Thu, 31 Dec 2026 10:00:00 +0000\nMessage-ID: <m@example.com>\n"
            b"Subject: s\n\n.a period first\nplain\n")
PREPARED_SIZE = len(PREPARED.replace(b"\n", b"\r\n"))
OVER = b"Server Error: the message (%d bytes) is larger than the server takes (%d bytes)!\r\n"


@pytest.mark.parametrize("limit, taken", [
    pytest.param(PREPARED_SIZE, True, id="at-the-limit"),
    pytest.param(PREPARED_SIZE - 1, False, id="one-byte-over"),
    pytest.param(0, True, id="no-fixed-limit"),
])
def test_a_known_size_against_the_servers_limit(quorlex, pki, tls_peer, hostname, tmp_path, limit, taken):
    path = tmp_path / "message.eml"
    path.write_bytes(PREPARED)
    peer = tls_peer(PEER_PORT, "implicit", pki.server_context(), EHLO_TLS=ehlo(b"SIZE %d" % limit))
    result = run(quorlex, pki, "--message", path, A, f"smtps://localhost:{PEER_PORT}", B)
    if not taken:
        # Refused before MAIL: nothing of the message goes.
        assert outcome(result) == (OVER % (PREPARED_SIZE, limit), 69, b"")
        assert peer.inside == crlf(b"EHLO " + hostname, b"QUIT")
        return
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    assert mail_line(peer.commands) == b"MAIL FROM:<a@example.com> SIZE=%d\r\n" % PREPARED_SIZE
    assert message_size(peer.message) == PREPARED_SIZE


# id, arguments, standard input (a file), the size known: "exact" or "bound"
SIZES = [
    ("lines-from-arguments", ["Hello,", ".a period", "x" * 2500], None, "exact"),
    ("quoted-printable", ["Grüße " * 300], None, "exact"),
    ("a-small-file", [], b"one\n.two\n" * 50, "exact"),
    ("a-large-file", ["before"], b"a line of text\n" * 6000, "bound"),
]


@pytest.mark.parametrize("arguments, data, known", [pytest.param(*c[1:], id=c[0]) for c in SIZES])
def test_the_size_declared_is_never_below_what_comes(quorlex, pki, tls_peer, tmp_path, arguments, data, known):
    # Without 8BITMIME, 8-bit lines go quoted-printable.
    peer = tls_peer(PEER_PORT, "implicit", pki.server_context(),
                    EHLO_TLS=b"250-peer.test\r\n250 SIZE 10000000\r\n")
    server = f"smtps://localhost:{PEER_PORT}"
    if data is None:
        result = run(quorlex, pki, A, server, B, "s", *arguments)
    else:
        path = tmp_path / "body.txt"
        path.write_bytes(data)
        with open(path, "rb") as stream:
            result = run(quorlex, pki, A, server, B, "s", *arguments, "/d", stdin=stream)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    declared = int(re.fullmatch(rb"MAIL FROM:<a@example.com> SIZE=(\d+)\r\n", mail_line(peer.commands))[1])
    came = message_size(peer.message)
    if known == "exact":
        assert declared == came
    else:
        # Standard input goes quoted-printable here: at most four bytes for each.
        assert came <= declared <= 4 * came + 1000


def test_a_message_over_the_limit_is_refused_before_mail(quorlex, pki, tls_peer, hostname):
    peer = tls_peer(PEER_PORT, "implicit", pki.server_context(), EHLO_TLS=ehlo(b"PIPELINING", b"SIZE 1000"))
    result = run(quorlex, pki, A, f"smtps://localhost:{PEER_PORT}", B, "s", "x" * 1000)
    shown, status, errors = outcome(result)
    assert (status, errors) == (69, b"")
    assert re.fullmatch(rb"Server Error: the message \(1\d\d\d bytes\) is larger than the server takes "
                        rb"\(1000 bytes\)!\r\n", shown), shown
    assert peer.inside == crlf(b"EHLO " + hostname, b"QUIT")


# -- DSN (RFC 3461) and REQUIRETLS (RFC 8689) ------------------------------------

# A recipient whose address xtext must change: '+' and '=' go as +2B and +3D.
TAGGED = "b+tag=x@example.org"
ORCPT = b"ORCPT=rfc822;b+2Btag+3Dx@example.org"


def rcpt_lines(commands):
    return [c for c in commands if c.startswith(b"RCPT ")]


# id, options, the MAIL line's parameters, each RCPT line's
REQUESTS = [
    ("none-asked", [], b"", [b""]),
    ("every-dsn-value", ["--dsn-notify", "success,Failure", "--dsn-return", "hdrs", "--dsn-envid", "id+1 =x"],
     b" RET=HDRS ENVID=id+2B1+20+3Dx", [b" NOTIFY=SUCCESS,FAILURE " + ORCPT]),
    ("never", ["--dsn-notify=never"], b"", [b" NOTIFY=NEVER " + ORCPT]),
    ("return-alone", ["--dsn-return", "FULL"], b" RET=FULL", [b" " + ORCPT]),
    ("each-recipient-its-own", ["--dsn-notify", "delay", "--cc", "c@example.net"], b"",
     [b" NOTIFY=DELAY " + ORCPT, b" NOTIFY=DELAY ORCPT=rfc822;c@example.net"]),
    ("require-tls", ["--require-tls"], b" REQUIRETLS", [b""]),
    ("both", ["--require-tls", "--dsn-envid", "e"], b" ENVID=e REQUIRETLS", [b" " + ORCPT]),
]


@pytest.mark.parametrize("options, mail, rcpts", [pytest.param(*c[1:], id=c[0]) for c in REQUESTS])
def test_delivery_requests_on_mail_and_rcpt(quorlex, pki, tls_peer, options, mail, rcpts):
    peer = tls_peer(PEER_PORT, "implicit", pki.server_context(), EHLO_TLS=ehlo(b"DSN", b"REQUIRETLS"))
    result = run(quorlex, pki, *options, A, f"smtps://localhost:{PEER_PORT}", TAGGED, "s", "text")
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    assert mail_line(peer.commands) == b"MAIL FROM:<a@example.com>" + mail + b"\r\n"
    addresses = [b"<" + TAGGED.encode() + b">", b"<c@example.net>"]
    assert rcpt_lines(peer.commands) == [b"RCPT TO:" + a + r + b"\r\n" for a, r in zip(addresses, rcpts)]


def test_delivery_requests_go_with_a_prepared_message(quorlex, pki, tls_peer, tmp_path):
    path = tmp_path / "message.eml"
    path.write_bytes(PREPARED)
    peer = tls_peer(PEER_PORT, "implicit", pki.server_context(), EHLO_TLS=ehlo(b"DSN", b"REQUIRETLS"))
    result = run(quorlex, pki, "--message", path, "--dsn-notify", "failure", "--require-tls",
                 A, f"smtps://localhost:{PEER_PORT}", TAGGED)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    assert mail_line(peer.commands) == b"MAIL FROM:<a@example.com> REQUIRETLS\r\n"
    assert rcpt_lines(peer.commands) == [b"RCPT TO:<" + TAGGED.encode() + b"> NOTIFY=FAILURE " + ORCPT + b"\r\n"]


NO_DSN = b"Server Error: the server does not take delivery status requests (DSN)!\r\n"
NO_REQUIRETLS = b"Server Error: the server does not take REQUIRETLS!\r\n"


@pytest.mark.parametrize("options, keywords, shown", [
    pytest.param(["--dsn-notify", "never"], [b"REQUIRETLS", b"PIPELINING"], NO_DSN, id="notify"),
    pytest.param(["--dsn-envid", "x"], [], NO_DSN, id="envid"),
    pytest.param(["--dsn-return", "full", "--require-tls"], [b"DSN"], NO_REQUIRETLS, id="require-tls"),
])
def test_a_server_that_does_not_take_the_request(quorlex, pki, tls_peer, hostname, options, keywords, shown):
    peer = tls_peer(PEER_PORT, "implicit", pki.server_context(), EHLO_TLS=ehlo(*keywords))
    result = run(quorlex, pki, *options, A, f"smtps://localhost:{PEER_PORT}", B, "s", "text")
    assert outcome(result) == (shown, 69, b"")
    assert peer.inside == crlf(b"EHLO " + hostname, b"QUIT")


@pytest.mark.parametrize("options, server, shown", [
    pytest.param(["--dsn-notify", "never,success"], "smtps", b"Delivery status notify is not never or a list of "
                 b"success, failure and delay!", id="never-in-a-list"),
    pytest.param(["--dsn-notify", "success,success"], "smtps", b"Delivery status notify is not never or a list of "
                 b"success, failure and delay!", id="a-word-twice"),
    pytest.param(["--dsn-return", "headers"], "smtps", b"Delivery status return is not full or hdrs!", id="return"),
    pytest.param(["--dsn-envid", "x" * 101], "smtps", b"Envelope ID is empty, not printable ASCII or over 100 "
                 b"bytes as xtext!", id="envid-too-long"),
    pytest.param(["--dsn-envid", "a\tb"], "smtps", b"Envelope ID is empty, not printable ASCII or over 100 "
                 b"bytes as xtext!", id="envid-control-byte"),
    pytest.param(["--dsn-notify", "never"], "classic", b"A delivery status request needs smtp:// or smtps://!",
                 id="dsn-in-the-classic-form"),
    pytest.param(["--require-tls"], "classic", b"Option --require-tls needs smtp:// or smtps://!",
                 id="requiretls-in-the-classic-form"),
])
def test_a_malformed_request_is_refused_before_any_connection(quorlex, pki, tls_peer, options, server, shown):
    peer = tls_peer(PEER_PORT, "implicit", pki.server_context(), EHLO_TLS=ehlo(b"DSN", b"REQUIRETLS"))
    address = f"smtps://localhost:{PEER_PORT}" if server == "smtps" else f"127.0.0.1:{PEER_PORT}"
    result = run(quorlex, pki, *options, A, address, B, "s", "text")
    assert outcome(result) == (shown + b"\r\n", 64, b"")
    assert peer.connections == 0
