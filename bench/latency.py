#!/usr/bin/python3
"""The latency job of scripts/bench.sh: one short message with a login over
a network of RTT_MS round-trip time, through bench/delay_proxy.py (which
holds the TCP handshake too), to a local aiosmtpd submission server that
lists PIPELINING and AUTH PLAIN, and to one that lists CHUNKING as well and
takes BDAT, each over smtps:// (TLS from the first byte) and smtp:// with
STARTTLS; quorlex against curl, msmtp, swaks and swaks --pipeline, in turns.
Then over smtps:// (without CHUNKING) a prepared message of about 4 KB from its file (quorlex --message, msmtp on
standard input, curl -T with --crlf; swaks does not take part). Last, quorlex
alone with an OAuth token: fresh, stored, and renewed beside the connection
(bench/latency_oauth.py).

  latency.py QUORLEX CA CERT KEY OUT_MD RUNS [RTT_MS]

Every program first sends once, checked (exit status 0, quorlex's "Done!",
one message with the line at the server, from the sender to the
recipient); one that fails is not timed. Then RUNS runs of each, the
programs in turn. Wall time is from the start of the program to its exit;
the client's flights are counted at the proxy (see delay_proxy.py). Writes
the section of bench/results.md to OUT_MD and prints it. Run it inside a
private network namespace: it listens on 127.0.0.1 only.
"""

import os
import secrets
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import logging
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import delay_proxy  # noqa: E402
import latency_oauth  # noqa: E402
from aiosmtpd_servers import chunking_controller  # noqa: E402

from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import AuthResult, LoginPassword  # noqa: E402

# aiosmtpd logs a warning of its own use of a deprecated field at every login.
logging.getLogger("mail.log").setLevel(logging.ERROR)

QUORLEX, CA, CERT, KEY, OUT, RUNS = sys.argv[1:7]
RUNS = int(RUNS)
RTT_MS = float(sys.argv[7]) if len(sys.argv) > 7 else 50.0
USER = "bench"
PASSWORD = secrets.token_urlsafe(18)
FROM, TO, SUBJECT = "sender@bench.test", "rcpt@bench.test", "bench"
LINE = "Hello from the benchmark: a message of one line."

# form: (server port, proxy port); the servers on 2466 and 2588 list CHUNKING.
FORMS = {"smtps": (2465, 10465), "starttls": (2587, 10587), "smtps chunking": (2466, 10467),
         "starttls chunking": (2588, 10588), "prepared": (2465, 10466)}
CHUNKING_PORTS = (2466, 2588)
FORM_TITLE = {"smtps": "smtps:// (TLS from the first byte)", "starttls": "smtp:// with STARTTLS",
              "smtps chunking": "smtps://, the server lists CHUNKING",
              "starttls chunking": "smtp:// with STARTTLS, the server lists CHUNKING",
              "prepared": "smtps://, a prepared message of 4 KB from its file"}
TOOLS = ["quorlex", "curl", "msmtp", "swaks", "swaks --pipeline"]
# The programs of each form: swaks sends no prepared file as it is.
FORM_TOOLS = {form: TOOLS for form in FORMS}
FORM_TOOLS["prepared"] = ["quorlex", "curl", "msmtp"]
# The most client flights quorlex may take: the waits the protocols ask for
# (the TCP handshake is no flight of the client's, but it is in the time).
FLIGHT_TARGET = {"smtps": 6, "starttls": 7, "smtps chunking": 5, "starttls chunking": 6, "prepared": 6}
# The most of msmtp's wall time quorlex may take.
TIME_TARGET = {"smtps": 0.85, "starttls": 0.85, "smtps chunking": 0.75, "starttls chunking": 0.75,
               "prepared": 0.85}


class Handler:
    def __init__(self, chunking=False):
        self.lock = threading.Lock()
        self.messages = []
        self.extensions = ["250-PIPELINING"] + (["250-CHUNKING"] if chunking else [])

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        # Listed before the last line (HELP).
        return responses[:-1] + self.extensions + responses[-1:]

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.original_content,
                                  getattr(envelope, "chunked", False)))
        return "250 2.0.0 message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (mechanism == "PLAIN" and isinstance(auth_data, LoginPassword) and
          auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode())
    return AuthResult(success=ok)


