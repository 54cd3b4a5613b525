"""The token endpoint's client (RequestToken: the form posted over HTTPS, the
reply read and its JSON taken), driven by the probe tests/probes/token_request
against the test provider: grants, refusals, replies of every shape, the
certificate, the name and the connection refused, and no secret in the
transcript."""

import os
import socket
import subprocess

import pytest

from oauth_provider import CHUNKED, CLOSE_AT_ONCE, CLOSE_MID_REPLY, OVERSIZED, REPLY_FAULTS, STALL, Raw, Reply
from tls_support import trust_prefix

RUN_TIMEOUT = 30


def probe_binary():
    build = os.environ.get("QUORLEX_BUILD_DIR")
    if not build:
        pytest.fail("QUORLEX_BUILD_DIR is not set: it holds the probe token_request")
    return os.path.join(build, "token_request")


class Outcome:
    def __init__(self, result):
        self.stdout = result.stdout
        self.transcript = result.stderr
        self.values = dict(line.split("=", 1) for line in result.stdout.decode().splitlines())
        self.status = int(self.values["status"])

    def __getitem__(self, key):
        return self.values[key]

    def __repr__(self):
        return f"Outcome({self.values}, transcript={self.transcript[-3000:]!r})"


def request(url, fields, secrets=None, prefix=None, ca_file=None):
    """Runs the probe: fields {name: value} posted as they are, secrets
    {name: value} passed through the environment and marked secret."""
    environment = dict(os.environ)
    arguments = [f"{name}={value}" for name, value in fields.items()]
    for n, (name, value) in enumerate((secrets or {}).items()):
        environment[f"PROBE_SECRET_{n}"] = value
        arguments.append(f"{name}=@PROBE_SECRET_{n}")
    command = (prefix or trust_prefix(cert_file=ca_file)) + [probe_binary(), url] + arguments
    result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=RUN_TIMEOUT)
    assert result.returncode == 0, result
    return Outcome(result)


def renew(provider, token=None, **options):
    token = token or provider.issue_refresh_token()
    return request(options.pop("url", provider.token_url),
                   {"grant_type": "refresh_token", "client_id": provider.client_id},
                   {"refresh_token": token}, ca_file=options.pop("ca_file", provider.ca_file), **options), token


def test_renewal_granted_and_nothing_secret_shown(oauth_provider):
    oauth_provider.rotate = True
    outcome, token = renew(oauth_provider)
    assert (outcome["outcome"], outcome.status, outcome["expires_in"]) == ("Granted", 0, "3600"), outcome
    assert outcome["access_token"] == oauth_provider.access_tokens[-1]
    assert outcome["refresh_token"] == oauth_provider.refresh_tokens[-1] != token
    (posted,) = oauth_provider.token_requests()
    assert posted.pairs == [("grant_type", "refresh_token"), ("client_id", oauth_provider.client_id),
                            ("refresh_token", token)]
    assert posted.headers["content-type"] == "application/x-www-form-urlencoded"
    assert posted.headers["host"] == f"localhost:{oauth_provider.port}"
    for secret in (token, outcome["access_token"], outcome["refresh_token"]):
        assert secret.encode() not in outcome.transcript
    assert b"> refresh_token=***" in outcome.transcript.replace(b"&", b"\n> ")
    assert b"< JSON access_token = ***" in outcome.transcript
    assert b"< JSON refresh_token = ***" in outcome.transcript
    assert b'< JSON token_type = "Bearer"' in outcome.transcript
    assert b"< HTTP/1.1 200 OK" in outcome.transcript


def test_client_secret_posted_as_a_secret(start_oauth_provider):
    provider = start_oauth_provider(client_secret=True)
    token = provider.issue_refresh_token()
    outcome = request(provider.token_url, {"grant_type": "refresh_token", "client_id": provider.client_id},
                      {"client_secret": provider.client_secret, "refresh_token": token}, ca_file=provider.ca_file)
    assert outcome["outcome"] == "Granted", outcome
    assert provider.client_secret.encode() not in outcome.transcript


