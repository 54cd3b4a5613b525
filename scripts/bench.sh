#!/bin/bash
# The benchmark, in one command:
#
#   scripts/bench.sh [--quick]
#
# Installs what it needs when missing, builds quorlex (Release, no
# sanitizers) and the benchmark programs in build-bench/, then, inside a
# private network namespace, starts the local SMTP sink on 127.0.0.1:25 and
# its implicit-TLS twin on 127.0.0.1:465, and runs quorlex, curl, msmtp,
# swaks and the floor client side by side on five jobs:
#   (a) a message of one line (quorlex takes it as an argument);
#   (b) a 16 MB body of 200,000 lines on standard input through "/d";
#   (c) a body of one 100 MB line on standard input through "/d";
#   (d) the message of (a) over smtps:// (the TLS floor client);
#   (e) the body of (b) over smtps://.
# The TLS sink's certificate (for localhost and 127.0.0.1) and the CA that
# signs it are made for the run in its temporary folder and die with it.
# Every program first sends once, checked: its exit status, quorlex's
# "Done!", and the message and its text at the sink. A program that fails
# the check is not timed and shows in the table as "n/a" (quorlex: "fails").
# Median wall time and user/system CPU come from hyperfine, peak RSS from
# /usr/bin/time, send/write calls from strace -c. The table is printed and
# written to bench/results.md; --quick runs fewer repetitions and writes it
# to build-bench/results-quick.md instead.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
QUICK=0
if [ "${1:-}" = --quick ]; then
    QUICK=1
fi

if [ "${QUORLEX_BENCH_INNER:-}" != 1 ]; then
    bash "$ROOT/scripts/install_deps.sh" cmake ninja-build g++ libgtest-dev python3 iproute2 util-linux \
        hyperfine time strace curl msmtp swaks libnet-ssleay-perl libssl-dev openssl
    cd "$ROOT"
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLEX_SANITIZE=OFF >/dev/null
    ninja -C "$BUILD" quorlex smtp_sink floor_client tls_floor_client >/dev/null
    export QUORLEX_BENCH_INNER=1
    exec "$ROOT/tests/e2e/netns.sh" /bin/bash "$0" "$@"
fi

# ---- inside the network namespace ----------------------------------------

QUORLEX=$BUILD/quorlex
FLOOR=$BUILD/bench/floor_client
TLS_FLOOR=$BUILD/bench/tls_floor_client
SINK=$BUILD/bench/smtp_sink
FROM=sender@bench.test
TO=rcpt@bench.test
SUBJECT=bench
LINE="Hello from the benchmark: a message of one line."

TMP=$(mktemp -d /tmp/quorlex-bench.XXXXXX)
SINK_PIDS=()
cleanup() {
    local pid
    for pid in "${SINK_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$TMP"
}
trap cleanup EXIT

echo "== generating the message files in $TMP"
python3 - "$TMP" "$SUBJECT" "$LINE" <<'EOF'
import sys
tmp, subject, line = sys.argv[1], sys.argv[2], sys.argv[3]
header = ("Subject: %s\r\n\r\n" % subject).encode()

def write(name, data):
    with open("%s/%s" % (tmp, name), "wb") as f:
        f.write(data)

# (a) one line: the peers' message file.
write("a_msg.txt", header + line.encode() + b"\r\n")

# (b) 200,000 lines of 79 bytes and a line end: 16,000,000 bytes with LF.
pattern = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" * 3
lines = [(b"%06d " % i) + pattern[i % 62:i % 62 + 72] for i in range(200000)]
assert all(len(l) == 79 for l in lines)
write("b_body.txt", b"\n".join(lines) + b"\n")            # quorlex: /d
write("b_wire.txt", b"\r\n".join(lines) + b"\r\n")        # floor: wire form
write("b_msg.txt", header + b"\r\n".join(lines) + b"\r\n")  # peers

