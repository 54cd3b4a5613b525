#!/bin/bash
# The benchmark, in one command:
#
#   scripts/bench.sh [--quick | --latency] [--jobs LIST]
#
# Installs what it needs when missing, builds quorlex (Release, no
# sanitizers) and the benchmark programs in build-bench/, then, inside a
# private network namespace, starts the local SMTP sink on 127.0.0.1:25 and
# its implicit-TLS twin on 127.0.0.1:465, and runs quorlex, curl, msmtp,
# swaks and the floor client side by side on these jobs:
#   (a)  a message of one line (quorlex takes it as an argument);
#   (b)  a 16 MB body of 200,000 CR LF lines of 79 bytes on standard input
#        through "/d"; the floor sends the same file unchanged in 64 KiB
#        writes;
#   (b') the same lines with LF line ends through "/d", held to the floor's
#        time for the CR LF file in (b);
#   (c)  a body of one 100 MB line on standard input through "/d";
#   (d)  the message of (a) over smtps:// (the TLS floor client);
#   (e)  the CR LF body of (b) over smtps://; the TLS floor sends it in
#        16 KiB records;
#   (f)  a 100 MB file attached (-a) over smtps://; the TLS floor sends the
#        same base64 text as it is; curl (-F, its MIME upload) and swaks
#        (--attach) attach the same file;
#   (g)  the file of (f) attached over smtp:// (STARTTLS, on port 587: the
#        submission form never sends a message in the clear); the TLS floor
#        (--starttls), curl (--ssl-reqd) and swaks (--tls) take the same way;
#   (h)  a prepared message of about 16 MB (a header, text lines of 70 to 100
#        bytes with LF line ends, some beginning with a period) sent from its
#        file (--message) over smtps://; the TLS floor (--message) sends its
#        wire text (CR LF, the periods doubled) as it is, msmtp reads the
#        file on standard input, curl uploads it (-T, --crlf); the sink
#        hashes what it takes (--digest), which must be the floor's;
#   (i)  a 20 MB HTML file (--html, LF line ends, some lines beginning with
#        a period) with four inline images of 2.5 MB of random bytes each
#        (--inline, .png) and a text line, over smtps://; the TLS floor
#        (--message) sends the same message's wire text: quorlex --print of
#        the same arguments, the periods doubled again. The boundaries, Date
#        and Message-ID are each run's own, of the same lengths: the sink's
#        counts must be the floor's. A second quorlex row gives no text line,
#        so the text part is the plain rendering of the HTML (no floor of
#        its own: it shows what the rendering costs);
# and the latency job (bench/latency.py): the message of (a) with a login,
# over smtps:// and over smtp:// with STARTTLS, through a delay proxy of 50
# ms round-trip time that holds the TCP handshake too (bench/delay_proxy.py)
# to a local aiosmtpd submission server that lists PIPELINING and AUTH, and
# to one that lists CHUNKING as well and takes BDAT; quorlex, curl, msmtp, swaks and
# swaks --pipeline in turns, wall time and the client's flights; then, over
# smtps://, a prepared message of about 4 KB from its file (quorlex
# --message, msmtp on standard input, curl -T --crlf) the same way.
# The TLS sink's certificate (for localhost and 127.0.0.1) and the CA that
# signs it are made for the run in its temporary folder and die with it.
# Every program first sends once, checked: its exit status, quorlex's
# "Done!", and the message and its text at the sink. A program that fails
# the check is not timed and shows in the table as "n/a" (quorlex: "fails").
# Median wall time and user/system CPU come from hyperfine, peak RSS from
# /usr/bin/time, send/write calls from strace -c. After the timed runs,
# quorlex and the floor are looked at once more in each job: system calls
# (strace), user-space instructions (valgrind --tool=callgrind) and, where
# perf can sample here, CPU samples by kernel path and library. The report
# (bench/report.py) is printed and written to bench/results.md; --quick runs
# fewer repetitions and writes it to build-bench/results-quick.md instead;
# --latency runs the latency job alone and writes its section to
# build-bench/latency.md; --jobs LIST (letters, comma-separated:
# a,b,bl,c,d,e,f,g,h,i) runs only those jobs, without the latency job, and
# writes the report to build-bench/results-jobs.md.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
QUICK=0
LATENCY_ONLY=0
JOBS=a,b,bl,c,d,e,f,g,h,i
ONLY=0
# The same options again inside the namespace.
ARGUMENTS=("$@")
while [ $# -gt 0 ]; do
    case $1 in
    --quick) QUICK=1 ;;
    --latency) LATENCY_ONLY=1 ;;
    --jobs) JOBS=${2:?--jobs needs a list}; ONLY=1; shift ;;
    *) echo "usage: scripts/bench.sh [--quick | --latency] [--jobs LIST]" >&2; exit 64 ;;
    esac
    shift
