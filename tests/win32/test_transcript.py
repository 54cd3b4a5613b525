"""-v under Wine: the conversation on standard error (GetStdHandle's
STD_ERROR_HANDLE), in both forms; SChannel's account of the TLS session
(SECPKG_ATTR_CONNECTION_INFO, the certificate's names through CertNameToStr);
a login's secret in no form; standard output as without -v."""

import base64
import datetime
import os
import re

import pytest
from cryptography import x509

from conftest import exchange, helo_name
from submission_support import (LOGIN_SERVER, RECIPIENT, SENDER, SERVER, SUBJECT, USER, mail_server, pki,  # noqa: F401
                                submit, tls_peer)

DONE = b"Done!\r\n"


def lines_of(stderr):
    assert stderr.endswith(b"\r\n"), stderr[-300:]
    return stderr[:-2].split(b"\r\n")


def test_the_classic_form(wine, peer):
    listener = peer()
    result = wine.quorlex("-v", "a@b.example", "127.0.0.1", "c@d.example", "s", "one", ".two")
    wire = listener.finish()
    assert (result.status, result.stdout) == (0, DONE), result
    helo = helo_name(wire)
    assert wire == exchange(helo, b"a@b.example", b"c@d.example", b"s", [b"one", b"..two"])
    body = len(b"\r\none\r\n..two\r\n\r\n")
    assert lines_of(result.stderr) == [
        b"< 220 peer ready", b"> HELO " + helo, b"< 250 peer", b"> MAIL FROM:<a@b.example>", b"< 250 sender ok",
        b"> RCPT TO:<c@d.example>", b"< 250 recipient ok", b"> DATA", b"< 354 go on", b"> Subject: s", b"> ",
        b"> [message text: %d bytes]" % body, b"> .", b"< 250 queued", b"> QUIT", b"< 221 bye"]


def expires(pki):
    with open(pki.chain_files["good"], "rb") as f:
        when = x509.load_pem_x509_certificate(f.read()).not_valid_after
    return when.replace(tzinfo=datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC").encode()


PLAIN_ONLY = b"250-peer.test\r\n250-8BITMIME\r\n250 AUTH PLAIN\r\n"
TOKEN_ONLY = b"250-peer.test\r\n250-8BITMIME\r\n250 AUTH XOAUTH2\r\n"
OK = b"235 2.7.0 accepted\r\n"


# id, the variable of the secret, the EHLO reply inside TLS, the AUTH line shown
LOGINS = {
    "plain": ("QUORLEX_PASSWORD", PLAIN_ONLY, b"> AUTH PLAIN ***"),
    "xoauth2": ("QUORLEX_OAUTH2_TOKEN", TOKEN_ONLY, b"> AUTH XOAUTH2 ***"),
}


@pytest.mark.parametrize("case", LOGINS.values(), ids=LOGINS.keys())
def test_the_submission_form_with_a_login(submit, tls_peer, pki, case):
    variable, ehlo, auth = case
    secret = "s3cret-" + base64.b32encode(os.urandom(10)).decode()
    peer = tls_peer(EHLO_TLS=ehlo, AUTH=[OK])
    result = submit("-v", SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env={variable: secret})
    assert (result.status, result.stdout) == (0, DONE), result
    # The runner has checked that neither the secret nor its base64 shows;
    # and the login's own line in base64, here:
    user = USER.encode()
    blob = (b"\0" + user + b"\0" + secret.encode() if variable == "QUORLEX_PASSWORD"
            else b"user=" + user + b"\1auth=Bearer " + secret.encode() + b"\1\1")
    assert base64.b64encode(blob) not in result.stderr
    lines = lines_of(result.stderr)
    tls = [line for line in lines if line.startswith(b"* ")]
    [version], [cipher] = peer.versions, peer.ciphers
    assert tls[0] == b"* TLS version: " + version.encode()
    # SChannel names the cipher by its algorithm and strength, not the suite.
    bits = re.search(r"AES_?(\d+)", cipher).group(1)  # ECDHE-ECDSA-AES256-GCM-SHA384, TLS_AES_128_GCM_SHA256
    assert tls[1].startswith(b"* TLS cipher: AES-" + bits.encode() + b" (" + bits.encode() + b"-bit)"), tls
    assert tls[2:] == [b"* server certificate subject: O=QUORLEX tests, CN=localhost",
                       b"* server certificate issuer: O=QUORLEX tests, CN=QUORLEX test authority",
                       b"* server certificate expires: " + expires(pki),
                       b"* server certificate checked against: localhost"]
    assert lines.index(tls[0]) == lines.index(b"< 220 2.0.0 ready to start TLS") + 1
    at = lines.index(auth)
    assert lines[at + 1] == b"< " + OK.rstrip()
    assert [line for line in lines if line.startswith(b"> ")][-2:] == [b"> .", b"> QUIT"]
    assert peer.message.endswith(b"\r\n\r\nHello\r\n")
    assert b"> [message text: %d bytes]" % len(b"Hello\r\n") in lines
