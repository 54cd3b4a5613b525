#!/bin/sh
# Runs a command in a private network namespace with only loopback up:
# port 25 is free there and no traffic leaves the machine.
set -e
if [ "${QUORLEX_IN_NETNS:-}" != 1 ]; then
    export QUORLEX_IN_NETNS=1
    if [ "$(id -u)" = 0 ]; then
        exec unshare -n -- "$0" "$@"
    fi
    exec unshare -rn -- "$0" "$@"
fi
ip link set lo up
exec "$@"
