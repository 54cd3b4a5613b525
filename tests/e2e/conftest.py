"""Fixtures of the QUORLEX end-to-end tests.

Every test file runs in a private network namespace (netns.sh), where
127.0.0.1:25 is free; the tests of one file run one after the other, so each
test owns port 25 while it runs.
"""

import os
import socket
import subprocess

import pytest

from aiosmtpd_servers import Recorder, started_aiosmtpd
from smtp_peer import PORT, ScriptedPeer

# A run that has not ended by then has hung: the test fails instead.
RUN_TIMEOUT = 60


def _binary(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: it names the program to test")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{variable}={path} is not an executable file")
    return path


class Runner:
    """Runs the program with arguments as a list and stdin given explicitly."""

    def __init__(self, binary):
        self.binary = binary

    def __call__(self, *args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, prefix=(),
                 timeout=RUN_TIMEOUT, argv0=None):
        command = list(prefix) + [self.binary] + [a if isinstance(a, bytes) else str(a) for a in args]
        options = dict(stdout=stdout, stderr=subprocess.PIPE, timeout=timeout)
        if isinstance(stdin, (bytes, bytearray)):
            options["input"] = bytes(stdin)
        else:
            options["stdin"] = stdin
        if argv0 is not None:
            options["executable"] = command[0]
            command[0] = argv0
        return subprocess.run(command, **options)


@pytest.fixture(scope="session")
def quorlex():
    """The program, with the normal reply time-outs."""
    return Runner(_binary("QUORLEX_BIN"))


@pytest.fixture(scope="session")
def quorlex_quick():
    """The program with short reply time-outs (greeting 0.5 s, commands 0.5 s,
    DATA 0.2 s, end of data 1 s)."""
    return Runner(_binary("QUORLEX_QUICK_BIN"))


@pytest.fixture(scope="session")
def hostname():
    """The machine's host name, as HELO carries it."""
    name = socket.gethostname().encode()
    assert name, "these tests need a host name; the empty one has tests of its own"
    return name


@pytest.fixture
def peer():
    """A factory: peer(**script) starts a scripted peer on 127.0.0.1:25;
    it is closed at the end of the test."""
    started = []

    def start(**script):
        assert not started, "one peer a test: port 25 is taken"
        started.append(ScriptedPeer(**script))
        return started[0]

    yield start
    for p in started:
        p.close()


@pytest.fixture
def listening_peer(peer):
    """A peer with the default script, for tests where no connection may come."""
    return peer()


@pytest.fixture
def smtp_server():
    """An aiosmtpd server on 127.0.0.1:25; .messages holds the delivered
    envelopes (helo, mail_from, rcpt_tos, content bytes)."""
    with started_aiosmtpd() as start:
        yield start(Recorder(), PORT)


# -- TLS -----------------------------------------------------------------------

@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """This module's certificates (tls_support.Pki)."""
    from tls_support import Pki
    return Pki(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture
def tls_peer():
    """tls_peer(port, mode, context, **script): a TlsPeer, closed after the test."""
    from tls_peer import started_peers
    with started_peers() as start:
        yield start


@pytest.fixture(scope="module")
def started_smtps_server(pki):
    from tls_peer import IMPLICIT_PORT
    with started_aiosmtpd() as start:
        yield start(Recorder(), IMPLICIT_PORT, "implicit", pki.server_context())


@pytest.fixture
def smtps_server(started_smtps_server):
    """An aiosmtpd server on 127.0.0.1:465, TLS from the first byte, started
    once for the test file; .messages as smtp_server's, empty at the start
    of each test."""
    started_smtps_server.messages.clear()
    return started_smtps_server


# -- OAuth ---------------------------------------------------------------------

@pytest.fixture
def start_oauth_provider(pki):
    """start_oauth_provider(**options): an oauth_provider.OAuthProvider with
    this module's certificates (certificate="other-name", client_secret=True,
    ...), closed after the test."""
    from oauth_provider import started_providers
    with started_providers(pki) as start:
        yield start


@pytest.fixture
def oauth_provider(start_oauth_provider):
    """An OAuth provider at https://localhost:PORT (.token_url, .device_url,
    .authorize_url, .ca_file, .trusted), for a public client (.client_id);
    script it through .replies and .device_answers, read .requests and
    .access_tokens."""
    return start_oauth_provider()


# -- the proxy -----------------------------------------------------------------

@pytest.fixture
def proxy():
    """proxy(**script): a proxy_peer.ProxyPeer on 127.0.0.2:1080 (script as
    its own), closed after the test."""
    from proxy_peer import ProxyPeer
    started = []

    def start(**script):
        started.append(ProxyPeer(**script))
        return started[-1]

    yield start
    for p in started:
        p.close()
