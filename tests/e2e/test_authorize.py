"""quorlex --authorize SERVER-URL: the first authorization of a login at
the local test provider (oauth_provider.py), the tokens kept in the token
store under a temporary XDG_STATE_HOME.

The device flow (RFC 8628) polled through pending and slow_down to the
tokens, and ended by access_denied, expired_token and a code that runs
out; the browser flow (RFC 8252 7.3 with PKCE) driven as a browser would:
the redirect to the program's listener on 127.0.0.1, a wrong state and a
refusal; --no-browser with the address pasted back; the address printed
for the Gmail preset, with no network at all; a grant without a refresh
token.  Nothing secret the provider issued shows on standard output or
standard error, with -v too.
"""

import os
import re
import secrets
import stat
import subprocess
import threading
import time
import urllib.parse

import pytest

from aiosmtpd_servers import started_aiosmtpd
from conftest import RUN_TIMEOUT
from proxy_peer import HOST as PROXY_HOST, PORT as PROXY_PORT
from oauth_provider import DEVICE_GRANT, Browser, OAuthAccounts, Reply, follow_redirect, oauth_smtp_options
from test_login import assert_no_secret, encoded, environment, write_private
from test_token_store import PROBE

USER = "me@mail.test"
SERVER = "smtps://me%40mail.test@mail.test"
LOGIN = b"me@mail.test at mail.test"
RAN_OUT = b"OAuth Error: the code ran out before the authorization ended: run quorlex --authorize again!"
# The provider's endpoints each flow needs: the device flow is chosen where
# a device endpoint is known.
DEVICE_KEYS = ("oauth_token_url", "oauth_device_url", "oauth_scope", "oauth_client_id", "oauth_client_secret")
BROWSER_KEYS = ("oauth_token_url", "oauth_authorize_url", "oauth_scope", "oauth_client_id", "oauth_client_secret")


