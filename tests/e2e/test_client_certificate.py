"""--cert and --key: a client certificate of one's own, sent when the server
asks for one (aiosmtpd and the scripted TLS peer requiring it); AUTH
EXTERNAL with the URL's user where the server offers it, no AUTH without a
user; the files read and checked before anything is opened."""

import base64

import pytest

from aiosmtpd_servers import cleared, started_asking_for_a_client
from test_login import Terminal, assert_no_secret, encoded, environment
from tls_peer import IMPLICIT_PORT

SENDER, RECIPIENT = "a@example.com", "b@example.org"
DONE = b"Done!\r\n"

# scheme: how aiosmtpd begins TLS, its port (the scripted peer has 465)
MODES = {"smtps": ("implicit", 10465), "smtp": ("starttls", 10587)}


@pytest.fixture(scope="module")
def client(pki):
    return pki.client_files()


@pytest.fixture(scope="module")
def asking_servers(pki):
    with started_asking_for_a_client(pki, MODES) as servers:
        yield servers


@pytest.fixture
def servers(asking_servers):
    return cleared(asking_servers)


def run(program, pki, server, *options, env=None):
    prefix = pki.trusted + [f"{name}={value}" for name, value in (env or {}).items()]
    return program(*options, SENDER, server, RECIPIENT, "s", "hello", prefix=prefix)


def outcome(result):
    return result.stdout, result.returncode, result.stderr


# id: which files of the client fixture go as --cert and --key (None: none),
# QUORLEX_KEY_PASSWORD (True: the right passphrase)
TAKEN = {
    "cert-and-key": ("cert", "key", None),
    "both-in-one-file": ("both", None, None),
    "locked-key-and-its-passphrase": ("cert", "locked", True),
}


@pytest.mark.parametrize("scheme", MODES)
@pytest.mark.parametrize("cert, key, passphrase", TAKEN.values(), ids=TAKEN.keys())
def test_the_certificate_goes_to_a_server_that_asks(quorlex, pki, client, servers, scheme, cert, key, passphrase):
    options = ["--cert", getattr(client, cert)] + ([] if key is None else ["--key", getattr(client, key)])
    env = {"QUORLEX_KEY_PASSWORD": client.passphrase} if passphrase else None
    result = run(quorlex, pki, f"{scheme}://localhost:{MODES[scheme][1]}", *options, env=env)
    assert outcome(result) == (DONE, 0, b"")
    assert [h.messages for h in servers.values() if h.messages] == [[{"organizationName": "QUORLEX tests",
                                                                      "commonName": "QUORLEX test client"}]]


@pytest.mark.parametrize("scheme", MODES)
def test_without_a_certificate_the_server_that_asks_takes_nothing(quorlex, pki, servers, scheme):
    result = run(quorlex, pki, f"{scheme}://localhost:{MODES[scheme][1]}")
    assert result.returncode != 0
    assert all(h.messages == [] for h in servers.values())


# -- refused before anything is opened ---------------------------------------

def not_pem(tmp_path):
    path = tmp_path / "not-pem.txt"
    path.write_bytes(b"no certificate here\n")
    return str(path)


# id: --cert, --key (names of the client fixture, "missing", "text"),
# QUORLEX_KEY_PASSWORD ("right", "wrong", None), the status, the line shown
# ({cert} and {key} stand for the paths)
REFUSED = {
    "missing-certificate": ("missing", "key", None, 66, b"Cannot read certificate {cert}!"),
    "missing-key": ("cert", "missing", None, 66, b"Cannot read key {key}!"),
    "a-folder-for-a-certificate": ("folder", "key", None, 66, b"Cannot read certificate {cert}!"),
    "no-certificate": ("text", "key", None, 64, b"Certificate {cert} holds no PEM certificate!"),
    "a-key-for-a-certificate": ("key", "key", None, 64, b"Certificate {cert} holds no PEM certificate!"),
    "no-key": ("cert", "text", None, 64, b"Key {key} holds no PEM private key!"),
    "a-certificate-alone": ("cert", None, None, 64, b"Key {cert} holds no PEM private key!"),
    "the-key-of-another": ("cert", "other_key", None, 64, b"Key {key} is not the key of certificate {cert}!"),
    "locked-key-no-passphrase": ("cert", "locked", None, 64,
                                 b"Key {key} is locked: set QUORLEX_KEY_PASSWORD to its passphrase!"),
    "locked-key-wrong-passphrase": ("cert", "locked", "wrong", 64,
                                    b"Key {key} is locked: set QUORLEX_KEY_PASSWORD to its passphrase!"),
}


@pytest.mark.parametrize("cert, key, passphrase, status, shown", REFUSED.values(), ids=REFUSED.keys())
def test_files_refused_before_anything_is_opened(quorlex, tls_peer, pki, client, tmp_path, cert, key, passphrase,
                                                 status, shown):
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context_asking_for_a_client())
    files = {"missing": str(tmp_path / "missing.pem"), "text": not_pem(tmp_path), "folder": str(tmp_path)}
    path = {name: files.get(name) or getattr(client, name) for name in (cert, key) if name is not None}
    options = ["--cert", path[cert]] + ([] if key is None else ["--key", path[key]])
    env = {"QUORLEX_KEY_PASSWORD": client.passphrase if passphrase == "right" else "not-it"} if passphrase else None
    result = run(quorlex, pki, "smtps://localhost", *options, env=env)
    line = shown.decode().format(cert=path[cert], key=path.get(key)).encode()
    assert outcome(result) == (line + b"\r\n", status, b"")
    assert peer.connections == 0