done
# Whether job $1 is one to run.
want() {
    [[ ",$JOBS," == *",$1,"* ]]
}

if [ "${QUORLEX_BENCH_INNER:-}" != 1 ]; then
    bash "$ROOT/scripts/install_deps.sh" cmake ninja-build g++ libgtest-dev python3 iproute2 util-linux \
        hyperfine time strace valgrind linux-perf curl msmtp swaks libnet-ssleay-perl libssl-dev openssl \
        python3-aiosmtpd
    cd "$ROOT"
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLEX_SANITIZE=OFF >/dev/null
    ninja -C "$BUILD" quorlex smtp_sink floor_client tls_floor_client >/dev/null
    export QUORLEX_BENCH_INNER=1
    exec "$ROOT/tests/e2e/netns.sh" /bin/bash "$0" "${ARGUMENTS[@]}"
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

# (b) 200,000 lines of 79 bytes and a line end: 16,200,000 bytes with CR LF,
# the form quorlex (through /d) and the floor read; (b') the same with LF.
pattern = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" * 3
lines = [(b"%06d " % i) + pattern[i % 62:i % 62 + 72] for i in range(200000)]
assert all(len(l) == 79 for l in lines)
write("b_wire.txt", b"\r\n".join(lines) + b"\r\n")        # quorlex and floor
write("b_msg.txt", header + b"\r\n".join(lines) + b"\r\n")  # peers
write("b_body.txt", b"\n".join(lines) + b"\n")            # (b') quorlex
write("b_msg_lf.txt", header.replace(b"\r\n", b"\n") + b"\n".join(lines) + b"\n")  # (b') peers

# (c) one line of 100,000,000 bytes.
big = b"x" * 100000000
write("c_body.txt", big + b"\n")
write("c_wire.txt", b"\r\n".join(big[i:i + 998] for i in range(0, len(big), 998)) + b"\r\n")
write("c_msg.txt", header + big + b"\r\n")
del big

# (f), (g): a file of 100,000,000 bytes that does not compress, and its
# base64 in 76-character CR LF lines, which the floors send.
import base64, random
data = random.Random(19).randbytes(100000000)
write("report.bin", data)
write("f_wire.txt", base64.encodebytes(data).replace(b"\n", b"\r\n"))
del data

# (h): a prepared message of about 16 MB as a program writes it: a header
# with Date, From, Message-ID (nothing for quorlex to add) and no Bcc, then
# text lines of 70 to 100 bytes with LF line ends, every 40th beginning with
# a period. h_wire.txt is its wire text: CR LF line ends, the periods
# doubled, which the TLS floor sends as it is.
words = [w.encode() for w in (
    "the of and to in a is that for it as was with be by on not he this are or his from at which but have an "
    "they you were her she there been one all we their has would when if so no will more out up into do any "
    "your what some can only other new time could these two may first then also after over such like our "
    "message server sender recipient header benchmark line period delivery relay mailbox").split()]
rng = random.Random(23)
head = (b"Date: Fri, 01 Jan 2027 04:00:00 +0000\n"
        b"From: Bench Sender <sender@bench.test>\n"
        b"To: Bench Recipient <rcpt@bench.test>\n"
        b"Subject: bench: a prepared message\n"
        b"Message-ID: <prepared.bench@bench.test>\n"
        b"MIME-Version: 1.0\n"
        b"Content-Type: text/plain; charset=us-ascii\n"
        b"\n")
