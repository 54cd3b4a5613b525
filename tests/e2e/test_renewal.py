"""A login by a token of the token store: the stored access token while it
is good, else one renewed at the provider's token endpoint by the refresh
token (RFC 6749 6) beside the connection, stored again; a token the mail
server refuses renewed once and AUTH tried once more; the failures of the
renewal and of the store, and their exit statuses.

Against the local provider (oauth_provider.py, HTTPS with this module's
authority) and aiosmtpd over smtps:// checking each XOAUTH2/OAUTHBEARER
token against those the provider issued.  The store's folder is
XDG_STATE_HOME pointed into the test's folder; the provider's endpoints and
client come from a configuration file (QUORLEX_CONFIG, 0600).  Tokens and
the client secret are made at run time; none may show on standard output,
standard error or in the -v transcript.
"""

import os
import stat
import subprocess
import time

import pytest

from aiosmtpd_servers import started_aiosmtpd
from oauth_provider import REPLY_FAULTS, OAuthAccounts, oauth_smtp_options
from test_login import (RECIPIENT, SENDER, SUBJECT, assert_no_secret, encoded, environment, login,  # noqa: F401
                        new_token, write_private)
from test_token_store import probe
from tls_peer import IMPLICIT_PORT

USER = "me@example.com"
SERVER = "smtps://me%40example.com@127.0.0.1"  # port 465, where aiosmtpd listens
LINE = "the renewal's message"
HOUR = 3600


@pytest.fixture
def mail(pki):
    """mail(provider, mechanisms=("XOAUTH2", "OAUTHBEARER"), certificate="good"):
    aiosmtpd on 127.0.0.1:465 (TLS from the first byte, the certificate of
    tls_support's name) taking the provider's tokens for USER by those
    mechanisms only; returns its handler (.attempts, .messages,
    .refuse_next)."""
    with started_aiosmtpd() as start:
        def started(provider, mechanisms=("XOAUTH2", "OAUTHBEARER"), certificate="good"):
            # TLS from the first byte: aiosmtpd, which knows only STARTTLS
            # for its TLS check, would not offer AUTH.
            options = {**oauth_smtp_options(), "auth_require_tls": False}
            options["auth_exclude_mechanism"] += [m for m in ("XOAUTH2", "OAUTHBEARER") if m not in mechanisms]
            return start(OAuthAccounts(provider, USER), IMPLICIT_PORT, "implicit", pki.server_context(certificate),
                         **options)
        yield started


def tokens(refresh, access):
    """The variables token_probe takes the tokens from."""
    return {"QUORLEX_TEST_REFRESH_TOKEN": refresh, "QUORLEX_TEST_ACCESS_TOKEN": access}


class Store:
    """The token store of the runs (XDG_STATE_HOME under the test's folder),
    its records written and read by token_probe as the program does, and
    the configuration that names the provider."""

    def __init__(self, folder):
        self.folder = folder / "state"
        self.config = folder / "config"
        self.probe_env = dict(os.environ, XDG_STATE_HOME=str(self.folder))
        self.path = probe(self.probe_env, "path", USER, "127.0.0.1").stdout.strip()

    def write(self, refresh, access="", expires_at=0):
        """USER's record at 127.0.0.1, as an earlier run left it."""
        done = probe({**self.probe_env, **tokens(refresh, access)}, "write", self.path, str(int(expires_at)))
        assert done.stdout.strip() == "written", done

    def holds(self, refresh, access):
        """The record's expiry where it holds these two tokens, else None."""
        words = probe({**self.probe_env, **tokens(refresh, access)}, "read", self.path).stdout.split()
        return int(words[1]) if words[:1] == ["found"] and words[2:] == ["same"] else None

    def configure(self, provider, **more):
        settings = {**provider.settings(), **more}
        write_private(self.config, "".join(f"{key} = {value}\n" for key, value in settings.items()))

    @property
    def env(self):
        return {"XDG_STATE_HOME": str(self.folder), "QUORLEX_CONFIG": str(self.config)}


@pytest.fixture
def store(tmp_path, oauth_provider):
    made = Store(tmp_path)
    made.configure(oauth_provider)
    return made


def issued_access_token(provider):
    """An access token the provider takes, as an earlier renewal left it."""
    token = new_token()
    with provider.lock:
        provider.access_tokens.append(token)
    return token


def provider_secrets(provider):
    return [*provider.refresh_tokens, *provider.access_tokens, provider.client_secret or ""]


@pytest.fixture
def send(login, store):
    """send(provider, *options, env=): one run with the store's variables; no
    secret of the provider shows in what it printed."""
    def run(provider, *options, env=None):
        return login(SERVER, LINE, program_options=options, env={**store.env, **(env or {})},
                     secrets=provider_secrets(provider))
    return run


