"""A local OAuth 2.0 provider for the tests: HTTPS on the loopback interface
with the test module's throwaway authority (tls_support.Pki), on a port of
its own (https://localhost:PORT).

Endpoints:
  - POST /token (RFC 6749 3.2): grant_type refresh_token (6),
    authorization_code (4.1.3, with PKCE S256 of RFC 7636) and
    urn:ietf:params:oauth:grant-type:device_code (RFC 8628 3.4); the client
    id is checked, and the client secret where the provider has one (in the
    form; HTTP Basic is not taken);
  - POST /devicecode (RFC 8628 3.1, 3.2);
  - GET /authorize (4.1.1): what a browser opens; it checks the request and
    answers 302 to the redirect_uri, which Browser follows as a browser
    would.

Every request is recorded in .requests (method, path, headers, the form's
fields), every access token issued in .access_tokens, so that an aiosmtpd
authenticator (OAuthAccounts) can check each XOAUTH2/OAUTHBEARER token
against them.  What comes next is scripted: .replies holds actions taken by
the next requests to /token in order (REPLY_FAULTS names the usual ones),
.device_answers the answers of the device polls before the tokens.

Tokens, codes and secrets are made at run time and never printed.
"""

import base64
import contextlib
import hashlib
import http.client
import json
import secrets
import select
import socket
import socketserver
import ssl
import threading
import time
import types
import urllib.parse

from aiosmtpd_servers import Recorder, envelope_of
from smtp_peer import HOST, _Marker

DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"
# The reader's bound of a reply's body (http/http_reply.h): a body over it is refused.
BODY_LIMIT = 64 * 1024
# How long a stalled reply or a waiting request is kept open at most; the
# provider's close() ends it sooner.
HOLD_SECONDS = 30


def _token(prefix):
    return prefix + secrets.token_urlsafe(24)


def s256(verifier):
    """The code_challenge of a code_verifier by method S256 (RFC 7636 4.2)."""
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


# -- the scripted actions of /token ------------------------------------------------

class Reply:
    """A reply in place of the grant's: status, body (bytes, or an object
    sent as JSON), extra headers [(name, value)]; chunked sends the body in
    chunks with extensions and a trailer."""

    def __init__(self, status, body=b"", headers=(), content_type="application/json", chunked=False):
        self.status = status
        self.body = json.dumps(body).encode() if not isinstance(body, bytes) else body
        self.headers = list(headers)
        self.content_type = content_type
        self.chunked = chunked


class Raw:
    """These bytes as the whole reply, then the connection closed."""

    def __init__(self, data):
        self.data = data


# The grant's own reply, sent in chunks (with chunk extensions and a trailer).
CHUNKED = _Marker("CHUNKED")
# The grant's status line and headers (Content-Length of its body), then
# nothing more until the client goes (or the provider closes).
STALL = _Marker("STALL")
# The grant's status line, headers and half of its body, then the connection closed.
CLOSE_MID_REPLY = _Marker("CLOSE_MID_REPLY")
# Nothing read of the request: the connection closed as soon as TLS is up.
CLOSE_AT_ONCE = _Marker("CLOSE_AT_ONCE")
# The grant's reply, its body padded with a member past BODY_LIMIT.
OVERSIZED = _Marker("OVERSIZED")

REPLY_FAULTS = {
    "server-error": Reply(503, {"error": "temporarily_unavailable"}),
    "bare-500": Reply(500, b"internal error\n", content_type="text/plain"),
    "malformed-json": Reply(200, b'{"access_token": "abc", "token_type": "Bearer", "expires_in": 3600',),
    "not-json": Reply(200, b"<html>hello</html>\n", content_type="text/html"),
    "oversized": OVERSIZED,
    "chunked": CHUNKED,
    "stall": STALL,
    "close-mid-reply": CLOSE_MID_REPLY,
    "close-at-once": CLOSE_AT_ONCE,
}


# -- the provider ------------------------------------------------------------------

class _Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, provider):
        self.provider = provider
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, _Handler)


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        provider = self.server.provider
        raw = self.request
        raw.settimeout(HOLD_SECONDS)
        try:
            tls = provider.context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as error:
            provider.handshake_failures.append(getattr(error, "reason", None) or type(error).__name__)
            return
        with tls:
            try:
                _Exchange(provider, tls).run()
            except (ssl.SSLError, OSError):
                pass