body = []
size = len(head)
number = 0
while size < 16000000:
    goal = rng.randint(70, 100)
    line = b". " if number % 40 == 7 else b""
    while len(line) < goal:
        line += rng.choice(words) + b" "
    line = line[:goal].rstrip(b" ")
    body.append(line)
    size += len(line) + 1
    number += 1
write("h_msg.txt", head + b"\n".join(body) + b"\n")
lines = head.split(b"\n")[:-1] + body
wire = b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)
write("h_wire.txt", wire)
# Its bytes, and the bytes of its lines without line ends (the sink's payload).
write("h_counts.txt", b"%d %d\n" % (len(wire), len(wire) - 2 * len(lines)))

# (i): an HTML file of about 20 MB as a report generator writes it (ASCII,
# LF line ends, lines of at most a few hundred bytes, so it goes as 7bit;
# every 40th text line begins with a period), showing four inline images,
# and the images: 2,500,000 random bytes each, which do not compress.
rng = random.Random(29)
out = [b"<!DOCTYPE html>", b'<html><head><meta charset="utf-8"><title>bench: an HTML report</title>',
       b"<style>body { font-family: sans-serif; } td { padding: 2px 8px; }</style></head><body>",
       b"<h1>The benchmark's report</h1>"]
size = sum(len(l) + 1 for l in out)
number = 0
while size < 20000000:
    if number % 500 == 0:
        chart = number // 500 % 4 + 1
        block = [b"<h2>Section %d</h2>" % (number // 500),
                 b'<p><img src="cid:chart%d.png@quorlex" alt="chart %d" width="600" height="300"></p>' % (chart, chart)]
    elif number % 100 == 50:
        block = [b"<table>"] + [b"<tr><td>row %d</td><td>%d</td><td>%s &amp; %s</td></tr>" % (
            r, rng.randint(0, 99999), rng.choice(words), rng.choice(words)) for r in range(8)] + [b"</table>"]
    else:
        block = [b"<p>"]
        for _ in range(rng.randint(3, 8)):
            goal = rng.randint(60, 110)
            line = b". " if number % 40 == 7 else b""
            while len(line) < goal:
                line += rng.choice(words) + b" "
                if rng.random() < 0.02:
                    line += b'<a href="https://bench.test/page/%d">a link</a> ' % rng.randint(0, 9999)
                elif rng.random() < 0.02:
                    line += b"<b>" + rng.choice(words) + b"</b> &eacute; "
            block.append(line.rstrip(b" "))
            number += 1
        block.append(b"</p>")
    number += 1
    out.extend(block)
    size += sum(len(l) + 1 for l in block)
out.append(b"</body></html>")
write("i_report.html", b"\n".join(out) + b"\n")
for chart in range(1, 5):
    write("chart%d.png" % chart, rng.randbytes(2500000))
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

if [ "$LATENCY_ONLY" = 1 ]; then
    /usr/bin/python3 "$ROOT/bench/latency.py" "$QUORLEX" "$CA" "$TLS/sink.pem" "$TLS/sink.key" \
        "$BUILD/latency.md" 5
    echo "written: $BUILD/latency.md"
    exit 0
fi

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
start_sink starttls_sink --starttls "$TLS/sink.pem" "$TLS/sink.key" --port 587
# For (h): the TLS sink again, which also hashes the text it takes.
start_sink prepared_sink --tls "$TLS/sink.pem" "$TLS/sink.key" --port 3465 --digest
# The log of the sink that the jobs being run send to.
SINK_LOG=$TMP/sink.log

ROWS=$TMP/rows.tsv
CASES=$TMP/cases.tsv
PROFILE=$TMP/profile.tsv
PROFILE_QUEUE=$TMP/profile-queue.txt
: >"$ROWS"
: >"$CASES"
: >"$PROFILE"
: >"$PROFILE_QUEUE"
# The programs looked at once more after the timed runs.
PROFILED="quorlex quorlex_rendered floor"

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
# Checks one program of a job and, when it passes, adds it to the cases that
# the next time_job times. The sink must count at least $PAYLOAD bytes of text
# lines (line ends not counted) for the one message.
run_case() {
    local job=$1 tool=$2 input=$3 warmup=$4 minruns=$5 maxruns=$6 budget=$7
    shift 7
    local -a cmd=("$@")
    local stdin=/dev/null
    [ "$input" != - ] && stdin=$input
    echo "== ($job) $tool: checked run"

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
    if [[ $tool == quorlex* ]] && [ "$(tail -n 1 "$TMP/out.txt" | tr -d '\r')" != 'Done!' ]; then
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
    echo "   sink: $sink"

    # The timed runs: as many as fit in the budget, by the checked run.
    local runs
    runs=$(python3 -c "import sys; t=max(float(sys.argv[2])-float(sys.argv[1]),1e-4); print(max($minruns, min($maxruns, int($budget/t))))" "$start" "$end")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$job" "$tool" "$input" "$stdin" "$warmup" "$runs" "$sink" \
        "$(quote "${cmd[@]}")" >>"$CASES"
}

# time_job: times the programs checked since the last time_job (one job, or
# jobs held to each other). The runs of each are split into $ROUNDS rounds
# that take the programs in turn, so that a change in the machine's load
# during the job falls on all of them alike; the median is of all the runs.
# Then peak RSS and send/write calls, and the rows.
time_job() {
    local job tool input stdin warmup runs sink quoted round
    [ -s "$CASES" ] || return 0
    for ((round = 1; round <= ROUNDS; round++)); do
        while IFS=$'\t' read -r job tool input stdin warmup runs sink quoted; do
            echo "== ($job) $tool: timed runs, round $round of $ROUNDS"
            # Wall time and CPU: hyperfine. A command with standard input
            # runs through sh, whose start-up hyperfine measures and
            # subtracts.
            local -a hf=(hyperfine --warmup $(((warmup + ROUNDS - 1) / ROUNDS)) --runs $(((runs + ROUNDS - 1) / ROUNDS))
                --export-json "$TMP/$job-$tool-$round.json" --style basic)
            if [ "$input" = - ]; then
                "${hf[@]}" -N "$quoted" </dev/null >"$TMP/hyperfine.txt" 2>&1 || { cat "$TMP/hyperfine.txt"; exit 1; }
            else
                "${hf[@]}" "$quoted < $(quote "$stdin")" </dev/null >"$TMP/hyperfine.txt" 2>&1 ||
                    { cat "$TMP/hyperfine.txt"; exit 1; }
            fi
        done <"$CASES"
    done

    while IFS=$'\t' read -r job tool input stdin warmup runs sink quoted; do
        local -a cmd
        eval "cmd=($quoted)"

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

        python3 - "$job" "$tool" "$rss" "${calls:-0}" "$sink" "$TMP/$job-$tool"-*.json >>"$ROWS" <<'EOF'
import json, statistics, sys
job, tool, rss, calls, sink = sys.argv[1:6]
rounds = [json.load(open(path))["results"][0] for path in sys.argv[6:]]
times = [t for r in rounds for t in r["times"]]
def mean_of(key):
    return sum(r[key] * len(r["times"]) for r in rounds) / len(times)
print("\t".join([job, tool, "%.6f" % statistics.median(times), "%.6f" % mean_of("user"),
                 "%.6f" % mean_of("system"), rss, calls, sink, "runs=%d" % len(times),
                 "%.6f" % statistics.mean(times)]))
EOF
        awk -F'\t' 'END { printf "   %s: median %.2f ms (%s), RSS %s KiB, %s send/write calls\n", $2, $3 * 1000, $9, $6, $7 }' "$ROWS"

        if [[ " $PROFILED " == *" $tool "* ]]; then
            local median
            median=$(awk -F'\t' 'END { print $3 }' "$ROWS")
            printf '%s\t%s\t%s\t%s\t%s\n' "$job" "$tool" "$stdin" "$median" "$quoted" >>"$PROFILE_QUEUE"
        fi
    done <"$CASES"
    : >"$CASES"
}

# profile_case JOB TOOL STDIN_FILE MEDIAN_S COMMAND...: where the time of
# one program goes, as a line of $PROFILE (see bench/profile.py). A look
# that fails leaves its fields out.
profile_case() {
    local job=$1 tool=$2 stdin=$3 median=$4
    shift 4
    local -a cmd=("$@")
    local fields='' out
    echo "== ($job) $tool: strace, callgrind${PERF_OK:+, perf}"
    if strace -f -s 0 -o "$TMP/trace.txt" "${cmd[@]}" <"$stdin" >/dev/null 2>&1 &&
        out=$(python3 "$ROOT/bench/profile.py" strace "$TMP/trace.txt"); then
        fields+=" $out"
    fi
    rm -f "$TMP/callgrind.out"
    if valgrind --tool=callgrind --callgrind-out-file="$TMP/callgrind.out" "${cmd[@]}" \
        <"$stdin" >/dev/null 2>"$TMP/valgrind.txt" &&
        out=$(python3 "$ROOT/bench/profile.py" callgrind "$TMP/callgrind.out" "${cmd[0]}"); then
        fields+=" $out"
    fi
    if [ -n "$PERF_OK" ]; then
        # As many runs as fit in $PERF_SECONDS, at least 5.
        local runs
        runs=$(python3 -c "import sys; print(max(5, min(2000, int($PERF_SECONDS / max(float(sys.argv[1]), 1e-4)))))" "$median")
        if perf record -q -e cpu-clock -F "$PERF_FREQUENCY" -g -o "$TMP/perf.data" -- \
            bash -c 'n=$1; in=$2; shift 2; for ((i = 0; i < n; i++)); do "$@" <"$in" >/dev/null 2>&1; done' \
            _ "$runs" "$stdin" "${cmd[@]}" >/dev/null 2>&1 &&
            out=$(python3 "$ROOT/bench/profile.py" perf "$TMP/perf.data" "${cmd[0]}" "$runs" "$PERF_FREQUENCY"); then
            fields+=" $out"
        fi
        rm -f "$TMP/perf.data"
    fi
    printf '%s\t%s\t%s\n' "$job" "$tool" "${fields# }" >>"$PROFILE"
}

# Repetitions: warm-up runs, the least and most timed runs, and the seconds
# each command should take in all (the runs are fitted to it).
# ROUNDS: the rounds each job's timed runs are split into.
if [ "$QUICK" = 1 ]; then
    A=(3 10 100 1); B=(1 5 20 2); C=(1 3 5 3); ROUNDS=2; PERF_SECONDS=0.3
else
    A=(10 30 1000 3); B=(2 10 100 4); C=(1 5 10 6); ROUNDS=5; PERF_SECONDS=1.5
fi

# perf samples CPU time (a software clock, so also where no hardware counters
# are) when the kernel lets it; else the profiles go without.
PERF_OK=
PERF_FREQUENCY=10000
if command -v perf >/dev/null &&
    perf record -q -e cpu-clock -F "$PERF_FREQUENCY" -g -o "$TMP/perf-check.data" -- true >/dev/null 2>&1; then
    PERF_OK=1
fi
rm -f "$TMP/perf-check.data"

MSMTP=(msmtp --host=127.0.0.1 --port=25 --from="$FROM" --tls=off --auth=off "$TO")
CURL=(curl -sS smtp://127.0.0.1 --mail-from "$FROM" --mail-rcpt "$TO")
SWAKS=(swaks --silent 3 --server 127.0.0.1 --from "$FROM" --to "$TO")

SUBJECT_LINE=$((${#SUBJECT} + 9))  # "Subject: bench"

if want a; then
    PAYLOAD=$((SUBJECT_LINE + ${#LINE}))
    run_case a floor - "${A[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" "$LINE"
    run_case a quorlex - "${A[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" "$LINE"
    run_case a curl - "${A[@]}" "${CURL[@]}" -T "$TMP/a_msg.txt"
    run_case a msmtp "$TMP/a_msg.txt" "${A[@]}" "${MSMTP[@]}"
    run_case a swaks - "${A[@]}" "${SWAKS[@]}" --header "Subject: $SUBJECT" --body "$LINE"
    time_job
fi

if want b; then
    PAYLOAD=$((SUBJECT_LINE + 200000 * 79))
    run_case b floor "$TMP/b_wire.txt" "${B[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT"
    run_case b quorlex "$TMP/b_wire.txt" "${B[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" /d
    run_case b curl - "${B[@]}" "${CURL[@]}" -T "$TMP/b_msg.txt"
    run_case b msmtp "$TMP/b_msg.txt" "${B[@]}" "${MSMTP[@]}"
    run_case b swaks - "${B[@]}" "${SWAKS[@]}" --data "@$TMP/b_msg.txt"
fi

# (b'): LF line ends. The floor is that of (b), with the CR LF file: the two
# jobs are timed together.
if want bl; then
    run_case bl quorlex "$TMP/b_body.txt" "${B[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" /d
    run_case bl curl - "${B[@]}" "${CURL[@]}" --crlf -T "$TMP/b_msg_lf.txt"
    run_case bl msmtp "$TMP/b_msg_lf.txt" "${B[@]}" "${MSMTP[@]}"
    run_case bl swaks - "${B[@]}" "${SWAKS[@]}" --data "@$TMP/b_msg_lf.txt"
fi
time_job

if want c; then
    PAYLOAD=$((SUBJECT_LINE + 100000000))
    run_case c floor "$TMP/c_wire.txt" "${C[@]}" "$FLOOR" "$FROM" 127.0.0.1 "$TO" "$SUBJECT"
    run_case c quorlex "$TMP/c_body.txt" "${C[@]}" "$QUORLEX" "$FROM" 127.0.0.1 "$TO" "$SUBJECT" /d
    run_case c curl - "${C[@]}" "${CURL[@]}" -T "$TMP/c_msg.txt"
    run_case c msmtp "$TMP/c_msg.txt" "${C[@]}" "${MSMTP[@]}"
    run_case c swaks - "${C[@]}" "${SWAKS[@]}" --data "@$TMP/c_msg.txt"
    time_job
fi

# Over implicit TLS, to the TLS sink. Every client is told to trust the CA
# of this run, each in its own way; quorlex and the floor read SSL_CERT_FILE.
SINK_LOG=$TMP/tls_sink.log
export SSL_CERT_FILE=$CA
TLS_MSMTP=(msmtp --host=localhost --port=465 --from="$FROM" --auth=off
    --tls=on --tls-starttls=off --tls-trust-file="$CA" "$TO")
TLS_CURL=(curl -sS --url smtps://localhost --cacert "$CA" --mail-from "$FROM" --mail-rcpt "$TO")
TLS_SWAKS=(swaks --silent 3 --server localhost --port 465 --tlsc --tls-verify --tls-ca-path "$CA"
    --tls-sni localhost --from "$FROM" --to "$TO")

if want d; then
    PAYLOAD=$((SUBJECT_LINE + ${#LINE}))
    run_case d floor - "${A[@]}" "$TLS_FLOOR" "$FROM" localhost "$TO" "$SUBJECT" "$LINE"
    run_case d quorlex - "${A[@]}" "$QUORLEX" "$FROM" smtps://localhost "$TO" "$SUBJECT" "$LINE"
    run_case d curl - "${A[@]}" "${TLS_CURL[@]}" -T "$TMP/a_msg.txt"
    run_case d msmtp "$TMP/a_msg.txt" "${A[@]}" "${TLS_MSMTP[@]}"
    run_case d swaks - "${A[@]}" "${TLS_SWAKS[@]}" --header "Subject: $SUBJECT" --body "$LINE"
    time_job
fi

if want e; then
    PAYLOAD=$((SUBJECT_LINE + 200000 * 79))
    run_case e floor "$TMP/b_wire.txt" "${B[@]}" "$TLS_FLOOR" "$FROM" localhost "$TO" "$SUBJECT"
    run_case e quorlex "$TMP/b_wire.txt" "${B[@]}" "$QUORLEX" "$FROM" smtps://localhost "$TO" "$SUBJECT" /d
    run_case e curl - "${B[@]}" "${TLS_CURL[@]}" -T "$TMP/b_msg.txt"
    run_case e msmtp "$TMP/b_msg.txt" "${B[@]}" "${TLS_MSMTP[@]}"
    run_case e swaks - "${B[@]}" "${TLS_SWAKS[@]}" --data "@$TMP/b_msg.txt"
    time_job
fi

# (f), (g): the 100 MB file attached. quorlex and the peers send a one-line
# text and the file as its part; the floors send the file's base64 lines.
ATTACH_PAYLOAD=$(((100000000 + 2) / 3 * 4))
CURL_ATTACH=(-H "Subject: $SUBJECT" -F "=$LINE" -F "=@$TMP/report.bin;encoder=base64")
SWAKS_ATTACH=(--header "Subject: $SUBJECT" --body "$LINE" --attach "@$TMP/report.bin")
if want f; then
    PAYLOAD=$ATTACH_PAYLOAD
    run_case f floor "$TMP/f_wire.txt" "${C[@]}" "$TLS_FLOOR" "$FROM" localhost "$TO" "$SUBJECT"
    run_case f quorlex - "${C[@]}" "$QUORLEX" -a "$TMP/report.bin" "$FROM" smtps://localhost "$TO" "$SUBJECT" "$LINE"
    run_case f curl - "${C[@]}" "${TLS_CURL[@]}" "${CURL_ATTACH[@]}"
    run_case f swaks - "${C[@]}" "${TLS_SWAKS[@]}" "${SWAKS_ATTACH[@]}"
    time_job
fi

# (g): over smtp:// with STARTTLS on port 587, the only other way the
# submission form sends: it never sends a message in the clear. The floor
# and the peers take the same way.
STARTTLS_CURL=(curl -sS --url smtp://localhost:587 --ssl-reqd --cacert "$CA" --mail-from "$FROM" --mail-rcpt "$TO")
STARTTLS_SWAKS=(swaks --silent 3 --server localhost --port 587 --tls --tls-verify --tls-ca-path "$CA"
    --tls-sni localhost --from "$FROM" --to "$TO")
if want g; then
    PAYLOAD=$ATTACH_PAYLOAD
    SINK_LOG=$TMP/starttls_sink.log
    run_case g floor "$TMP/f_wire.txt" "${C[@]}" "$TLS_FLOOR" --starttls "$FROM" localhost "$TO" "$SUBJECT"
    run_case g quorlex - "${C[@]}" "$QUORLEX" -a "$TMP/report.bin" "$FROM" smtp://localhost:587 "$TO" "$SUBJECT" "$LINE"
    run_case g curl - "${C[@]}" "${STARTTLS_CURL[@]}" "${CURL_ATTACH[@]}"
    run_case g swaks - "${C[@]}" "${STARTTLS_SWAKS[@]}" "${SWAKS_ATTACH[@]}"
    time_job
fi

# (h): the prepared message of about 16 MB, from its file, over smtps://, to
# the TLS sink that hashes the text (port 3465). quorlex takes the LF file
# with --message; the TLS floor (--message) sends its wire text as it is;
# msmtp reads the file on standard input, curl uploads it with -T (and
# --crlf, without which it sends the LF line ends as they are and does not
# double the periods). All four must deliver the same bytes: the report
# holds their hash to the floor's.
if want h; then
    read -r PREPARED_TEXT PAYLOAD <"$TMP/h_counts.txt"
    export PREPARED_TEXT PREPARED_PAYLOAD=$PAYLOAD
    SINK_LOG=$TMP/prepared_sink.log
    run_case h floor "$TMP/h_wire.txt" "${B[@]}" "$TLS_FLOOR" --message "$FROM" localhost:3465 "$TO"
    run_case h quorlex - "${B[@]}" "$QUORLEX" --message "$TMP/h_msg.txt" "$FROM" smtps://localhost:3465 "$TO"
    run_case h msmtp "$TMP/h_msg.txt" "${B[@]}" msmtp --host=localhost --port=3465 --from="$FROM" --auth=off \
        --tls=on --tls-starttls=off --tls-trust-file="$CA" "$TO"
    run_case h curl - "${B[@]}" curl -sS --url smtps://localhost:3465 --cacert "$CA" --mail-from "$FROM" \
        --mail-rcpt "$TO" --crlf -T "$TMP/h_msg.txt"
    time_job
fi

# (i): the HTML of 20 MB with its four inline images, over smtps://, to the
# TLS sink that hashes the text (port 3465). The floor's wire text is
# quorlex --print of the same arguments, which writes the text that goes
# after DATA with the periods not doubled: they are doubled again here.
# The boundaries, the Date and the Message-ID are each run's own (each of
# the same length), so the report holds quorlex's counts at the sink, not
# its hash, to the floor's; the floor's bytes must be the wire text's. The
# row without a text line (quorlex_rendered) sends the plain rendering of
# the HTML as the text part: more text than the floor's, no target; at the
# sink it must have at least the floor's text less the line.
HTML_ARGS=(--html "$TMP/i_report.html" --inline "$TMP/chart1.png" --inline "$TMP/chart2.png"
    --inline "$TMP/chart3.png" --inline "$TMP/chart4.png")
if want i; then
    "$QUORLEX" --print "${HTML_ARGS[@]}" "$FROM" smtps://localhost:3465 "$TO" "$SUBJECT" "$LINE" >"$TMP/i_print.txt"
    python3 - "$TMP/i_print.txt" "$TMP/i_wire.txt" "$TMP/i_counts.txt" <<'EOF'
import sys
text = open(sys.argv[1], "rb").read()
assert text.endswith(b"\r\n") and b"\n" not in text.replace(b"\r\n", b"")
lines = text[:-2].split(b"\r\n")
wire = b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)
open(sys.argv[2], "wb").write(wire)
open(sys.argv[3], "w").write("%d %d %d\n" % (len(wire), len(wire) - 2 * len(lines),
                                              sum(l.startswith(b".") for l in lines)))
EOF
    read -r HTML_TEXT PAYLOAD HTML_PERIODS <"$TMP/i_counts.txt"
    export HTML_TEXT HTML_PERIODS
    PAYLOAD=$((PAYLOAD - ${#LINE}))
    SINK_LOG=$TMP/prepared_sink.log
    run_case i floor "$TMP/i_wire.txt" "${B[@]}" "$TLS_FLOOR" --message "$FROM" localhost:3465 "$TO"
    run_case i quorlex - "${B[@]}" "$QUORLEX" "${HTML_ARGS[@]}" "$FROM" smtps://localhost:3465 "$TO" "$SUBJECT" "$LINE"
    run_case i quorlex_rendered - "${B[@]}" "$QUORLEX" "${HTML_ARGS[@]}" "$FROM" smtps://localhost:3465 "$TO" \
        "$SUBJECT"
    time_job
fi

# The latency job: its own servers and proxies on other ports, its section
# of the report written to $TMP/latency.md.
LATENCY_RUNS=5
[ "$QUICK" = 1 ] && LATENCY_RUNS=3
: >"$TMP/latency.md"
if [ "$ONLY" = 0 ]; then
    /usr/bin/python3 "$ROOT/bench/latency.py" "$QUORLEX" "$CA" "$TLS/sink.pem" "$TLS/sink.key" "$TMP/latency.md" \
        "$LATENCY_RUNS"
fi

# Where the time goes, after all the timed runs.
while IFS=$'\t' read -r job tool stdin median quoted; do
    eval "cmd=($quoted)"
    profile_case "$job" "$tool" "$stdin" "$median" "${cmd[@]}"
done <"$PROFILE_QUEUE"

RESULTS=$ROOT/bench/results.md
[ "$QUICK" = 1 ] && RESULTS=$BUILD/results-quick.md
[ "$ONLY" = 1 ] && RESULTS=$BUILD/results-jobs.md
CPU=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
python3 "$ROOT/bench/report.py" "$ROWS" "$PROFILE" "$RESULTS" "$(nproc)" "$(uname -r)" "${CPU:-unknown}" \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(hyperfine --version)" "${#SUBJECT}" "${#LINE}"
[ -s "$TMP/latency.md" ] && { echo; cat "$TMP/latency.md"; } >>"$RESULTS"
echo "written: $RESULTS"