def last_tokens(provider):
    """The refresh token and the access token the provider issued last."""
    return provider.refresh_tokens[-1], provider.access_tokens[-1]


def refresh_grants(provider):
    return [r for r in provider.token_requests() if r.fields.get("grant_type") == "refresh_token"]


def delivered(server):
    return [m for m in server.messages if LINE.encode() in m.content]


def assert_done(result):
    assert (result.returncode, result.stdout) == (0, b"Done!\r\n"), result.stdout + result.stderr


# -- the stored token, and when it is renewed ------------------------------------------

# id: the stored access token's end from now (None: none stored), whether it is renewed
STORED = {
    "good-for-an-hour": (HOUR, False),
    "ends-within-the-minute": (30, True),
    "ended": (-HOUR, True),
    "none-yet": (None, True),
}


@pytest.mark.parametrize("ends_in, renewed", STORED.values(), ids=STORED.keys())
def test_the_stored_token_while_good_else_a_renewed_one(mail, store, send, oauth_provider, ends_in, renewed):
    server = mail(oauth_provider)
    refresh = oauth_provider.issue_refresh_token()
    stored = issued_access_token(oauth_provider) if ends_in is not None else ""
    store.write(refresh, stored, int(time.time()) + ends_in if ends_in is not None else 0)
    result = send(oauth_provider)
    assert_done(result)
    grants = refresh_grants(oauth_provider)
    assert len(grants) == (1 if renewed else 0)
    used = oauth_provider.access_tokens[-1] if renewed else stored
    assert server.attempts == [("XOAUTH2", USER, used)] and len(delivered(server)) == 1
    expires_at = store.holds(refresh, used)
    assert expires_at is not None
    if renewed:
        assert grants[0].fields == {"grant_type": "refresh_token", "refresh_token": refresh,
                                    "client_id": oauth_provider.client_id, "scope": "mail.send offline"}
        assert abs(expires_at - (time.time() + oauth_provider.expires_in)) < 120


@pytest.mark.parametrize("client_secret", [False, True], ids=["public-client", "client-with-a-secret"])
def test_a_rotated_refresh_token_is_stored_and_taken_by_the_next_run(mail, start_oauth_provider, tmp_path, login,
                                                                     client_secret):
    """The provider rotates the refresh token at each renewal and revokes the
    one replaced (as Microsoft may); its tokens end within the minute, so
    that every run renews: the second run can renew only with the refresh
    token the first stored."""
    provider = start_oauth_provider(client_secret=client_secret)
    provider.rotate = provider.revoke_rotated = True
    provider.expires_in = 30
    store = Store(tmp_path)
    store.configure(provider)
    server = mail(provider)
    first = provider.issue_refresh_token()
    store.write(first)
    for _ in range(2):
        assert_done(login(SERVER, LINE, env=store.env, secrets=provider_secrets(provider)))
    grants = refresh_grants(provider)
    assert [g.fields["refresh_token"] for g in grants] == provider.refresh_tokens[:2]
    assert all(("client_secret" in g.fields) == client_secret for g in grants)
    assert provider.refresh_tokens[-1] != first and store.holds(*last_tokens(provider)) is not None
    assert [a[2] for a in server.attempts] == provider.access_tokens
    assert stat.S_IMODE(os.stat(store.path).st_mode) == 0o600


# -- the renewal refused or failed ---------------------------------------------------------

# id: what is done to the provider, the exit status, words of the line shown
FAILURES = {
    "invalid-grant": ("revoke", 77, [b"OAuth Error: ", b"--authorize " + SERVER.encode() + b" again!"]),
    "server-error": (REPLY_FAULTS["server-error"], 75, [b"OAuth Error: "]),
    "bare-500": (REPLY_FAULTS["bare-500"], 75, [b"OAuth Error: "]),
    "close-mid-reply": (REPLY_FAULTS["close-mid-reply"], 75, [b"OAuth Error: "]),
    "malformed-json": (REPLY_FAULTS["malformed-json"], 76, [b"OAuth Error: "]),
}


@pytest.mark.parametrize("fault, status, words", FAILURES.values(), ids=FAILURES.keys())
def test_a_renewal_that_fails_ends_the_run_before_auth(mail, store, send, oauth_provider, fault, status, words):
    server = mail(oauth_provider)
    refresh = oauth_provider.issue_refresh_token()
    store.write(refresh)
    if fault == "revoke":
        oauth_provider.revoke(refresh)
    else:
        oauth_provider.replies = [fault]
    result = send(oauth_provider)
    assert result.returncode == status, result.stdout + result.stderr
    line = result.stdout.splitlines()[-1]
    assert all(word in line for word in words) and line.endswith(b"!"), line
    assert server.attempts == [] and delivered(server) == []
    assert store.holds(refresh, "") is not None


