"""The fault table: servers that break at every step, in the clear and inside
TLS, and what the program then prints, with which status, and what it has
sent by then.

Every row checks three things: the one line on standard output, the exit
status, and the bytes the peer received: lines ended by CR LF only, exactly
what the run had sent when the fault came, and after it nothing but what the
program does after that kind of fault (QUIT after a refusal; nothing after a
time-out, a closed connection or a reply that is not SMTP).  Rows that could
grow the program's memory also measure its peak resident set, and a body of
1 GiB goes through from standard input (about 6 s with the sanitizers).
"""

import base64
import collections
import functools
import os
import re
import secrets
import ssl
import subprocess
import tempfile
import threading
import time
import zlib

import pytest

from smtp_peer import (ANSWERED, CLOSE, LATE_MARGIN, QUICK_TIMEOUT, RESET, SETTLE_SECONDS, CountText, Reply,
                       ResetAfter, ScriptedPeer, StopReading, Trickle, byte_by_byte, late, sent_through)
from smtp_peer import small_send_buffers  # noqa: F401  (a fixture)
from tls_peer import (IMPLICIT_PORT, SHUTDOWN, STARTTLS_PORT, AlertAfter, TlsPeer, is_client_hello,
                      sent_inside, stable_message, submission_lines)

RUN_TIMEOUT = 60
SENDER, RECIPIENT = "a@example.com", "b@example.org"
CLOSED = b"Server Error: connection closed by the server!"
NO_REPLY = b"Server Error: no reply from the server!"
SEND_FAILED = b"Client Error: failed in the middle of sending data!"
CLOSED_IN_HANDSHAKE = b"TLS Error: the server closed the connection during the handshake"

# mode: the peer's way and port, the server argument
MODES = {
    "smtp": ("starttls", STARTTLS_PORT, "smtp://localhost"),
    "smtps": ("implicit", IMPLICIT_PORT, "smtps://localhost"),
}

# Every run is held to a normal run of the same binary and mode, plus
# PEAK_MARGIN_KB: less than the long replies themselves, so that a program
# that kept one whole would fail.  A release build in the classic form stays
# under RELEASE_PEAK_KB as well (a build with sanitizers needs more; a run
# with TLS maps libssl and libcrypto, about 7.5 MB resident here).
RELEASE_PEAK_KB = 8 * 1024
PEAK_MARGIN_KB = 1024
GNU_TIME = "/usr/bin/time"


# -- fixtures ------------------------------------------------------------------

@pytest.fixture(autouse=True)
def utf8_locale(monkeypatch):
    """The message text says charset=UTF-8 whatever the locale of the tests."""
    monkeypatch.setenv("LC_ALL", "C.UTF-8")


@pytest.fixture
def server(peer, tls_peer, pki):
    """server(mode, **script): the scripted peer for mode "classic" (port 25),
    or the TLS peer for "smtp" (STARTTLS, 587) or "smtps" (465)."""
    def start(mode, versions=None, **script):
        if mode == "classic":
            return peer(**script)
        way, port, _ = MODES[mode]
        context = pki.server_context()
        if versions is not None:
            context.minimum_version, context.maximum_version = versions
        return tls_peer(port, way, context, **script)
    return start


def trusting(pki, **more):
    """The environment of a run: the test authority trusted, no secrets."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "QUORLEX_PASSWORD", "QUORLEX_OAUTH2_TOKEN", "NETRC")}
    env["SSL_CERT_FILE"] = pki.ca_file
    env.update(more)
    return env


def arguments(mode, *body):
    server = "127.0.0.1" if mode == "classic" else MODES[mode][2]
    return [SENDER, server, RECIPIENT, "s", *(body or ("hello",))]


# -- running and measuring -----------------------------------------------------

Outcome = collections.namedtuple("Outcome", "stdout status stderr seconds peak_kb")


def run(binary, args, stdin=(), env=None, timeout=RUN_TIMEOUT, measure=False):
    """Runs the program to its end; stdin is bytes or an iterable of byte
    chunks, written as the program takes them (a write it no longer takes
    ends the writing).  Measures the wall time and, with measure=True, the
    peak resident set (GNU time's %M).  GNU time, not this process's wait4:
    a child of this process starts as a copy of it, and its peak counts the
    copy's pages."""
    if isinstance(stdin, (bytes, bytearray)):
        stdin = [bytes(stdin)]
    command = [binary, *args]
    if measure:
        if not os.access(GNU_TIME, os.X_OK):
            pytest.fail(f"the peak resident set is measured with {GNU_TIME}: install GNU time (Debian: time)")
        fd, peak_file = tempfile.mkstemp(prefix="quorlex-peak-")
        os.close(fd)
        command = [GNU_TIME, "-f", "%M", "-o", peak_file] + command
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env, bufsize=0)
    taken = {}

    def write():
        try:
            for chunk in stdin:
                view = memoryview(chunk)
                while view:
                    view = view[process.stdin.write(view):]
        except OSError:
            pass  # the program has stopped reading: it has ended
        finally:
            try:
                process.stdin.close()
            except OSError:
                pass

    def read(name, stream):
        taken[name] = stream.read()

    threads = [threading.Thread(target=write, daemon=True),
               threading.Thread(target=read, args=("stdout", process.stdout), daemon=True),
               threading.Thread(target=read, args=("stderr", process.stderr), daemon=True)]
    for thread in threads:
        thread.start()
    try:
        status = process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(10)
        pytest.fail(f"the program had not ended after {timeout} s")
    seconds = time.monotonic() - started
    for thread in threads:
        thread.join(10)
        assert not thread.is_alive(), "a pipe of the program stayed open after it ended"
    peak_kb = None
    if measure:
        with open(peak_file) as stream:
            peak_kb = int(stream.read().split()[-1])
        os.unlink(peak_file)
    return Outcome(taken["stdout"], status, taken["stderr"], seconds, peak_kb)


def shown(outcome):
    return outcome.stdout, outcome.status, outcome.stderr


@functools.lru_cache(maxsize=None)
def sanitized(binary):
    with open(binary, "rb") as stream:
        return b"__asan_init" in stream.read()


@pytest.fixture(scope="module")
def normal_peak_kb(quorlex, pki):
    """The peak resident set of a normal run of one line, by mode (the
    largest of three runs): what the memory rows are held to."""
    peaks = {}
    for mode in ("classic", "smtps"):
        if mode == "classic":
            listener = ScriptedPeer()
        else:
            listener = TlsPeer(IMPLICIT_PORT, "implicit", pki.server_context())
        try:
            runs = [run(quorlex.binary, arguments(mode), env=trusting(pki), measure=True) for _ in range(3)]
        finally:
            listener.close()
        assert [shown(r) for r in runs] == [(b"Done!\r\n", 0, b"")] * 3
        peaks[mode] = max(r.peak_kb for r in runs)
    return peaks


def assert_bounded_memory(outcome, binary, normal_kb, mode):
    assert outcome.peak_kb <= normal_kb + PEAK_MARGIN_KB, (
        f"peak {outcome.peak_kb} KiB, a normal run {normal_kb} KiB")
    if mode == "classic" and not sanitized(binary):
        assert outcome.peak_kb < RELEASE_PEAK_KB, f"peak {outcome.peak_kb} KiB"


# -- what went out -------------------------------------------------------------

def assert_lines(data):
    """Lines ended by CR LF, nothing else: no bare CR or LF, no line cut."""
    assert data == b"" or data.endswith(b"\r\n"), data[-80:]
    assert b"\r" not in data.replace(b"\r\n", b"") and b"\n" not in data.replace(b"\r\n", b""), data[:300]


def before_tls(mode, helo):
    return b"EHLO " + helo + b"\r\nSTARTTLS\r\n" if mode == "smtp" else b""


def through(mode, helo, step, quit=False):
    """(in the clear, inside TLS) that a run of one body line has sent by the
    time it awaits the reply to `step`, then QUIT if asked; inside is None in
    the classic form."""
    ending = b"QUIT\r\n" if quit else b""
    if mode == "classic":
        return sent_through(helo, step) + ending, None
    if mode == "smtp" and step in ("greeting", "EHLO", "STARTTLS"):
        clear = {"greeting": b"", "EHLO": b"EHLO " + helo + b"\r\n", "STARTTLS": before_tls(mode, helo)}[step]
        return clear + ending, b""
    if step == "handshake":
        return before_tls(mode, helo), b""
    return before_tls(mode, helo), sent_inside(helo, step) + ending