# (c) one line of 100,000,000 bytes.
big = b"x" * 100000000
write("c_body.txt", big + b"\n")
write("c_wire.txt", b"\r\n".join(big[i:i + 998] for i in range(0, len(big), 998)) + b"\r\n")
write("c_msg.txt", header + big + b"\r\n")
EOF

# The TLS sink's certificate, for localhost and 127.0.0.1, signed by a CA of
# this run (ECDSA P-256). The keys stay in $TMP and go with it.
TLS=$TMP/tls
make_certificates() {
    (
        umask 077
        mkdir "$TLS"
        cd "$TLS"
        openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
            -subj "/CN=QUORLEX bench CA" -keyout ca.key -out ca.pem \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
        openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
            -subj "/CN=localhost" -keyout sink.key -out sink.csr
        printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=critical,CA:FALSE" \
            "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" \
            "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >sink.ext
        openssl x509 -req -days 2 -in sink.csr -CA ca.pem -CAkey ca.key -extfile sink.ext -out sink.pem
    ) >"$TMP/openssl.log" 2>&1 || { cat "$TMP/openssl.log" >&2; echo "could not make the certificates" >&2; exit 1; }
}
make_certificates
CA=$TLS/ca.pem

# start_sink NAME ARGS...: the sink, logging to $TMP/NAME.log.
start_sink() {
    local name=$1
    shift
    "$SINK" "$@" >"$TMP/$name.log" 2>"$TMP/$name.err" &
    SINK_PIDS+=($!)
    for _ in $(seq 100); do
        grep -q ready "$TMP/$name.err" 2>/dev/null && return
        sleep 0.05
    done
    cat "$TMP/$name.err" >&2
    echo "the sink ($name) did not start" >&2
    exit 1
}
start_sink sink
start_sink tls_sink --tls "$TLS/sink.pem" "$TLS/sink.key"
# The log of the sink that the jobs being run send to.
SINK_LOG=$TMP/sink.log

ROWS=$TMP/rows.tsv
: >"$ROWS"

# Shell-quoted words, for hyperfine.
quote() {
    local out='' word
    for word in "$@"; do
        out+="$(printf '%q' "$word") "
    done
    printf '%s' "${out% }"
}

sink_lines() {
    wc -l <"$SINK_LOG"
}

