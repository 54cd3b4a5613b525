"""The test provider itself (oauth_provider.py), driven by Python's own
clients: its grants and refusals, its scripted faults, the browser's side and
the mail server that checks the tokens it issued."""

import base64
import http.client
import http.server
import json
import secrets
import smtplib
import ssl
import threading
import urllib.parse

import pytest

from aiosmtpd_servers import started_aiosmtpd
from oauth_provider import (CLOSE_AT_ONCE, DEVICE_GRANT, REPLY_FAULTS, Browser, OAuthAccounts, oauth_smtp_options,
                            s256)


def post(provider, path, fields, timeout=10):
    """(status, headers, body) of a form posted with http.client, which
    reads chunked bodies itself."""
    context = ssl.create_default_context(cafile=provider.ca_file)
    connection = http.client.HTTPSConnection("localhost", provider.port, context=context, timeout=timeout)
    try:
        connection.request("POST", path, urllib.parse.urlencode(fields),
                           {"Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()
    finally:
        connection.close()


def refresh(provider, token, **more):
    status, _, body = post(provider, "/token", dict(grant_type="refresh_token", refresh_token=token,
                                                    client_id=provider.client_id, **more))
    return status, json.loads(body)


def test_refresh_grant_and_rotation(oauth_provider):
    token = oauth_provider.issue_refresh_token()
    status, grant = refresh(oauth_provider, token)
    assert (status, grant["token_type"], grant["expires_in"]) == (200, "Bearer", 3600)
    assert "refresh_token" not in grant and oauth_provider.access_tokens == [grant["access_token"]]
    oauth_provider.rotate = oauth_provider.revoke_rotated = True
    status, grant = refresh(oauth_provider, token)
    assert status == 200 and grant["refresh_token"] != token
    status, refusal = refresh(oauth_provider, token)
    assert (status, refusal["error"]) == (400, "invalid_grant")
    assert refresh(oauth_provider, grant["refresh_token"])[0] == 200
    fields = oauth_provider.token_requests()[0].fields
    assert fields == {"grant_type": "refresh_token", "refresh_token": token, "client_id": oauth_provider.client_id}


def test_client_checked(start_oauth_provider):
    provider = start_oauth_provider(client_secret=True)
    token = provider.issue_refresh_token()
    assert refresh(provider, token)[1]["error"] == "invalid_client"
    assert refresh(provider, token, client_secret="wrong")[1]["error"] == "invalid_client"
    assert refresh(provider, token, client_secret=provider.client_secret)[0] == 200


def test_device_flow(oauth_provider):
    oauth_provider.device_answers = ["authorization_pending", "slow_down", "authorization_pending"]
    status, _, body = post(oauth_provider, "/devicecode", dict(client_id=oauth_provider.client_id, scope="s"))
    device = json.loads(body)
    assert status == 200 and set(device) == {"device_code", "user_code", "verification_uri", "expires_in",
                                             "interval"}
    poll = dict(grant_type=DEVICE_GRANT, device_code=device["device_code"], client_id=oauth_provider.client_id)
    answers = [json.loads(post(oauth_provider, "/token", poll)[2]) for _ in range(5)]
    assert [a.get("error") for a in answers] == ["authorization_pending", "slow_down", "authorization_pending",
                                                 None, "invalid_grant"]
    assert answers[3]["refresh_token"] in oauth_provider.refresh_tokens


@pytest.mark.parametrize("final", ["access_denied", "expired_token"])
def test_device_flow_ends_without_tokens(oauth_provider, final):
    oauth_provider.device_answers = [final]
    device = json.loads(post(oauth_provider, "/devicecode", dict(client_id=oauth_provider.client_id))[2])
    poll = dict(grant_type=DEVICE_GRANT, device_code=device["device_code"], client_id=oauth_provider.client_id)
    assert [json.loads(post(oauth_provider, "/token", poll)[2])["error"] for _ in range(2)] == [final, final]


class Loopback:
    """What the program's loopback listener stands for here: it keeps the
    query of each GET."""

    def __init__(self):
        queries = self.queries = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                queries.append(dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query)))
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.redirect_uri = f"http://127.0.0.1:{self.server.server_port}/"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def loopback():
    listener = Loopback()
    yield listener
    listener.close()


def authorization_address(provider, redirect_uri, challenge, **changed):
    query = dict(response_type="code", client_id=provider.client_id, redirect_uri=redirect_uri, scope="mail",
                 state="st-" + secrets.token_urlsafe(8), code_challenge=challenge, code_challenge_method="S256")
    query.update(changed)
    return provider.authorize_url + "?" + urllib.parse.urlencode(query), query["state"]