class _Exchange:
    """One connection: one request read, one reply written, then closed."""

    def __init__(self, provider, tls):
        self.provider = provider
        self.tls = tls
        self.stream = tls.makefile("rb")

    def run(self):
        provider = self.provider
        with provider.lock:
            action = provider.replies.pop(0) if provider.replies else None
        if action is CLOSE_AT_ONCE:
            provider._record(types.SimpleNamespace(method=None, path=None, target=None, headers={}, fields={},
                                                   pairs=[], body=b"", action=action))
            return
        request = self._read_request()
        if request is None:
            return
        request.action = action
        provider._record(request)
        path = request.path
        if request.method == "POST" and path == provider.token_path:
            status, body = provider._token(request)
        elif request.method == "POST" and path == provider.device_path:
            status, body = provider._device_code(request)
            action = None
        elif request.method == "GET" and path == provider.authorize_path:
            self._send_authorize(*provider._authorize(request))
            return
        else:
            status, body, action = 404, {"error": "not_found"}, None
        self._send(status, json.dumps(body).encode(), action)

    def _read_request(self):
        line = self.stream.readline(8192)
        words = line.decode("latin-1").split()
        if len(words) != 3:
            return None
        method, target, version = words
        headers = {}
        for _ in range(100):
            field = self.stream.readline(8192).decode("latin-1")
            if field in ("\r\n", "\n", ""):
                break
            name, _, value = field.partition(":")
            headers.setdefault(name.strip().lower(), value.strip())
        length = int(headers.get("content-length", "0") or 0)
        body = self.stream.read(length) if length else b""
        parsed = urllib.parse.urlsplit(target)
        pairs = []
        if method == "POST":
            pairs = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True)
        elif parsed.query:
            pairs = urllib.parse.parse_qsl(parsed.query, keep_blank_values=True)
        return types.SimpleNamespace(method=method, target=target, version=version, path=parsed.path,
                                     headers=headers, body=body, pairs=pairs, fields=dict(pairs))

    def _write(self, data):
        self.tls.sendall(data)

    def _head(self, status, headers):
        lines = [f"HTTP/1.1 {status} {http.client.responses.get(status, 'Status')}"]
        lines += [f"{name}: {value}" for name, value in headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def _send(self, status, body, action):
        headers = [("Content-Type", "application/json"), ("Cache-Control", "no-store"), ("Connection", "close")]
        if isinstance(action, Raw):
            self._write(action.data)
            return
        if isinstance(action, Reply):
            status, body = action.status, action.body
            headers = [("Content-Type", action.content_type), ("Connection", "close")] + action.headers
            if action.chunked:
                action = CHUNKED
        if action is OVERSIZED:
            grant = json.loads(body)
            grant["padding"] = "x" * (BODY_LIMIT + 1)
            body = json.dumps(grant).encode()
        if action is CHUNKED:
            self._write(self._head(status, headers + [("Transfer-Encoding", "chunked")]))
            pieces = [body[i:i + 7] for i in range(0, len(body), 7)]
            for n, piece in enumerate(pieces):
                extension = ";piece=%d" % n if n % 2 else ""
                self._write(b"%x%s\r\n%s\r\n" % (len(piece), extension.encode(), piece))
            self._write(b"0\r\nX-Trailer: dropped\r\n\r\n")
            return
        self._write(self._head(status, headers + [("Content-Length", str(len(body)))]))
        if action is STALL:
            self._hold()
            return
        if action is CLOSE_MID_REPLY:
            self._write(body[:len(body) // 2])
            return
        self._write(body)

    def _send_authorize(self, status, location, problem):
        headers = [("Connection", "close"), ("Content-Type", "text/plain")]
        if location is not None:
            headers.append(("Location", location))
        body = (problem or "").encode()
        self._write(self._head(status, headers + [("Content-Length", str(len(body)))]) + body)

    def _hold(self):
        """Keeps the connection open, silent, until the client closes it or
        the provider is closed."""
        deadline = time.monotonic() + HOLD_SECONDS
        while not self.provider.closing.is_set() and time.monotonic() < deadline:
            readable, _, _ = select.select([self.tls], [], [], 0.05)
            if readable:
                try:
                    if not self.tls.recv(4096):
                        return
                except (ssl.SSLError, OSError):
                    return


class OAuthProvider:
    """The provider, listening on host:port (port 0: a free one).  Its state,
    which a test may set before the program runs:
      client_id, client_secret (None: a public client, no secret checked),
      expires_in, token_type, rotate (a new refresh token with each
      renewal), revoke_rotated (the refresh token replaced is revoked),
      replies (actions for the next /token requests: a Reply, a Raw or one
      of CHUNKED, STALL, CLOSE_MID_REPLY, CLOSE_AT_ONCE, OVERSIZED),
      device_answers (error codes answered to the device polls in turn
      before the tokens: "authorization_pending", "slow_down"; a final
      "access_denied" or "expired_token" is answered for good),
      interval, device_expires_in.
    What it records: requests (each with method, path, headers, fields,
    pairs, action), access_tokens (every one issued, in order),
    refresh_tokens (every one issued), handshake_failures."""

    token_path = "/token"
    device_path = "/devicecode"
    authorize_path = "/authorize"

    def __init__(self, pki, certificate="good", host=HOST, port=0, client_secret=False):
        self.pki = pki
        self.context = pki.server_context(certificate)
        self.client_id = _token("client-")
        self.client_secret = _token("secret-") if client_secret else None
        self.expires_in = 3600
        self.token_type = "Bearer"
        self.scope = None
        self.rotate = False
        self.revoke_rotated = False
        self.replies = []
        self.device_answers = []
        self.interval = 1
        self.device_expires_in = 900
        self.requests = []
        self.access_tokens = []
        self.refresh_tokens = []
        self.handshake_failures = []
        self.lock = threading.Lock()
        self.closing = threading.Event()
        self._valid_refresh = set()
        self._devices = {}
        self._codes = {}
        self._server = _Server((host, port), self)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()

    # -- addresses ------------------------------------------------------------------

    def url(self, path="", host="localhost"):
        return f"https://{host}:{self.port}{path}"

    @property
    def token_url(self):
        return self.url(self.token_path)

    @property
    def device_url(self):
        return self.url(self.device_path)

    @property
    def authorize_url(self):
        return self.url(self.authorize_path)

    @property
    def ca_file(self):
        return self.pki.ca_file

    @property
    def trusted(self):
        """A command prefix: the program trusts the test authority only."""
        return self.pki.trusted

    def settings(self, scope="mail.send offline"):
        """The configuration keys of this provider, as a dict."""
        values = {"oauth_token_url": self.token_url, "oauth_device_url": self.device_url,
                  "oauth_authorize_url": self.authorize_url, "oauth_scope": scope,
                  "oauth_client_id": self.client_id}
        if self.client_secret is not None:
            values["oauth_client_secret"] = self.client_secret
        return values

    # -- state a test sets or reads -------------------------------------------------

    def issue_refresh_token(self):
        """A refresh token the provider takes, as an earlier authorization left it."""
        token = _token("rt-")
        with self.lock:
            self._valid_refresh.add(token)
            self.refresh_tokens.append(token)
        return token

    def revoke(self, refresh_token):
        with self.lock:
            self._valid_refresh.discard(refresh_token)

    def is_valid_access_token(self, token):
        with self.lock:
            return token in self.access_tokens

    def token_requests(self):
        return [r for r in self.requests if r.path == self.token_path]

    def close(self):
        self.closing.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(10)

    # -- the endpoints ----------------------------------------------------------------

    def _record(self, request):
        with self.lock:
            self.requests.append(request)

    def _client_problem(self, fields):
        """None for a client that is known, else the error reply."""
        if fields.get("client_id") != self.client_id:
            return 401, {"error": "invalid_client", "error_description": "unknown client_id"}
        if self.client_secret is not None and fields.get("client_secret") != self.client_secret:
            return 401, {"error": "invalid_client", "error_description": "client authentication failed"}
        return None

    def _grant(self, refresh_token=None):
        access = _token("at-")
        body = {"access_token": access, "token_type": self.token_type, "expires_in": self.expires_in}
        if self.scope is not None:
            body["scope"] = self.scope
        if refresh_token is not None:
            body["refresh_token"] = refresh_token
        self.access_tokens.append(access)
        return 200, body

    def _new_refresh_token(self):
        token = _token("rt-")
        self._valid_refresh.add(token)
        self.refresh_tokens.append(token)
        return token

    def _token(self, request):
        fields = request.fields
        if not request.headers.get("content-type", "").startswith("application/x-www-form-urlencoded"):
            return 400, {"error": "invalid_request", "error_description": "not a form"}
        problem = self._client_problem(fields)
        if problem is not None:
            return problem
        grant = fields.get("grant_type")
        with self.lock:
            if grant == "refresh_token":
                return self._refresh(fields)
            if grant == DEVICE_GRANT:
                return self._device_poll(fields)
            if grant == "authorization_code":
                return self._exchange_code(fields)
        return 400, {"error": "unsupported_grant_type"}

    def _refresh(self, fields):
        old = fields.get("refresh_token")
        if old not in self._valid_refresh:
            return 400, {"error": "invalid_grant", "error_description": "AADSTS70008: the refresh token has expired"}
        if not self.rotate:
            return self._grant()
        if self.revoke_rotated:
            self._valid_refresh.discard(old)
        return self._grant(self._new_refresh_token())

    def _device_code(self, request):
        problem = self._client_problem(request.fields)
        if problem is not None:
            return problem
        device_code = _token("dc-")
        user_code = "%04d-%04d" % (secrets.randbelow(10000), secrets.randbelow(10000))
        with self.lock:
            self._devices[device_code] = types.SimpleNamespace(scope=request.fields.get("scope"), used=False,
                                                               polls=0)
        return 200, {"device_code": device_code, "user_code": user_code,
                     "verification_uri": self.url("/device"), "expires_in": self.device_expires_in,
                     "interval": self.interval}

    def _device_poll(self, fields):
        device = self._devices.get(fields.get("device_code"))
        if device is None or device.used:
            return 400, {"error": "invalid_grant", "error_description": "unknown device code"}
        device.polls += 1
        if self.device_answers:
            answer = self.device_answers[0]
            if answer in ("authorization_pending", "slow_down"):
                self.device_answers.pop(0)
            return 400, {"error": answer}
        device.used = True
        return self._grant(self._new_refresh_token())

    def _authorize(self, request):
        """(status, Location, problem) of GET /authorize."""
        fields = request.fields
        expected = {"response_type": "code", "client_id": self.client_id, "code_challenge_method": "S256"}
        for name, value in expected.items():
            if fields.get(name) != value:
                return 400, None, f"{name} is not as expected"
        redirect = urllib.parse.urlsplit(fields.get("redirect_uri", ""))
        if redirect.scheme != "http" or redirect.hostname != "127.0.0.1" or redirect.port is None:
            return 400, None, "redirect_uri is not http://127.0.0.1:PORT/..."
        for name in ("scope", "state", "code_challenge"):
            if not fields.get(name):
                return 400, None, f"no {name}"
        challenge = fields["code_challenge"]
        if not 43 <= len(challenge) <= 128:
            return 400, None, "code_challenge is not 43 to 128 characters"
        code = _token("code-")
        with self.lock:
            self._codes[code] = types.SimpleNamespace(redirect_uri=fields["redirect_uri"], challenge=challenge,
                                                      scope=fields["scope"], used=False)
        query = urllib.parse.urlencode({"code": code, "state": fields["state"]})
        return 302, f"{fields['redirect_uri']}{'&' if redirect.query else '?'}{query}", None

    def _exchange_code(self, fields):
        code = self._codes.get(fields.get("code"))
        if code is None or code.used:
            return 400, {"error": "invalid_grant", "error_description": "unknown code"}
        if fields.get("redirect_uri") != code.redirect_uri:
            return 400, {"error": "invalid_grant", "error_description": "redirect_uri differs"}
        verifier = fields.get("code_verifier", "")
        if not 43 <= len(verifier) <= 128 or s256(verifier) != code.challenge:
            return 400, {"error": "invalid_grant", "error_description": "code_verifier does not match"}
        code.used = True
        return self._grant(self._new_refresh_token())


# -- the browser ---------------------------------------------------------------------

class Browser:
    """What a browser does with the authorization address the program
    printed: opens it at the provider (which checks it), then follows the
    redirect to the program's loopback listener.  open() returns
    (status, body) of the loopback's answer.

      state: None (the one the provider sent back), or a state to send in
        its place (a wrong one);
      error: an error code to redirect with in place of the code
        (e.g. "access_denied")."""

    def __init__(self, provider):
        self.provider = provider
        self.opened = []

    def authorization(self, address):
        """(query fields of the address, the redirect address the provider
        answered with); AssertionError where the provider refused it."""
        parsed = urllib.parse.urlsplit(address)
        assert parsed.scheme == "https" and parsed.port == self.provider.port, "not the provider's address"
        assert parsed.path == self.provider.authorize_path, parsed.path
        context = ssl.create_default_context(cafile=self.provider.ca_file)
        connection = http.client.HTTPSConnection(parsed.hostname, parsed.port, context=context, timeout=10)
        try:
            connection.request("GET", parsed.path + "?" + parsed.query)
            answer = connection.getresponse()
            body = answer.read()
        finally:
            connection.close()
        assert answer.status == 302, f"the provider refused the authorization: {body.decode(errors='replace')}"
        fields = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        return fields, answer.getheader("Location")

    def open(self, address, state=None, error=None):
        fields, location = self.authorization(address)
        self.opened.append(fields)
        if state is not None or error is not None:
            redirect = urllib.parse.urlsplit(location)
            query = dict(urllib.parse.parse_qsl(redirect.query))
            if error is not None:
                query.pop("code", None)
                query["error"] = error
            if state is not None:
                query["state"] = state
            location = urllib.parse.urlunsplit(redirect._replace(query=urllib.parse.urlencode(query)))
        return follow_redirect(location)


def follow_redirect(location):
    """GET location (http://127.0.0.1:PORT/...), as a browser follows a
    redirect: (status, body)."""
    redirect = urllib.parse.urlsplit(location)
    connection = http.client.HTTPConnection(redirect.hostname, redirect.port, timeout=10)
    try:
        connection.request("GET", redirect.path + ("?" + redirect.query if redirect.query else ""))
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


# -- the mail server's side ------------------------------------------------------------

class OAuthAccounts(Recorder):
    """aiosmtpd's handler (a Recorder) with XOAUTH2 and OAUTHBEARER, which
    takes a token the provider issued for .user: every attempt
    is recorded as (mechanism, user, token) in .attempts.  A token refused
    gets the error challenge (334 and base64 JSON, RFC 7628 3.2.2), whose
    answer is awaited, then 535.  refuse_next: so many valid tokens refused
    first (a token the server no longer takes)."""

    def __init__(self, provider, user, record=envelope_of):
        super().__init__(record)
        self.provider = provider
        self.user = user
        self.attempts = []
        self.refuse_next = 0

    def _accepts(self, user, token):
        if user != self.user or not self.provider.is_valid_access_token(token):
            return False
        if self.refuse_next:
            self.refuse_next -= 1
            return False
        return True

    async def _finish(self, server, mechanism, user, token):
        from aiosmtpd.smtp import AuthResult, LoginPassword
        self.attempts.append((mechanism, user, token))
        if self._accepts(user, token):
            return AuthResult(success=True, auth_data=LoginPassword(user.encode(), token.encode()))
        status = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.test/"}).encode()
        await server.challenge_auth(status)
        return AuthResult(success=False, handled=False)

    async def _initial(self, server, args):
        from aiosmtpd.smtp import MISSING
        if len(args) == 2:
            try:
                return base64.b64decode(args[1], validate=True)
            except ValueError:
                return None
        blob = await server.challenge_auth(b"")
        return None if blob is MISSING else blob

    async def auth_XOAUTH2(self, server, args):
        from aiosmtpd.smtp import AuthResult
        blob = await self._initial(server, args)
        parts = (blob or b"").split(b"\x01")
        if len(parts) != 4 or not parts[0].startswith(b"user=") or not parts[1].startswith(b"auth=Bearer "):
            return AuthResult(success=False, handled=False)
        return await self._finish(server, "XOAUTH2", parts[0][5:].decode(errors="replace"),
                                  parts[1][12:].decode(errors="replace"))

    async def auth_OAUTHBEARER(self, server, args):
        from aiosmtpd.smtp import AuthResult
        blob = await self._initial(server, args)
        header, _, rest = (blob or b"").partition(b"\x01")
        user = next((w[2:] for w in header.split(b",") if w.startswith(b"a=")), b"")
        user = user.replace(b"=2C", b",").replace(b"=3D", b"=")
        fields = dict(p.split(b"=", 1) for p in rest.split(b"\x01") if b"=" in p)
        auth = fields.get(b"auth", b"")
        if not header.startswith(b"n,") or not auth.startswith(b"Bearer "):
            return AuthResult(success=False, handled=False)
        return await self._finish(server, "OAUTHBEARER", user.decode(errors="replace"),
                                  auth[7:].decode(errors="replace"))


def oauth_smtp_options():
    """aiosmtpd's options for a server that takes the tokens only, after TLS."""
    return dict(auth_required=True, auth_require_tls=True, auth_exclude_mechanism=["PLAIN", "LOGIN"])


@contextlib.contextmanager
def started_providers(pki):
    """start(**options) starts an OAuthProvider (options as its own);
    every one started is closed on leaving."""
    started = []

    def start(**options):
        started.append(OAuthProvider(pki, **options))
        return started[-1]

    try:
        yield start
    finally:
        for provider in started:
            provider.close()