# run_case JOB TOOL STDIN_FILE|- WARMUP MIN_RUNS MAX_RUNS BUDGET_S COMMAND...
# The sink must count at least $PAYLOAD bytes of text lines (line ends not
# counted) for the one message.
run_case() {
    local job=$1 tool=$2 input=$3 warmup=$4 minruns=$5 maxruns=$6 budget=$7
    shift 7
    local -a cmd=("$@")
    local stdin=/dev/null
    [ "$input" != - ] && stdin=$input
    echo "== ($job) $tool"

    # One checked run: exit status 0 ("Done!" from quorlex), and one message
    # with all its text at the sink.
    local before after start end rc=0
    before=$(sink_lines)
    start=$(date +%s.%N)
    timeout 120 "${cmd[@]}" <"$stdin" >"$TMP/out.txt" 2>"$TMP/err.txt" || rc=$?
    end=$(date +%s.%N)
    for _ in $(seq 100); do
        after=$(sink_lines)
        [ "$after" -gt "$before" ] && break
        sleep 0.05
    done
    local sink payload status=n/a why=
    sink=$(sed -n "$((before + 1))p" "$SINK_LOG")
    payload=$(sed -n 's/.* payload=\([0-9]*\).*/\1/p' <<<"$sink")
    if [ "$tool" = quorlex ] && [ "$(tail -n 1 "$TMP/out.txt" | tr -d '\r')" != 'Done!' ]; then
        status=fails
        if [ "$rc" = 124 ]; then
            why="no end in 120 s"
        else
            why=$(head -n 1 "$TMP/out.txt" | tr -d '\r\t' | head -c 200)
            why="exit $rc: ${why:-no message}"
        fi
    elif [ "$rc" = 124 ]; then
        why="no end in 120 s"
    elif [ "$rc" != 0 ]; then
        why="exit $rc"
    elif ! grep -q 'messages=1 ' <<<"$sink"; then
        why="message not accepted"
    elif [ "${payload:-0}" -lt "$PAYLOAD" ]; then
        why="the sink counted ${payload:-0} of $PAYLOAD bytes of text"
    fi
    if [ -n "$why" ]; then
        echo "   $status: $why ($(head -c 200 "$TMP/err.txt" | tr '\n' ' '))"
        printf '%s\t%s\t%s\t\t\t\t\t%s\t%s\n' "$job" "$tool" "$status" "$sink" "$why" >>"$ROWS"
        return
    fi

    # Wall time and CPU: hyperfine. A command with standard input runs
    # through sh, whose start-up hyperfine measures and subtracts.
    local runs json=$TMP/$job-$tool.json
    runs=$(python3 -c "import sys; t=max(float(sys.argv[2])-float(sys.argv[1]),1e-4); print(max($minruns, min($maxruns, int($budget/t))))" "$start" "$end")
    local -a hf=(hyperfine --warmup "$warmup" --runs "$runs" --export-json "$json" --style basic)
    if [ "$input" = - ]; then
        "${hf[@]}" -N "$(quote "${cmd[@]}")" >"$TMP/hyperfine.txt" 2>&1 || { cat "$TMP/hyperfine.txt"; exit 1; }
    else
        "${hf[@]}" "$(quote "${cmd[@]}") < $(quote "$stdin")" >"$TMP/hyperfine.txt" 2>&1 || { cat "$TMP/hyperfine.txt"; exit 1; }
    fi

    # Peak RSS: the largest of three runs.
    local rss=0 r
    for _ in 1 2 3; do
        /usr/bin/time -f '%M' -o "$TMP/time.txt" "${cmd[@]}" <"$stdin" >/dev/null 2>&1
        r=$(tail -1 "$TMP/time.txt")
        [ "$r" -gt "$rss" ] && rss=$r
    done

    # Calls that send or write, in one run.
    strace -f -c -o "$TMP/strace.txt" -e trace=send,sendto,write,writev,sendmsg \
        "${cmd[@]}" <"$stdin" >/dev/null 2>&1
    local calls
    calls=$(awk '$NF == "total" { print $4 }' "$TMP/strace.txt")

    python3 - "$json" "$job" "$tool" "$rss" "${calls:-0}" "$sink" "$runs" >>"$ROWS" <<'EOF'
import json, sys
path, job, tool, rss, calls, sink, runs = sys.argv[1:]
r = json.load(open(path))["results"][0]
print("\t".join([job, tool, "%.6f" % r["median"], "%.6f" % r["user"], "%.6f" % r["system"],
                 rss, calls, sink, "runs=%s" % runs]))
EOF
    awk -F'\t' 'END { printf "   median %.2f ms, RSS %s KiB, %s send/write calls; sink: %s\n", $3 * 1000, $6, $7, $8 }' "$ROWS"
}

# Repetitions: warm-up runs, the least and most timed runs, and the seconds
# each command should take in all (the runs are fitted to it).
if [ "$QUICK" = 1 ]; then
    A=(3 10 100 1); B=(1 5 20 2); C=(1 3 5 3)
else
    A=(10 30 1000 3); B=(2 10 100 4); C=(1 5 10 6)
fi