def test_the_renewal_ends_before_the_process_where_the_server_is_not_there(store, send, oauth_provider):
    """Nobody listens at the mail server's port: the run fails at once, and
    still waits for the renewal it began, which stores its tokens."""
    store.write(oauth_provider.issue_refresh_token())
    result = send(oauth_provider)
    assert result.returncode == 75 and b"connect() failed" in result.stdout, result.stdout
    assert len(refresh_grants(oauth_provider)) == 1
    assert store.holds(*last_tokens(oauth_provider)) is not None


# -- the store refused -------------------------------------------------------------------

def give_to_another_user(path):
    try:
        os.chown(path, 4242, -1)
    except PermissionError:
        pytest.skip("this user cannot give a file to another")


# id: what is done to the record's file (or its folder), what the line says of it
UNSAFE = {
    "group-readable": (lambda path: os.chmod(path, 0o640), "record", "may be read or written by others"),
    "world-readable": (lambda path: os.chmod(path, 0o604), "record", "may be read or written by others"),
    "another-users": (give_to_another_user, "record", "is not the user's own"),
    "folder-writable-by-others": (lambda path: os.chmod(os.path.dirname(path), 0o777), "folder",
                                  "is writable by others"),
}


@pytest.mark.parametrize("spoil, what, said", UNSAFE.values(), ids=UNSAFE.keys())
def test_a_record_others_may_read_is_refused_before_anything_opens(mail, store, send, oauth_provider, spoil, what,
                                                                    said):
    server = mail(oauth_provider)
    store.write(oauth_provider.issue_refresh_token(), issued_access_token(oauth_provider), int(time.time()) + HOUR)
    spoil(store.path)
    result = send(oauth_provider)
    shown = store.path if what == "record" else os.path.dirname(store.path) + "/"
    assert (result.returncode, result.stdout) == (78, f"OAuth Error: the token {what} {shown} {said}!\r\n".encode())
    assert oauth_provider.requests == [] and server.attempts == [] and server.messages == []


# -- a token the mail server refuses ------------------------------------------------------

# id: tokens the server refuses first, the exit status, the AUTH attempts
REFUSED = {
    "once-renewed-and-delivered": (1, 0, 2),
    "twice": (2, 77, 2),
}


@pytest.mark.parametrize("mechanism", ["XOAUTH2", "OAUTHBEARER"])
@pytest.mark.parametrize("refusals, status, attempts", REFUSED.values(), ids=REFUSED.keys())
def test_a_stored_token_the_server_refuses_is_renewed_once(mail, store, send, oauth_provider, mechanism, refusals,
                                                           status, attempts):
    server = mail(oauth_provider, mechanisms=(mechanism,))
    server.refuse_next = refusals
    refresh = oauth_provider.issue_refresh_token()
    stored = issued_access_token(oauth_provider)
    store.write(refresh, stored, int(time.time()) + HOUR)
    result = send(oauth_provider)
    assert result.returncode == status, result.stdout + result.stderr
    assert len(refresh_grants(oauth_provider)) == 1
    renewed = oauth_provider.access_tokens[-1]
    assert server.attempts == [(mechanism, USER, stored), (mechanism, USER, renewed)][:attempts]
    assert len(delivered(server)) == (1 if status == 0 else 0)
    assert store.holds(refresh, renewed) is not None
    if status:
        assert result.stdout.splitlines()[-1].startswith(b"Server Error: 535")


def test_a_token_from_the_environment_is_not_renewed(mail, store, send, oauth_provider):
    server = mail(oauth_provider)
    server.refuse_next = 1
    store.write(oauth_provider.issue_refresh_token())
    result = send(oauth_provider, env={"QUORLEX_OAUTH2_TOKEN": issued_access_token(oauth_provider)})
    assert result.returncode == 77 and len(server.attempts) == 1
    assert oauth_provider.requests == []


# -- two runs at once ------------------------------------------------------------------

