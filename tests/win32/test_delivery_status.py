"""Delivery status requests (RFC 3461) and REQUIRETLS of quorlex.exe under
Wine: the MAIL and RCPT lines as the scripted TLS peer reads them, and a
server that lists neither refused before MAIL."""

import pytest

from submission_support import SENDER, SERVER, pki, submit, tls_peer  # noqa: F401

EHLO_BOTH = b"250-peer.test\r\n250-8BITMIME\r\n250-DSN\r\n250 REQUIRETLS\r\n"
EHLO_NEITHER = b"250-peer.test\r\n250 8BITMIME\r\n"
RECIPIENT = "b+tag=x@example.org"


def test_the_requests_on_mail_and_rcpt(submit, tls_peer):
    peer = tls_peer(EHLO_TLS=EHLO_BOTH)
    result = submit("--dsn-notify", "failure,delay", "--dsn-return", "hdrs", "--dsn-envid", "q+1", "--require-tls",
                    SENDER, SERVER, RECIPIENT, "s", "Hello")
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    commands = peer.commands
    assert b"MAIL FROM:<" + SENDER.encode() + b"> RET=HDRS ENVID=q+2B1 REQUIRETLS\r\n" in commands
    assert (b"RCPT TO:<b+tag=x@example.org> NOTIFY=FAILURE,DELAY ORCPT=rfc822;b+2Btag+3Dx@example.org\r\n"
            in commands)


@pytest.mark.parametrize("option, shown", [
    (["--dsn-notify", "never"], b"Server Error: the server does not take delivery status requests (DSN)!\r\n"),
    (["--require-tls"], b"Server Error: the server does not take REQUIRETLS!\r\n"),
], ids=["dsn", "requiretls"])
def test_a_server_that_lists_neither(submit, tls_peer, option, shown):
    peer = tls_peer(EHLO_TLS=EHLO_NEITHER)
    result = submit(*option, SENDER, SERVER, RECIPIENT, "s", "Hello")
    assert (result.status, result.stdout) == (69, shown), result
    assert not any(line.startswith(b"MAIL") for line in peer.commands)
