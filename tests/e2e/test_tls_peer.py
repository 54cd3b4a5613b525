"""The submission dialogue on the wire, against a scripted TLS peer: what goes
in the clear and what inside TLS, STARTTLS refused or not offered, bytes
slipped in before TLS, certificates to refuse, handshakes that fail, stall or
end, and servers that go away inside TLS."""

import os
import shutil
import ssl
import subprocess
import time

import pytest

from smtp_peer import (CLOSE, LATE_MARGIN, QUICK_TIMEOUT, RESET, STALL, Reply, ResetAfter, byte_by_byte, closed_after,
                       late)
from tls_peer import (BEFORE_TLS13, DEFAULT_SCRIPT, IMPLICIT_PORT, SHUTDOWN, STARTTLS_PORT, is_client_hello,
                      sent_inside, stable_message, submission_lines)
from tls_support import trust_prefix

SENDER, RECIPIENT = "a@example.com", "b@example.org"

# mode: the peer's way, its port, the server argument
MODES = {
    "smtp": ("starttls", STARTTLS_PORT, "smtp://localhost"),
    "smtps": ("implicit", IMPLICIT_PORT, "smtps://localhost"),
}

NOT_TRUSTED = b"TLS Error: the server's certificate is not trusted"
OTHER_NAME = b"TLS Error: the server's certificate is for another name"
EXPIRED = b"TLS Error: the server's certificate has expired"
HANDSHAKE_FAILED = b"TLS Error: the handshake failed"
CLOSED_IN_HANDSHAKE = b"TLS Error: the server closed the connection during the handshake"
CLOSED = b"Server Error: connection closed by the server!"
NO_REPLY = b"Server Error: no reply from the server!"


@pytest.fixture(autouse=True)
def utf8_locale(monkeypatch):
    """The message text says charset=UTF-8 whatever the locale of the tests."""
    monkeypatch.setenv("LC_ALL", "C.UTF-8")


def start(tls_peer, pki, mode, certificate="good", **script):
    way, port, _ = MODES[mode]
    return tls_peer(port, way, pki.server_context(certificate), **script)


def run(program, pki, server, *body, prefix=None, **options):
    return program(SENDER, server, RECIPIENT, "s", *(body or ("hello",)),
                   prefix=pki.trusted if prefix is None else prefix, **options)


def outcome(result):
    return result.stdout, result.returncode, result.stderr


def in_the_clear(mode, helo):
    """What goes in the clear before TLS: EHLO and STARTTLS for smtp://."""
    return b"" if mode == "smtps" else b"EHLO " + helo + b"\r\nSTARTTLS\r\n"


def whole_run(helo, body=(b"hello",)):
    return submission_lines(helo, b"<a@example.com>", b"<b@example.org>", list(body))


def inside(peer):
    """What came inside TLS, with the message's Date and Message-ID checked
    and made stable (as submission_lines() has them)."""
    return stable_message(peer.inside, b"example.com")


# -- a complete run ----------------------------------------------------------

# Replies that come late: a client that does not wait for them is seen
# sending ahead.
AWAITED = {step: late(DEFAULT_SCRIPT[step], 0.01) for step in ("greeting", "EHLO", "STARTTLS", "EHLO_TLS", "MAIL",
                                                                 "RCPT", "DATA", "end")}


@pytest.mark.parametrize("mode, server, certificate, server_name", [
    ("smtp", "smtp://localhost", "good", "localhost"),
    ("smtps", "smtps://localhost", "good", "localhost"),
    ("smtps", "smtps://localhost:465", "chain", "localhost"),
    ("smtps", "smtps://localhost", "dns-only", "localhost"),
    # An address is never sent as the server name; it is matched against
    # the certificate's IP addresses.
    ("smtp", "smtp://127.0.0.1", "good", None),
    ("smtps", "smtps://127.0.0.1", "ip-only", None),
    ("smtps", "smtps://127.0.0.1", "cn-only", None),
    # The common name counts where the certificate lists no DNS name.
    ("smtps", "smtps://localhost", "cn-only", "localhost"),
])
def test_a_complete_run(quorlex, tls_peer, pki, hostname, mode, server, certificate, server_name):
    peer = start(tls_peer, pki, mode, certificate, **AWAITED)
    result = run(quorlex, pki, server, "hello", ".dot")
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    assert peer.clear == in_the_clear(mode, hostname)
    assert is_client_hello(peer.tls_raw)
    assert inside(peer) == whole_run(hostname, [b"hello", b"..dot"])
    assert peer.server_names == [server_name]
    assert peer.versions[0] in ("TLSv1.2", "TLSv1.3")
    # Each command waits for the reply to the one before it; the ClientHello
    # waits for the 220 to STARTTLS.
    assert peer.sent_ahead == []
    assert closed_after(peer.events, "QUIT")


