#!/bin/bash
# Builds the packages of a release, with one command on a fresh Debian 12
# machine (missing build tools are installed first, see install_deps.sh):
#
#   OUT/quorlex_VERSION_amd64.deb           the Linux program, its manual page and papers
#   OUT/quorlex-sendmail_VERSION_amd64.deb  /usr/sbin/sendmail and /usr/lib/sendmail as links
#                                           to it, sendmail(8), an example configuration
#   OUT/quorlex-VERSION-win32.zip           quorlex.exe for 32-bit Windows, README.txt, LICENSE.txt
#
# OUT is the first argument, build-package unless given; the builds go to
# OUT/deb and OUT/win32. The Linux program is built with Debian's hardening
# flags (dpkg-buildflags), the Windows one with the win32 preset.
#
#   scripts/package.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh cmake ninja-build g++ libssl-dev dpkg-dev file gzip \
    g++-mingw-w64-i686

out=${1:-build-package}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Builds in $1 (the log in $1/build.log, shown when the build fails), then
# packs with cpack and moves the packages (the Linux build makes two) up
# into $out.
build_and_pack() {
    local build=$1
    if ! cmake --build "$build" >"$build/build.log" 2>&1; then
        cat "$build/build.log" >&2
        exit 1
    fi
    rm -rf "$build/cpack"
    (cd "$build" && cpack -B "$build/cpack" >/dev/null)
    local package
    for package in "$build"/cpack/*.deb "$build"/cpack/*.zip; do
        [ -e "$package" ] || continue
        mv -f "$package" "$out/"
        echo "$out/$(basename "$package")"
    done
}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$out/deb" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLEX_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
build_and_pack "$out/deb"

cmake --preset win32 -B "$out/win32" >/dev/null
build_and_pack "$out/win32"