def went(mode, peer):
    """(in the clear, inside TLS) as the peer received it; inside with the
    message's Date and Message-ID made stable."""
    if mode == "classic":
        return peer.wire, None
    return peer.clear, stable_message(peer.inside, b"example.com")


def assert_went(mode, peer, expected):
    clear, inside = went(mode, peer)
    assert_lines(clear)
    if inside is not None:
        assert_lines(inside)
    assert (clear, inside) == expected


def tls_records(raw):
    """The types of the whole TLS records in `raw`, and the bytes of a last
    record that is not whole."""
    types, at = [], 0
    while len(raw) >= at + 5:
        end = at + 5 + int.from_bytes(raw[at + 3:at + 5], "big")
        if end > len(raw):
            break
        assert raw[at] in (20, 21, 22, 23) and raw[at + 1] == 3, f"not a TLS record at {at}: {raw[at:at + 5]!r}"
        types.append(raw[at])
        at = end
    return types, raw[at:]


# A body line of the big bodies: one that goes on the wire as it is.
# Short enough to be its own quoted-printable form: a body from a pipe
# longer than one read goes quoted-printable in the submission form.
BODY_LINE = b"x" * 74 + b"\r\n"


def body_lines(total):
    """BODY_LINEs of about `total` bytes (whole lines), in chunks of about 64 KiB."""
    chunk = BODY_LINE * (65536 // len(BODY_LINE))
    total -= total % len(BODY_LINE)
    while total > 0:
        yield chunk[:total]
        total -= len(chunk)


def body_start(mode, helo):
    """What goes before the body of a run with "/d": (in the clear, inside TLS
    up to the first body byte)."""
    if mode == "classic":
        commands = sent_through(helo, "end").split(b"Subject: s\r\n")[0]
        return commands + b"Subject: s\r\n\r\n\r\n", None
    full = submission_lines(helo, b"<a@example.com>", b"<b@example.org>", [], quit=False,
                            encoding=b"quoted-printable")
    return before_tls(mode, helo), full[:-len(b".\r\n")]


def assert_part_of_the_body(mode, peer, helo):
    """What came is the start of a run's bytes up to some whole or part line
    of the body: nothing out of place, nothing after it (no end of data, no
    QUIT)."""
    clear, inside = went(mode, peer)
    start_clear, start_inside = body_start(mode, helo)
    data = clear if mode == "classic" else inside
    start = start_clear if mode == "classic" else start_inside
    if mode != "classic":
        assert clear == start_clear
    assert data.startswith(start), data[:600]
    body = data[len(start):]
    assert len(body) > 0
    whole = len(body) // len(BODY_LINE)
    assert body == BODY_LINE * whole + BODY_LINE[:len(body) % len(BODY_LINE)], body[-300:]


# -- a reset at every step -----------------------------------------------------

# The steps of each mode, in order: a reset while the reply to each is
# awaited ("handshake": once the ClientHello has come).
STEPS = {
    "classic": ("greeting", "HELO", "MAIL", "RCPT", "DATA", "end"),
    "smtp": ("greeting", "EHLO", "STARTTLS", "handshake", "EHLO_TLS", "MAIL", "RCPT", "DATA", "end"),
    "smtps": ("handshake", "greeting", "EHLO_TLS", "MAIL", "RCPT", "DATA", "end"),
}
# mode, step, the line shown, status
RESETS = [(mode, step, CLOSED_IN_HANDSHAKE, 69) if step == "handshake" else (mode, step, CLOSED, 75)
          for mode, steps in STEPS.items() for step in steps]


@pytest.mark.parametrize("mode, step, line, status", RESETS, ids=[f"{c[0]}-{c[1]}" for c in RESETS])
def test_a_reset_while_a_reply_is_awaited(quorlex, server, pki, hostname, mode, step, line, status):
    peer = server(mode, **{step: RESET})
    outcome = run(quorlex.binary, arguments(mode), env=trusting(pki))
    assert shown(outcome) == (line + b"\r\n", status, b"")
    assert_went(mode, peer, through(mode, hostname, step))
    if step == "handshake":
        assert is_client_hello(peer.tls_raw)


@pytest.mark.parametrize("mode", ["classic", "smtp", "smtps"])
def test_a_reset_during_the_body(quorlex, server, pki, hostname, mode):
    """The server resets the connection once 256 KiB of 32 MiB have come in."""
    peer = server(mode, text=ResetAfter(256 * 1024))
    outcome = run(quorlex.binary, arguments(mode, "/d"), stdin=body_lines(32 << 20), env=trusting(pki))
    assert shown(outcome) == (SEND_FAILED + b"\r\n", 74, b"")
    assert ("reset",) in peer.events
    assert_part_of_the_body(mode, peer, hostname)


USER, USER_IN_URL = b"me@example.com", "me%40example.com"


def b64(data):
    return base64.b64encode(data)


# mode, what the server lists, the AUTH script (the server resets after the
# client's line that the last entry answers), what goes inside TLS after EHLO
LOGIN_RESETS = [
    ("smtps", b"PLAIN LOGIN", [RESET], lambda password: [b"AUTH PLAIN " + b64(b"\0" + USER + b"\0" + password)]),
    ("smtp", b"PLAIN", [RESET], lambda password: [b"AUTH PLAIN " + b64(b"\0" + USER + b"\0" + password)]),
    ("smtps", b"LOGIN", [b"334 VXNlcm5hbWU6\r\n", RESET], lambda password: [b"AUTH LOGIN", b64(USER)]),
    ("smtp", b"LOGIN", [b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n", RESET],
     lambda password: [b"AUTH LOGIN", b64(USER), b64(password)]),
]


@pytest.mark.parametrize("mode, offered, script, login_lines", LOGIN_RESETS,
                         ids=["smtps-plain", "smtp-plain", "smtps-login-after-user", "smtp-login-after-password"])
def test_a_reset_during_the_login(quorlex, server, pki, hostname, tmp_path, mode, offered, script, login_lines):
    password = secrets.token_urlsafe(18)
    ehlo = b"250-peer.test\r\n250-AUTH " + offered + b"\r\n250 8BITMIME\r\n"
    peer = server(mode, EHLO_TLS=ehlo, AUTH=script)
    host = MODES[mode][2].split("//")[1]
    args = [SENDER, f"{mode}://{USER_IN_URL}@{host}", RECIPIENT, "s", "hello"]
    outcome = run(quorlex.binary, args, env=trusting(pki, HOME=str(tmp_path), QUORLEX_PASSWORD=password))
    printed = outcome.stdout + outcome.stderr
    leaked = password.encode() in printed or b64(password.encode()) in printed
    assert not leaked, "the password shows in what the program printed"
    assert shown(outcome) == (CLOSED + b"\r\n", 75, b"")
    assert peer.clear == before_tls(mode, hostname)
    expected = b"".join(line + b"\r\n" for line in [b"EHLO " + hostname] + login_lines(password.encode()))
    # Not shown when it differs: it holds the password.
    same = peer.inside == expected
    assert same, "what went inside TLS is not EHLO and the login's lines up to the reset"


# -- a server that stops reading mid-body --------------------------------------

@pytest.mark.parametrize("mode", ["classic", "smtp", "smtps"])
def test_a_server_that_stops_reading_mid_body(quorlex_quick, server, pki, hostname, mode):
    """The server takes no byte of the text until the run has ended: the
    program gives up after one send time-out (0.3 s in quorlex_quick)."""
    peer = server(mode, text=StopReading(SETTLE_SECONDS))
    outcome = run(quorlex_quick.binary, arguments(mode, "/d"), stdin=body_lines(64 << 20), env=trusting(pki))
    assert shown(outcome) == (SEND_FAILED + b"\r\n", 75, b"")
    assert QUICK_TIMEOUT["send"] <= outcome.seconds < QUICK_TIMEOUT["send"] + LATE_MARGIN, outcome.seconds
    events = peer.events
    assert ("stopped reading",) in events and events[-1] == ("eof",)
    assert peer.message is None
    # What the server took once it read again: part of the body, and after
    # it nothing; inside TLS whole records (only the last may be cut).
    assert_part_of_the_body(mode, peer, hostname)
    if mode != "classic":
        types, _ = tls_records(peer.tls_raw)
        assert types[0] == 22, types[:10]


# -- a server that takes the body a little at a time -------------------------------

@pytest.mark.parametrize("mode", ["classic", "smtp", "smtps"])
def test_a_server_that_takes_the_body_a_little_at_a_time(quorlex_quick, server, pki, hostname, small_send_buffers,
                                                         mode):
    """The server takes a piece of 512 bytes every 40 ms or so for 8 s: room
    to send comes back well within the send time-out (0.3 s in
    quorlex_quick) again and again, but no block of the text (256 KiB in
    the clear, a record of 16 KiB inside TLS) goes whole within it. The
    time-out is one for the block: the run gives up after it, while the
    server still takes bytes."""
    reading = Trickle(piece=512, pause=0.02, seconds=8.0)
    peer = server(mode, text=reading)
    outcome = run(quorlex_quick.binary, arguments(mode, "/d"), stdin=body_lines(2 << 20), env=trusting(pki))
    assert shown(outcome) == (SEND_FAILED + b"\r\n", 75, b"")
    [(_, seconds, taken)] = [e for e in peer.events if e[0] == "trickled"]
    # The block that did not go began at the latest when the taking began;
    # the run ended within the time-out after that, with a margin for a
    # busy machine, long before the taking would have ended.
    assert seconds < QUICK_TIMEOUT["send"] + LATE_MARGIN < reading.seconds, seconds
    assert QUICK_TIMEOUT["send"] <= outcome.seconds < QUICK_TIMEOUT["send"] + LATE_MARGIN, outcome.seconds
    assert taken > 0
    assert ("eof",) in peer.events
    assert peer.message is None
    _, inside = went(mode, peer)
    start_inside = body_start(mode, hostname)[1]
    if mode != "classic" and len(inside) <= len(start_inside):
        # Inside TLS only whole records are read, and the first record of
        # the text may not have come whole.
        assert start_inside.startswith(inside), inside[-300:]
    else:
        assert_part_of_the_body(mode, peer, hostname)


# -- a reply dribbled slower than its time-out ---------------------------------

def dribbled(data, pause):
    """A reply one byte at a time, `pause` between bytes; the peer stops once
    the program has gone."""
    return byte_by_byte(data, pause=pause, watch=True)


# mode, step, reply, pause between bytes, the time-out (quorlex_quick)
DRIBBLES = [
    ("classic", "greeting", b"220 dribbling peer\r\n", 0.1, QUICK_TIMEOUT["greeting"]),
    ("classic", "HELO", b"250 dribbling peer\r\n", 0.1, QUICK_TIMEOUT["command"]),
    ("classic", "DATA", b"354 go ahead now\r\n", 0.05, QUICK_TIMEOUT["DATA"]),
    ("classic", "end", b"250 2.0.0 queued ok\r\n", 0.1, QUICK_TIMEOUT["end"]),
    ("smtp", "EHLO", b"250-peer\r\n250 STARTTLS\r\n", 0.1, QUICK_TIMEOUT["command"]),
    ("smtps", "greeting", b"220 dribbling peer\r\n", 0.1, QUICK_TIMEOUT["greeting"]),
    ("smtp", "EHLO_TLS", b"250 dribbling peer\r\n", 0.1, QUICK_TIMEOUT["command"]),
]


@pytest.mark.parametrize("mode, step, reply, pause, timeout", DRIBBLES, ids=[f"{c[0]}-{c[1]}" for c in DRIBBLES])
def test_a_reply_dribbled_slower_than_its_time_out(quorlex_quick, server, pki, hostname, mode, step, reply, pause,
                                                   timeout):
    """Every byte comes well within the time-out, the whole reply does not:
    the time-out is one for the reply."""
    peer = server(mode, **{step: dribbled(reply, pause)})
    outcome = run(quorlex_quick.binary, arguments(mode), env=trusting(pki))
    assert shown(outcome) == (NO_REPLY + b"\r\n", 75, b"")
    assert timeout <= outcome.seconds < timeout + LATE_MARGIN, outcome.seconds
    assert ("reply cut", step) in peer.events
    assert_went(mode, peer, through(mode, hostname, step))


def test_a_reply_dribbled_within_its_time_out(quorlex_quick, server, pki, hostname):
    peer = server("classic", greeting=dribbled(b"220 ok\r\n", 0.02))
    outcome = run(quorlex_quick.binary, arguments("classic"), env=trusting(pki))
    assert shown(outcome) == (b"Done!\r\n", 0, b"")
    assert_went("classic", peer, through("classic", hostname, "end", quit=True))


# -- long replies: a 1 MB line, 100,000 lines -------------------------------------

MEGABYTE = 1 << 20


def continued(code, count, last):
    return b"".join(code + b"-line %d\r\n" % i for i in range(count)) + code + b" " + last + b"\r\n"


# mode, step, reply, the line shown (None: "Done!"), status
LONG_REPLIES = [
    ("classic", "greeting", b"220 " + b"g" * MEGABYTE + b"\r\n", None, 0),
    ("classic", "greeting", continued(b"220", 100000, b"ready"), None, 0),
    ("classic", "MAIL", b"550 " + b"m" * MEGABYTE + b"\r\n", b"550 " + b"m" * 196, 69),
    ("classic", "RCPT", continued(b"450", 100000, b"try later"), b"450 try later", 75),
    ("classic", "DATA", b"554-" + b"d" * MEGABYTE + b"\r\n554 the last line\r\n", b"554 the last line", 69),
    ("smtps", "EHLO_TLS", continued(b"250", 100000, b"8BITMIME"), None, 0),
    ("smtps", "RCPT", b"550 " + b"r" * MEGABYTE + b"\r\n", b"550 " + b"r" * 196, 69),
]


@pytest.mark.parametrize("mode, step, reply, line, status", LONG_REPLIES,
                         ids=["classic-greeting-1MB-line", "classic-greeting-100000-lines", "classic-MAIL-1MB-line",
                              "classic-RCPT-100000-lines", "classic-DATA-1MB-line-then-the-last",
                              "smtps-EHLO-100000-lines", "smtps-RCPT-1MB-line"])
def test_a_long_reply(quorlex, server, pki, hostname, normal_peak_kb, mode, step, reply, line, status):
    peer = server(mode, **{step: reply})
    outcome = run(quorlex.binary, arguments(mode), env=trusting(pki), measure=True)
    if line is None:
        assert shown(outcome) == (b"Done!\r\n", 0, b"")
        expected = through(mode, hostname, "end", quit=True)
    else:
        # The reply's last line, cut to 200 bytes; then QUIT.
        assert shown(outcome) == (b"Server Error: " + line + b"\r\n", status, b"")
        expected = through(mode, hostname, step, quit=True)
    assert_went(mode, peer, expected)
    assert_bounded_memory(outcome, quorlex.binary, normal_peak_kb[mode], mode)


# -- NUL and bytes over 127 in replies --------------------------------------------

# mode, step, reply, the line shown (None: "Done!"), status
ODD_BYTES = [
    ("classic", "greeting", b"554 no\x00service \xff\xfe here\r\n", b"554 no?service ?? here", 69),
    ("classic", "MAIL", b"550 \x1b[31mred\x7f \x80\x9f\xa0 \xc3\xa9t\xc3\xa9\r\n", b"550 ?[31mred? ??? ??t??", 69),
    ("classic", "RCPT", b"450-\x00\x00\r\n450 \x00 later\t\r\n", b"450 ? later?", 75),
    ("classic", "greeting", b"220 peer\x00\xff ready\r\n", None, 0),
    ("smtps", "MAIL", b"553 \x00\xe9\xff\r\n", b"553 ???", 69),
]


@pytest.mark.parametrize("mode, step, reply, line, status", ODD_BYTES,
                         ids=["greeting-554", "MAIL-550", "RCPT-450-multi", "greeting-220", "smtps-MAIL-553"])
def test_nul_and_bytes_over_127_in_a_reply(quorlex, server, pki, hostname, mode, step, reply, line, status):
    peer = server(mode, **{step: reply})
    outcome = run(quorlex.binary, arguments(mode), env=trusting(pki))
    if line is None:
        assert shown(outcome) == (b"Done!\r\n", 0, b"")
        assert_went(mode, peer, through(mode, hostname, "end", quit=True))
    else:
        assert shown(outcome) == (b"Server Error: " + line + b"\r\n", status, b"")
        assert_went(mode, peer, through(mode, hostname, step, quit=True))


# A code that is not three digits: the reply is not SMTP, and the run ends
# at once, without QUIT.
@pytest.mark.parametrize("step, reply, line", [
    ("greeting", b"2\x0020 ready\r\n", b"2?20 ready"),
    ("HELO", b"\xb2\xb5\xb0 ok\r\n", b"??? ok"),
    ("RCPT", b"250\x00ok\r\n", b"250?ok"),
], ids=["greeting", "HELO", "RCPT"])
def test_nul_and_bytes_over_127_in_the_code(quorlex, server, pki, hostname, step, reply, line):
    peer = server("classic", **{step: reply})
    outcome = run(quorlex.binary, arguments("classic"), env=trusting(pki))
    assert shown(outcome) == (b"Server Error: " + line + b"\r\n", 76, b"")
    assert_went("classic", peer, through("classic", hostname, step))


# -- replies to commands not sent yet ---------------------------------------------

def lines(*items):
    return b"".join(item + b"\r\n" for item in items)


def commands(helo, *verbs, quit=True):
    """The command lines of a classic run with the one body line "hello"."""
    every = {"HELO": b"HELO " + helo, "MAIL": b"MAIL FROM:<a@example.com>", "RCPT": b"RCPT TO:<b@example.org>",
             "DATA": b"DATA"}
    return lines(*[every[v] for v in verbs], *([b"QUIT"] if quit else []))


WHOLE_TEXT = lines(b"Subject: s", b"", b"", b"hello", b"", b".")

# In the classic form the program reads the replies in order, one for each
# command, and takes whatever has come next as the reply to the command it
# has just sent: a reply the server sent unasked stands in for the next
# command's, and each real reply then answers the command after its own.
# Most such runs end where a reply does not fit its step. (The submission
# form refuses replies that come unasked: see the TLS row below.)
AHEAD = {
    # An extra 250 behind the greeting answers HELO; HELO's 250 then answers
    # MAIL, MAIL's RCPT, and RCPT's 250 comes where DATA wants 354.
    "a-250-behind-the-greeting": (
        dict(greeting=b"220 peer.test ready\r\n250 unasked\r\n"),
        b"Server Error: 250 2.1.5 recipient ok", 76,
        lambda h: commands(h, "HELO", "MAIL", "RCPT", "DATA")),
    # A line that is not SMTP behind the greeting is taken as HELO's reply.
    "junk-behind-the-greeting": (
        dict(greeting=b"220 peer.test ready\r\nhello there\r\n"),
        b"Server Error: hello there", 76,
        lambda h: commands(h, "HELO", quit=False)),
    # Junk before the greeting, in the same send: it is taken for the
    # greeting.
    "junk-before-the-greeting": (
        dict(greeting=b"* OK IMAP4 ready\r\n220 peer.test ready\r\n"),
        b"Server Error: * OK IMAP4 ready", 76,
        lambda h: b""),
    # A 250 before the greeting is taken as the greeting, the 220 as HELO's
    # reply: the replies are one behind from then on.
    "a-250-before-the-greeting": (
        dict(greeting=b"250 early\r\n220 peer.test ready\r\n"),
        b"Server Error: 250 2.1.5 recipient ok", 76,
        lambda h: commands(h, "HELO", "MAIL", "RCPT", "DATA")),
    # A refusal before the greeting ends the run at once.
    "a-554-before-the-greeting": (
        dict(greeting=b"554 go away\r\n220 peer.test ready\r\n"),
        b"Server Error: 554 go away", 69,
        lambda h: lines(b"QUIT")),
    # An extra 250 behind MAIL's reply answers RCPT.
    "a-250-behind-MAIL": (
        dict(MAIL=b"250 2.1.0 sender ok\r\n250 unasked\r\n"),
        b"Server Error: 250 2.1.5 recipient ok", 76,
        lambda h: commands(h, "HELO", "MAIL", "RCPT", "DATA")),
    # The server refuses RCPT, but a 250 behind MAIL's reply stood in for
    # it; the refusal then comes where DATA wants 354.
    "a-250-behind-MAIL-then-RCPT-refused": (
        dict(MAIL=b"250 2.1.0 sender ok\r\n250 unasked\r\n", RCPT=b"550 5.1.1 no such user\r\n"),
        b"Server Error: 550 5.1.1 no such user", 69,
        lambda h: commands(h, "HELO", "MAIL", "RCPT", "DATA")),
    # A 250 behind the 354 is taken as the reply to the end of the data: the
    # server's own refusal of the message comes after it and is taken as
    # QUIT's reply.  "Done!" though the server refused the message.
    "a-250-behind-the-354-then-the-message-refused": (
        dict(DATA=b"354 go ahead\r\n250 unasked\r\n", end=b"554 5.6.0 message refused\r\n"),
        b"Done!", 0,
        lambda h: commands(h, "HELO", "MAIL", "RCPT", "DATA", quit=False) + WHOLE_TEXT + lines(b"QUIT")),
    # Every reply but the last sent unasked behind the greeting, in the
    # kinds each command wants: the program sends the message though the
    # server refused the recipient (and would have refused DATA), and says
    # "Done!" on HELO's reply.
    "every-reply-unasked-then-RCPT-refused": (
        dict(greeting=b"220 peer.test ready\r\n250 a\r\n250 b\r\n250 c\r\n354 d\r\n",
             RCPT=b"550 5.1.1 no such user\r\n", DATA=b"554 5.5.1 no valid recipients\r\n"),
        b"Done!", 0,
        lambda h: commands(h, "HELO", "MAIL", "RCPT", "DATA", quit=False) + WHOLE_TEXT + lines(b"QUIT")),
    # An extra reply behind the reply to the end of the data answers QUIT.
    "a-221-behind-the-end": (
        dict(end=b"250 2.0.0 queued\r\n221 2.0.0 bye\r\n"),
        b"Done!", 0,
        lambda h: commands(h, "HELO", "MAIL", "RCPT", "DATA", quit=False) + WHOLE_TEXT + lines(b"QUIT")),
}

UNASKED = b"Server Error: the server replied before it was asked!"


@pytest.mark.parametrize("case", list(AHEAD))
def test_a_reply_to_a_command_not_sent_yet(quorlex, server, pki, hostname, case):
    script, line, status, expected = AHEAD[case]
    peer = server("classic", **script)
    outcome = run(quorlex.binary, arguments("classic"), env=trusting(pki))
    assert shown(outcome) == (line + b"\r\n", status, b"")
    assert_went("classic", peer, (expected(hostname), None))


def test_a_reply_inside_tls_to_a_command_not_sent_yet(quorlex, server, pki, hostname):
    """Behind the reply to EHLO inside TLS: the submission form takes no
    reply that comes unasked, and ends before the next command goes out."""
    peer = server("smtps", EHLO_TLS=b"250-peer.test\r\n250 8BITMIME\r\n250 unasked\r\n")
    outcome = run(quorlex.binary, arguments("smtps"), env=trusting(pki))
    assert shown(outcome) == (UNASKED + b"\r\n", 76, b"")
    assert_went("smtps", peer, through("smtps", hostname, "EHLO_TLS"))


# -- a server that lists PIPELINING ------------------------------------------------

# The submission form sends MAIL FROM, every RCPT TO and DATA in one write
# where the EHLO reply inside TLS lists PIPELINING, and the end of data with
# QUIT in one more; the replies are read in order, each checked as one at a
# time would be.  The runs here have three recipients.
PIPELINING_EHLO = b"250-peer.test at your service\r\n250-PIPELINING\r\n250 8BITMIME\r\n"
THREE = (b"b@example.org", b"c@example.org", b"d@example.org")
GROUP = lines(b"MAIL FROM:<a@example.com>", *[b"RCPT TO:<" + r + b">" for r in THREE], b"DATA")
# The replies of the group, and each in the pieces of one send each: the
# cuts lie inside the replies, one of them inside a reply of two lines.
GROUP_REPLIES = (b"250 2.1.0 sender ok\r\n250 2.1.5 ok\r\n250-2.1.5 first line\r\n250 2.1.5 ok\r\n"
                 b"250 2.1.5 ok\r\n354 go ahead\r\n")
CUTS = (b"250 2.1.0 sender ok\r\n25", b"0 2.1.5 ok\r\n250-2.1.5 fir", b"st line\r\n250 2.1.5 ok\r\n2",
        b"50 2.1.5 ok", b"\r\n354 go ahead\r\n")


def three_recipients(mode):
    return [SENDER, MODES[mode][2], ", ".join(r.decode() for r in THREE), "s", "hello"]


def inside_after_ehlo(hostname, *more):
    return lines(b"EHLO " + hostname) + b"".join(more)


# how the server answers the group: the script
GROUP_ANSWERS = {
    # Each reply as its command comes in, each in a send of its own.
    "each-as-its-command-comes": {},
    # Each reply 50 ms after its command: the server answers one at a time.
    "one-at-a-time-late": dict(MAIL=late(b"250 2.1.0 sender ok\r\n", 0.05),
                               RCPT=late(b"250 2.1.5 ok\r\n", 0.05), DATA=late(b"354 go ahead\r\n", 0.05)),
    # All five in one send, once DATA has come.
    "all-in-one-segment": dict(MAIL=ANSWERED, RCPT=ANSWERED, DATA=GROUP_REPLIES),
    # In pieces that cut across the replies, one send for each command.
    "in-pieces-across-the-replies": dict(MAIL=CUTS[0], RCPT=list(CUTS[1:4]), DATA=CUTS[4]),
    # All five a byte at a time, once DATA has come.
    "byte-by-byte-after-DATA": dict(MAIL=ANSWERED, RCPT=ANSWERED, DATA=byte_by_byte(GROUP_REPLIES, pause=0.001)),
}


@pytest.mark.parametrize("mode", ["smtps", "smtp"])
@pytest.mark.parametrize("answers", list(GROUP_ANSWERS))
def test_the_group_goes_in_one_write(quorlex, server, pki, hostname, mode, answers):
    """However the replies come, the group goes in one write (one TLS
    record), then the message text with the end of data and QUIT in one."""
    peer = server(mode, EHLO_TLS=PIPELINING_EHLO, **GROUP_ANSWERS[answers])
    outcome = run(quorlex.binary, three_recipients(mode), env=trusting(pki))
    assert shown(outcome) == (b"Done!\r\n", 0, b"")
    assert b"hello\r\n" in peer.message
    assert peer.clear == before_tls(mode, hostname)
    assert peer.inside == inside_after_ehlo(hostname, GROUP, peer.message, b".\r\nQUIT\r\n")
    records = peer.records
    assert records[-3:] == [lines(b"EHLO " + hostname), GROUP, peer.message + b".\r\nQUIT\r\n"], records


def test_without_pipelining_one_command_at_a_time(quorlex, server, pki, hostname):
    """Where the EHLO reply inside TLS does not list PIPELINING (it does in
    the clear, before STARTTLS), each command goes in a write of its own."""
    peer = server("smtp")
    outcome = run(quorlex.binary, three_recipients("smtp"), env=trusting(pki))
    assert shown(outcome) == (b"Done!\r\n", 0, b"")
    assert peer.records == [lines(b"EHLO " + hostname)] + [line + b"\r\n" for line in GROUP.split(b"\r\n")[:-1]] + [
        peer.message + b".\r\n", b"QUIT\r\n"]


REFUSED = b"550 5.1.1 no such user\r\n"
OK = b"250 2.1.5 ok\r\n"
QUIT_AFTER = b"QUIT\r\n"

# id: the script, the line shown, status, what goes after EHLO inside TLS
# (besides the group) -- b"QUIT\r\n" after a refusal, nothing where the run
# ends at once; "whole" for the whole message text, the end of data and QUIT
PIPELINED_FAULTS = {
    # A reset where a reply of the group is due: after none, after MAIL's,
    # after each RCPT's; then where the reply to the end of data is due.
    "reset-before-MAIL's-reply": (dict(MAIL=RESET), CLOSED, 75, b""),
    "reset-after-MAIL's-reply": (dict(RCPT=[RESET]), CLOSED, 75, b""),
    "reset-after-the-first-RCPT's-reply": (dict(RCPT=[OK, RESET]), CLOSED, 75, b""),
    "reset-after-the-second-RCPT's-reply": (dict(RCPT=[OK, OK, RESET]), CLOSED, 75, b""),
    "reset-after-the-third-RCPT's-reply": (dict(DATA=RESET), CLOSED, 75, b""),
    "reset-after-the-text-and-QUIT": (dict(end=RESET), CLOSED, 75, "whole"),
    # The second of three recipients refused; the server takes DATA for the
    # other two.  The program closes the connection in the middle of DATA:
    # no text, no end of data, no QUIT (it would be taken as text).
    "RCPT-refused-among-three-then-354": (dict(RCPT=[OK, REFUSED, OK]), b"Server Error: 550 5.1.1 no such user",
                                          69, b""),
    "RCPT-refused-among-three-then-DATA-refused": (
        dict(RCPT=[OK, REFUSED, OK], DATA=b"554 5.5.1 no valid recipients\r\n"),
        b"Server Error: 550 5.1.1 no such user", 69, QUIT_AFTER),
    # The first refusal is the one shown, and its status: a 4xx.
    "first-of-two-refusals-shown": (dict(RCPT=[b"450 4.2.1 mailbox busy\r\n", OK, REFUSED]),
                                    b"Server Error: 450 4.2.1 mailbox busy", 75, b""),
    # A refusal, then the connection reset before DATA's reply: the refusal
    # is shown, and nothing more goes.
    "RCPT-refused-then-reset": (dict(RCPT=[OK, REFUSED, OK], DATA=RESET), b"Server Error: 550 5.1.1 no such user",
                                69, b""),
    # MAIL refused: the RCPTs and DATA are refused as out of sequence; MAIL's
    # refusal is shown.
    "MAIL-refused": (dict(MAIL=b"553 5.1.8 sender refused\r\n", RCPT=b"503 5.5.1 need MAIL\r\n",
                          DATA=b"503 5.5.1 need RCPT\r\n"), b"Server Error: 553 5.1.8 sender refused", 69, QUIT_AFTER),
    "DATA-4xx": (dict(DATA=b"451 4.3.0 try again later\r\n"), b"Server Error: 451 4.3.0 try again later", 75,
                 QUIT_AFTER),
    "DATA-250": (dict(DATA=b"250 2.0.0 ok\r\n"), b"Server Error: 250 2.0.0 ok", 76, QUIT_AFTER),
    "end-of-data-refused": (dict(end=b"554 5.6.0 message refused\r\n"), b"Server Error: 554 5.6.0 message refused",
                            69, "whole"),
}


@pytest.mark.parametrize("mode", ["smtps", "smtp"])
@pytest.mark.parametrize("case", list(PIPELINED_FAULTS))
def test_a_fault_in_the_pipelined_group(quorlex, server, pki, hostname, mode, case):
    script, line, status, after = PIPELINED_FAULTS[case]
    peer = server(mode, EHLO_TLS=PIPELINING_EHLO, **script)
    outcome = run(quorlex.binary, three_recipients(mode), env=trusting(pki))
    assert shown(outcome) == (line + b"\r\n", status, b"")
    assert peer.clear == before_tls(mode, hostname)
    assert GROUP in peer.records
    if after == "whole":
        assert b"hello\r\n" in peer.message
        assert peer.inside == inside_after_ehlo(hostname, GROUP, peer.message, b".\r\nQUIT\r\n")
        assert peer.records[-1] == peer.message + b".\r\nQUIT\r\n"
    else:
        assert peer.message is None
        assert peer.inside == inside_after_ehlo(hostname, GROUP, after)


# -- the login at the head of the group ---------------------------------------------

# Where the EHLO reply inside TLS lists PIPELINING and the login goes by
# PLAIN, AUTH PLAIN with its response leads the group: AUTH, MAIL, every
# RCPT and DATA in one write, their replies read in order.
PIPELINING_AND_PLAIN = (b"250-peer.test at your service\r\n250-PIPELINING\r\n250-AUTH LOGIN PLAIN\r\n"
                        b"250 8BITMIME\r\n")
WELCOME = b"235 2.7.0 Authentication successful\r\n"
LOGIN_FIRST = b"530 5.7.0 Authentication required\r\n"
BAD_LOGIN = b"535 5.7.8 Authentication credentials invalid\r\n"


def said(reply):
    """The line shown for a refusal with this reply."""
    return b"Server Error: " + reply.rstrip(b"\r\n")


def plain_login(password):
    return lines(b"AUTH PLAIN " + b64(b"\0" + USER + b"\0" + password))


def with_login(quorlex, pki, tmp_path, mode, password):
    args = three_recipients(mode)
    args[1] = f"{mode}://{USER_IN_URL}@localhost"
    return run(quorlex.binary, args, env=trusting(pki, HOME=str(tmp_path), QUORLEX_PASSWORD=password.decode()))


# how the server answers the login and the group: the script, as
# GROUP_ANSWERS has it, the 235 in front
LOGIN_GROUP_ANSWERS = {
    "each-as-its-command-comes": dict(AUTH=[WELCOME]),
    "all-in-one-segment": dict(AUTH=[ANSWERED], MAIL=ANSWERED, RCPT=ANSWERED, DATA=WELCOME + GROUP_REPLIES),
    "in-pieces-across-the-replies": dict(AUTH=[WELCOME[:-9]], MAIL=WELCOME[-9:] + CUTS[0], RCPT=list(CUTS[1:4]),
                                         DATA=CUTS[4]),
    "byte-by-byte-after-DATA": dict(AUTH=[ANSWERED], MAIL=ANSWERED, RCPT=ANSWERED,
                                    DATA=byte_by_byte(WELCOME + GROUP_REPLIES, pause=0.001)),
}


@pytest.mark.parametrize("mode", ["smtps", "smtp"])
@pytest.mark.parametrize("answers", list(LOGIN_GROUP_ANSWERS))
def test_the_login_leads_the_group(quorlex, server, pki, hostname, tmp_path, mode, answers):
    password = secrets.token_urlsafe(18).encode()
    peer = server(mode, EHLO_TLS=PIPELINING_AND_PLAIN, **LOGIN_GROUP_ANSWERS[answers])
    outcome = with_login(quorlex, pki, tmp_path, mode, password)
    assert shown(outcome) == (b"Done!\r\n", 0, b"")
    assert b"hello\r\n" in peer.message
    group = plain_login(password) + GROUP
    assert peer.inside == inside_after_ehlo(hostname, group, peer.message, b".\r\nQUIT\r\n")
    assert peer.records[-3:] == [lines(b"EHLO " + hostname), group, peer.message + b".\r\nQUIT\r\n"]


# id: the script, the line shown, status, what goes after the group inside
# TLS (QUIT after a refusal, nothing where the run ends at once); nothing
# is delivered
LOGIN_GROUP_FAULTS = {
    # The login refused: the server refuses the rest for want of one.
    "535-then-530s": (dict(AUTH=[BAD_LOGIN], MAIL=LOGIN_FIRST, RCPT=LOGIN_FIRST, DATA=LOGIN_FIRST),
                      said(BAD_LOGIN), 77, QUIT_AFTER),
    "454-then-530s": (dict(AUTH=[b"454 4.7.0 Temporary authentication failure\r\n"], MAIL=LOGIN_FIRST,
                           RCPT=LOGIN_FIRST, DATA=LOGIN_FIRST),
                      said(b"454 4.7.0 Temporary authentication failure\r\n"), 75, QUIT_AFTER),
    "535-all-in-one-segment": (dict(AUTH=[ANSWERED], MAIL=ANSWERED, RCPT=ANSWERED,
                                    DATA=BAD_LOGIN + LOGIN_FIRST * 5), said(BAD_LOGIN), 77, QUIT_AFTER),
    "535-byte-by-byte": (dict(AUTH=[ANSWERED], MAIL=ANSWERED, RCPT=ANSWERED,
                              DATA=byte_by_byte(BAD_LOGIN + LOGIN_FIRST * 5, pause=0.001)), said(BAD_LOGIN), 77, QUIT_AFTER),
    "535-in-pieces": (dict(AUTH=[BAD_LOGIN[:-5]], MAIL=BAD_LOGIN[-5:] + LOGIN_FIRST[:7],
                           RCPT=[LOGIN_FIRST[7:] + LOGIN_FIRST[:3], LOGIN_FIRST[3:], LOGIN_FIRST * 2], DATA=LOGIN_FIRST),
                      said(BAD_LOGIN), 77, QUIT_AFTER),
    # A server that takes mail without a login, though it refused this one:
    # it waits for the text after its 354; the connection closes at once.
    "535-then-354": (dict(AUTH=[BAD_LOGIN]), said(BAD_LOGIN), 77, b""),
    # A 421 and the connection closed behind it.
    "421-then-closed": (dict(AUTH=[Reply(b"421 4.7.0 Too many attempts\r\n", then=CLOSE)]),
                        said(b"421 4.7.0 Too many attempts\r\n"), 75, b""),
    "reset-before-the-login's-reply": (dict(AUTH=[RESET]), CLOSED, 75, b""),
    "reset-after-the-235": (dict(AUTH=[WELCOME], MAIL=RESET), CLOSED, 75, b""),
    "reset-after-the-235-in-its-send": (dict(AUTH=[Reply(WELCOME, then=RESET)]), CLOSED, 75, b""),
    # PLAIN asks for nothing more: the server would take MAIL for the
    # answer; the connection closes at once.
    "334-to-the-login": (dict(AUTH=[b"334 more?\r\n"]), said(b"334 more?\r\n"), 76, b""),
    # A 250 behind the 235 is MAIL's reply; each reply is one behind, and
    # the last RCPT's 250 comes where DATA wants 354.
    "a-250-behind-the-235": (dict(AUTH=[WELCOME + b"250 2.1.0 unasked\r\n"]), said(b"250 2.1.5 recipient ok\r\n"), 76,
                             QUIT_AFTER),
}


@pytest.mark.parametrize("mode", ["smtps", "smtp"])
@pytest.mark.parametrize("case", list(LOGIN_GROUP_FAULTS))
def test_a_fault_in_the_group_the_login_leads(quorlex, server, pki, hostname, tmp_path, mode, case):
    script, line, status, after = LOGIN_GROUP_FAULTS[case]
    password = secrets.token_urlsafe(18).encode()
    peer = server(mode, EHLO_TLS=PIPELINING_AND_PLAIN, **script)
    outcome = with_login(quorlex, pki, tmp_path, mode, password)
    assert shown(outcome) == (line + b"\r\n", status, b"")
    assert peer.message is None
    assert peer.clear == before_tls(mode, hostname)
    assert peer.inside == inside_after_ehlo(hostname, plain_login(password), GROUP, after)
    assert plain_login(password) + GROUP in peer.records


# -- the message in the envelope's write: one chunk (BDAT) ----------------------

# Where the server lists CHUNKING and PIPELINING, a message for one recipient
# that is held ahead goes as one chunk: MAIL, RCPT, BDAT n LAST with the text
# as it is (no period doubled) and QUIT, in one write (behind AUTH PLAIN
# where the login leads).
CHUNKING_EHLO = b"250-peer.test at your service\r\n250-PIPELINING\r\n250-CHUNKING\r\n250 8BITMIME\r\n"
CHUNKING_AND_PLAIN = CHUNKING_EHLO.replace(b"250 8BITMIME", b"250-8BITMIME\r\n250 AUTH PLAIN")
DOTTED_BODY = ("hello", ".", "..dots", "bye")
NO_VALID_RECIPIENTS = b"554 5.5.1 no valid recipients\r\n"


def chunk_group(chunk, password=None):
    """The one write: the login where it leads, MAIL, RCPT, BDAT and the chunk, QUIT."""
    login = plain_login(password) if password is not None else b""
    return (login + lines(b"MAIL FROM:<a@example.com>", b"RCPT TO:<b@example.org>",
                          b"BDAT %d LAST" % len(chunk)) + chunk + QUIT_AFTER)


def run_chunked(quorlex, pki, tmp_path, mode, password=None):
    args = arguments(mode, *DOTTED_BODY)
    env = trusting(pki, HOME=str(tmp_path))
    if password is not None:
        args[1] = f"{mode}://{USER_IN_URL}@localhost"
        env["QUORLEX_PASSWORD"] = password.decode()
    return run(quorlex.binary, args, env=env)


@pytest.mark.parametrize("mode", ["smtps", "smtp"])
@pytest.mark.parametrize("login", [False, True], ids=["no-login", "login"])
def test_one_chunk_with_the_envelope(quorlex, server, pki, hostname, tmp_path, mode, login):
    password = secrets.token_urlsafe(18).encode() if login else None
    peer = server(mode, EHLO_TLS=CHUNKING_AND_PLAIN if login else CHUNKING_EHLO,
                  **(dict(AUTH=[WELCOME]) if login else {}))
    outcome = run_chunked(quorlex, pki, tmp_path, mode, password)
    assert shown(outcome) == (b"Done!\r\n", 0, b"")
    chunk = peer.message
    # The text as it is: the lines that begin with a period keep it single.
    assert chunk.endswith(b"\r\n\r\nhello\r\n.\r\n..dots\r\nbye\r\n"), chunk[-40:]
    assert peer.records[-2:] == [lines(b"EHLO " + hostname), chunk_group(chunk, password)]


# id: the script, the line shown, status; nothing is delivered, and QUIT
# went with the chunk
CHUNK_FAULTS = {
    # One recipient refused: none is left, and the chunk is refused too.
    "RCPT-refused-then-BDAT-refused": (dict(RCPT=REFUSED, BDAT=NO_VALID_RECIPIENTS), said(REFUSED), 69),
    "RCPT-4xx-then-BDAT-refused": (dict(RCPT=b"450 4.2.1 mailbox busy\r\n", BDAT=NO_VALID_RECIPIENTS),
                                   said(b"450 4.2.1 mailbox busy\r\n"), 75),
    "MAIL-refused": (dict(MAIL=b"553 5.1.8 sender refused\r\n", RCPT=b"503 5.5.1 need MAIL\r\n",
                          BDAT=b"503 5.5.1 need RCPT\r\n"), said(b"553 5.1.8 sender refused\r\n"), 69),
    "BDAT-4xx": (dict(BDAT=b"452 4.3.1 insufficient storage\r\n"), said(b"452 4.3.1 insufficient storage\r\n"), 75),
    "BDAT-5xx": (dict(BDAT=b"554 5.6.0 message refused\r\n"), said(b"554 5.6.0 message refused\r\n"), 69),
    "reset-instead-of-BDAT's-reply": (dict(BDAT=RESET), CLOSED, 75),
    "reset-after-RCPT's-reply": (dict(RCPT=Reply(b"250 2.1.5 ok\r\n", then=RESET)), CLOSED, 75),
    "all-in-one-segment-RCPT-refused": (dict(MAIL=ANSWERED, RCPT=ANSWERED,
                                             BDAT=b"250 2.1.0 ok\r\n" + REFUSED + NO_VALID_RECIPIENTS),
                                        said(REFUSED), 69),
    "byte-by-byte-RCPT-refused": (dict(MAIL=ANSWERED, RCPT=ANSWERED,
                                       BDAT=byte_by_byte(b"250 2.1.0 ok\r\n" + REFUSED + NO_VALID_RECIPIENTS,
                                                         pause=0.001)), said(REFUSED), 69),
    "login-refused-then-530s": (dict(AUTH=[BAD_LOGIN], MAIL=LOGIN_FIRST, RCPT=LOGIN_FIRST, BDAT=LOGIN_FIRST),
                                said(BAD_LOGIN), 77),
}


@pytest.mark.parametrize("mode", ["smtps", "smtp"])
@pytest.mark.parametrize("case", list(CHUNK_FAULTS))
def test_a_fault_in_the_chunk_group(quorlex, server, pki, hostname, tmp_path, mode, case):
    script, line, status = CHUNK_FAULTS[case]
    password = secrets.token_urlsafe(18).encode() if "AUTH" in script else None
    peer = server(mode, EHLO_TLS=CHUNKING_AND_PLAIN if password else CHUNKING_EHLO, **script)
    outcome = run_chunked(quorlex, pki, tmp_path, mode, password)
    assert shown(outcome) == (line + b"\r\n", status, b"")
    assert peer.message is None
    chunks = peer.chunks
    if chunks:
        assert peer.inside == lines(b"EHLO " + hostname) + chunk_group(chunks[0], password)


@pytest.mark.parametrize("case, body, ehlo", [
    ("two-recipients", None, CHUNKING_EHLO),
    ("from-a-pipe", b"hello\n", CHUNKING_EHLO),
    ("no-pipelining", None, CHUNKING_EHLO.replace(b"250-PIPELINING\r\n", b"")),
])
def test_no_chunk_where_it_does_not_fit(quorlex, server, pki, tmp_path, case, body, ehlo):
    """Several recipients, a text not held ahead, a server that does not
    pipeline: DATA, as without CHUNKING."""
    peer = server("smtps", EHLO_TLS=ehlo)
    args = arguments("smtps") if body is None else arguments("smtps", "/d")
    if case == "two-recipients":
        args[2] = "b@example.org, c@example.org"
    outcome = run(quorlex.binary, args, stdin=body or (), env=trusting(pki))
    assert shown(outcome) == (b"Done!\r\n", 0, b"")
    assert peer.chunks == [] and b"hello\r\n" in peer.message
    assert b"\r\nDATA\r\n" in peer.inside


# what the server sends unasked: the script, what went inside TLS by then
# (the group never goes out)
PIPELINED_UNASKED = {
    "behind-the-EHLO-reply": (dict(EHLO_TLS=PIPELINING_EHLO + b"250 2.1.0 unasked\r\n"), []),
    # The login would lead the group: the secret does not go either.
    "behind-the-EHLO-reply-with-a-login": (dict(EHLO_TLS=PIPELINING_AND_PLAIN + b"250 2.1.0 unasked\r\n"),
                                           ["URL"]),
    # LOGIN goes alone, before the group: a reply behind its 235 is unasked.
    # (Behind PLAIN's 235 it is MAIL's: see LOGIN_GROUP_FAULTS.)
    "behind-the-login's-235": (dict(EHLO_TLS=b"250-peer.test\r\n250-PIPELINING\r\n250 AUTH LOGIN\r\n",
                                    AUTH=[b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n",
                                          b"235 2.7.0 ok\r\n250 2.1.0 unasked\r\n"]), ["AUTH"]),
    # Behind the 354: it is caught before the end of data goes.
    "behind-the-354": (dict(EHLO_TLS=PIPELINING_EHLO, DATA=b"354 go ahead\r\n250 2.0.0 unasked\r\n"), ["GROUP"]),
}


@pytest.mark.parametrize("case", list(PIPELINED_UNASKED))
def test_a_reply_before_the_group_was_sent(quorlex, server, pki, hostname, tmp_path, case):
    script, sent = PIPELINED_UNASKED[case]
    password = secrets.token_urlsafe(18)
    peer = server("smtps", **script)
    args = three_recipients("smtps")
    if "AUTH" in sent or "URL" in sent:
        args[1] = f"smtps://{USER_IN_URL}@localhost"
    outcome = run(quorlex.binary, args, env=trusting(pki, HOME=str(tmp_path), QUORLEX_PASSWORD=password))
    assert shown(outcome) == (UNASKED + b"\r\n", 76, b"")
    expected = lines(b"EHLO " + hostname)
    if "AUTH" in sent:
        expected += lines(b"AUTH LOGIN", b64(USER), b64(password.encode()))
    if "GROUP" in sent:
        expected += GROUP
    same = peer.inside == expected
    assert same, "what went inside TLS is not EHLO and what came before the unasked reply"
    assert peer.message is None


# -- a TLS alert while the body goes out -------------------------------------------

# A fatal internal_error alert (80), in the clear: where records must be
# encrypted, no client takes it.
PLAIN_ALERT = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x50])
TLS12 = (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2)

