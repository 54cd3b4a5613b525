#!/usr/bin/env python3
"""Where a client's time goes, for scripts/bench.sh: one line of key=value
pairs from a system call trace, a callgrind profile or perf samples.

  profile.py strace TRACE
      TRACE from strace -f -s 0 -o TRACE (every call traced). Prints the calls
      in all, the reads of standard input and the writes to sockets with their
      bytes, and the reads from sockets.

  profile.py callgrind OUT PROGRAM
      OUT from valgrind --tool=callgrind. Prints the user-space instructions
      (Ir) in all and in buckets: the program's own code, libc's memchr and
      memcpy families, libcrypto, libssl, the dynamic loader, the rest.

  profile.py perf DATA PROGRAM RUNS FREQUENCY
      DATA from perf record -e cpu-clock -F FREQUENCY -g over RUNS runs of
      PROGRAM (its samples are those under its command name). Prints its
      samples per bucket: in the kernel by the system call under way
      (sending to the socket, reading standard input, reading the server's
      replies, the rest: exec, page faults, mappings, exit), in user space by
      library as above.
"""
import collections
import re
import subprocess
import sys

USER_BUCKETS = ["own", "memchr", "memcpy", "libcrypto", "libssl", "loader", "other"]
KERNEL_BUCKETS = ["k_send", "k_stdin", "k_replies", "k_other"]


def user_bucket(function, obj, program):
    """The bucket of user-space code: function name and object file."""
    base = obj.rsplit("/", 1)[-1]
    if base == program.rsplit("/", 1)[-1]:
        return "own"
    if "libcrypto" in base:
        return "libcrypto"
    if "libssl" in base:
        return "libssl"
    if base.startswith("ld-linux") or base.startswith("ld-2"):
        return "loader"
    if base.startswith("libc.") or base.startswith("libc-"):
        name = function.rsplit(":", 1)[-1]
        if re.search(r"mem(r)?chr|strchr", name):
            return "memchr"
        if re.search(r"mem(cpy|move|pcpy)", name):
            return "memcpy"
    return "other"


def strace(path):
    sockets = set()
    calls = 0
    counts = collections.Counter()
    line_re = re.compile(r"^(?:\d+\s+)?(\w+)\((\d+)?.*\)\s+=\s+(-?\d+)")
    for raw in open(path, errors="replace"):
        if raw.startswith("+++") or raw.startswith("---") or " +++ " in raw or " --- " in raw:
            continue
        m = line_re.match(raw.strip())
        if not m:
            continue
        name, fd, result = m.group(1), m.group(2), int(m.group(3))
        calls += 1
        if name == "socket" and result >= 0:
            sockets.add(result)
            continue
        if name == "close" and fd is not None:
            sockets.discard(int(fd))
            continue
        if fd is None:
            continue
        fd = int(fd)
        done = max(result, 0)
        if name in ("read", "readv", "pread64") and fd == 0:
            counts["stdin_reads"] += 1
            counts["stdin_bytes"] += done
        elif fd in sockets and name in ("write", "writev", "send", "sendto", "sendmsg"):
            counts["socket_writes"] += 1
            counts["socket_write_bytes"] += done
        elif fd in sockets and name in ("read", "readv", "recv", "recvfrom", "recvmsg"):
            counts["socket_reads"] += 1
    out = {"syscalls": calls}
    for key in ["stdin_reads", "stdin_bytes", "socket_writes", "socket_write_bytes", "socket_reads"]:
        out[key] = counts[key]
    return out


def callgrind(path, program):
    text = subprocess.run(["callgrind_annotate", "--threshold=100", path], check=True,
                          capture_output=True, text=True).stdout
    total = 0
    buckets = collections.Counter()
    row = re.compile(r"^\s*([\d,]+)\s+\([\s\d.]+%\)\s+(.*?)\s+\[(.*)\]\s*$")
    for line in text.splitlines():
        if "PROGRAM TOTALS" in line:
            total = int(line.split()[0].replace(",", ""))
            continue
        m = row.match(line)
        if not m:
            continue
        buckets[user_bucket(m.group(2), m.group(3), program)] += int(m.group(1).replace(",", ""))
    # Lines without an object (rare) count as the rest.
    buckets["other"] += total - sum(buckets.values())
    out = {"ir_total": total}
    for key in USER_BUCKETS:
        out["ir_" + key] = buckets[key]
    return out


def kernel_bucket(frames):
    """The bucket of a kernel sample, from its kernel call chain."""
    chain = " ".join(frames)
    if re.search(r"\b(tcp_sendmsg\w*|sock_sendmsg|__sys_sendto|__sys_sendmsg|sock_write_iter)\b", chain):
        return "k_send"
    if re.search(r"\b(tcp_recvmsg\w*|sock_recvmsg|__sys_recvfrom|sock_read_iter)\b", chain):
        return "k_replies"
    if re.search(r"\b(ksys_read|vfs_read)\b", chain):
        return "k_stdin"
    return "k_other"


def perf(path, program, runs, frequency):
    comm = program.rsplit("/", 1)[-1][:15]
    text = subprocess.run(["perf", "script", "-i", path, "-F", "comm,ip,sym,dso"], check=True,
                          capture_output=True, text=True, errors="replace").stdout
    buckets = collections.Counter()
    frame = re.compile(r"^\s*[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$")
    for block in text.split("\n\n"):
        lines = [l for l in block.splitlines() if l.strip()]
        if not lines:
            continue
        if lines[0].strip() != comm:
            continue
        frames = [frame.match(l) for l in lines[1:]]
        frames = [f for f in frames if f]
        if not frames:
            buckets["other"] += 1
            continue
        symbol, obj = frames[0].group(1), frames[0].group(2)
        if obj.startswith("[kernel"):
            kernel = [re.sub(r"\+0x[0-9a-f]+$", "", f.group(1)) for f in frames if f.group(2).startswith("[kernel")]
            buckets[kernel_bucket(kernel)] += 1
        else:
            symbol = re.sub(r"\+0x[0-9a-f]+$", "", symbol)
            buckets[user_bucket(symbol, obj, program)] += 1
    out = {"perf_runs": runs, "perf_frequency": frequency, "perf_samples": sum(buckets.values())}
    for key in KERNEL_BUCKETS + USER_BUCKETS:
        out["perf_" + key] = buckets[key]
    return out


def main():
    kind = sys.argv[1]
    if kind == "strace":
        out = strace(sys.argv[2])
    elif kind == "callgrind":
        out = callgrind(sys.argv[2], sys.argv[3])
    elif kind == "perf":
        out = perf(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit("profile.py: strace, callgrind or perf")
    print(" ".join("%s=%s" % kv for kv in out.items()))


if __name__ == "__main__":
    main()
