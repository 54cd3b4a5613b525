"""The benchmark's own programs answer and exit: the sink serves the floor
client and quorlex, and counts what they sent; over TLS, the sink and the TLS
floor client talk to each other, and the client refuses a certificate it
cannot verify."""

import os
import smtplib
import ssl
import subprocess

import pytest

BUILD = os.environ.get("QUORLEX_BUILD_DIR", "")
SINK = os.path.join(BUILD, "bench", "smtp_sink")
FLOOR = os.path.join(BUILD, "bench", "floor_client")
TLS_FLOOR = os.path.join(BUILD, "bench", "tls_floor_client")
QUORLEX = os.environ.get("QUORLEX_BIN", "")

pytestmark = pytest.mark.skipif(not os.path.exists(SINK), reason="benchmark programs not built")


def serve(connections, *options):
    sink = subprocess.Popen([SINK, *options, str(connections)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert sink.stderr.readline().strip() == b"ready"
    return sink


def reports_of(sink):
    out, _ = sink.communicate(timeout=30)
    return [dict(item.split("=") for item in line.split()) for line in out.decode().splitlines()]


def certificates(folder, names):
    """A CA made here and now, and a certificate it signs for names (a
    subjectAltName value); the paths of the CA file, the certificate and its key."""
    folder.mkdir()

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=60)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", "-new", *ec, "-days", "1", "-subj", "/CN=test CA", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", *ec, "-subj", "/CN=test sink", "-keyout", "sink.key", "-out", "sink.csr")
    (folder / "sink.ext").write_text(
        "subjectAltName=%s\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n" % names)
    openssl("x509", "-req", "-days", "1", "-in", "sink.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-extfile", "sink.ext", "-out", "sink.pem")
    return str(folder / "ca.pem"), str(folder / "sink.pem"), str(folder / "sink.key")


def tls_floor(server, ca, stdin=b"", line=None, starttls=False, message=False):
    command = [TLS_FLOOR] + (["--starttls"] if starttls else []) + (["--message"] if message else []) + \
        ["a@b", server, "c@d"] + ([] if message else ["s"]) + ([line] if line is not None else [])
    return subprocess.run(command, input=stdin, capture_output=True, timeout=30,
                          env=dict(os.environ, SSL_CERT_FILE=ca))


