#!/bin/bash
# Builds quorlex and sends two sample messages to throwaway local SMTP servers
# (aiosmtpd) in a private network namespace: one in the clear on port 25, one
# over TLS on port 465 (smtps://) with a certificate authority made for the
# run. Then shows what the servers got.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${QUORLEX_IN_NETNS:-}" != 1 ]; then
    bash scripts/install_deps.sh cmake ninja-build g++ libgtest-dev libssl-dev openssl \
        python3 python3-aiosmtpd iproute2 util-linux
    cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLEX_TESTS=OFF >/dev/null
    cmake --build build-demo --target quorlex >/dev/null
    exec tests/e2e/netns.sh "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

# A certificate authority and a certificate for localhost, for this run only.
(
    umask 077
    cd "$work"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
        -subj "/CN=QUORLEX demo CA" -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
        -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
        -extfile server.ext -out server.pem 2>/dev/null
)

/usr/bin/python3 -u - "$work" >"$work/received" 2>&1 <<'PY' &
import asyncio
import ssl
import sys
from aiosmtpd.controller import Controller

class Show:
    def __init__(self, name):
        self.name = name

    async def handle_DATA(self, server, session, envelope):
        print(f"-- {self.name}")
        print("HELO name: ", session.host_name)
        print("Sender:    ", envelope.mail_from)
        print("Recipients:", ", ".join(envelope.rcpt_tos))
        print("Message text:")
        for line in envelope.original_content.split(b"\r\n")[:-1]:
            print("  |" + line.decode("latin-1"))
        return "250 OK"

work = sys.argv[1]
tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
tls.load_cert_chain(f"{work}/server.pem", f"{work}/server.key")
plain = Controller(Show("port 25, in the clear"), hostname="127.0.0.1", port=25)
secure = Controller(Show("port 465, over TLS"), hostname="127.0.0.1", port=465, ssl_context=tls)
plain.start()
secure.start()
try:
    asyncio.get_event_loop().run_until_complete(asyncio.sleep(3600))
finally:
    plain.stop()
    secure.stop()
PY
server=$!
for port in 25 465; do
    for _ in $(seq 50); do
        /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" \
            2>/dev/null && break
        sleep 0.1
    done
done

echo '$ printf "Second line, from a pipe\r\n.a line that begins with a period\r\n" | \'
echo '    quorlex me@example.com 127.0.0.1 you@example.com "Hello from QUORLEX" "First line" /d'
printf 'Second line, from a pipe\r\n.a line that begins with a period\r\n' |
    build-demo/quorlex me@example.com 127.0.0.1 you@example.com "Hello from QUORLEX" "First line" /d
echo "(exit status $?)"
echo
echo '$ SSL_CERT_FILE=ca.pem quorlex me@example.com smtps://localhost you@example.com "Over TLS" "Sent inside TLS."'
SSL_CERT_FILE="$work/ca.pem" \
    build-demo/quorlex me@example.com smtps://localhost you@example.com "Over TLS" "Sent inside TLS."
echo "(exit status $?)"
sleep 0.3
echo
echo "What the servers received:"
cat "$work/received"
