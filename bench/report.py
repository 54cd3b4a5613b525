#!/usr/bin/env python3
"""The report of scripts/bench.sh: the tables, where the time goes, the
targets. Prints it and writes it to OUT.

  report.py ROWS PROFILE OUT CORES KERNEL CPU DATE HYPERFINE SUBJECT_LENGTH LINE_LENGTH

ROWS: one line per job and program, tab-separated: job, program, median wall
s, user s, system s (means), peak RSS KiB, send/write calls, the sink's
report, runs, mean wall s (or "n/a"/"fails" and the reason in place of the
times). PROFILE: one line
per job and program, tab-separated: job, program, key=value pairs from
bench/profile.py. PREPARED_TEXT in the environment: the bytes of the wire
text of the prepared message of (h); HTML_TEXT and HTML_PERIODS: the bytes
of the wire text of the HTML message of (i) and its lines that begin with a
period.
"""
import os
import sys

(rows_path, profile_path, out_path, cores, kernel, cpu, date, hf_version, subject_length,
 line_length) = sys.argv[1:]
SUBJECT_LINE = len("Subject: ") + int(subject_length)
PEERS = ["curl", "msmtp", "swaks"]
ORDER = ["quorlex", "quorlex_rendered", "floor", "curl", "msmtp", "swaks"]
# How a program shows in the tables: (i) has a second quorlex row.
SHOWN = {"quorlex_rendered": "quorlex, no text line (the HTML rendered)"}
JOB_ORDER = ["a", "b", "bl", "c", "d", "e", "f", "g", "h", "i"]
LABEL = {"a": "(a)", "b": "(b)", "bl": "(b')", "c": "(c)", "d": "(d)", "e": "(e)", "f": "(f)", "g": "(g)",
         "h": "(h)", "i": "(i)"}