@pytest.fixture
def authorize(quorlex, quorlex_quick, pki, tmp_path):
    """authorize(provider, *options, keys=, stdin=, quick=, settings=) runs
    quorlex --authorize SERVER with the provider's configuration keys and
    settings (more keys) (quick: the build with the short "minute"); start(...) the same without waiting.
    .state is XDG_STATE_HOME."""
    state = tmp_path / "state"
    config = tmp_path / "config"

    def variables(provider, keys, env, more=None):
        settings = provider.settings() if provider is not None else {}
        lines = [f"{key} = {value}\n" for key, value in settings.items() if key in keys]
        write_private(config, "".join(lines + [f"{key} = {value}\n" for key, value in (more or {}).items()]))
        values = environment(pki, tmp_path)
        values.update(QUORLEX_CONFIG=str(config), XDG_STATE_HOME=str(state), **env)
        return encoded(values)

    def command(server, options, quick=False):
        return [(quorlex_quick if quick else quorlex).binary, *options, "--authorize", server]

    def run(provider, *options, keys=DEVICE_KEYS, stdin=b"", server=SERVER, quick=False, settings=None, **env):
        result = subprocess.run(command(server, options, quick), env=variables(provider, keys, env, settings),
                                input=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        if provider is not None:
            assert_no_secret(result.stdout + result.stderr, issued_secrets(provider))
        return result

    def start(provider, *options, keys=BROWSER_KEYS, server=SERVER, **env):
        return subprocess.Popen(command(server, options), env=variables(provider, keys, env),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    run.start = start
    run.state = state
    return run


def issued_secrets(provider):
    """Every secret the provider made or was given: tokens, codes, the
    client's secret, the device codes and code verifiers posted."""
    posted = [r.fields.get(name) for r in provider.requests for name in ("device_code", "code", "code_verifier")]
    return [*provider.access_tokens, *provider.refresh_tokens, provider.client_secret, *posted]


def printed_address(process):
    """The authorization address the running program printed (the first
    line that begins https://), read as it comes; the program is ended
    where none comes in time."""
    watchdog = threading.Timer(RUN_TIMEOUT, process.kill)
    watchdog.start()
    seen = b""
    try:
        for line in iter(process.stdout.readline, b""):
            seen += line
            if line.startswith(b"https://"):
                return line.rstrip(b"\r\n").decode("ascii")
    finally:
        watchdog.cancel()
    pytest.fail(f"no authorization address was printed: {seen!r}")


def ended(process, provider, stdin=None):
    stdout, stderr = process.communicate(stdin, timeout=RUN_TIMEOUT)
    assert_no_secret(stdout + stderr, issued_secrets(provider))
    return stdout, process.returncode, stderr


def kept_record(state, stdout, provider):
    """The record's path the success line names, checked: under the state
    folder, the folder 0700 and the file 0600, the user's; read back by the
    store's probe, it holds the tokens the provider issued last and the
    access token's end (an hour from now)."""
    prefix = b"Authorized " + LOGIN + b": the tokens are kept in "
    lines = stdout.split(b"\r\n")
    assert lines[-2].startswith(prefix) and lines[-1] == b"", stdout
    path = lines[-2][len(prefix):].decode()
    assert os.path.dirname(path) == str(state / "quorlex"), path
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600 and os.stat(path).st_uid == os.getuid()
    assert stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o700
    env = dict(os.environ, QUORLEX_TEST_ACCESS_TOKEN=provider.access_tokens[-1],
               QUORLEX_TEST_REFRESH_TOKEN=provider.refresh_tokens[-1])
    read = subprocess.run([PROBE, "read", path], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=RUN_TIMEOUT)
    found, expires, same = read.stdout.split()
    assert (read.returncode, found, same) == (0, "found", "same")
    assert abs(int(expires) - (time.time() + provider.expires_in)) < 600
    return path


def no_record(state):
    folder = state / "quorlex"
    assert not folder.exists() or [p for p in os.listdir(folder) if not p.endswith(".lock")] == []


def polls(provider):
    return [r for r in provider.token_requests() if r.fields.get("grant_type") == DEVICE_GRANT]


# -- the device flow ------------------------------------------------------------------

def test_device_flow_polls_through_pending_and_slow_down_then_keeps_the_tokens(oauth_provider, authorize):
    oauth_provider.interval = 0
    oauth_provider.device_answers = ["authorization_pending", "slow_down"]
    result = authorize(oauth_provider, "-v")
    assert result.returncode == 0, result
    device = [r for r in oauth_provider.requests if r.path == oauth_provider.device_path]
    assert [r.fields for r in device] == [{"client_id": oauth_provider.client_id, "scope": "mail.send offline"}]
    lines = result.stdout.split(b"\r\n")
    assert lines[0] == b"To authorize quorlex for " + LOGIN + b", open " + oauth_provider.url("/device").encode()
    assert lines[1].startswith(b"and enter the code ") and len(lines[1]) == len(b"and enter the code 0000-0000")
    asked = polls(oauth_provider)
    assert len(asked) == 3 and len({r.fields["device_code"] for r in asked}) == 1
    assert all(r.fields["client_id"] == oauth_provider.client_id for r in asked)
    kept_record(authorize.state, result.stdout, oauth_provider)


def test_slow_down_lengthens_the_interval_past_the_code_s_time(oauth_provider, authorize):
    # 5 s more after slow_down is past the 3 s the code lives: no second
    # poll, though the provider would grant it.
    oauth_provider.interval = 0
    oauth_provider.device_expires_in = 3
    oauth_provider.device_answers = ["slow_down"]
    result = authorize(oauth_provider)
    assert (result.returncode, result.stdout.split(b"\r\n")[-2]) == (75, RAN_OUT)
    assert len(polls(oauth_provider)) == 1
    no_record(authorize.state)


@pytest.mark.parametrize("given", ["option", "configuration"])
def test_device_flow_through_the_proxy(oauth_provider, authorize, proxy, given):
    """Every endpoint's request through the proxy, its name sent to it; the
    proxy's login in each."""
    oauth_provider.interval = 0
    oauth_provider.device_answers = ["authorization_pending"]
    password = secrets.token_hex(10)
    through = proxy(names={"localhost": "127.0.0.1"}, users={"pat": password})
    url = f"socks5h://pat@{PROXY_HOST}:{PROXY_PORT}"
    options, settings = (["--proxy", url], None) if given == "option" else ([], {"proxy": url})
    result = authorize(oauth_provider, *options, settings=settings, QUORLEX_PROXY_PASSWORD=password)
    assert result.returncode == 0, result
    kept_record(authorize.state, result.stdout, oauth_provider)
    through.settle()
    assert len(oauth_provider.requests) == 3
    assert through.targets == [(3, "localhost", oauth_provider.port)] * 3
    login = b"\x01\x03pat" + bytes([len(password)]) + password.encode()
    assert all(login in received for received in through.received)


@pytest.mark.parametrize("answer, status, line", [
    ("access_denied", 77, b"OAuth Error: the authorization was refused at localhost!"),
    ("expired_token", 75, RAN_OUT),
])
def test_device_flow_ended_by_the_provider(oauth_provider, authorize, answer, status, line):
    oauth_provider.interval = 0
    oauth_provider.device_answers = ["authorization_pending", answer]
    result = authorize(oauth_provider)
    assert (result.returncode, result.stdout.split(b"\r\n")[-2]) == (status, line)
    assert len(polls(oauth_provider)) == 2
    no_record(authorize.state)


def test_a_grant_without_a_refresh_token_is_refused(oauth_provider, authorize):
    oauth_provider.interval = 0
    # The first action is taken by the device request, the second by the poll.
    oauth_provider.replies = [None, Reply(200, {"access_token": "at-only", "token_type": "Bearer",
                                                "expires_in": 3600})]
    result = authorize(oauth_provider)
    assert (result.returncode, result.stdout.split(b"\r\n")[-2]) == (
        69, b"OAuth Error: localhost sent no refresh token, which the renewal needs: nothing is kept!")
    assert b"at-only" not in result.stdout + result.stderr
    no_record(authorize.state)


# -- the browser flow -----------------------------------------------------------------

def test_browser_flow_with_pkce_and_the_client_secret(start_oauth_provider, authorize):
    provider = start_oauth_provider(client_secret=True)
    process = authorize.start(provider, "-v")
    status, page = Browser(provider).open(printed_address(process))
    stdout, returncode, stderr = ended(process, provider)
    assert (status, returncode) == (200, 0), (page, stdout, stderr)
    assert b"may be closed" in page
    exchange, = provider.token_requests()
    fields = exchange.fields
    assert fields["grant_type"] == "authorization_code" and fields["client_secret"] == provider.client_secret
    assert urllib.parse.urlsplit(fields["redirect_uri"]).hostname == "127.0.0.1"
    assert 43 <= len(fields["code_verifier"]) <= 128
    assert set(fields["code_verifier"]) <= set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
    kept_record(authorize.state, stdout, provider)


@pytest.mark.parametrize("state, error, page_status, line", [
    ("not-this-run-s", None, 400,
     b"OAuth Error: the browser came back with a state that is not this run's: nothing is authorized!"),
    (None, "access_denied", 200, b"OAuth Error: the authorization was refused: access_denied!"),
])
def test_browser_flow_refused(oauth_provider, authorize, state, error, page_status, line):
    process = authorize.start(oauth_provider)
    status, _ = Browser(oauth_provider).open(printed_address(process), state=state, error=error)
    stdout, returncode, _ = ended(process, oauth_provider)
    assert (status, returncode, stdout.split(b"\r\n")[-2]) == (page_status, 77, line)
    assert oauth_provider.token_requests() == []
    no_record(authorize.state)


def test_other_requests_of_the_browser_get_not_found_and_the_wait_goes_on(oauth_provider, authorize):
    process = authorize.start(oauth_provider)
    address = printed_address(process)
    browser = Browser(oauth_provider)
    fields, location = browser.authorization(address)
    port = urllib.parse.urlsplit(fields["redirect_uri"]).port
    assert follow_redirect(f"http://127.0.0.1:{port}/favicon.ico")[0] == 404
    assert follow_redirect(location)[0] == 200
    stdout, returncode, _ = ended(process, oauth_provider)
    assert returncode == 0, stdout
    kept_record(authorize.state, stdout, oauth_provider)


def test_no_browser_coming_back_ends_the_wait(oauth_provider, authorize):
    # The quick build's 5 "minutes" are half a second.
    result = authorize(oauth_provider, keys=BROWSER_KEYS, quick=True)
    assert (result.returncode, result.stdout.split(b"\r\n")[-2]) == (
        75, b"OAuth Error: no browser came back within 5 minutes!")
    assert oauth_provider.requests == []
    no_record(authorize.state)


# What is pasted: the whole address, blanks around it; or only its query.
@pytest.mark.parametrize("pasted", [lambda location: "  " + location + "\r\n",
                                    lambda location: urllib.parse.urlsplit(location).query + "\n"],
                         ids=["address", "query"])
def test_no_browser_takes_the_address_pasted_back(oauth_provider, authorize, pasted):
    process = authorize.start(oauth_provider, "--no-browser")
    address = printed_address(process)
    fields, location = Browser(oauth_provider).authorization(address)
    stdout, returncode, stderr = ended(process, oauth_provider, stdin=pasted(location).encode())
    assert returncode == 0, (stdout, stderr)
    assert provider_exchange(oauth_provider)["redirect_uri"] == fields["redirect_uri"]
    kept_record(authorize.state, stdout, oauth_provider)


def provider_exchange(provider):
    exchange, = provider.token_requests()
    return exchange.fields


# -- the Gmail preset, with no network --------------------------------------------------

@pytest.mark.parametrize("stdin", [b"", b"http://127.0.0.1:9/?state=not-this-run-s&code=c\n"])
def test_the_gmail_address_printed_without_any_network(authorize, stdin):
    result = authorize(None, "--no-browser", keys=(), stdin=stdin, server="smtp://me%40gmail.com@smtp.gmail.com",
                       QUORLEX_OAUTH2_CLIENT_ID="client-1.apps.googleusercontent.com")
    lines = result.stdout.split(b"\r\n")
    address = next(line for line in lines if line.startswith(b"https://")).decode("ascii")
    parsed = urllib.parse.urlsplit(address)
    assert (parsed.netloc, parsed.path) == ("accounts.google.com", "/o/oauth2/v2/auth")
    pairs = urllib.parse.parse_qsl(parsed.query, strict_parsing=True)
    fields = dict(pairs)
    assert len(fields) == len(pairs)
    redirect = urllib.parse.urlsplit(fields.pop("redirect_uri"))
    assert (redirect.scheme, redirect.hostname, redirect.path) == ("http", "127.0.0.1", "/") and redirect.port
    challenge, state = fields.pop("code_challenge"), fields.pop("state")
    assert re.fullmatch(r"[A-Za-z0-9_-]{43}", challenge), challenge
    assert len(state) >= 16
    assert fields == {"response_type": "code", "client_id": "client-1.apps.googleusercontent.com",
                      "scope": "https://mail.google.com/", "code_challenge_method": "S256",
                      "access_type": "offline", "prompt": "consent"}
    refused = (b"OAuth Error: no address was pasted back: nothing is authorized!" if not stdin else
               b"OAuth Error: the browser came back with a state that is not this run's: nothing is authorized!")
    assert (result.returncode, lines[-2]) == (77, refused)
    no_record(authorize.state)


# -- the tokens kept, used -------------------------------------------------------------

def test_the_next_run_logs_in_with_the_tokens_kept(oauth_provider, authorize, quorlex, pki, tmp_path):
    oauth_provider.interval = 0
    server = "smtp://me%40mail.test@localhost:1587"
    assert authorize(oauth_provider, server=server).returncode == 0
    variables = environment(pki, tmp_path)
    variables.update(QUORLEX_CONFIG=str(tmp_path / "config"), XDG_STATE_HOME=str(authorize.state))
    accounts = OAuthAccounts(oauth_provider, USER)
    with started_aiosmtpd() as start:
        start(accounts, 1587, "starttls", pki.server_context(), **oauth_smtp_options())
        sent = subprocess.run([quorlex.binary, "a@example.com", server, "b@example.org", "subject", "line"],
                              env=encoded(variables), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=RUN_TIMEOUT)
    assert sent.returncode == 0, sent
    # The access token of the authorization, still valid: no renewal.
    assert [token for _, _, token in accounts.attempts] == oauth_provider.access_tokens
    assert len(oauth_provider.token_requests()) == 1
