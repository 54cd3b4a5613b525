#!/usr/bin/python3
"""The OAuth part of the latency job (bench/latency.py): one message with a
token login over smtps:// at RTT_MS round-trip time to the mail server
(aiosmtpd taking XOAUTH2 with the tokens of the local provider,
tests/e2e/oauth_provider.py) and the same to the provider's token endpoint,
each behind a bench/delay_proxy.py of its own. Three ways to the token:

  fresh    QUORLEX_OAUTH2_TOKEN given: no store, no endpoint;
  stored   the store's access token, good for an hour: no endpoint;
  renewed  the store's access token ended: the renewal, beside the
           connection, before AUTH.

A renewal in line with the connection would cost about the stored run plus
one exchange with the endpoint; that exchange alone (TCP, TLS 1.3, the
POST and its reply, by Python's http.client through the same delay) is
timed too, so that the report gives that sum beside the renewed run.

  latency_oauth.py QUORLEX CA CERT KEY OUT_MD RUNS [RTT_MS]

Run it inside a private network namespace: it listens on 127.0.0.1 only.
"""

import http.client
import logging
import os
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import delay_proxy  # noqa: E402
from oauth_provider import OAuthAccounts, OAuthProvider, oauth_smtp_options  # noqa: E402

from aiosmtpd.controller import Controller  # noqa: E402

logging.getLogger("mail.log").setLevel(logging.ERROR)

USER = "bench@bench.test"
FROM, TO, SUBJECT = "sender@bench.test", "rcpt@bench.test", "bench"
LINE = "Hello from the benchmark: a message of one line."
MAIL_PORT, MAIL_PROXY_PORT = 2475, 10475
ENDPOINT_PROXY_PORT = 10443
WAYS = ["fresh", "stored", "renewed"]
WAY_TITLE = {"fresh": "a fresh token (QUORLEX_OAUTH2_TOKEN)", "stored": "the stored token, still good",
             "renewed": "the stored token ended: renewed beside the connection"}


class Certificates:
    """What OAuthProvider asks of tls_support.Pki: the bench's certificate."""

    def __init__(self, ca, cert, key):
        self.ca_file = ca
        self.cert, self.key = cert, key

    def server_context(self, certificate="good"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.cert, self.key)
        return context


class Handler(OAuthAccounts):
    """The job's server: PIPELINING listed, as the other forms' server does."""

    def __init__(self, provider):
        super().__init__(provider, USER)
        self.delivered = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return responses[:-1] + ["250-PIPELINING"] + responses[-1:]

    async def handle_DATA(self, server, session, envelope):
        self.delivered += 1
        return "250 2.0.0 message accepted"


