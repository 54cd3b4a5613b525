"""A hosts file of the program's own: the program runs in a private mount
namespace with the file bind-mounted over /etc/hosts."""

import subprocess
import sys


def hosts_prefix(path, names):
    """A command prefix under which the system's resolver reads `names`
    (name -> its addresses, in that order) from a hosts file at `path`; the
    reason as text when this system cannot give one."""
    path.write_text("".join(f"{address} {name}\n" for name, addresses in names.items() for address in addresses))
    prefix = ["unshare", "--mount", "--", "/bin/sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', str(path)]
    # getaddrinfo as the program calls it (getent's AI_ADDRCONFIG would drop
    # IPv4 where the loopback holds the only IPv4 address).
    lookup = "import socket, sys\nfor a in socket.getaddrinfo(sys.argv[1], None, type=socket.SOCK_STREAM): print(a[4][0])"
    for name, addresses in names.items():
        probe = subprocess.run(prefix + [sys.executable, "-c", lookup, name], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=10)
        if probe.returncode != 0 or sorted(probe.stdout.decode().split()) != sorted(addresses):
            return f"cannot give the program a hosts file of its own: {name}: {probe.stdout!r} {probe.stderr!r}"
    return prefix