def start_servers(handlers):
    """The servers of every form, each with its handler (handlers[chunking])."""
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(CERT, KEY)
    controllers = []
    for chunking, form in ((False, "smtps"), (False, "starttls"), (True, "smtps chunking"),
                           (True, "starttls chunking")):
        kind = chunking_controller() if chunking else Controller
        tls = {"ssl_context": context, "auth_require_tls": False} if form.startswith("smtps") else \
            {"tls_context": context, "require_starttls": True}
        controller = kind(handlers[chunking], hostname="127.0.0.1", port=FORMS[form][0], server_hostname="bench.test",
                          authenticator=authenticator, ready_timeout=10, **tls)
        controller.start()
        controllers.append(controller)
    return controllers


def command(tool, form, folder):
    """The command line and the environment of one tool and form."""
    port = FORMS[form][1]
    env = {k: v for k, v in os.environ.items() if k not in ("QUORLEX_PASSWORD", "NETRC", "SSL_CERT_DIR")}
    env["SSL_CERT_FILE"] = CA
    stdin = None
    starttls = form.startswith("starttls")
    scheme = "smtp" if starttls else "smtps"
    prepared = os.path.join(folder, "prepared.txt")
    if tool == "quorlex":
        env["QUORLEX_PASSWORD"] = PASSWORD
        cmd = [QUORLEX, FROM, f"{scheme}://{USER}@localhost:{port}", TO, SUBJECT, LINE]
        if form == "prepared":
            cmd = [QUORLEX, "--message", prepared, FROM, f"{scheme}://{USER}@localhost:{port}", TO]
    elif tool == "curl":
        cmd = ["curl", "-sS", "--url", f"{scheme}://localhost:{port}", "--cacert", CA,
               "--netrc-file", os.path.join(folder, "netrc"), "--mail-from", FROM, "--mail-rcpt", TO,
               "-T", os.path.join(folder, "msg.txt")]
        if starttls:
            cmd.insert(2, "--ssl-reqd")
        if form == "prepared":
            cmd[-1:] = [prepared, "--crlf"]
    elif tool == "msmtp":
        env["BENCH_PASSWORD"] = PASSWORD
        cmd = ["msmtp", "--host=localhost", f"--port={port}", f"--from={FROM}", "--tls=on",
               "--tls-starttls=" + ("on" if starttls else "off"), f"--tls-trust-file={CA}",
               "--auth=plain", f"--user={USER}", '--passwordeval=printf %s "$BENCH_PASSWORD"', TO]
        stdin = prepared if form == "prepared" else os.path.join(folder, "msg.txt")
    else:
        cmd = ["swaks", "--silent", "3", "--server", "localhost", "--port", str(port),
               "--tls" if starttls else "--tlsc", "--tls-verify", "--tls-ca-path", CA,
               "--auth", "PLAIN", "--auth-user", USER, "--auth-password", PASSWORD,
               "--from", FROM, "--to", TO, "--header", f"Subject: {SUBJECT}", "--body", LINE]
        if tool == "swaks --pipeline":
            cmd.append("--pipeline")
    return cmd, env, stdin


def log_lines(path):
    try:
        with open(path) as stream:
            return stream.read().splitlines()
    except FileNotFoundError:
        return []


def prepared_body(folder):
    """The prepared message's body as the server must have it: CR LF line
    ends, the periods as they were in the file."""
    with open(os.path.join(folder, "prepared.txt"), "rb") as stream:
        return stream.read().split(b"\n\n", 1)[1].replace(b"\n", b"\r\n")


