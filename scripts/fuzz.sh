#!/bin/bash
# Runs every libFuzzer target for SECONDS seconds each (default 30), with
# AddressSanitizer and UndefinedBehaviorSanitizer, from the seed corpus in
# tests/fuzz/corpus/TARGET. New inputs go to a scratch corpus, not into the
# repository; a crash leaves its input in build-fuzz/crashes/ and fails the
# run. A file tests/fuzz/TARGET.options adds libFuzzer options for that
# target, one a line ('#' starts a comment line). Options: -j N targets at
# once (default: the number of cores); TARGET ... runs only those.
#
#   scripts/fuzz.sh [SECONDS] [-j N] [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
jobs=$(nproc)
only=
while [ $# -gt 0 ]; do
    case "$1" in
        -j) jobs=$2; shift 2 ;;
        [0-9]*) seconds=$1; shift ;;
        *) only="$only $1"; shift ;;
    esac
done

bash scripts/install_deps.sh cmake ninja-build clang libclang-rt-14-dev libssl-dev
build=${QUORLEX_FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORLEX_FUZZ=ON \
    -DQUORLEX_TESTS=OFF >/dev/null
# The build's output is shown only when it fails.
if ! cmake --build "$build" >"$build/build.log" 2>&1; then
    cat "$build/build.log"
    exit 1
fi

mkdir -p "$build/crashes" "$build/corpus"
targets=${only:-$(cd "$build/tests/fuzz" && ls fuzz_* | sed 's/^fuzz_//')}
run_one() {
    local target=$1 seconds=$2 build=$3
    local scratch=$build/corpus/$target
    mkdir -p "$scratch"
    local seeds=tests/fuzz/corpus/$target
    [ -d "$seeds" ] || seeds=
    local options=()
    if [ -f "tests/fuzz/$target.options" ]; then
        mapfile -t options < <(grep -v -e '^#' -e '^[[:space:]]*$' "tests/fuzz/$target.options")
    fi
    if "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/crashes/$target-" -print_final_stats=1 "${options[@]}" "$scratch" $seeds \
        >"$build/$target.log" 2>&1; then
        printf '%-16s %s\n' "$target" "$(grep -E '^stat::number_of_executed_units' "$build/$target.log" |
            awk '{print $2 " runs"}'), $(grep -Eo 'cov: [0-9]+' "$build/$target.log" | tail -1)"
    else
        printf '%-16s FAILED: see %s\n' "$target" "$build/$target.log"
        grep -E 'ERROR|check failed|SUMMARY' "$build/$target.log" | head -5
        return 1
    fi
}
export -f run_one
echo "fuzzing each target for ${seconds}s, $jobs at once"
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build"