# -- the replies to EHLO -------------------------------------------------------

STARTTLS_OFFERED = [
    pytest.param({}, id="the-usual-one"),
    pytest.param({"EHLO": b"250-peer.test\r\n250-starttls\r\n250 8BITMIME\r\n"}, id="lower-case"),
    pytest.param({"EHLO": b"250-peer.test\r\n250-StartTLS\r\n250-SIZE 1000\r\n250 HELP\r\n"}, id="mixed-case"),
    pytest.param({"EHLO": byte_by_byte(b"250-peer.test\r\n250-PIPELINING\r\n250 STARTTLS\r\n", pause=0.002)},
                 id="byte-by-byte"),
    # Inside TLS the reply lists other keywords, or none, or STARTTLS again:
    # the program takes it as it is and goes on.
    pytest.param({"EHLO_TLS": b"250 peer.test\r\n"}, id="after-tls-no-keywords"),
    pytest.param({"EHLO_TLS": b"250-peer.test\r\n250 STARTTLS\r\n"}, id="after-tls-starttls-again"),
    pytest.param({"EHLO": b"250-peer.test\r\n250-PIPELINING\r\n250 STARTTLS\r\n",
                  "EHLO_TLS": b"250-peer.test\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n"}, id="after-tls-other-keywords"),
]


@pytest.mark.parametrize("script", STARTTLS_OFFERED)
def test_starttls_offered(quorlex, tls_peer, pki, hostname, script):
    peer = start(tls_peer, pki, "smtp", **dict(AWAITED, **script))
    result = run(quorlex, pki, "smtp://localhost")
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    assert peer.clear == in_the_clear("smtp", hostname)
    # EHLO again inside TLS, and no STARTTLS there; PIPELINING offered in the
    # clear only changes nothing: one command after each reply.
    assert inside(peer) == whole_run(hostname)
    assert peer.sent_ahead == []


@pytest.mark.parametrize("ehlo_reply", [
    pytest.param(b"250 peer.test\r\n", id="one-line"),
    pytest.param(b"250-peer.test\r\n250-PIPELINING\r\n250-SIZE 1000\r\n250 8BITMIME\r\n", id="other-keywords"),
    pytest.param(b"250-peer.test\r\n250-XSTARTTLS\r\n250 STARTTLSX\r\n", id="longer-keywords"),
    pytest.param(b"250-starttls.peer.test welcomes you\r\n250 8BITMIME\r\n", id="in-the-greeting-line"),
])
def test_starttls_not_offered(quorlex, tls_peer, pki, hostname, ehlo_reply):
    peer = start(tls_peer, pki, "smtp", EHLO=ehlo_reply, QUIT=Reply(b"221 bye\r\n", delay=0.02))
    result = run(quorlex, pki, "smtp://localhost")
    assert outcome(result) == (b"TLS Error: the server does not offer STARTTLS!\r\n", 69, b"")
    assert peer.clear == b"EHLO " + hostname + b"\r\nQUIT\r\n"
    assert peer.tls_raw == b""
    assert closed_after(peer.events, "QUIT")


# step, reply, exit status, the line shown
REFUSED_IN_THE_CLEAR = [
    ("greeting", b"554 5.3.2 no service here\r\n", 69, b"554 5.3.2 no service here"),
    ("EHLO", b"502 5.5.1 EHLO not implemented\r\n", 69, b"502 5.5.1 EHLO not implemented"),
    ("EHLO", b"421 4.3.2 closing\r\n", 75, b"421 4.3.2 closing"),
    ("STARTTLS", b"454 4.7.0 TLS not available due to temporary reason\r\n", 75,
     b"454 4.7.0 TLS not available due to temporary reason"),
    ("STARTTLS", b"454-4.7.0 TLS not\r\n454 4.7.0 available now\r\n", 75, b"454 4.7.0 available now"),
    ("STARTTLS", b"554 5.7.3 no TLS for you\r\n", 69, b"554 5.7.3 no TLS for you"),
    ("STARTTLS", b"250 2.0.0 ok\r\n", 76, b"250 2.0.0 ok"),
    ("STARTTLS", b"354 go on\r\n", 76, b"354 go on"),
]