def test_code_flow_with_pkce(oauth_provider, loopback):
    verifier = secrets.token_urlsafe(48)
    address, state = authorization_address(oauth_provider, loopback.redirect_uri, s256(verifier))
    assert Browser(oauth_provider).open(address) == (200, b"ok")
    (query,) = loopback.queries
    assert query["state"] == state
    exchange = dict(grant_type="authorization_code", code=query["code"], redirect_uri=loopback.redirect_uri,
                    client_id=oauth_provider.client_id)
    assert json.loads(post(oauth_provider, "/token", dict(exchange, code_verifier=secrets.token_urlsafe(48)))[2])[
        "error"] == "invalid_grant"
    assert json.loads(post(oauth_provider, "/token", dict(exchange, redirect_uri=loopback.redirect_uri + "x",
                                                          code_verifier=verifier))[2])["error"] == "invalid_grant"
    assert post(oauth_provider, "/token", dict(exchange, code_verifier=verifier))[0] == 200
    assert post(oauth_provider, "/token", dict(exchange, code_verifier=verifier))[0] == 400


def test_browser_sends_what_the_test_says(oauth_provider, loopback):
    address, _ = authorization_address(oauth_provider, loopback.redirect_uri, s256(secrets.token_urlsafe(48)))
    browser = Browser(oauth_provider)
    browser.open(address, state="wrong")
    browser.open(address, error="access_denied")
    assert loopback.queries[0]["state"] == "wrong"
    assert "code" not in loopback.queries[1] and loopback.queries[1]["error"] == "access_denied"


@pytest.mark.parametrize("changed", [dict(code_challenge_method="plain"), dict(redirect_uri="http://localhost:1/"),
                                     dict(client_id="other"), dict(state="")])
def test_authorize_refuses(oauth_provider, changed):
    fields = dict(dict(redirect_uri="http://127.0.0.1:9/"), **changed)
    address, _ = authorization_address(oauth_provider, fields.pop("redirect_uri"), s256("v" * 43), **fields)
    with pytest.raises(AssertionError, match="refused"):
        Browser(oauth_provider).authorization(address)


@pytest.mark.parametrize("fault", ["server-error", "bare-500", "malformed-json", "not-json", "oversized", "chunked"])
def test_scripted_replies(oauth_provider, fault):
    oauth_provider.replies = [REPLY_FAULTS[fault]]
    status, headers, body = post(oauth_provider, "/token", dict(grant_type="refresh_token",
                                                               refresh_token=oauth_provider.issue_refresh_token(),
                                                               client_id=oauth_provider.client_id))
    assert (status >= 500) == (fault in ("server-error", "bare-500"))
    assert ("Transfer-Encoding" in headers) == (fault == "chunked")
    assert (len(body) > 64 * 1024) == (fault == "oversized")
    if fault in ("chunked", "oversized"):
        assert json.loads(body)["access_token"] == oauth_provider.access_tokens[-1]


@pytest.mark.parametrize("fault", ["stall", "close-mid-reply"])
def test_replies_that_do_not_end(oauth_provider, fault):
    oauth_provider.replies = [REPLY_FAULTS[fault]]
    error = TimeoutError if fault == "stall" else http.client.IncompleteRead
    with pytest.raises(error):
        post(oauth_provider, "/token", dict(grant_type="refresh_token", client_id=oauth_provider.client_id),
             timeout=0.5)


def test_closed_at_once(oauth_provider):
    oauth_provider.replies = [CLOSE_AT_ONCE]
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        post(oauth_provider, "/token", {})
    assert post(oauth_provider, "/token", {})[0] == 401


def test_certificate_for_another_name(start_oauth_provider):
    provider = start_oauth_provider(certificate="other-name")
    with pytest.raises(ssl.SSLCertVerificationError):
        post(provider, "/token", {})


@pytest.mark.parametrize("mechanism", ["XOAUTH2", "OAUTHBEARER"])
def test_mail_server_checks_the_tokens(oauth_provider, pki, mechanism):
    token = refresh(oauth_provider, oauth_provider.issue_refresh_token())[1]["access_token"]
    accounts = OAuthAccounts(oauth_provider, "user@example.com")
    with started_aiosmtpd() as start:
        start(accounts, 1587, "starttls", pki.server_context(), **oauth_smtp_options())
        for offered, code in ((token, 235), ("at-forged", 535), (token, 535)):
            if code == 535 and offered == token:
                accounts.refuse_next = 1
            with smtplib.SMTP("127.0.0.1", 1587, timeout=10) as client:
                client.starttls(context=pki.client_context())
                client.ehlo()
                if mechanism == "XOAUTH2":
                    blob = f"user=user@example.com\x01auth=Bearer {offered}\x01\x01"
                else:
                    blob = f"n,a=user@example.com,\x01host=localhost\x01port=1587\x01auth=Bearer {offered}\x01\x01"
                reply = client.docmd("AUTH", mechanism + " " + base64.b64encode(blob.encode()).decode())
                if reply[0] == 334:
                    assert json.loads(base64.b64decode(reply[1]))["status"] == "401"
                    reply = client.docmd("")
                assert reply[0] == code
    assert [a[2] for a in accounts.attempts] == [token, "at-forged", token]