# mode, TLS versions (None: the peer's best), the alert (None: the peer's own
# TLS sends an encrypted bad_record_mac), what the peer does then, body
# bytes, the line shown, status
ALERTS = [
    # The client reads nothing while it sends: it does not see the alert,
    # it goes on sending, and once the peer is gone the next send fails.
    ("smtps", None, None, CLOSE, 32 << 20, SEND_FAILED, 74),
    ("smtp", TLS12, None, CLOSE, 32 << 20, SEND_FAILED, 74),
    ("smtps", None, PLAIN_ALERT, RESET, 32 << 20, SEND_FAILED, 74),
    # The peer goes on taking bytes: the client sends the whole body and
    # meets the alert when it reads the reply to the end of the data.
    ("smtps", None, None, None, 2 << 20, CLOSED, 75),
    ("smtp", TLS12, None, None, 2 << 20, CLOSED, 75),
    ("smtps", None, PLAIN_ALERT, None, 2 << 20, CLOSED, 75),
    ("smtp", TLS12, PLAIN_ALERT, None, 2 << 20, CLOSED, 75),
]


def alert_id(case):
    mode, versions, record, then, _, _, _ = case
    return (f"{mode}-{'TLSv1.2' if versions else 'best'}-{'plain' if record else 'encrypted'}-alert-then-"
            f"{repr(then).lower() if then else 'goes-on'}")