@pytest.mark.parametrize("step, reply, status, shown", REFUSED_IN_THE_CLEAR,
                         ids=[f"{c[0]}-{c[1][:3].decode()}" + ("-multi" if b"-" == c[1][3:4] else "")
                              for c in REFUSED_IN_THE_CLEAR])
def test_a_refusal_before_tls_ends_with_quit_in_the_clear(quorlex, tls_peer, pki, hostname, step, reply, status,
                                                          shown):
    peer = start(tls_peer, pki, "smtp", **{step: reply, "QUIT": Reply(b"221 bye\r\n", delay=0.02)})
    result = run(quorlex, pki, "smtp://localhost")
    assert outcome(result) == (b"Server Error: " + shown + b"\r\n", status, b"")
    sent = {"greeting": [], "EHLO": [b"EHLO " + hostname], "STARTTLS": [b"EHLO " + hostname, b"STARTTLS"]}[step]
    assert peer.clear == b"".join(line + b"\r\n" for line in sent + [b"QUIT"])
    assert peer.tls_raw == b""
    assert closed_after(peer.events, "QUIT")


# -- bytes slipped in between the 220 to STARTTLS and the handshake -----------

@pytest.mark.parametrize("reply", [
    pytest.param(b"220 ready\r\n250 injected\r\n", id="a-reply"),
    pytest.param(b"220 2.0.0 go ahead\r\nX", id="one-byte"),
    pytest.param(b"220-ready\r\n220 go\r\n250-PIPELINING\r\n", id="after-a-multi-line-220"),
])
def test_data_before_tls_began(quorlex, tls_peer, pki, hostname, reply):
    # The peer sends the injected bytes with the 220, in one send.
    peer = start(tls_peer, pki, "smtp", STARTTLS=reply)
    result = run(quorlex, pki, "smtp://localhost")
    assert outcome(result) == (b"TLS Error: the server sent data before TLS began!\r\n", 69, b"")
    # Nothing after STARTTLS: no ClientHello, no QUIT; the connection closed.
    assert peer.clear == in_the_clear("smtp", hostname)
    assert peer.tls_raw == b""
    assert ("eof",) in peer.events


def test_a_server_that_closes_behind_its_220(quorlex, tls_peer, pki, hostname):
    # The end of the connection comes with the 220, in one segment: it is no data.
    peer = start(tls_peer, pki, "smtp", STARTTLS=Reply(b"220 2.0.0 ready\r\n", then=CLOSE, together=True))
    result = run(quorlex, pki, "smtp://localhost")
    assert outcome(result) == (CLOSED_IN_HANDSHAKE + b"\r\n", 69, b"")
    assert peer.clear == in_the_clear("smtp", hostname)


# -- certificates ---------------------------------------------------------------

# certificate, host, the line shown, for smtp:// and smtps:// alike
BAD_CERTIFICATES = [
    ("unknown-ca", "localhost", NOT_TRUSTED),
    ("unknown-ca-chain", "localhost", NOT_TRUSTED),
    ("self-signed", "localhost", NOT_TRUSTED),
    ("other-name", "localhost", OTHER_NAME),
    ("cn-beside-dns", "localhost", OTHER_NAME),
    ("expired", "localhost", EXPIRED),
]
# and by address, for smtps://
BAD_CERTIFICATES_BY_ADDRESS = [
    ("self-signed", "127.0.0.1", NOT_TRUSTED),
    ("other-name", "127.0.0.1", OTHER_NAME),
    ("dns-only", "127.0.0.1", OTHER_NAME),
    ("ip-as-dns", "127.0.0.1", OTHER_NAME),
    ("ip-only", "localhost", OTHER_NAME),
    ("expired", "127.0.0.1", EXPIRED),
]
CERTIFICATE_CASES = ([pytest.param(mode, *case, id=f"{mode}-{case[0]}-{case[1]}")
                      for case in BAD_CERTIFICATES for mode in ("smtp", "smtps")]
                     + [pytest.param("smtps", *case, id=f"smtps-{case[0]}-{case[1]}")
                        for case in BAD_CERTIFICATES_BY_ADDRESS])