TITLE = {
    "a": "one line, given as an argument",
    "b": "16 MB body of 200,000 CR LF lines, standard input through /d",
    "bl": "the lines of (b) with LF line ends, standard input through /d",
    "c": "body of one 100 MB line, standard input through /d",
    "d": "one line, given as an argument, over smtps:// (implicit TLS)",
    "e": "the 16 MB CR LF body of (b), standard input through /d, over smtps:// (implicit TLS)",
    "f": "a 100 MB file attached (-a), over smtps:// (implicit TLS)",
    "g": "the 100 MB file of (f) attached, over smtp:// (STARTTLS)",
    "h": "a 16 MB prepared message from its file (--message), LF line ends, over smtps:// (implicit TLS)",
    "i": "a 20 MB HTML file (--html) with 10 MB of inline images (--inline) and a text line, over smtps:// "
         "(implicit TLS)",
}
WHAT = {
    "a": "Every program sends the same one-line message. The floor writes the exchange with one "
         "write per step.",
    "b": "quorlex reads the CR LF file through /d; the floor sends the same file unchanged in "
         "64 KiB writes; the peers send it with the Subject line in front.",
    "bl": "quorlex reads the same 200,000 lines with LF line ends and must put a CR in front of "
          "each LF; it is held to the floor sending the CR LF file (the floor's run in (b)). "
          "The peers get the LF message file too (curl with --crlf; msmtp and swaks turn LF into "
          "CR LF themselves).",
    "c": "quorlex reads a file of one 100 MB line and an LF; the floor sends the same text cut into "
         "998-byte CR LF lines; the peers send the line as it is.",
    "d": "The message of (a) to the TLS sink. quorlex sends the full message of the submission "
         "form (Date, From, To, Message-ID and MIME headers), the floor only the Subject line.",
    "e": "quorlex reads the CR LF file of (b) through /d; the TLS floor sends it in 16 KiB TLS "
         "records (full records).",
    "f": "quorlex attaches a file of 100,000,000 random bytes (-a) to a one-line text and encodes it in "
         "base64 as it sends it; the TLS floor sends the file's base64 lines (76 characters and CR LF, "
         "136,842,108 bytes) as they are, from standard input; curl attaches the same file with -F "
         "(encoder=base64), swaks with --attach. msmtp attaches nothing and does not take part.",
    "g": "The file of (f) again, to the sink on port 587 (--starttls). The submission form never sends a "
         "message in the clear: an smtp:// server must take STARTTLS. So this is the job's way without "
         "implicit TLS, and every program takes it: quorlex to smtp://localhost:587, the TLS floor with "
         "--starttls (EHLO and STARTTLS in the clear, then the base64 lines as in (f)), curl with "
         "--ssl-reqd, swaks with --tls.",
    "h": "A whole message as a program writes it, 16,000,063 bytes: a header with Date, From, To, Subject, "
         "Message-ID and MIME fields (nothing for quorlex to add, no Bcc), then 186,618 text lines of 70 to "
         "100 bytes with LF line ends, every 40th beginning with a period. quorlex sends the file with "
         "--message; the TLS floor (--message) sends its wire text (CR LF line ends, the periods doubled: "
         "16,191,355 bytes) as it is in 16 KiB records; msmtp reads the file on standard input; curl uploads "
         "it with -T and --crlf (without --crlf it sends the LF line ends as they are and doubles no period). "
         "The sink (--digest, on port 3465) hashes the text it takes: every program must deliver the floor's "
         "bytes. swaks does not take part.",
    "i": "An HTML report of 20,000,000 bytes or a little more (ASCII, LF line ends, lines of up to a few hundred "
         "bytes, every 40th text line beginning with a period), sent with --html and four --inline images of "
         "2,500,000 random bytes each (chart1.png to chart4.png, which it shows by Content-ID), and a text "
         "line: multipart/alternative of the line and multipart/related, the HTML 7bit, the images base64. "
         "The TLS floor (--message) sends the same message's wire text as it is: quorlex --print of the same "
         "arguments, the periods doubled again. The boundaries, Date and Message-ID are each run's own (of the "
         "same lengths), so quorlex's counts at the sink must be the floor's; its hash differs. The second "
         "quorlex row gives no text line: the text part is the plain rendering of the HTML, made as the file "
         "is read (more text than the floor sends; no target, it shows what the rendering costs). "
         "The peers do not take part.",
}
TLS_JOBS = ["d", "e", "f", "g", "h", "i"]
# How each program checks the TLS sink's certificate (the CA of the run is ca.pem).
CHECKS = {
    "quorlex": "its own; trusts SSL_CERT_FILE=ca.pem",
    "quorlex_rendered": "its own; trusts SSL_CERT_FILE=ca.pem",
    "floor": "chain against SSL_CERT_FILE=ca.pem and name localhost (OpenSSL)",
    "curl": "chain against --cacert ca.pem and name localhost (OpenSSL)",
    "msmtp": "chain against --tls-trust-file=ca.pem and name localhost (GnuTLS)",
    "swaks": "chain against --tls-ca-path ca.pem (--tls-verify); no name check (swaks has none)",
}
RSS_LIMIT_KIB = 8 * 1024
# The body of each job: the bytes of its lines without line ends (the
# sink's body_payload), the same from quorlex and the floor.
BODY_PAYLOAD = {"a": int(line_length), "b": 200000 * 79, "bl": 200000 * 79, "c": 100000000,
                "d": int(line_length), "e": 200000 * 79}
