#!/bin/sh
# Builds quorlex.exe (and the test helper spawn_raw.exe) for 32-bit Windows
# with mingw-w64, then runs the Windows tests under Wine in a private network
# namespace. Extra arguments go to pytest (e.g. -k usage, -x, -v).
#
# Needs (Debian 12):
#   dpkg --add-architecture i386 && apt-get update
#   apt-get install -y cmake ninja-build g++-mingw-w64-i686 wine wine32:i386 \
#       python3-pytest python3-cryptography python3-aiosmtpd iproute2
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"

for tool in cmake ninja i686-w64-mingw32-g++ wine wineserver ip unshare; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "tests/win32/run.sh: '$tool' is missing; see the package list at the top of this script" >&2
        exit 1
    fi
done

if [ -n "${QUORLEX_WIN32_BUILD_DIR:-}" ]; then
    # A build folder of the caller's choice: the same settings as the preset.
    cmake -S "$root" -B "$QUORLEX_WIN32_BUILD_DIR" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DQUORLEX_TESTS=OFF >/dev/null
    cmake --build "$QUORLEX_WIN32_BUILD_DIR"
    QUORLEX_WIN32_BUILD_DIR=$(cd "$QUORLEX_WIN32_BUILD_DIR" && pwd)
else
    cmake --preset win32 >/dev/null
    cmake --build --preset win32
    QUORLEX_WIN32_BUILD_DIR=$root/build-win32
fi
export QUORLEX_WIN32_BUILD_DIR

exec "$root/tests/e2e/netns.sh" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$here" "$@"