def test_two_runs_renewing_at_once_both_deliver(mail, store, login, quorlex, oauth_provider, pki, tmp_path):
    """Both find the token ended and renew; the provider rotates and revokes
    the refresh token replaced, so a run that renewed with the record it
    read before the other's renewal would be refused: the lock and the
    record read again under it make the second take the first's token."""
    oauth_provider.rotate = oauth_provider.revoke_rotated = True
    server = mail(oauth_provider)
    store.write(oauth_provider.issue_refresh_token())
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    variables = encoded({**environment(pki, home), **store.env})
    command = [quorlex.binary, SENDER, SERVER, RECIPIENT, SUBJECT, LINE]
    runs = [subprocess.Popen(command, env=variables, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for _ in range(2)]
    results = [run.communicate(timeout=60) + (run.returncode,) for run in runs]
    for out, err, code in results:
        assert (code, out) == (0, b"Done!\r\n"), out + err
        assert_no_secret(out + err, provider_secrets(oauth_provider))
    assert len(refresh_grants(oauth_provider)) in (1, 2) and len(delivered(server)) == 2
    assert store.holds(*last_tokens(oauth_provider)) is not None
    assert stat.S_IMODE(os.stat(store.path).st_mode) == 0o600
    # The record left is whole and good: the next run takes its token.
    assert_done(login(SERVER, LINE, env=store.env, secrets=provider_secrets(oauth_provider)))
    assert server.attempts[-1][2] == oauth_provider.access_tokens[-1] and len(refresh_grants(oauth_provider)) <= 2


# -- the secrets ---------------------------------------------------------------------------

def test_the_transcript_shows_the_exchange_without_a_secret(mail, start_oauth_provider, tmp_path, login):
    provider = start_oauth_provider(client_secret=True)
    provider.rotate = True
    store = Store(tmp_path)
    store.configure(provider)
    server = mail(provider)
    old = issued_access_token(provider)
    store.write(provider.issue_refresh_token(), old, int(time.time()) - HOUR)
    result = login(SERVER, LINE, program_options=("-v",), env=store.env, secrets=provider_secrets(provider))
    assert_done(result)
    shown = result.stderr.splitlines()
    assert b"> POST /token HTTP/1.1" in shown
    assert b"< JSON access_token = ***" in shown and b"< JSON refresh_token = ***" in shown
    form = [line for line in shown if line.startswith(b"> grant_type=")]
    assert len(form) == 1 and b"&refresh_token=***&" in form[0] and b"&client_secret=***" in form[0], form
    assert b"< 235" in result.stderr and len(delivered(server)) == 1


# -- the provider, told by the server's host and the configuration --------------------------

# id: the server's host, the configuration's keys, the variables, the line shown (64, nothing opened)
PROVIDERS = {
    # A preset: the endpoints are known, the client is the user's own.
    "gmail-without-a-client": ("smtp.gmail.com", {}, {},
                               "OAuth Error: no client id for smtp.gmail.com: set QUORLEX_OAUTH2_CLIENT_ID or "
                               "oauth_client_id!"),
    "office365-any-case-and-a-dot": ("SMTP.Office365.com.", {}, {},
                                     "OAuth Error: no client id for SMTP.Office365.com.: set "
                                     "QUORLEX_OAUTH2_CLIENT_ID or oauth_client_id!"),
    "no-preset-no-endpoint": ("mail.test", {"oauth_client_id": "c"}, {},
                              "OAuth Error: no token endpoint is known for mail.test: set oauth_token_url!"),
    "endpoint-in-the-clear": ("smtp.gmail.com", {"oauth_token_url": "http://127.0.0.1/token"},
                              {"QUORLEX_OAUTH2_CLIENT_ID": "c"},
                              "OAuth Error: the oauth_token_url is not an https:// URL!"),
    "device-endpoint-in-the-clear": ("smtp-mail.outlook.com", {"oauth_device_url": "http://127.0.0.1/d"},
                                     {"QUORLEX_OAUTH2_CLIENT_ID": "c"},
                                     "OAuth Error: the oauth_device_url is not an https:// URL!"),
}


@pytest.mark.parametrize("host, keys, variables, line", PROVIDERS.values(), ids=PROVIDERS.keys())
def test_a_renewal_whose_provider_cannot_be_told_ends_before_anything_opens(login, tmp_path, host, keys,
                                                                             variables, line):
    folder = tmp_path / "state"
    env = dict(os.environ, XDG_STATE_HOME=str(folder))
    path = probe(env, "path", USER, host).stdout.strip()
    assert probe({**env, **tokens("rt-" + new_token(), "")}, "write", path, "0").stdout.strip() == "written"
    config = tmp_path / "config"
    write_private(config, "".join(f"{key} = {value}\n" for key, value in keys.items()) or "# none\n")
    server = f"smtps://me%40example.com@{host}"
    result = login(server, LINE, env={"XDG_STATE_HOME": str(folder), "QUORLEX_CONFIG": str(config), **variables})
    assert (result.returncode, result.stdout) == (64, line.encode() + b"\r\n"), result.stderr