# The base64 characters of the 100 MB file of (f) and (g).
ATTACH_PAYLOAD = (100000000 + 2) // 3 * 4
ATTACH_LINES = -(-100000000 // 57)

results = {}
for raw in open(rows_path):
    f = raw.rstrip("\n").split("\t")
    job, tool = f[0], f[1]
    sink = dict(kv.split("=", 1) for kv in f[7].split()) if f[7] else {}
    if f[2] in ("n/a", "fails"):
        results[(job, tool)] = {"status": f[2], "na": f[8], "sink": sink}
    else:
        results[(job, tool)] = {"wall": float(f[2]), "user": float(f[3]), "sys": float(f[4]),
                                "rss": int(f[5]), "calls": int(f[6]), "sink": sink, "runs": f[8],
                                "mean": float(f[9]) if len(f) > 9 else float(f[2])}

profiles = {}
try:
    for raw in open(profile_path):
        f = raw.rstrip("\n").split("\t")
        if len(f) < 3:
            continue
        profiles[(f[0], f[1])] = {k: float(v) for k, v in (kv.split("=", 1) for kv in f[2].split())}
except FileNotFoundError:
    pass


def floor_key(job):
    """The floor a job is held to: (b') to the floor's CR LF run in (b)."""
    return ("b", "floor") if job == "bl" else (job, "floor")


def timed(key):
    r = results.get(key)
    return r if r is not None and "wall" in r else None


def ms(x):
    return "%.2f" % (x * 1000)


def best_peer(job):
    live = [(results[(job, p)]["wall"], p) for p in PEERS if timed((job, p))]
    return min(live)[1] if live else None


def at_sink(s):
    if not s:
        return ""
    text = "%s bytes, %s lines, longest %s; body %s bytes" % (
        s.get("text_bytes"), s.get("lines"), s.get("longest"), s.get("body_payload", "?"))
    if int(s.get("bare_lf", 0) or 0) > 0:
        text += "; %s lines end in a bare LF" % s["bare_lf"]
    if "digest" in s:
        text += "; hash %s" % s["digest"][:8]
    return text


lines = []
lines.append("# Benchmark results")
lines.append("")
lines.append("Machine: %s cores (nproc), kernel %s, CPU %s. Date: %s. %s." % (cores, kernel, cpu, date, hf_version))
lines.append("")
lines.append("Made by `scripts/bench.sh` (see there); every full run writes this file anew.")
lines.append("")
lines.append("How it is measured:")
lines.append("")
for item in [
    "Everything runs in a private network namespace against bench/smtp_sink on 127.0.0.1:25; (d), (e) "
    "and (f) against smtp_sink --tls on 127.0.0.1:465 (implicit TLS), (g) against smtp_sink --starttls on "
    "127.0.0.1:587, (h) and (i) against smtp_sink --tls --digest on 127.0.0.1:3465 (which also hashes the text it "
    "takes); their certificate, for localhost and 127.0.0.1, is signed by a CA made for the run "
    "(ECDSA P-256).",
    "The floor is bench/floor_client: the same exchange with one write per step, standard input copied "
    "unchanged in 64 KiB writes. Over TLS it is bench/tls_floor_client, which sends the text in 16 KiB "
    "TLS records (with --starttls after EHLO and STARTTLS in the clear).",
    "Each program first sends once, checked (exit status, quorlex's \"Done!\", the message and its text at "
    "the sink); one that fails is not timed: n/a, or for quorlex \"fails\".",
    "Wall time: hyperfine median (commands with standard input run through sh, whose start-up hyperfine "
    "subtracts). User/system CPU: hyperfine means. Peak RSS: /usr/bin/time, the largest of three runs. "
    "Send/write calls: strace -f -c over send, sendto, write, writev, sendmsg (standard output included).",
    "At the sink: the bytes of message text (line ends included), its lines, the longest line, and the "
    "body's bytes without line ends (the lines after the header's empty line), which must be the floor's.",
    "Ratios are of median wall time; the best peer is the fastest of curl, msmtp and swaks in that job.",
]:
    lines.append("- " + item)
head = lines
lines = []  # the jobs' tables, then where the time goes
verdicts = []


def attachment_check(job, q):
    """quorlex's message holds the file's base64 lines: as many characters
    as the floor's body, and their lines, beside the text and the part
    headers; lines of at most 76 characters."""
    s = q["sink"]
    fl = results.get(floor_key(job), {}).get("sink", {})
    qb = int(s.get("body_payload", -1))
    fb = int(fl.get("body_payload", -1))
    longest = int(s.get("longest", 0))
    body_lines = int(s.get("body_lines", 0))
    bare = int(s.get("bare_lf", 0) or 0)
    ok = fb == ATTACH_PAYLOAD and ATTACH_PAYLOAD < qb < ATTACH_PAYLOAD + 2000 and body_lines > ATTACH_LINES \
        and longest <= 76 and bare == 0
    measured = "%d bytes of body (floor %d, base64 %d), %d body lines (base64 %d), longest %d, %d bare LF" % (
        qb, fb, ATTACH_PAYLOAD, body_lines, ATTACH_LINES, longest, bare)
    verdicts.append((job, "the file's base64 reaches the server whole, in lines of 76", measured, ok))


def prepared_check(job, q):
    """quorlex delivers the prepared message's wire text, byte for byte the
    floor's: as many bytes and the same hash at the sink."""
    s = q["sink"]
    fl = results.get(floor_key(job), {}).get("sink", {})
    text = int(os.environ.get("PREPARED_TEXT", "-1"))
    ok = int(s.get("text_bytes", -1)) == text and int(fl.get("text_bytes", -1)) == text and \
        s.get("digest") is not None and s.get("digest") == fl.get("digest") and int(s.get("bare_lf", 0) or 0) == 0
    measured = "%s bytes of text (floor %s, the wire text %d), hash %s (floor %s), %s bare LF" % (
        s.get("text_bytes"), fl.get("text_bytes"), text, s.get("digest"), fl.get("digest"), s.get("bare_lf"))
    verdicts.append((job, "the message reaches the server byte for byte as the floor's", measured, ok))


def html_check(job, q):
    """quorlex delivers a message of the floor's shape: the same bytes,
    lines, longest line and body as the wire text the floor sends, which
    differs from quorlex's only in its boundaries, Date and Message-ID."""
    s = q["sink"]
    fl = results.get(floor_key(job), {}).get("sink", {})
    text = int(os.environ.get("HTML_TEXT", "-1"))
    fields = ["text_bytes", "lines", "longest", "body_lines", "body_payload"]
    ok = int(fl.get("text_bytes", -1)) == text and all(s.get(k) is not None and s.get(k) == fl.get(k)
                                                       for k in fields) and \
        int(s.get("bare_lf", 0) or 0) == 0 and int(fl.get("bare_lf", 0) or 0) == 0
    measured = "%s bytes of text (floor %s, the wire text %d), %s lines (floor %s), longest %s (floor %s), " \
        "body %s bytes (floor %s), %s bare LF; %s lines begin with a period" % (
            s.get("text_bytes"), fl.get("text_bytes"), text, s.get("lines"), fl.get("lines"), s.get("longest"),
            fl.get("longest"), s.get("body_payload"), fl.get("body_payload"), s.get("bare_lf"),
            os.environ.get("HTML_PERIODS", "?"))
    verdicts.append((job, "the message reaches the server as the floor's, byte counts alike", measured, ok))


def body_check(job, q):
    """quorlex delivers the floor's body: the same bytes of text, no bare LF."""
    if job in ("f", "g"):
        attachment_check(job, q)
        return
    if job == "h":
        prepared_check(job, q)
        return
    if job == "i":
        html_check(job, q)
        return
    s = q["sink"]
    fl = results.get(floor_key(job), {}).get("sink", {})
    qb = int(s.get("body_payload", -1))
    fb = int(fl.get("body_payload", -1))
    bare = int(s.get("bare_lf", 0) or 0)
    ok = qb == BODY_PAYLOAD[job] and fb == BODY_PAYLOAD[job] and bare == 0
    measured = "%d bytes of body (floor %d, expected %d), %d bare LF" % (qb, fb, BODY_PAYLOAD[job], bare)
    if job == "c":
        longest = int(s.get("longest", 0))
        body_lines = int(s.get("body_lines", 0))
        pieces = -(-BODY_PAYLOAD[job] // 998)
        ok = ok and longest == 998 and body_lines >= pieces
        measured += ", longest line %d, %d body lines (at least %d needed)" % (longest, body_lines, pieces)
        verdicts.append((job, "the line reaches the server whole in 998-byte lines", measured, ok))
    else:
        verdicts.append((job, "the body reaches the server whole, as the floor's", measured, ok))


for job in JOB_ORDER:
    if not any(key[0] == job for key in results):
        continue
    bp = best_peer(job)
    floor_row = timed(floor_key(job))
    floor = floor_row["wall"] if floor_row else None
    bpw = results[(job, bp)]["wall"] if bp else None
    tls = job in TLS_JOBS
    lines.append("")
    lines.append("## %s %s" % (LABEL[job], TITLE[job]))
    lines.append("")
    lines.append(WHAT[job])
    lines.append("")
    lines.append("| program | median wall ms | user ms | system ms | peak RSS MiB | send/write calls | x floor | x best peer (%s) | at the sink |%s"
                 % (bp or "none", " certificate check |" if tls else ""))
    lines.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |%s" % (" --- |" if tls else ""))
    for tool in ORDER:
        key = (job, tool)
        name = SHOWN.get(tool, tool)
        if tool == "floor" and job == "bl":
            key = floor_key(job)
            name = "floor (the CR LF file, its run in (b))"
        r = results.get(key)
        if r is None:
            continue
        how = CHECKS[tool]
        check = (" %s |" % how) if tls else ""
        if "na" in r:
            why = "; ".join(x for x in [r["na"], at_sink(r["sink"])] if x).replace("|", "\\|")
            if r["status"] == "fails":
                lines.append("| %s | fails | - | - | - | - | - | - | %s |%s" % (name, why, check))
            else:
                lines.append("| %s | n/a | n/a | n/a | n/a | n/a | n/a | n/a | %s |%s" % (name, why, check))
            continue
        lines.append("| %s | %s | %s | %s | %.1f | %d | %s | %s | %s |%s" % (
            name, ms(r["wall"]), ms(r["user"]), ms(r["sys"]), r["rss"] / 1024.0, r["calls"],
            "%.2f" % (r["wall"] / floor) if floor else "-", "%.2f" % (r["wall"] / bpw) if bpw else "-",
            at_sink(r["sink"]), check))

    if job == "c":
        unsplit = [t for t in ORDER if (job, t) in results and int(results[(job, t)]["sink"].get("longest", 0) or 0) > 998]
        if unsplit:
            lines.append("")
            lines.append("Sent the 100 MB line unsplit (a wire line over 998 bytes): %s." % ", ".join(unsplit))

    q = timed((job, "quorlex"))
    if q is None:
        verdicts.append((job, "quorlex ran", results.get((job, "quorlex"), {}).get("status", "n/a"), False))
        continue
    qf = q["wall"] / floor if floor else float("inf")
    rss_ok = ("peak RSS under 8 MiB", "%.1f MiB" % (q["rss"] / 1024.0), q["rss"] < RSS_LIMIT_KIB)
    if job == "a":
        verdicts.append((job, "within 1.3x of the floor", "%.2fx" % qf, qf <= 1.3))
        if bpw:
            verdicts.append((job, "at least 5x faster than the fastest peer (%s)" % bp,
                             "%.2fx faster" % (bpw / q["wall"]), bpw / q["wall"] >= 5))
        verdicts.append((job,) + rss_ok)
    elif job == "b":
        verdicts.append((job, "within 1.1x of the floor", "%.2fx" % qf, qf <= 1.1))
    elif job == "bl":
        verdicts.append((job, "within 1.2x of the floor's time for the CR LF file", "%.2fx" % qf, qf <= 1.2))
    elif job == "c":
        verdicts.append((job,) + rss_ok)
    elif job == "d":
        if bpw:
            verdicts.append((job, "at most half the time of the fastest peer (%s)" % bp,
                             "%.2fx of it" % (q["wall"] / bpw), q["wall"] <= 0.5 * bpw))
    elif job == "i":
        verdicts.append((job, "within 1.3x of the TLS floor", "%.2fx" % qf, qf <= 1.3))
        verdicts.append((job,) + rss_ok)
        rendered = timed((job, "quorlex_rendered"))
        if rendered:
            verdicts.append((job, "no text line, the HTML rendered: peak RSS under 8 MiB",
                             "%.1f MiB" % (rendered["rss"] / 1024.0), rendered["rss"] < RSS_LIMIT_KIB))
    elif job in ("f", "g"):
        floor_name = "the TLS floor" if job == "f" else "the TLS floor over STARTTLS"
        verdicts.append((job, "within 1.3x of %s" % floor_name, "%.2fx" % qf, qf <= 1.3))
        if bpw:
            verdicts.append((job, "faster than every peer (the fastest: %s)" % bp,
                             "%.2fx of it" % (q["wall"] / bpw), q["wall"] < bpw))
        verdicts.append((job,) + rss_ok)
    elif job in ("e", "h"):
        verdicts.append((job, "within 1.15x of the TLS floor", "%.2fx" % qf, qf <= 1.15))
        if bpw:
            verdicts.append((job, "faster than every peer (the fastest: %s)" % bp,
                             "%.2fx of it" % (q["wall"] / bpw), q["wall"] < bpw))
        verdicts.append((job,) + rss_ok)
    body_check(job, q)

# ---- where the time goes --------------------------------------------------

KERNEL = [("k_send", "kernel: send"), ("k_stdin", "kernel: stdin read"), ("k_replies", "kernel: replies"),
          ("k_other", "kernel: exec, faults, exit")]
USER = [("own", "own code"), ("memchr", "libc memchr"), ("memcpy", "libc memcpy"), ("libcrypto", "libcrypto"),
        ("libssl", "libssl"), ("loader", "dynamic loader"), ("other", "other user")]
BUCKET_NAME = dict(KERNEL + USER)
profiled = [(job, tool) for job in JOB_ORDER for tool in ["quorlex", "quorlex_rendered", "floor"]
            if (job, tool) in profiles]


def share(p, bucket):
    """The share of one bucket in a program's perf samples."""
    return p["perf_" + bucket] / p["perf_samples"] if p["perf_samples"] else 0.0


def cpu_ms(key):
    """CPU ms of a run: hyperfine's mean user and system time."""
    r = timed(key)
    return (r["user"] + r["sys"]) * 1000 if r else 0.0


def name_of(job, tool):
    return "%s %s" % (LABEL[job], tool)


if profiled:
    lines.append("")
    lines.append("## Where the time goes")
    lines.append("")
    lines.append("For quorlex and the floor in each job ((b') has the floor of (b)). "
                 "CPU shares: perf record -e cpu-clock -g, the program's samples over many runs: kernel "
                 "samples by the system call under way (send: the socket's send path, which on loopback "
                 "carries the segments into the sink's socket too; stdin read; replies: reading the "
                 "server's replies; the rest: exec, page faults, mappings, exit), user samples by library "
                 "(own code: the program's own functions, the body scan and copy among them); CPU ms is "
                 "hyperfine's mean user + system time of the timed runs, which the shares divide. "
                 "Instructions: callgrind, one run, user space only, millions (under valgrind, "
                 "OpenSSL takes the code paths valgrind's CPU offers). System calls: strace, one run.")
    if any("perf_samples" in profiles[k] for k in profiled):
        lines.append("")
        lines.append("### CPU shares, % of the program's samples (perf)")
        lines.append("")
        lines.append("| job | program | runs sampled | CPU ms | %s |" % " | ".join(n for _, n in KERNEL + USER))
        lines.append("| --- | --- | ---: | ---: | %s" % ("---: | " * len(KERNEL + USER)).strip())
        for job, tool in profiled:
            p = profiles[(job, tool)]
            if "perf_samples" not in p:
                continue
            lines.append("| %s | %s | %d | %.2f | %s |" % (
                LABEL[job], SHOWN.get(tool, tool), p["perf_runs"], cpu_ms((job, tool)),
                " | ".join("%.0f" % (100 * share(p, b)) for b, _ in KERNEL + USER)))
    if any("ir_total" in profiles[k] for k in profiled):
        lines.append("")
        lines.append("### User-space instructions, millions (callgrind)")
        lines.append("")
        lines.append("| job | program | total | %s |" % " | ".join(n for _, n in USER))
        lines.append("| --- | --- | ---: | %s" % ("---: | " * len(USER)).strip())
        for job, tool in profiled:
            p = profiles[(job, tool)]
            if "ir_total" not in p:
                continue
            lines.append("| %s | %s | %.2f | %s |" % (
                LABEL[job], SHOWN.get(tool, tool), p["ir_total"] / 1e6, " | ".join("%.2f" % (p["ir_" + b] / 1e6) for b, _ in USER)))
    if any("syscalls" in profiles[k] for k in profiled):
        lines.append("")
        lines.append("### System calls (strace)")
        lines.append("")
        lines.append("| job | program | calls in all | stdin reads | bytes a read | socket writes | bytes a write | socket reads |")
        lines.append("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |")
        for job, tool in profiled:
            p = profiles[(job, tool)]
            if "syscalls" not in p:
                continue
            reads, writes = p["stdin_reads"], p["socket_writes"]
            lines.append("| %s | %s | %d | %d | %s | %d | %s | %d |" % (
                LABEL[job], SHOWN.get(tool, tool), p["syscalls"], reads, "%.0f" % (p["stdin_bytes"] / reads) if reads else "-",
                writes, "%.0f" % (p["socket_write_bytes"] / writes) if writes else "-", p["socket_reads"]))

    # What limits each job, from the numbers above.
    lines.append("")
    lines.append("### What limits each job")
    lines.append("")
    for job, tool in [(j, t) for j in JOB_ORDER for t in ("quorlex", "quorlex_rendered")]:
        qp = profiles.get((job, tool))
        fp = profiles.get(floor_key(job))
        q = timed((job, tool))
        fl = timed(floor_key(job))
        if not qp or not q:
            continue
        parts = []
        if fl:
            parts.append("quorlex %s ms, the floor %s ms (%+.2f ms)." % (ms(q["wall"]), ms(fl["wall"]),
                                                                          (q["wall"] - fl["wall"]) * 1000))
        cpu = cpu_ms((job, tool))
        if "perf_samples" in qp and qp["perf_samples"] > 0:
            buckets = sorted(((share(qp, b), b) for b, _ in KERNEL + USER), reverse=True)
            top = ", ".join("%s %.0f%% (%.2f ms)" % (BUCKET_NAME[b], 100 * v, v * cpu) for v, b in buckets[:3] if v > 0)
            parts.append("Its CPU: %.2f ms a run, most of it %s." % (cpu, top))
            if fp and fp.get("perf_samples", 0) > 0 and fl:
                fcpu = cpu_ms(floor_key(job))
                diffs = sorted(((share(qp, b) * cpu - share(fp, b) * fcpu, b) for b, _ in KERNEL + USER), reverse=True)
                more = ", ".join("%s %+.2f ms" % (BUCKET_NAME[b], d) for d, b in diffs[:3] if d > 0.05)
                parts.append("The floor's CPU: %.2f ms; quorlex's extra is mostly %s." % (fcpu, more or "nothing"))
        waiting = q["mean"] * 1000 - cpu
        if waiting > 0.05:
            parts.append("Off the CPU (waiting for the server's replies or a full socket buffer, mean wall "
                         "less mean CPU): about %.2f ms." % waiting)
        if "ir_total" in qp and fp and "ir_total" in fp:
            own = qp["ir_own"] + qp["ir_memchr"] + qp["ir_memcpy"]
            fown = fp["ir_own"] + fp["ir_memchr"] + fp["ir_memcpy"]
            parts.append("Own code with libc's memchr and memcpy: %.1f M instructions (the floor %.1f M)." % (own / 1e6, fown / 1e6))
            if qp["ir_libcrypto"] > 0:
                parts.append("libcrypto: %.1f M instructions (the floor %.1f M)." % (qp["ir_libcrypto"] / 1e6, fp["ir_libcrypto"] / 1e6))
            handshake = profiles.get(("d", "quorlex"), {}).get("ir_libcrypto")
            if job == "e" and handshake:
                parts.append("Of that, about %.1f M is more than the handshake of (d) costs: the encryption of "
                             "the records." % ((qp["ir_libcrypto"] - handshake) / 1e6))
        if "syscalls" in qp and qp["socket_writes"] > 0:
            parts.append("%d socket writes of %.0f bytes on average%s." % (
                qp["socket_writes"], qp["socket_write_bytes"] / qp["socket_writes"],
                " (the floor %d of %.0f)" % (fp["socket_writes"], fp["socket_write_bytes"] / fp["socket_writes"])
                if fp and fp.get("socket_writes") else ""))
        shown = ", no text line (the HTML rendered):" if tool == "quorlex_rendered" else ""
        lines.append("- %s%s %s" % (LABEL[job], shown, " ".join(parts)))

# ---- the summary and the targets, in front -------------------------------

summary = ["", "## Summary: median wall time, ms", ""]
summary.append("| job | quorlex | floor | curl | msmtp | swaks | quorlex x floor | quorlex peak RSS MiB |")
summary.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
for job in JOB_ORDER:
    if not any(key[0] == job for key in results):
        continue
    cells = []
    for tool in [t for t in ORDER if t not in SHOWN]:
        r = results.get(floor_key(job) if tool == "floor" else (job, tool))
        cells.append(ms(r["wall"]) if r and "wall" in r else (r or {}).get("status", "-"))
    q, fl = timed((job, "quorlex")), timed(floor_key(job))
    summary.append("| %s %s | %s | %s | %s |" % (
        LABEL[job], TITLE[job], " | ".join(cells), "%.2f" % (q["wall"] / fl["wall"]) if q and fl else "-",
        "%.1f" % (q["rss"] / 1024.0) if q else "-"))
    rendered = timed((job, "quorlex_rendered"))
    if rendered:
        summary.append("| %s the same, no text line: the HTML rendered | %s | %s | - | - | - | %s | %.1f |" % (
            LABEL[job], ms(rendered["wall"]), ms(fl["wall"]) if fl else "-",
            "%.2f" % (rendered["wall"] / fl["wall"]) if fl else "-", rendered["rss"] / 1024.0))
summary.append("")
summary.append("## Targets")
summary.append("")
summary.append("| job | target | measured | met |")
summary.append("| --- | --- | --- | --- |")
for job, what, measured, ok in verdicts:
    summary.append("| %s | %s | %s | %s |" % (LABEL[job], what, measured, "yes" if ok else "**no**"))

lines = head + summary + lines + [""]
text = "\n".join(lines)
open(out_path, "w").write(text)
print()
print(text)