GRANTED = ("Granted", 0, None)

# name: (the reply, what comes of it: outcome, status, what the problem line holds)
REPLIES = {
    "chunked": (CHUNKED, GRANTED),
    "token-type-in-capitals": (Reply(200, {"access_token": "at-x", "token_type": "BEARER", "expires_in": 60}),
                               GRANTED),
    "expires-in-as-text": (Reply(200, {"access_token": "at-x", "token_type": "bearer", "expires_in": "3599"}),
                           GRANTED),
    "interim-reply-and-body-to-close": (
        Raw(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
            b'{"access_token":"at-raw","token_type":"Bearer","expires_in":5}'), GRANTED),
    "invalid-grant": (Reply(400, {"error": "invalid_grant", "error_description": "token revoked"}),
                      ("InvalidGrant", 77, "refused the grant: invalid_grant (token revoked)!")),
    "pending": (Reply(400, {"error": "authorization_pending"}), ("Pending", 75, "authorization_pending")),
    "slow-down": (Reply(400, {"error": "slow_down"}), ("SlowDown", 75, "slow_down")),
    "denied": (Reply(400, {"error": "access_denied"}), ("Denied", 77, "access_denied")),
    "expired": (Reply(400, {"error": "expired_token"}), ("Expired", 77, "expired_token")),
    "client-refused": (Reply(401, {"error": "invalid_client"}), ("Refused", 77, "refused the grant: invalid_client!")),
    "description-with-controls": (
        Reply(400, {"error": "invalid_scope", "error_description": "bad\x1b[2J\r\nscope " + "x" * 500}),
        ("Refused", 77, "invalid_scope (bad?[2J??scope " + "x" * 185 + ")!")),
    "server-error": (REPLY_FAULTS["server-error"], ("Unavailable", 75, "is unavailable: temporarily_unavailable!")),
    "bare-500": (REPLY_FAULTS["bare-500"], ("Unavailable", 75, "is unavailable: status 500!")),
    "malformed-json": (REPLY_FAULTS["malformed-json"], ("Malformed", 76, "replied status 200 without JSON!")),
    "not-json": (REPLY_FAULTS["not-json"], ("Malformed", 76, "without JSON")),
    "no-bearer": (Reply(200, {"access_token": "at-x", "token_type": "mac"}), ("Malformed", 76, "no bearer token")),
    "no-access-token": (Reply(200, {"token_type": "Bearer"}), ("Malformed", 76, "no bearer token")),
    "token-with-a-control-byte": (Reply(200, {"access_token": "at\u0001user=x", "token_type": "Bearer"}),
                                  ("Malformed", 76, "no bearer token")),
    "refresh-token-empty": (Reply(200, {"access_token": "at-x", "token_type": "Bearer", "refresh_token": ""}),
                            ("Malformed", 76, "no bearer token")),
    "error-without-code": (Reply(400, {"message": "no"}), ("Malformed", 76, "replied status 400 without a grant!")),
    "not-found": (Reply(404, b"", content_type="text/plain"), ("Malformed", 76, "status 404")),
    "oversized": (OVERSIZED, ("Malformed", 76, "the reply of localhost is too long!")),
    "not-http": (Raw(b"220 smtp.example.com ESMTP\r\n"), ("Malformed", 76, "the reply of localhost is not HTTP!")),
    "gzip": (Reply(200, b"x", headers=[("Transfer-Encoding", "gzip")]), ("Malformed", 76, "not HTTP")),
    "length-and-chunked": (Reply(200, b"{}", headers=[("Transfer-Encoding", "chunked")]), ("Malformed", 76,
                                                                                          "not HTTP")),
    "stall": (STALL, ("Unavailable", 75, "no reply from localhost!")),
    "close-mid-reply": (CLOSE_MID_REPLY, ("Unavailable", 75, "localhost closed the connection before its reply")),
    "close-at-once": (CLOSE_AT_ONCE, ("Unavailable", 75, "localhost closed the connection")),
}