def test_sink_serves_the_floor_and_quorlex():
    sink = serve(2)
    try:
        floor = subprocess.run([FLOOR, "a@b", "127.0.0.1", "c@d", "s", "one line"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        assert floor.returncode == 0, floor.stderr
        body = b"x" * 2500 + b"\n" + b".dot\n"
        run = subprocess.run([QUORLEX, "a@b", "127.0.0.1", "c@d", "s", "/d"],
                             input=body, capture_output=True, timeout=30)
        assert run.stdout == b"Done!\r\n"
        out, _ = sink.communicate(timeout=30)
    finally:
        sink.kill()
    reports = out.decode().split("\n")
    assert reports[0].startswith("conn=1 messages=1 ")
    # quorlex: the subject line, two empty lines, 2500 bytes as 998 + 998 + 504,
    # "..dot", the empty line that ends the input and the empty last line.
    fields = dict(item.split("=") for item in reports[1].split())
    assert fields["messages"] == "1"
    assert fields["longest"] == "998"
    assert fields["payload"] == str(len("Subject: s") + 2500 + len("..dot"))


def test_tls_sink_serves_the_tls_floor_and_it_checks_the_certificate(tmp_path):
    ca, certificate, key = certificates(tmp_path / "ca", "DNS:localhost,IP:127.0.0.1")
    other_ca, _, _ = certificates(tmp_path / "other", "DNS:localhost,IP:127.0.0.1")
    # Three records and a bit: 500 wire lines of 79 bytes and CR LF.
    body = b"".join(b"%05d " % i + b"y" * 73 + b"\r\n" for i in range(500))
    sink = serve(3, "--tls", certificate, key)
    try:
        by_name = tls_floor("localhost", ca, stdin=body)
        signed_elsewhere = tls_floor("localhost", other_ca, line="one line")
        by_address = tls_floor("127.0.0.1", ca, line="one line")
        reports = reports_of(sink)
    finally:
        sink.kill()
    assert by_name.returncode == 0, by_name.stderr
    assert signed_elsewhere.returncode == 1
    assert b"certificate: unable to get local issuer certificate" in signed_elsewhere.stderr
    assert by_address.returncode == 0, by_address.stderr
    # The header, the body, and the empty line that the floor's "\r\n.\r\n" adds.
    counted = {"conn": "1", "messages": "1", "text_bytes": str(len(b"Subject: s\r\n\r\n") + len(body) + 2),
               "lines": "503", "longest": "79", "payload": str(len("Subject: s") + 500 * 79)}
    assert {key: reports[0][key] for key in counted} == counted
    # The body is what follows the header: its 500 lines and the empty one.
    assert (reports[0]["body_lines"], reports[0]["bare_lf"]) == ("501", "0")
    assert reports[1]["messages"] == "0"
    assert reports[2]["messages"] == "1"
    assert reports[2]["payload"] == str(len("Subject: sone line"))


def test_tls_floor_sends_a_whole_message_as_quorlex_does_and_the_sink_hashes_it(tmp_path):
    """tls_floor_client --message sends standard input as the whole message
    text; the sink's --digest is the same for the same bytes however they
    come (the floor's 16 KiB records, quorlex --message, smtplib) and
    another for one byte changed."""
    ca, certificate, key = certificates(tmp_path / "ca", "DNS:localhost,IP:127.0.0.1")
    header = (b"Date: Fri, 01 Jan 2027 04:00:00 +0000\nFrom: <a@b>\nTo: <c@d>\nSubject: s\n"
              b"Message-ID: <m@b>\n\n")
    lines = [(b". " if i % 40 == 7 else b"") + b"%05d " % i + b"w" * (60 + i % 37) for i in range(600)]
    message = header + b"\n".join(lines) + b"\n"
    wire = message.replace(b"\n", b"\r\n").replace(b"\r\n.", b"\r\n..")
    assert wire.count(b"\r\n..") == 15 and len(wire) > 3 * 16384
    path = tmp_path / "message.txt"
    path.write_bytes(message)
    sink = serve(4, "--tls", certificate, key, "--digest")
    try:
        floor = tls_floor("localhost", ca, stdin=wire, message=True)
        quorlex = subprocess.run([QUORLEX, "--message", str(path), "a@b", "smtps://localhost", "c@d"],
                                 capture_output=True, timeout=30, env=dict(os.environ, SSL_CERT_FILE=ca))
        context = ssl.create_default_context(cafile=ca)
        # smtplib doubles the periods itself, but leaves bytes' line ends as they are.
        for text in (message, message.replace(b"00123 ", b"00123_")):
            text = text.replace(b"\n", b"\r\n")
            with smtplib.SMTP_SSL("localhost", 465, timeout=30, context=context) as client:
                client.sendmail("a@b", ["c@d"], text)
        reports = reports_of(sink)
    finally:
        sink.kill()
    assert floor.returncode == 0, floor.stderr
    assert quorlex.stdout == b"Done!\r\n", quorlex.stdout
    # The wire text and nothing else: no Subject line in front, no empty line behind.
    counted = {"messages": "1", "text_bytes": str(len(wire)), "lines": str(len(lines) + 6), "bare_lf": "0"}
    assert {key: reports[0][key] for key in counted} == counted
    digests = [report["digest"] for report in reports]
    assert len(digests[0]) == 16
    assert digests[1] == digests[0] and digests[2] == digests[0]
    assert digests[3] != digests[0]


def test_tls_floor_refuses_a_certificate_for_another_name(tmp_path):
    ca, certificate, key = certificates(tmp_path / "ca", "DNS:mail.example.test")
    sink = serve(1, "--tls", certificate, key, "--port", "2465")
    try:
        run = tls_floor("localhost:2465", ca, line="one line")
        reports = reports_of(sink)
    finally:
        sink.kill()
    assert run.returncode == 1
    assert b"certificate: hostname mismatch" in run.stderr.lower()
    assert reports[0]["messages"] == "0"


def test_starttls_sink_offers_the_extensions_and_takes_a_message_inside_tls(tmp_path):
    ca, certificate, key = certificates(tmp_path / "ca", "DNS:localhost,IP:127.0.0.1")
    sink = serve(1, "--starttls", certificate, key)
    try:
        with smtplib.SMTP("127.0.0.1", 25, timeout=30) as client:
            client.ehlo()
            assert all(client.has_extn(name) for name in ("pipelining", "size", "8bitmime", "starttls"))
            client.starttls(context=ssl.create_default_context(cafile=ca))
            client.ehlo()
            assert not client.has_extn("starttls")
            client.sendmail("a@b", ["c@d"], b"Subject: s\r\n\r\nhello\r\n")
        reports = reports_of(sink)
    finally:
        sink.kill()
    assert reports[0]["messages"] == "1"
    assert reports[0]["payload"] == str(len("Subject: shello"))


def test_tls_floor_takes_starttls_and_still_checks_the_certificate(tmp_path):
    ca, certificate, key = certificates(tmp_path / "ca", "DNS:localhost,IP:127.0.0.1")
    other_ca, _, _ = certificates(tmp_path / "other", "DNS:localhost,IP:127.0.0.1")
    body = b"".join(b"%05d " % i + b"z" * 70 + b"\r\n" for i in range(400))
    sink = serve(2, "--starttls", certificate, key, "--port", "2587")
    try:
        inside = tls_floor("localhost:2587", ca, stdin=body, starttls=True)
        signed_elsewhere = tls_floor("localhost:2587", other_ca, line="one line", starttls=True)
        reports = reports_of(sink)
    finally:
        sink.kill()
    assert inside.returncode == 0, inside.stderr
    assert signed_elsewhere.returncode == 1
    assert b"certificate: unable to get local issuer certificate" in signed_elsewhere.stderr
    assert reports[0]["messages"] == "1"
    assert reports[0]["payload"] == str(len("Subject: s") + 400 * 76)
    assert (reports[0]["body_lines"], reports[0]["bare_lf"]) == ("401", "0")
    assert reports[1]["messages"] == "0"


def test_delay_proxy_holds_each_chunk_and_counts_the_client_flights(tmp_path):
    """bench/delay_proxy.py: each chunk reaches the other side RTT/2 later,
    and the start of a connection is held as TCP's handshake holds it (the
    client's first bytes, and a greeting, come back no sooner than two RTT
    after it connected); the client's flights are the times it sends again
    after it heard the server; what it sends before it heard anything
    belongs to the flight before."""
    import socket
    import sys
    import threading
    import time
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
    import delay_proxy

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(2)

    def echo():
        # The first connection's client speaks first; on the second the
        # server greets.
        for greeting in (b"", b"hi"):
            conn, _ = listener.accept()
            with conn:
                conn.sendall(greeting)
                while True:
                    data = conn.recv(100)
                    if not data:
                        break
                    if data.endswith(b"!"):
                        conn.sendall(b"ok")

    threading.Thread(target=echo, daemon=True).start()
    log = tmp_path / "proxy.log"
    proxy = socket.socket()
    proxy.bind(("127.0.0.1", 0))
    port = proxy.getsockname()[1]
    proxy.close()
    delay_proxy.start(port, listener.getsockname()[1], 40, str(log))
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client.sendall(b"one!")
        assert client.recv(10) == b"ok"
        first = time.monotonic() - started
        started = time.monotonic()
        client.sendall(b"one!")
        assert client.recv(10) == b"ok"
        round_trip = time.monotonic() - started
        client.sendall(b"two")
        time.sleep(0.01)
        client.sendall(b"three!")
        assert client.recv(10) == b"ok"
        client.sendall(b"four!")
        assert client.recv(10) == b"ok"
    assert 0.08 <= first < 2.0 and 0.04 <= round_trip < 1.0, (first, round_trip)
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as client:
        assert client.recv(10) == b"hi"
        greeted = time.monotonic() - started
    assert 0.08 <= greeted < 2.0, greeted
    for _ in range(200):
        if log.exists() and len(log.read_text().splitlines()) == 2:
            break
        time.sleep(0.01)
    counts = dict(item.split("=") for item in log.read_text().splitlines()[0].split())
    assert counts["flights"] == "4" and counts["client_chunks"] == "5", counts
    assert counts["client_bytes"] == str(len(b"one!one!two" b"three!four!")) and counts["server_bytes"] == "8"
