#!/bin/bash
# The benchmark, in one command:
#
#   scripts/bench.sh [--quick]
#
# Installs what it needs when missing, builds quorlex (Release, no
# sanitizers) and the benchmark programs in build-bench/, then, inside a
# private network namespace, starts the local SMTP sink on 127.0.0.1:25 and
# runs quorlex, curl, msmtp, swaks and the floor client side by side on three
# jobs:
#   (a) a message of one line (quorlex takes it as an argument);
#   (b) a 16 MB body of 200,000 lines on standard input through "/d";
#   (c) a body of one 100 MB line on standard input through "/d".
# Median wall time and user/system CPU come from hyperfine, peak RSS from
# /usr/bin/time, send/write calls from strace -c. The table is printed and
# written to bench/results.md. --quick runs fewer repetitions.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
QUICK=0
if [ "${1:-}" = --quick ]; then
    QUICK=1
fi

if [ "${QUORLEX_BENCH_INNER:-}" != 1 ]; then
    bash "$ROOT/scripts/install_deps.sh" cmake ninja-build g++ libgtest-dev python3 iproute2 util-linux \
        hyperfine time strace curl msmtp swaks
    cd "$ROOT"
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLEX_SANITIZE=OFF >/dev/null
    ninja -C "$BUILD" quorlex smtp_sink floor_client >/dev/null
    export QUORLEX_BENCH_INNER=1
    exec "$ROOT/tests/e2e/netns.sh" /bin/bash "$0" "$@"
fi

# ---- inside the network namespace ----------------------------------------

QUORLEX=$BUILD/quorlex
FLOOR=$BUILD/bench/floor_client
SINK=$BUILD/bench/smtp_sink
FROM=sender@bench.test
TO=rcpt@bench.test
SUBJECT=bench
LINE="Hello from the benchmark: a message of one line."

TMP=$(mktemp -d /tmp/quorlex-bench.XXXXXX)
SINK_PID=
cleanup() {
    if [ -n "$SINK_PID" ]; then
        kill "$SINK_PID" 2>/dev/null || true
        wait "$SINK_PID" 2>/dev/null || true
    fi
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

"$SINK" >"$TMP/sink.log" 2>"$TMP/sink.err" &
SINK_PID=$!
for _ in $(seq 100); do
    grep -q ready "$TMP/sink.err" 2>/dev/null && break
    sleep 0.05
done
grep -q ready "$TMP/sink.err" || { cat "$TMP/sink.err" >&2; echo "the sink did not start" >&2; exit 1; }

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
    wc -l <"$TMP/sink.log"
}

# run_case JOB TOOL STDIN_FILE|- WARMUP MIN_RUNS MAX_RUNS BUDGET_S COMMAND...
run_case() {
    local job=$1 tool=$2 input=$3 warmup=$4 minruns=$5 maxruns=$6 budget=$7
    shift 7
    local -a cmd=("$@")
    local stdin=/dev/null
    [ "$input" != - ] && stdin=$input
    echo "== ($job) $tool"

    # One checked run: exit status 0 and one message at the sink.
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
    local sink
    sink=$(sed -n "$((before + 1))p" "$TMP/sink.log")
    if [ "$rc" != 0 ] || ! grep -q 'messages=1 ' <<<"$sink"; then
        local why="exit $rc"
        [ "$rc" = 124 ] && why="no end in 120 s"
        [ "$rc" = 0 ] && why="message not accepted"
        echo "   n/a: $why ($(head -c 200 "$TMP/err.txt" | tr '\n' ' '))"
        printf '%s\t%s\tn/a\t\t\t\t\t%s\t%s\n' "$job" "$tool" "$sink" "$why" >>"$ROWS"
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

run_case a floor - "${A[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" "$LINE"
run_case a quorlex - "${A[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" "$LINE"
run_case a curl - "${A[@]}" "${CURL[@]}" -T "$TMP/a_msg.txt"
run_case a msmtp "$TMP/a_msg.txt" "${A[@]}" "${MSMTP[@]}"
run_case a swaks - "${A[@]}" "${SWAKS[@]}" --header "Subject: $SUBJECT" --body "$LINE"

run_case b floor "$TMP/b_wire.txt" "${B[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT"
run_case b quorlex "$TMP/b_body.txt" "${B[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" /d
run_case b curl - "${B[@]}" "${CURL[@]}" -T "$TMP/b_msg.txt"
run_case b msmtp "$TMP/b_msg.txt" "${B[@]}" "${MSMTP[@]}"
run_case b swaks - "${B[@]}" "${SWAKS[@]}" --data "@$TMP/b_msg.txt"

run_case c floor "$TMP/c_wire.txt" "${C[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT"
run_case c quorlex "$TMP/c_body.txt" "${C[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" /d
run_case c curl - "${C[@]}" "${CURL[@]}" -T "$TMP/c_msg.txt"
run_case c msmtp "$TMP/c_msg.txt" "${C[@]}" "${MSMTP[@]}"
run_case c swaks - "${C[@]}" "${SWAKS[@]}" --data "@$TMP/c_msg.txt"

CPU=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
python3 - "$ROWS" "$ROOT/bench/results.md" "$(nproc)" "$(uname -r)" "${CPU:-unknown}" \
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
}
RSS_LIMIT_KIB = 8 * 1024
EXPECTED_PAYLOAD = {"b": subject_line + 200000 * 79, "c": subject_line + 100000000}