def run_once(tool, form, folder, handler):
    """One run: (seconds, flights, why it failed or None, whether the
    message came in BDAT)."""
    cmd, env, stdin = command(tool, form, folder)
    log = os.path.join(folder, f"{form}.log")
    logged = len(log_lines(log))
    with handler.lock:
        delivered = len(handler.messages)
    source = open(stdin, "rb") if stdin else subprocess.DEVNULL
    started = time.monotonic()
    try:
        done = subprocess.run(cmd, stdin=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=60)
    except subprocess.TimeoutExpired:
        return None, None, "no end in 60 s", False
    finally:
        if stdin:
            source.close()
    seconds = time.monotonic() - started
    # The proxy logs the connection once both ends have closed.
    deadline = time.monotonic() + 5
    lines = log_lines(log)
    while len(lines) <= logged and time.monotonic() < deadline:
        time.sleep(0.01)
        lines = log_lines(log)
    flights = None
    if len(lines) > logged:
        flights = int(dict(f.split("=") for f in lines[logged].split())["flights"])
    with handler.lock:
        fresh = handler.messages[delivered:]
    why = None
    if done.returncode != 0:
        why = f"exit {done.returncode}"
    elif tool == "quorlex" and done.stdout.strip() != b"Done!":
        why = "no Done!"
    elif len(fresh) != 1 or fresh[0][0] != FROM or fresh[0][1] != [TO] or LINE.encode() not in fresh[0][2]:
        why = "message not delivered"
    elif form == "prepared" and prepared_body(folder) not in fresh[0][2]:
        why = "the prepared message's text arrived changed"
    elif flights is None:
        why = "the proxy logged no connection"
    return seconds, flights, why, bool(fresh) and fresh[0][3]


def main():
    folder = tempfile.mkdtemp(prefix="quorlex-latency-")
    with open(os.path.join(folder, "msg.txt"), "wb") as stream:
        stream.write(f"Subject: {SUBJECT}\r\n\r\n{LINE}\r\n".encode())
    # The prepared message: a header with nothing for quorlex to add, and
    # text lines with LF line ends, two beginning with a period.
    with open(os.path.join(folder, "prepared.txt"), "wb") as stream:
        text = [f"Line {i:02d} of the prepared message, as a program writes it, with LF line ends."
                for i in range(48)]
        text[10] = ". " + text[10]
        text[30] = "." + text[30]
        stream.write((f"Date: Fri, 01 Jan 2027 04:00:00 +0000\nFrom: <{FROM}>\nTo: <{TO}>\n"
                      f"Subject: {SUBJECT}\nMessage-ID: <prepared.latency@bench.test>\n\n{LINE}\n" +
                      "\n".join(text) + "\n").encode())
    fd = os.open(os.path.join(folder, "netrc"), os.O_WRONLY | os.O_CREAT, 0o600)
    os.write(fd, f"machine localhost login {USER} password {PASSWORD}\n".encode())
    os.close(fd)
    handlers = {False: Handler(), True: Handler(chunking=True)}
    controllers = start_servers(handlers)
    for form, (server_port, proxy_port) in FORMS.items():
        delay_proxy.start(proxy_port, server_port, RTT_MS, os.path.join(folder, f"{form}.log"))
    results = {}
    # Whether the checked run's message came in BDAT.
    bdat = {}
    try:
        for form in FORMS:
            handler = handlers[FORMS[form][0] in CHUNKING_PORTS]
            ok = []
            for tool in FORM_TOOLS[form]:
                print(f"== (latency) {form} {tool}: checked run", flush=True)
                seconds, flights, why, chunked = run_once(tool, form, folder, handler)
                if why:
                    print(f"   fails: {why}", flush=True)
                    results[(form, tool)] = why
                else:
                    ok.append(tool)
                    bdat[(form, tool)] = chunked
            times = {tool: [] for tool in ok}
            flight_counts = {tool: [] for tool in ok}
            for round_ in range(RUNS):
                for tool in ok:
                    seconds, flights, why, _ = run_once(tool, form, folder, handler)
                    if why:
                        print(f"   {form} {tool}: run {round_ + 1} fails: {why}", flush=True)
                        results[(form, tool)] = why
                        continue
                    times[tool].append(seconds)
                    flight_counts[tool].append(flights)
            for tool in ok:
                if (form, tool) in results:
                    continue
                results[(form, tool)] = (statistics.median(times[tool]), flight_counts[tool])
                print(f"   {form} {tool}: median {statistics.median(times[tool]) * 1000:.0f} ms, "
                      f"flights {sorted(set(flight_counts[tool]))}", flush=True)
    finally:
        for controller in controllers:
            controller.stop()
    oauth = latency_oauth.measure(QUORLEX, CA, CERT, KEY, RUNS, RTT_MS)
    write_report(results, bdat, latency_oauth.report(*oauth, RUNS, RTT_MS))