# -- the passphrase typed at the terminal ----------------------------------------

@pytest.mark.parametrize("right", [True, False], ids=["right-passphrase", "wrong-passphrase"])
def test_the_passphrase_typed_at_the_prompt(quorlex, pki, client, servers, tmp_path, right):
    """QUORLEX_KEY_PASSWORD unset, standard input a terminal: the passphrase
    is asked for there, with the echo off, and never shown."""
    variables = environment(pki, tmp_path)
    variables.pop("QUORLEX_KEY_PASSWORD", None)
    typed = (client.passphrase if right else "not-" + client.passphrase).encode()
    term = Terminal(quorlex.binary, ["--cert", client.cert, "--key", client.locked, SENDER,
                                     f"smtps://localhost:{MODES['smtps'][1]}", RECIPIENT, "s", "hello"],
                    encoded(variables))
    term.secrets.append(typed)
    try:
        prompt = f"Passphrase for key {client.locked}: ".encode()
        term.read_until(lambda: prompt in term.screen and not term.echo(), "the prompt with the echo off")
        term.type(typed + b"\r")
        stdout, status = term.finish()
        echo = term.echo()
    finally:
        term.close()
    assert_no_secret(bytes(term.screen) + stdout, [typed.decode()], "the terminal or on standard output")
    assert echo
    if right:
        assert (stdout, status) == (DONE, 0)
        assert servers["smtps"].messages == [{"organizationName": "QUORLEX tests", "commonName": "QUORLEX test client"}]
    else:
        assert (stdout, status) == (f"Key {client.locked} is locked: set QUORLEX_KEY_PASSWORD to its passphrase!\r\n"
                                    .encode(), 64)
        assert all(h.messages == [] for h in servers.values())


def test_a_key_without_a_certificate_is_refused(quorlex, pki, client, listening_peer):
    result = run(quorlex, pki, "smtps://localhost", "--key", client.key)
    assert outcome(result) == (b"Option --key needs --cert: see quorlex --help!\r\n", 64, b"")


def test_the_classic_form_takes_no_certificate(quorlex, client, peer):
    server = peer()
    result = quorlex("--cert", client.both, SENDER, "127.0.0.1", RECIPIENT, "s", "hello")
    assert outcome(result) == (b"A client certificate needs smtp:// or smtps://!\r\n", 64, b"")
    assert server.connections == 0


# -- AUTH EXTERNAL -------------------------------------------------------------

OFFERS_EXTERNAL = b"250-peer.test\r\n250-AUTH PLAIN EXTERNAL\r\n250 8BITMIME\r\n"
OFFERS_PLAIN = b"250-peer.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"
ACCEPTED = b"235 2.7.0 authenticated\r\n"


# id: the server argument, what EHLO offers inside TLS, the AUTH lines sent,
# the line shown, the status
LOGINS = {
    "external-with-the-user": ("smtps://me%40example.com@localhost", OFFERS_EXTERNAL,
                               [b"AUTH EXTERNAL " + base64.b64encode(b"me@example.com") + b"\r\n"], DONE, 0),
    "no-user-no-auth": ("smtps://localhost", OFFERS_EXTERNAL, [], DONE, 0),
    "external-not-offered": ("smtps://me@localhost", OFFERS_PLAIN, [],
                             b"Server Error: the server offers no login method for this secret (AUTH PLAIN LOGIN)!\r\n",
                             69),
}


@pytest.mark.parametrize("server, offers, auth, shown, status", LOGINS.values(), ids=LOGINS.keys())
def test_auth_external(quorlex, tls_peer, pki, client, server, offers, auth, shown, status):
    peer = tls_peer(IMPLICIT_PORT, "implicit", pki.server_context_asking_for_a_client(), EHLO_TLS=offers,
                    AUTH=[ACCEPTED])
    # No password is looked for: none is set, and none is asked for.
    result = run(quorlex, pki, server, "--cert", client.cert, "--key", client.key)
    assert outcome(result) == (shown, status, b"")
    assert [exchange[0] for exchange in peer.auth_exchanges] == auth
    assert (b"MAIL FROM:" in peer.inside) == (status == 0)


# -- the transcript -------------------------------------------------------------

CLIENT_LINES = [b"* client certificate subject: O=QUORLEX tests, CN=QUORLEX test client",
                b"* client certificate issuer: O=QUORLEX tests, CN=QUORLEX test authority"]


@pytest.mark.parametrize("asks", [True, False], ids=["server-asks", "server-does-not-ask"])
def test_the_transcript_shows_the_certificate_sent(quorlex, tls_peer, pki, client, asks):
    context = pki.server_context_asking_for_a_client() if asks else pki.server_context()
    tls_peer(IMPLICIT_PORT, "implicit", context)
    result = run(quorlex, pki, "smtps://localhost", "-v", "--cert", client.both)
    assert (result.stdout, result.returncode) == (DONE, 0)
    lines = result.stderr.split(b"\r\n")
    checked = lines.index(b"* server certificate checked against: localhost")
    shown = [line for line in lines if line.startswith(b"* client certificate ")]
    assert shown == (CLIENT_LINES if asks else [])
    assert not asks or lines[checked + 1:checked + 3] == CLIENT_LINES