results = {}
for raw in open(rows_path):
    f = raw.rstrip("\n").split("\t")
    job, tool = f[0], f[1]
    sink = dict(kv.split("=", 1) for kv in f[7].split()) if f[7] else {}
    if f[2] == "n/a":
        results[(job, tool)] = {"na": f[8], "sink": sink}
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
lines.append("Everything runs in a private network namespace against bench/smtp_sink on 127.0.0.1:25. "
             "Wall time: hyperfine median (commands with standard input run through sh, whose start-up "
             "hyperfine subtracts). User/system CPU: hyperfine means. Peak RSS: /usr/bin/time, the largest "
             "of three runs. Send/write calls: strace -f -c over send, sendto, write, writev, sendmsg "
             "(standard output included). Ratios are of median wall time; the best peer is the fastest "
             "of curl, msmtp and swaks in that job.")
verdicts = []
for job in ["a", "b", "c"]:
    bp = best_peer(job)
    floor = results.get((job, "floor"), {}).get("wall")
    bpw = results[(job, bp)]["wall"] if bp else None
    lines.append("")
    lines.append("## " + JOBS[job])
    lines.append("")
    lines.append("| program | median wall ms | user ms | system ms | peak RSS MiB | send/write calls | x floor | x best peer (%s) | at the sink |" % (bp or "none"))
    lines.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |")
    for tool in ORDER:
        r = results.get((job, tool))
        if r is None:
            continue
        s = r["sink"]
        at_sink = ("%s bytes, %s lines, longest %s" % (s["text_bytes"], s["lines"], s["longest"])) if s else ""
        if "na" in r:
            lines.append("| %s | n/a | n/a | n/a | n/a | n/a | n/a | n/a | %s: %s |" % (tool, r["na"], at_sink))
            continue
        lines.append("| %s | %s | %s | %s | %.1f | %d | %s | %s | %s |" % (
            tool, ms(r["wall"]), ms(r["user"]), ms(r["sys"]), r["rss"] / 1024.0, r["calls"],
            "%.2f" % (r["wall"] / floor) if floor else "-", "%.2f" % (r["wall"] / bpw) if bpw else "-", at_sink))

    if job == "c":
        unsplit = [t for t in ORDER if (job, t) in results and int(results[(job, t)]["sink"].get("longest", 0) or 0) > 998]
        if unsplit:
            lines.append("")
            lines.append("Sent the 100 MB line unsplit (a wire line over 998 bytes): %s." % ", ".join(unsplit))

    q = results.get((job, "quorlex"), {})
    if "wall" not in q:
        verdicts.append((job, "quorlex ran", "n/a", False))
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
echo "written: $ROOT/bench/results.md"