def private_file(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as stream:
        stream.write(text)


def write_record(quorlex, state, refresh, access, expires_at):
    """The store's record of USER at localhost, written by token_probe (the
    build's tests/token_probe, beside QUORLEX) as the program writes it."""
    probe = os.path.join(os.path.dirname(quorlex), "tests", "token_probe")
    env = dict(os.environ, XDG_STATE_HOME=state, QUORLEX_TEST_REFRESH_TOKEN=refresh,
               QUORLEX_TEST_ACCESS_TOKEN=access)
    path = subprocess.run([probe, "path", USER, "localhost"], env=env, stdout=subprocess.PIPE, text=True,
                          check=True, timeout=30).stdout.strip()
    subprocess.run([probe, "write", path, str(int(expires_at))], env=env, stdout=subprocess.DEVNULL, check=True,
                   timeout=30)


def issued(provider):
    token = "at-bench-" + os.urandom(12).hex()
    with provider.lock:
        provider.access_tokens.append(token)
    return token


def run_once(quorlex, way, folder, provider, handler, ca):
    """One run: (seconds, why it failed or None)."""
    state = os.path.join(folder, "state")
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORLEX_") and k != "SSL_CERT_DIR"}
    env.update(SSL_CERT_FILE=ca, XDG_STATE_HOME=state, QUORLEX_CONFIG=os.path.join(folder, "config"),
               HOME=folder)
    if way == "fresh":
        env["QUORLEX_OAUTH2_TOKEN"] = issued(provider)
    else:
        ends = time.time() + (3600 if way == "stored" else -60)
        write_record(quorlex, state, provider.issue_refresh_token(), issued(provider), ends)
    grants = len(provider.token_requests())
    delivered = handler.delivered
    server = f"smtps://{urllib.parse.quote(USER, safe='')}@localhost:{MAIL_PROXY_PORT}"
    started = time.monotonic()
    done = subprocess.run([quorlex, FROM, server, TO, SUBJECT, LINE], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    seconds = time.monotonic() - started
    if done.returncode != 0 or done.stdout.strip() != b"Done!":
        return None, f"exit {done.returncode}: {done.stdout.decode(errors='replace').strip()}"
    if handler.delivered != delivered + 1:
        return None, "message not delivered"
    if len(provider.token_requests()) - grants != (1 if way == "renewed" else 0):
        return None, "not the grants expected"
    return seconds, None


def endpoint_exchange(provider, ca):
    """One refresh grant by http.client through the endpoint's delay: seconds."""
    context = ssl.create_default_context(cafile=ca)
    body = urllib.parse.urlencode({"grant_type": "refresh_token", "refresh_token": provider.issue_refresh_token(),
                                   "client_id": provider.client_id})
    started = time.monotonic()
    connection = http.client.HTTPSConnection("localhost", ENDPOINT_PROXY_PORT, context=context, timeout=30)
    try:
        connection.request("POST", "/token", body, {"Content-Type": "application/x-www-form-urlencoded",
                                                    "Connection": "close"})
        answer = connection.getresponse()
        answer.read()
        assert answer.status == 200, answer.status
    finally:
        connection.close()
    return time.monotonic() - started


def measure(quorlex, ca, cert, key, runs, rtt_ms):
    """{way: median seconds or why it failed}, and the endpoint's exchange alone."""
    folder = tempfile.mkdtemp(prefix="quorlex-latency-oauth-")
    certificates = Certificates(ca, cert, key)
    provider = OAuthProvider(certificates)
    private_file(os.path.join(folder, "config"),
                 f"oauth_token_url = https://localhost:{ENDPOINT_PROXY_PORT}/token\n"
                 f"oauth_client_id = {provider.client_id}\n")
    handler = Handler(provider)
    options = {**oauth_smtp_options(), "auth_require_tls": False}
    controller = Controller(handler, hostname="127.0.0.1", port=MAIL_PORT, ssl_context=certificates.server_context(),
                            ready_timeout=10, **options)
    controller.start()
    delay_proxy.start(MAIL_PROXY_PORT, MAIL_PORT, rtt_ms, os.path.join(folder, "mail.log"))
    delay_proxy.start(ENDPOINT_PROXY_PORT, provider.port, rtt_ms, os.path.join(folder, "endpoint.log"))
    results = {}
    try:
        for way in WAYS:
            print(f"== (latency, OAuth) {way}: checked run", flush=True)
            _, why = run_once(quorlex, way, folder, provider, handler, ca)
            results[way] = [] if why is None else why
            if why:
                print(f"   fails: {why}", flush=True)
        for _ in range(runs):
            for way in WAYS:
                if isinstance(results[way], str):
                    continue
                seconds, why = run_once(quorlex, way, folder, provider, handler, ca)
                if why:
                    results[way] = why
                    continue
                results[way].append(seconds)
        exchange = statistics.median(endpoint_exchange(provider, ca) for _ in range(runs))
    finally:
        controller.stop()
        provider.close()
    return {way: statistics.median(r) if isinstance(r, list) else r for way, r in results.items()}, exchange


def report(results, exchange, runs, rtt_ms):
    out = [f"### With an OAuth token: fresh, stored, renewed at {rtt_ms:.0f} ms RTT", ""]
    out.append(
        "bench/latency_oauth.py: the message of (a) over smtps:// with an XOAUTH2 login at an aiosmtpd server that "
        "lists PIPELINING (XOAUTH2 may ask again, so AUTH goes alone, a round trip before the envelope's group) and "
        "takes the tokens of the local provider (tests/e2e/oauth_provider.py), and the provider's token endpoint "
        f"behind a delay proxy of its own, both at {rtt_ms:.0f} ms RTT (TCP's handshake held as in the job "
        "above). Fresh: the token in QUORLEX_OAUTH2_TOKEN; stored: the token store's access token, good for an "
        "hour; renewed: the stored one ended, so that the run posts a refresh_token grant beside its connection "
        f"and stores the new token. {runs} runs of each in turns, median wall time from start to exit. The "
        "endpoint's exchange alone (TCP, TLS 1.3, the POST and its reply, by Python's http.client through the "
        "same delay) is timed too: a renewal in line with the connection would cost the stored run plus that.")
    out.append("")
    out.append("| token | wall time | RTT |")
    out.append("| --- | ---: | ---: |")
    for way in WAYS:
        value = results[way]
        cell = f"n/a ({value})" if isinstance(value, str) else f"{value * 1000:.0f} ms | {value * 1000 / rtt_ms:.1f}"
        out.append(f"| {WAY_TITLE[way]} | {cell} |")
    out.append(f"| the endpoint's exchange alone | {exchange * 1000:.0f} ms | {exchange * 1000 / rtt_ms:.1f} |")
    stored, renewed = results["stored"], results["renewed"]
    if not isinstance(stored, str) and not isinstance(renewed, str):
        serial = stored + exchange
        slower = max(stored, exchange)
        out.append(f"| the stored run plus the exchange (the sum, in line) | {serial * 1000:.0f} ms | "
                   f"{serial * 1000 / rtt_ms:.1f} |")
        out.append("")
        out.append(f"The renewal costs {(renewed - stored) * 1000:.0f} ms over the stored token: the renewed run "
                   f"({renewed * 1000:.0f} ms) is {renewed / slower:.2f}x the slower of the two waits "
                   f"({slower * 1000:.0f} ms) and {renewed / serial:.2f}x their sum ({serial * 1000:.0f} ms).")
    return "\n".join(out) + "\n"


def main():
    quorlex, ca, cert, key, out, runs = sys.argv[1:7]
    rtt_ms = float(sys.argv[7]) if len(sys.argv) > 7 else 50.0
    results, exchange = measure(quorlex, ca, cert, key, int(runs), rtt_ms)
    text = report(results, exchange, int(runs), rtt_ms)
    with open(out, "w") as stream:
        stream.write(text)
    print(text)


if __name__ == "__main__":
    main()