def flights_text(counts):
    low, high = min(counts), max(counts)
    return str(low) if low == high else f"{low}-{high}"


def write_report(results, bdat, oauth):
    out = [f"## Latency: one message with a login at {RTT_MS:.0f} ms RTT", ""]
    out.append(
        f"bench/latency.py: bench/delay_proxy.py holds every chunk {RTT_MS / 2:.0f} ms in each direction, and the "
        "start of each connection as TCP's handshake does (the client's first bytes reach the server 1.5 RTT "
        "after it connected, a greeting reaches it after 2 RTT), in front "
        "of a local aiosmtpd submission server that lists PIPELINING and AUTH PLAIN (a password made for "
        "the run), and of one that lists CHUNKING too and takes BDAT; the message of (a) with one recipient, "
        "over smtps:// and over smtp:// with STARTTLS to each, and over smtps:// without CHUNKING a prepared "
        "message of 4 KB (a header with Date, From, To, Subject and Message-ID, 49 text lines with LF line ends, "
        "two beginning with a period) from its file: quorlex --message, msmtp on standard input, curl -T with "
        "--crlf; TLS 1.3. Each program "
        f"sends once, checked, then {RUNS} times in turns with the others; median wall time from start to "
        "exit, in ms and in round trips (the TCP handshake's included). Flights: each time the client starts "
        "sending again after the server spoke, counted at the proxy (a TLS close_notify at the end counts as "
        "one; the handshake's SYN does not). BDAT: the checked run's message came in BDAT.")
    out.append("")
    out.append("| form | " + " | ".join(TOOLS) + " |")
    out.append("| --- |" + " ---: |" * len(TOOLS))
    for form in FORMS:
        cells = []
        for tool in TOOLS:
            result = results.get((form, tool))
            if tool not in FORM_TOOLS[form]:
                cells.append("-")
            elif result is None or isinstance(result, str):
                cells.append(f"n/a ({result})" if result else "n/a")
            else:
                median, counts = result
                cells.append(f"{median * 1000:.0f} ms, {median * 1000 / RTT_MS:.1f} RTT, "
                             f"{flights_text(counts)} flights" + (", BDAT" if bdat.get((form, tool)) else ""))
        out.append(f"| {FORM_TITLE[form]} | " + " | ".join(cells) + " |")
    out.append("")
    out.append("| form | target | measured | met |")
    out.append("| --- | --- | --- | --- |")
    for form in FORMS:
        mine = results.get((form, "quorlex"))
        if mine is None or isinstance(mine, str):
            out.append(f"| {FORM_TITLE[form]} | quorlex runs | {mine or 'n/a'} | **no** |")
            continue
        median, counts = mine
        most = max(counts)
        met = "yes" if most <= FLIGHT_TARGET[form] else "**no**"
        out.append(f"| {FORM_TITLE[form]} | at most {FLIGHT_TARGET[form]} client flights | {flights_text(counts)} "
                   f"| {met} |")
        msmtp = results.get((form, "msmtp"))
        if isinstance(msmtp, tuple):
            ratio = median / msmtp[0]
            met = "yes" if ratio <= TIME_TARGET[form] else "**no**"
            out.append(f"| {FORM_TITLE[form]} | at most {TIME_TARGET[form]}x msmtp's wall time | "
                       f"{ratio:.2f}x ({median * 1000:.0f} ms against {msmtp[0] * 1000:.0f} ms) | {met} |")
    text = "\n".join(out) + "\n\n" + oauth
    with open(OUT, "w") as stream:
        stream.write(text)
    print(text)


if __name__ == "__main__":
    main()
