#!/bin/bash
# Installs what the tests need when it is missing, builds the program and its
# tests (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every
# test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh cmake ninja-build g++ libgtest-dev \
    python3 python3-aiosmtpd python3-pytest iproute2 util-linux

build=${QUORLEX_TEST_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORLEX_SANITIZE=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