MSMTP=(msmtp --host=127.0.0.1 --port=25 --from="$FROM" --tls=off --auth=off "$TO")
CURL=(curl -sS smtp://127.0.0.1 --mail-from "$FROM" --mail-rcpt "$TO")
SWAKS=(swaks --silent 3 --server 127.0.0.1 --from "$FROM" --to "$TO")

SUBJECT_LINE=$((${#SUBJECT} + 9))  # "Subject: bench"

PAYLOAD=$((SUBJECT_LINE + ${#LINE}))
run_case a floor - "${A[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" "$LINE"
run_case a quorlex - "${A[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" "$LINE"
run_case a curl - "${A[@]}" "${CURL[@]}" -T "$TMP/a_msg.txt"
run_case a msmtp "$TMP/a_msg.txt" "${A[@]}" "${MSMTP[@]}"
run_case a swaks - "${A[@]}" "${SWAKS[@]}" --header "Subject: $SUBJECT" --body "$LINE"

PAYLOAD=$((SUBJECT_LINE + 200000 * 79))
run_case b floor "$TMP/b_wire.txt" "${B[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT"
run_case b quorlex "$TMP/b_body.txt" "${B[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" /d
run_case b curl - "${B[@]}" "${CURL[@]}" -T "$TMP/b_msg.txt"
run_case b msmtp "$TMP/b_msg.txt" "${B[@]}" "${MSMTP[@]}"
run_case b swaks - "${B[@]}" "${SWAKS[@]}" --data "@$TMP/b_msg.txt"

PAYLOAD=$((SUBJECT_LINE + 100000000))
run_case c floor "$TMP/c_wire.txt" "${C[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT"
run_case c quorlex "$TMP/c_body.txt" "${C[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" /d
run_case c curl - "${C[@]}" "${CURL[@]}" -T "$TMP/c_msg.txt"
run_case c msmtp "$TMP/c_msg.txt" "${C[@]}" "${MSMTP[@]}"
run_case c swaks - "${C[@]}" "${SWAKS[@]}" --data "@$TMP/c_msg.txt"

# Over implicit TLS, to the TLS sink. Every client is told to trust the CA
# of this run, each in its own way; quorlex and the floor read SSL_CERT_FILE.
SINK_LOG=$TMP/tls_sink.log
export SSL_CERT_FILE=$CA
TLS_MSMTP=(msmtp --host=localhost --port=465 --from="$FROM" --auth=off
    --tls=on --tls-starttls=off --tls-trust-file="$CA" "$TO")
TLS_CURL=(curl -sS --url smtps://localhost --cacert "$CA" --mail-from "$FROM" --mail-rcpt "$TO")
TLS_SWAKS=(swaks --silent 3 --server localhost --port 465 --tlsc --tls-verify --tls-ca-path "$CA"
    --tls-sni localhost --from "$FROM" --to "$TO")

PAYLOAD=$((SUBJECT_LINE + ${#LINE}))
run_case d floor - "${A[@]}" "$TLS_FLOOR" "$FROM" localhost "$TO" "$SUBJECT" "$LINE"
run_case d quorlex - "${A[@]}" "$QUORLEX" "$FROM" smtps://localhost "$TO" "$SUBJECT" "$LINE"
run_case d curl - "${A[@]}" "${TLS_CURL[@]}" -T "$TMP/a_msg.txt"
run_case d msmtp "$TMP/a_msg.txt" "${A[@]}" "${TLS_MSMTP[@]}"
run_case d swaks - "${A[@]}" "${TLS_SWAKS[@]}" --header "Subject: $SUBJECT" --body "$LINE"

PAYLOAD=$((SUBJECT_LINE + 200000 * 79))
run_case e floor "$TMP/b_wire.txt" "${B[@]}" "$TLS_FLOOR" "$FROM" localhost "$TO" "$SUBJECT"
run_case e quorlex "$TMP/b_body.txt" "${B[@]}" "$QUORLEX" "$FROM" smtps://localhost "$TO" "$SUBJECT" /d
run_case e curl - "${B[@]}" "${TLS_CURL[@]}" -T "$TMP/b_msg.txt"
run_case e msmtp "$TMP/b_msg.txt" "${B[@]}" "${TLS_MSMTP[@]}"
run_case e swaks - "${B[@]}" "${TLS_SWAKS[@]}" --data "@$TMP/b_msg.txt"

RESULTS=$ROOT/bench/results.md
[ "$QUICK" = 1 ] && RESULTS=$BUILD/results-quick.md
CPU=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
python3 - "$ROWS" "$RESULTS" "$(nproc)" "$(uname -r)" "${CPU:-unknown}" \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(hyperfine --version)" "${#SUBJECT}" <<'EOF'
import sys

rows_path, out_path, cores, kernel, cpu, date, hf_version, subject_length = sys.argv[1:]
subject_line = len("Subject: ") + int(subject_length)
PEERS = ["curl", "msmtp", "swaks"]
ORDER = ["quorlex", "floor", "curl", "msmtp", "swaks"]
JOBS = {
    "a": "(a) one line, given as an argument",
    "b": "(b) 16 MB body of 200,000 lines, standard input through /d",
    "c": "(c) body of one 100 MB line, standard input through /d",
    "d": "(d) one line, given as an argument, over smtps:// (implicit TLS)",
    "e": "(e) 16 MB body of 200,000 lines, standard input through /d, over smtps:// (implicit TLS)",
}
TLS_JOBS = ["d", "e"]
# How each program checks the TLS sink's certificate (the CA of the run is ca.pem).
CHECKS = {
    "quorlex": "its own; trusts SSL_CERT_FILE=ca.pem",
    "floor": "chain against SSL_CERT_FILE=ca.pem and name localhost (OpenSSL)",
    "curl": "chain against --cacert ca.pem and name localhost (OpenSSL)",
    "msmtp": "chain against --tls-trust-file=ca.pem and name localhost (GnuTLS)",
    "swaks": "chain against --tls-ca-path ca.pem (--tls-verify); no name check (swaks has none)",
}
RSS_LIMIT_KIB = 8 * 1024
EXPECTED_PAYLOAD = {"b": subject_line + 200000 * 79, "c": subject_line + 100000000,
                    "e": subject_line + 200000 * 79}

results = {}
for raw in open(rows_path):
    f = raw.rstrip("\n").split("\t")
    job, tool = f[0], f[1]
    sink = dict(kv.split("=", 1) for kv in f[7].split()) if f[7] else {}
    if f[2] in ("n/a", "fails"):
        results[(job, tool)] = {"status": f[2], "na": f[8], "sink": sink}
    else:
        results[(job, tool)] = {"wall": float(f[2]), "user": float(f[3]), "sys": float(f[4]),
                                "rss": int(f[5]), "calls": int(f[6]), "sink": sink, "runs": f[8]}

def ms(x):
    return "%.2f" % (x * 1000)

def best_peer(job):
    live = [(results[(job, p)]["wall"], p) for p in PEERS if (job, p) in results and "wall" in results[(job, p)]]
    return min(live)[1] if live else None

lines = []
lines.append("# Benchmark results")
lines.append("")
lines.append("Machine: %s cores (nproc), kernel %s, CPU %s. Date: %s. %s." % (cores, kernel, cpu, date, hf_version))
lines.append("")
lines.append("Everything runs in a private network namespace against bench/smtp_sink on 127.0.0.1:25; "
             "(d) and (e) against smtp_sink --tls on 127.0.0.1:465 (implicit TLS), whose certificate, "
             "for localhost and 127.0.0.1, is signed by a CA made for the run (ECDSA P-256); the floor there "
             "is bench/tls_floor_client, which sends the text in 16 KiB TLS records. "
             "Each program first sends once, checked (exit status, quorlex's \"Done!\", the message and "
             "its text at the sink); one that fails is not timed: n/a, or for quorlex \"fails\". "
             "Wall time: hyperfine median (commands with standard input run through sh, whose start-up "
             "hyperfine subtracts). User/system CPU: hyperfine means. Peak RSS: /usr/bin/time, the largest "
             "of three runs. Send/write calls: strace -f -c over send, sendto, write, writev, sendmsg "
             "(standard output included). Ratios are of median wall time; the best peer is the fastest "
             "of curl, msmtp and swaks in that job.")
verdicts = []
for job in ["a", "b", "c", "d", "e"]:
    if not any(key[0] == job for key in results):
        continue
    bp = best_peer(job)
    floor = results.get((job, "floor"), {}).get("wall")
    bpw = results[(job, bp)]["wall"] if bp else None
    tls = job in TLS_JOBS
    lines.append("")
    lines.append("## " + JOBS[job])
    lines.append("")
    lines.append("| program | median wall ms | user ms | system ms | peak RSS MiB | send/write calls | x floor | x best peer (%s) | at the sink |%s"
                 % (bp or "none", " certificate check |" if tls else ""))
    lines.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |%s" % (" --- |" if tls else ""))
    for tool in ORDER:
        r = results.get((job, tool))
        if r is None:
            continue
        s = r["sink"]
        at_sink = ("%s bytes, %s lines, longest %s" % (s["text_bytes"], s["lines"], s["longest"])) if s else ""
        check = (" %s |" % CHECKS[tool]) if tls else ""
        if "na" in r:
            why = "; ".join(x for x in [r["na"], at_sink] if x).replace("|", "\\|")
            if r["status"] == "fails":
                lines.append("| %s | fails | - | - | - | - | - | - | %s |%s" % (tool, why, check))
            else:
                lines.append("| %s | n/a | n/a | n/a | n/a | n/a | n/a | n/a | %s |%s" % (tool, why, check))
            continue
        lines.append("| %s | %s | %s | %s | %.1f | %d | %s | %s | %s |%s" % (
            tool, ms(r["wall"]), ms(r["user"]), ms(r["sys"]), r["rss"] / 1024.0, r["calls"],
            "%.2f" % (r["wall"] / floor) if floor else "-", "%.2f" % (r["wall"] / bpw) if bpw else "-", at_sink, check))

    if job == "c":
        unsplit = [t for t in ORDER if (job, t) in results and int(results[(job, t)]["sink"].get("longest", 0) or 0) > 998]
        if unsplit:
            lines.append("")
            lines.append("Sent the 100 MB line unsplit (a wire line over 998 bytes): %s." % ", ".join(unsplit))

    q = results.get((job, "quorlex"), {})
    if "wall" not in q:
        verdicts.append((job, "quorlex ran", q.get("status", "n/a"), False))
        continue
    qf = q["wall"] / floor if floor else float("inf")
    if job == "a":
        verdicts.append((job, "within 1.3x of the floor", "%.2fx" % qf, qf <= 1.3))
        if bpw:
            verdicts.append((job, "at least 5x faster than the fastest peer (%s)" % bp, "%.2fx faster" % (bpw / q["wall"]), bpw / q["wall"] >= 5))
    if job == "b":
        verdicts.append((job, "within 1.5x of the floor", "%.2fx" % qf, qf <= 1.5))
        if bpw:
            verdicts.append((job, "no slower than the fastest peer (%s)" % bp, "%.2fx of it" % (q["wall"] / bpw), q["wall"] <= bpw))
    if not tls:
        verdicts.append((job, "peak RSS under 8 MiB", "%.1f MiB" % (q["rss"] / 1024.0), q["rss"] < RSS_LIMIT_KIB))
    if job in EXPECTED_PAYLOAD:
        s = q["sink"]
        whole = int(s.get("payload", -1)) == EXPECTED_PAYLOAD[job]
        if job == "c":
            ok = whole and int(s.get("longest", 0)) == 998
            verdicts.append((job, "the line reaches the server whole in 998-byte lines",
                             "payload %s of %d, longest %s" % (s.get("payload"), EXPECTED_PAYLOAD[job], s.get("longest")), ok))
        else:
            verdicts.append((job, "the body reaches the server whole",
                             "payload %s of %d" % (s.get("payload"), EXPECTED_PAYLOAD[job]), whole))

lines.append("")
lines.append("## Targets")
lines.append("")
lines.append("| job | target | measured | met |")
lines.append("| --- | --- | --- | --- |")
for job, what, measured, ok in verdicts:
    lines.append("| (%s) | %s | %s | %s |" % (job, what, measured, "yes" if ok else "**no**"))
lines.append("")

text = "\n".join(lines)
open(out_path, "w").write(text)
print()
print(text)
EOF
echo "written: $RESULTS"