@pytest.mark.parametrize("mode, certificate, host, shown", CERTIFICATE_CASES)
def test_a_certificate_to_refuse(quorlex, tls_peer, pki, hostname, mode, certificate, host, shown):
    peer = start(tls_peer, pki, mode, certificate)
    result = run(quorlex, pki, f"{mode}://{host}")
    assert outcome(result) == (shown + b"\r\n", 69, b"")
    # Nothing else is sent: no QUIT in the clear, nothing inside TLS.
    assert peer.clear == in_the_clear(mode, hostname)
    assert is_client_hello(peer.tls_raw)
    assert peer.inside == b""
    assert ("eof",) in peer.events


@pytest.mark.parametrize("mode", ["smtp", "smtps"])
def test_the_test_authority_is_not_trusted_by_default(quorlex, tls_peer, pki, mode):
    peer = start(tls_peer, pki, mode)
    result = run(quorlex, pki, MODES[mode][2], prefix=trust_prefix())
    assert outcome(result) == (NOT_TRUSTED + b"\r\n", 69, b"")
    assert peer.inside == b""


# "localhost." and "mail.example.test." resolve only as written, with their dot.
# -- the system's roots, where they are a bundle file alone -----------------------

def system_roots_prefix(tmp_path, bundle, hashed=None):
    """A command prefix: the program runs with SSL_CERT_FILE and SSL_CERT_DIR
    unset, in a mount namespace of its own where OpenSSL's default directory
    holds the PEM file `bundle` under the default bundle's name and, with
    `hashed`, that certificate under its subject hash as well (the layout
    update-ca-certificates makes; without, Fedora's and RHEL's)."""
    paths = ssl.get_default_verify_paths()
    directory = os.path.realpath(paths.openssl_capath)
    bundle_file = os.path.realpath(paths.openssl_cafile)
    if not os.path.isdir(directory) or os.path.dirname(bundle_file) != directory:
        pytest.skip(f"the default bundle {bundle_file} is not in the default directory {directory}")
    roots = tmp_path / "roots"
    roots.mkdir()
    shutil.copyfile(bundle, roots / os.path.basename(bundle_file))
    if hashed is not None:
        name_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", hashed], capture_output=True,
                                   check=True, timeout=10).stdout.strip().decode()
        shutil.copyfile(hashed, roots / f"{name_hash}.0")
    mount = ["unshare", "--mount", "--", "/bin/sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"',
             str(roots), directory]
    probe = subprocess.run(mount + ["ls", directory], stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    if probe.returncode != 0 or probe.stdout.split() != sorted(p.name.encode() for p in roots.iterdir()):
        pytest.skip(f"cannot give the program a certificate directory of its own: {probe.stderr!r}")
    return trust_prefix() + mount


# layout of the default directory (bundle, hashed), certificate served, host, outcome
SYSTEM_ROOTS = {
    # Only the bundle file holds the test authority: it is read too.
    "bundle-only": ("ca", None, "good", "localhost", b"Done!"),
    "bundle-only-by-address": ("ca", None, "ip-only", "127.0.0.1", b"Done!"),
    # The chain is checked again with the bundle: the name and dates still count.
    "bundle-only-other-name": ("ca", None, "other-name", "localhost", OTHER_NAME),
    "bundle-only-expired": ("ca", None, "expired", "localhost", EXPIRED),
    "bundle-of-another-authority": ("rogue", None, "good", "localhost", NOT_TRUSTED),
    # The hashed directory vouches for the chain on its own.
    "hashed": ("rogue", "ca", "good", "localhost", b"Done!"),
    "hashed-other-name": ("rogue", "ca", "other-name", "localhost", OTHER_NAME),
}


@pytest.mark.parametrize("bundle, hashed, certificate, host, shown", SYSTEM_ROOTS.values(), ids=SYSTEM_ROOTS.keys())
def test_the_system_roots(quorlex, tls_peer, pki, tmp_path, bundle, hashed, certificate, host, shown):
    files = {"ca": pki.ca_file, "rogue": pki.rogue_ca_file, None: None}
    prefix = system_roots_prefix(tmp_path, files[bundle], files[hashed])
    peer = start(tls_peer, pki, "smtps", certificate)
    result = run(quorlex, pki, f"smtps://{host}", prefix=prefix)
    assert outcome(result) == (shown + b"\r\n", 0 if shown == b"Done!" else 69, b"")
    assert (peer.inside != b"") == (shown == b"Done!")


@pytest.mark.parametrize("variable", ["SSL_CERT_FILE", "SSL_CERT_DIR"])
def test_ssl_cert_variables_replace_the_system_roots(quorlex, tls_peer, pki, tmp_path, variable):
    # The system's directory and bundle both know the test authority.
    prefix = system_roots_prefix(tmp_path, pki.ca_file, pki.ca_file)
    empty = tmp_path / "empty"
    empty.mkdir()
    other = {"SSL_CERT_FILE": pki.rogue_ca_file, "SSL_CERT_DIR": empty}[variable]
    peer = start(tls_peer, pki, "smtps")
    result = run(quorlex, pki, "smtps://localhost", prefix=prefix + ["env", f"{variable}={other}"])
    assert outcome(result) == (NOT_TRUSTED + b"\r\n", 69, b"")
    assert peer.inside == b""


WILDCARD_HOSTS = (b"127.0.0.1 localhost mail.example.test a.b.example.test example.test localhost. "
                  b"mail.example.test.\n")


@pytest.fixture(scope="module")
def wildcard_names(tmp_path_factory):
    """A command prefix: the program runs with its own /etc/hosts, where the
    names of WILDCARD_HOSTS are 127.0.0.1."""
    path = tmp_path_factory.mktemp("hosts") / "hosts"
    path.write_bytes(WILDCARD_HOSTS)
    prefix = ["unshare", "--mount", "--", "/bin/sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', str(path)]
    probe = subprocess.run(prefix + ["getent", "hosts", "a.b.example.test"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=10)
    if probe.returncode != 0 or not probe.stdout.startswith(b"127.0.0.1"):
        pytest.skip(f"cannot give the program a hosts file of its own: {probe.stderr!r}")
    return prefix


@pytest.mark.parametrize("host, shown", [
    ("mail.example.test", b"Done!"),
    ("MAIL.Example.TEST", b"Done!"),
    ("a.b.example.test", OTHER_NAME),
    ("example.test", OTHER_NAME),
])
def test_a_wildcard_stands_for_the_left_most_label(quorlex, tls_peer, pki, wildcard_names, host, shown):
    peer = start(tls_peer, pki, "smtps", "wildcard")
    result = run(quorlex, pki, f"smtps://{host}", prefix=pki.trusted + wildcard_names)
    assert outcome(result) == (shown + b"\r\n", 0 if shown == b"Done!" else 69, b"")
    assert [name.lower() for name in peer.server_names] == [host.lower()]


# A name written with its trailing dot is resolved so, and goes as SNI and is
# checked without it (RFC 6066 3).
@pytest.mark.parametrize("mode, host, certificate, server_name", [
    ("smtps", "localhost.", "good", "localhost"),
    ("smtp", "localhost.", "dns-only", "localhost"),
    ("smtps", "mail.example.test.", "wildcard", "mail.example.test"),
])
def test_a_name_with_its_trailing_dot(quorlex, tls_peer, pki, wildcard_names, mode, host, certificate, server_name):
    peer = start(tls_peer, pki, mode, certificate)
    result = run(quorlex, pki, f"{mode}://{host}", prefix=pki.trusted + wildcard_names)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    assert peer.server_names == [server_name]


# -- handshakes that fail, end or stall --------------------------------------------

# One server, many runs: a refusal that holds only now and then is no
# refusal. OpenSSL is asked for TLS 1.2 at least: a server from before TLS
# 1.3 answers with its own older protocol, which is named; a newer one
# capped at an old protocol reads the versions the client offers and
# refuses the hello itself.
OLD_PROTOCOL_RUNS = 10
OLD_PROTOCOLS = {
    "TLSv1.0": (ssl.TLSVersion.TLSv1, BEFORE_TLS13, b"TLS Error: the server offers only TLS 1.0, older than TLS 1.2"),
    "TLSv1.1": (ssl.TLSVersion.TLSv1_1, BEFORE_TLS13, b"TLS Error: the server offers only TLS 1.1, older than TLS 1.2"),
    "TLSv1.0-refusing": (ssl.TLSVersion.TLSv1, None, HANDSHAKE_FAILED),
    "TLSv1.1-refusing": (ssl.TLSVersion.TLSv1_1, None, HANDSHAKE_FAILED),
}


@pytest.mark.parametrize("mode", ["smtp", "smtps"])
@pytest.mark.parametrize("case", OLD_PROTOCOLS.values(), ids=OLD_PROTOCOLS.keys())
def test_a_server_of_an_old_protocol_only(quorlex, tls_peer, pki, hostname, mode, case):
    version, handshake, shown = case
    why = pki.old_protocol_refusal(version)
    if why is not None:
        pytest.skip(why)
    way, port, server = MODES[mode]
    peer = tls_peer(port, way, pki.server_context(versions=(version, version)), handshake=handshake)
    results = [outcome(run(quorlex, pki, server)) for _ in range(OLD_PROTOCOL_RUNS)]
    assert results == [(shown + b"\r\n", 69, b"")] * OLD_PROTOCOL_RUNS
    assert peer.connections == OLD_PROTOCOL_RUNS
    assert peer.clear == in_the_clear(mode, hostname) * OLD_PROTOCOL_RUNS
    assert peer.versions == [] and peer.inside == b""


def test_a_plain_server_on_the_smtps_port(quorlex, tls_peer, pki):
    """The greeting in the clear where a TLS record should be."""
    peer = tls_peer(IMPLICIT_PORT, None)
    result = run(quorlex, pki, "smtps://localhost")
    assert outcome(result) == (HANDSHAKE_FAILED + b"\r\n", 69, b"")
    assert is_client_hello(peer.clear)


@pytest.mark.parametrize("mode", ["smtp", "smtps"])
def test_a_server_that_closes_during_the_handshake(quorlex, tls_peer, pki, hostname, mode):
    way, port, server = MODES[mode]
    peer = tls_peer(port, way, handshake=CLOSE)
    result = run(quorlex, pki, server)
    assert outcome(result) == (CLOSED_IN_HANDSHAKE + b"\r\n", 69, b"")
    assert peer.clear == in_the_clear(mode, hostname)
    assert is_client_hello(peer.tls_raw)
    assert ("closed",) in peer.events


@pytest.mark.parametrize("mode", ["smtp", "smtps"])
def test_a_server_that_stalls_during_the_handshake(quorlex_quick, tls_peer, pki, hostname, mode):
    way, port, server = MODES[mode]
    peer = tls_peer(port, way, handshake=STALL)
    began = time.monotonic()
    result = run(quorlex_quick, pki, server, timeout=20)
    took = time.monotonic() - began
    assert outcome(result) == (NO_REPLY + b"\r\n", 75, b"")
    # The greeting's time-out (0.5 s in quorlex_quick) bounds the handshake.
    assert QUICK_TIMEOUT["greeting"] <= took < QUICK_TIMEOUT["greeting"] + LATE_MARGIN, took
    assert peer.clear == in_the_clear(mode, hostname)
    assert is_client_hello(peer.tls_raw)
    assert ("stall", "handshake") in peer.events and ("eof",) in peer.events


# -- inside TLS: refusals, a server that goes away or falls silent -----------------

# mode, step, reply, exit status, the line shown
REFUSED_INSIDE = [
    ("smtps", "greeting", b"554 5.3.2 no service here\r\n", 69, b"554 5.3.2 no service here"),
    ("smtps", "greeting", b"421 4.3.2 busy\r\n", 75, b"421 4.3.2 busy"),
    ("smtp", "EHLO_TLS", b"550 5.7.1 not you\r\n", 69, b"550 5.7.1 not you"),
    ("smtps", "EHLO_TLS", b"421-4.7.0 too many\r\n421 4.7.0 try later\r\n", 75, b"421 4.7.0 try later"),
    ("smtp", "MAIL", b"530 5.7.0 authentication required\r\n", 69, b"530 5.7.0 authentication required"),
    ("smtps", "RCPT", b"450 4.2.1 mailbox busy\r\n", 75, b"450 4.2.1 mailbox busy"),
    ("smtp", "DATA", b"250 ok\r\n", 76, b"250 ok"),
    ("smtps", "end", b"552 5.3.4 message too big\r\n", 69, b"552 5.3.4 message too big"),
]


@pytest.mark.parametrize("mode, step, reply, status, shown", REFUSED_INSIDE,
                         ids=[f"{c[0]}-{c[1]}-{c[3]}" for c in REFUSED_INSIDE])
def test_a_refusal_inside_tls_ends_with_quit_inside(quorlex, tls_peer, pki, hostname, mode, step, reply, status,
                                                     shown):
    peer = start(tls_peer, pki, mode, **{step: reply, "QUIT": Reply(b"221 bye\r\n", delay=0.02)})
    result = run(quorlex, pki, MODES[mode][2])
    assert outcome(result) == (b"Server Error: " + shown + b"\r\n", status, b"")
    assert peer.clear == in_the_clear(mode, hostname)
    assert inside(peer) == sent_inside(hostname, step) + b"QUIT\r\n"
    assert closed_after(peer.events, "QUIT")


@pytest.mark.parametrize("mode, step, reply", [
    ("smtps", "MAIL", b"hello\r\n"),
    ("smtp", "EHLO_TLS", b"SSH-2.0-OpenSSH_9.6\r\n"),
], ids=["smtps-MAIL", "smtp-EHLO_TLS"])
def test_a_reply_inside_tls_that_is_not_smtp(quorlex, tls_peer, pki, hostname, mode, step, reply):
    peer = start(tls_peer, pki, mode, **{step: reply})
    result = run(quorlex, pki, MODES[mode][2])
    assert outcome(result) == (b"Server Error: " + reply.rstrip(b"\r\n") + b"\r\n", 76, b"")
    assert peer.inside == sent_inside(hostname, step)


LOST_INSIDE = [
    # CLOSE: FIN without close_notify; SHUTDOWN: close_notify, then FIN.
    ("smtps", "greeting", CLOSE), ("smtps", "greeting", SHUTDOWN),
    ("smtp", "EHLO_TLS", CLOSE), ("smtp", "EHLO_TLS", SHUTDOWN),
    ("smtps", "MAIL", CLOSE), ("smtp", "MAIL", SHUTDOWN), ("smtps", "RCPT", RESET),
    ("smtp", "DATA", Reply(b"354 go\r", then=CLOSE)), ("smtps", "end", SHUTDOWN), ("smtp", "end", RESET),
]


def lost_id(case):
    mode, step, action = case
    shown = f"half-a-reply-then-{action.then!r}" if isinstance(action, Reply) else repr(action)
    return f"{mode}-{step}-{shown}"


@pytest.mark.parametrize("mode, step, action", LOST_INSIDE, ids=[lost_id(c) for c in LOST_INSIDE])
def test_a_connection_closed_inside_tls_while_a_reply_is_awaited(quorlex, tls_peer, pki, hostname, mode, step,
                                                                  action):
    peer = start(tls_peer, pki, mode, **{step: action})
    result = run(quorlex, pki, MODES[mode][2])
    assert outcome(result) == (CLOSED + b"\r\n", 75, b"")
    assert inside(peer) == sent_inside(hostname, step)


@pytest.mark.parametrize("mode, step, timeout", [("smtps", "greeting", QUICK_TIMEOUT["greeting"]),
                                                  ("smtp", "MAIL", QUICK_TIMEOUT["command"])])
def test_no_reply_in_time_inside_tls(quorlex_quick, tls_peer, pki, hostname, mode, step, timeout):
    peer = start(tls_peer, pki, mode, **{step: STALL})
    began = time.monotonic()
    result = run(quorlex_quick, pki, MODES[mode][2], timeout=20)
    took = time.monotonic() - began
    assert outcome(result) == (NO_REPLY + b"\r\n", 75, b"")
    assert timeout <= took < timeout + LATE_MARGIN, took
    assert peer.inside == sent_inside(hostname, step)


@pytest.mark.parametrize("mode", ["smtp", "smtps"])
def test_a_reset_while_the_text_goes_out_inside_tls(quorlex, tls_peer, pki, tmp_path, mode):
    """The server resets the connection once 256 KiB of several MB of text
    have come in."""
    path = tmp_path / "big.txt"
    path.write_bytes((b"m" * 900 + b"\r\n") * 18000)
    peer = start(tls_peer, pki, mode, text=ResetAfter(256 * 1024))
    with open(path, "rb") as stream:
        result = run(quorlex, pki, MODES[mode][2], "/d", stdin=stream)
    assert outcome(result) == (b"Client Error: failed in the middle of sending data!\r\n", 74, b"")
    assert ("reset",) in peer.events
