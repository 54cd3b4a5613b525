#!/bin/bash
# Builds quorlex and sends a sample message to a throwaway local SMTP server
# (aiosmtpd) in a private network namespace, then shows what the server got.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${QUORLEX_IN_NETNS:-}" != 1 ]; then
    bash scripts/install_deps.sh cmake ninja-build g++ libgtest-dev \
        python3 python3-aiosmtpd iproute2 util-linux
    cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLEX_TESTS=OFF >/dev/null
    cmake --build build-demo --target quorlex >/dev/null
    exec tests/e2e/netns.sh "$0" "$@"
fi

received=$(mktemp)
trap 'kill "$server" 2>/dev/null || true; rm -f "$received"' EXIT
/usr/bin/python3 -u - >"$received" 2>&1 <<'PY' &
import asyncio
from aiosmtpd.controller import Controller

class Show:
    async def handle_DATA(self, server, session, envelope):
        print("HELO name: ", session.host_name)
        print("Sender:    ", envelope.mail_from)
        print("Recipients:", ", ".join(envelope.rcpt_tos))
        print("Message text:")
        for line in envelope.original_content.split(b"\r\n")[:-1]:
            print("  |" + line.decode("latin-1"))
        return "250 OK"

controller = Controller(Show(), hostname="127.0.0.1", port=25)
controller.start()
try:
    asyncio.get_event_loop().run_until_complete(asyncio.sleep(3600))
finally:
    controller.stop()
PY
server=$!
for _ in $(seq 50); do
    /usr/bin/python3 -c 'import socket; socket.create_connection(("127.0.0.1", 25), 1).close()' 2>/dev/null && break
    sleep 0.1
done

echo '$ printf "Second line, from a pipe\r\n.a line that begins with a period\r\n" | \'
echo '    quorlex me@example.com 127.0.0.1 you@example.com "Hello from QUORLEX" "First line" /d'
printf 'Second line, from a pipe\r\n.a line that begins with a period\r\n' |
    build-demo/quorlex me@example.com 127.0.0.1 you@example.com "Hello from QUORLEX" "First line" /d
echo "(exit status $?)"
sleep 0.3
echo
echo "What the server received:"
cat "$received"