@pytest.mark.parametrize("mode, versions, record, then, size, line, status", ALERTS, ids=[alert_id(c) for c in ALERTS])
def test_a_tls_alert_while_the_body_goes_out(quorlex, server, pki, hostname, mode, versions, record, then, size, line,
                                             status):
    peer = server(mode, versions=versions, text=AlertAfter(64 * 1024, record=record, then=then))
    outcome = run(quorlex.binary, arguments(mode, "/d"), stdin=body_lines(size), env=trusting(pki))
    assert shown(outcome) == (line + b"\r\n", status, b"")
    events = peer.events
    assert any(e[0] == "alert" for e in events) and events[-1] in (("eof",), ("closed",), ("reset",))
    # Whole records of TLS (the client may answer a broken record with an
    # alert of its own), only the last one may be cut.
    types, cut = tls_records(peer.tls_raw)
    assert types[0] == 22, types[:10]
    clear, inside = went(mode, peer)
    assert clear == before_tls(mode, hostname)
    if then is None:
        # Every record whole: the client closed between two records, and
        # closed, not reset: nothing it had sent was thrown away.
        assert cut == b""
        assert ("reset by the client",) not in events
    if then is None and record is not None:
        # The peer's TLS went on: the whole message came (the body, the end
        # of data), then nothing: no QUIT once the alert had come.
        start = body_start(mode, hostname)[1]
        assert inside == start + BODY_LINE * (size // len(BODY_LINE)) + b".\r\n"
    else:
        assert_part_of_the_body(mode, peer, hostname)


# -- a server that closes right after the reply to the end of the data -------------

@pytest.mark.parametrize("mode, then", [
    ("classic", CLOSE), ("classic", RESET), ("smtps", CLOSE), ("smtps", SHUTDOWN), ("smtps", RESET), ("smtp", CLOSE),
], ids=["classic-close", "classic-reset", "smtps-close", "smtps-close_notify", "smtps-reset", "smtp-close"])
def test_a_server_that_closes_after_taking_the_message(quorlex, server, pki, hostname, mode, then):
    """The message has been taken: QUIT's reply is a courtesy the program
    does without."""
    peer = server(mode, end=Reply(b"250 2.0.0 queued\r\n", then=then))
    outcome = run(quorlex.binary, arguments(mode), env=trusting(pki))
    assert shown(outcome) == (b"Done!\r\n", 0, b"")
    # QUIT may have gone after the reply; the peer, gone, took nothing more.
    assert_went(mode, peer, through(mode, hostname, "end"))


# -- a body of 1 GiB from standard input ---------------------------------------------

BIG_BODY = 1 << 30


def framed(data):
    """Standard input's lines as they go on the wire: a line per CR LF, LF or
    CR; lines longer than 998 bytes split; a period doubled at the start of
    every wire line (not counted among the 998)."""
    out = bytearray()
    for line in re.split(rb"\r\n|\r|\n", data)[:-1]:
        column = 0
        while True:
            if column == 998:
                out += b"\r\n"
                column = 0
            if column == 0 and line[:1] == b".":
                out += b"."
            take = line[:998 - column]
            out += take
            column += len(take)
            line = line[len(take):]
            if not line:
                break
        out += b"\r\n"
    return bytes(out)


# One block of standard input, of lines of every kind: CR LF and LF lines,
# lines of a period, long lines (one whose second part begins with a
# period), a lone CR, NUL and bytes over 127.  Its 8387 bytes do not divide
# the program's 64 KiB reads: its lines lie across their ends everywhere.
BLOCK = b"".join([
    b"".join(b"line %03d of CR LF, as the wire has it...........................\r\n" % i for i in range(40)),
    b"".join(b"line %03d of LF\n" % i for i in range(40)),
    b".\r\n", b".\n", b"..two\r\n", b". a period and more\n",
    b"L" * 2500 + b"\r\n",
    b"e" * 998 + b".second part\n",
    b"." + b"d" * 1500 + b"\n",
    b"a lone CR\rends a line\r\n",
    b"NUL \x00 and bytes over 127: \x80\xff\xc3\xa9\r\n",
    b"the last line of the block ends in a lone CR\r",
])
BLOCK_WIRE = framed(BLOCK)
SUBJECT_TEXT = b"Subject: s\r\n\r\n\r\n"


def big_input(total, expected):
    """Standard input of as many whole BLOCKs as `total` bytes hold, made as
    they are written; at the end `expected` gets the size and CRC-32 of the
    message text they make."""
    blocks = total // len(BLOCK)
    batch = 64
    chunk, wire_chunk = BLOCK * batch, BLOCK_WIRE * batch
    size, crc = len(SUBJECT_TEXT), zlib.crc32(SUBJECT_TEXT)
    while blocks > 0:
        take = min(batch, blocks)
        wire = wire_chunk if take == batch else BLOCK_WIRE * take
        size += len(wire)
        crc = zlib.crc32(wire, crc)
        yield chunk if take == batch else BLOCK * take
        blocks -= take
    # The empty line that ends "/d" (the end of the input reads as one),
    # then the empty last line of the body.
    expected.update(size=size + 4, crc=zlib.crc32(b"\r\n\r\n", crc))


def test_the_framing_of_the_big_body_block():
    """The block's wire form, written out for the lines that need framing."""
    tail = BLOCK_WIRE.split(b"line 039 of LF\r\n")[1]
    assert tail.startswith(b"..\r\n..\r\n...two\r\n.. a period and more\r\n" + b"L" * 998 + b"\r\n" + b"L" * 998 +
                           b"\r\n" + b"L" * 504 + b"\r\n" + b"e" * 998 + b"\r\n..second part\r\n.." + b"d" * 997 +
                           b"\r\n" + b"d" * 503 + b"\r\na lone CR\r\nends a line\r\n")
    assert_lines(BLOCK_WIRE)


def test_a_body_of_a_gigabyte_from_standard_input(quorlex, peer, hostname, normal_peak_kb, pki):
    """Made as it is written, counted as it comes: neither side keeps it."""
    sink = peer(text=CountText())
    expected = {}
    outcome = run(quorlex.binary, arguments("classic", "/d"), stdin=big_input(BIG_BODY, expected),
                  env=trusting(pki), timeout=300, measure=True)
    assert shown(outcome) == (b"Done!\r\n", 0, b"")
    size, count, crc = sink.counted
    assert (size, crc) == (expected["size"], expected["crc"])
    assert count == SUBJECT_TEXT.count(b"\n") + (BIG_BODY // len(BLOCK)) * BLOCK_WIRE.count(b"\n") + 2
    assert sink.commands == [line + b"\r\n" for line in (b"HELO " + hostname, b"MAIL FROM:<a@example.com>",
                                                         b"RCPT TO:<b@example.org>", b"DATA", b"QUIT")]
    assert_bounded_memory(outcome, quorlex.binary, normal_peak_kb["classic"], "classic")