@pytest.mark.parametrize("name", REPLIES)
def test_reply_shapes(oauth_provider, name):
    action, (kind, status, problem) = REPLIES[name]
    oauth_provider.replies = [action]
    outcome, _ = renew(oauth_provider)
    assert (outcome["outcome"], outcome.status) == (kind, status), outcome
    if problem is None:
        assert outcome["access_token"] and outcome["problem"] == "", outcome
        assert outcome["access_token"].encode() not in outcome.transcript
    else:
        assert outcome["problem"].startswith("OAuth Error: ") and problem in outcome["problem"], outcome
        assert outcome["access_token"] == ""


def test_invalid_grant_of_a_revoked_token(oauth_provider):
    token = oauth_provider.issue_refresh_token()
    oauth_provider.revoke(token)
    outcome, _ = renew(oauth_provider, token)
    assert (outcome["outcome"], outcome.status, outcome["error"]) == ("InvalidGrant", 77, "invalid_grant"), outcome


@pytest.mark.parametrize("certificate, trusted, problem", [
    ("other-name", "ca", "the certificate of localhost is for another name!"),
    ("good", "rogue", "the certificate of localhost is not trusted!"),
])
def test_certificate_refused(start_oauth_provider, pki, certificate, trusted, problem):
    provider = start_oauth_provider(certificate=certificate)
    outcome, _ = renew(provider, ca_file=pki.ca_file if trusted == "ca" else pki.rogue_ca_file)
    assert (outcome["outcome"], outcome.status, outcome["problem"]) == ("Refused", 69, "OAuth Error: " + problem)
    assert provider.requests == []


def test_address_checked_against_the_certificate(start_oauth_provider):
    provider = start_oauth_provider(certificate="dns-only")
    outcome, _ = renew(provider, url=provider.url("/token", host="127.0.0.1"))
    assert (outcome.status, outcome["problem"]) == (69, "OAuth Error: the certificate of 127.0.0.1 is for another "
                                                        "name!"), outcome


def test_name_that_does_not_resolve(pki):
    outcome = request("https://token.nowhere.invalid/token", {"grant_type": "refresh_token"}, ca_file=pki.ca_file)
    assert (outcome["outcome"], outcome.status, outcome["problem"]) == (
        "Unavailable", 68, "OAuth Error: the name token.nowhere.invalid does not resolve!")


def test_endpoint_not_listening(oauth_provider):
    port = oauth_provider.port
    oauth_provider.close()
    outcome = request(f"https://localhost:{port}/token", {"grant_type": "refresh_token"},
                      ca_file=oauth_provider.ca_file)
    assert (outcome["outcome"], outcome.status, outcome["problem"]) == (
        "Unavailable", 75, "OAuth Error: localhost cannot be reached!")


def test_endpoint_silent_in_the_handshake(pki):
    """Connected, but no TLS ever answers: the handshake's time ends it."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        outcome = request(f"https://127.0.0.1:{listener.getsockname()[1]}/token", {"grant_type": "refresh_token"},
                          ca_file=pki.ca_file)
    assert (outcome["outcome"], outcome.status, outcome["problem"]) == (
        "Unavailable", 75, "OAuth Error: no reply from 127.0.0.1!")


def test_reply_fields_that_may_be_secrets_not_shown(oauth_provider):
    cookie = "session=" + os.urandom(12).hex()
    oauth_provider.replies = [Reply(200, {"access_token": "at-x", "token_type": "Bearer", "id_token": "eyJ.x.y"},
                                    headers=[("Set-Cookie", cookie), ("X-Request-Id", "r-42")])]
    outcome, _ = renew(oauth_provider)
    assert outcome["outcome"] == "Granted", outcome
    assert cookie.encode() not in outcome.transcript and b"eyJ" not in outcome.transcript
    assert b"< Set-Cookie: ***" in outcome.transcript and b"< X-Request-Id: r-42" in outcome.transcript
    assert b"< JSON id_token = ***" in outcome.transcript
