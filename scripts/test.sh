#!/bin/bash
# Installs what the tests need when it is missing, builds the program and its
# tests (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every
# test through CTest: unit tests, tests against a fake socket layer,
# end-to-end tests against real and scripted SMTP servers, and the 32-bit
# Windows program under Wine. Before that, every fuzz target runs for a short
# while from its seed corpus (QUORLEX_FUZZ_SECONDS each, 10 unless set; 0
# leaves the fuzzing out).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh cmake ninja-build g++ libgtest-dev \
    python3 python3-aiosmtpd python3-pytest python3-cryptography iproute2 util-linux \
    libssl-dev openssl time gdb \
    g++-mingw-w64-i686 wine wine32:i386 \
    mandoc man-db lintian zip file dpkg-dev media-types \
    git git-email php-cli liblockfile1 libbsd0 spamassassin

# mail (bsd-mailx) for the sendmail tests: its package asks for a mail
# server, which the tests have no use for, so it is unpacked, not installed.
build=${QUORLEX_TEST_BUILD:-build}
callers="$build/callers"
fetch_mailx() {
    (cd "$callers" && rm -f bsd-mailx_*.deb && apt-get download -q bsd-mailx >/dev/null 2>&1 &&
        dpkg -x bsd-mailx_*.deb .)
}
if [ ! -x "$callers/usr/bin/bsd-mailx" ]; then
    mkdir -p "$callers"
    # A machine whose packages were all there may have no package lists yet.
    fetch_mailx || { apt-get update -q >/dev/null && fetch_mailx; } ||
        echo "scripts/test.sh: bsd-mailx could not be fetched" >&2
fi

fuzz_seconds=${QUORLEX_FUZZ_SECONDS:-10}
if [ "$fuzz_seconds" != 0 ]; then
    bash scripts/fuzz.sh "$fuzz_seconds"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORLEX_SANITIZE=ON -DQUORLEX_WIN32_TESTS=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
