"""The .exe itself: a 32-bit console program that needs nothing on Windows
beyond the system's own DLLs, takes its sockets from wsock32 and its TLS from
SChannel (Secur32) and crypt32."""

import re
import shutil
import subprocess

import pytest

from conftest import CONFIG_PROBE_EXE, QUORLEX_EXE, SPAWN_RAW_EXE, TLS_PROBE_EXE

# Secur32: SSPI, through which SChannel is reached; crypt32: the check of
# the server's certificate.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "wsock32.dll", "secur32.dll", "crypt32.dll"}
# "\t627ca\t   26  WSACleanup": address, hint, name.
IMPORT_LINE = re.compile(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)$")
WINSOCK_CALLS = {"WSAStartup", "WSACleanup", "WSAGetLastError", "gethostname", "gethostbyname", "inet_addr",
                 "htons", "socket", "setsockopt", "connect", "send", "recv", "select", "closesocket"}


def private_headers(exe):
    objdump = shutil.which("i686-w64-mingw32-objdump") or shutil.which("objdump")
    if objdump is None:
        pytest.skip("no objdump")
    return subprocess.run([objdump, "-p", str(exe)], check=True, stdout=subprocess.PIPE, text=True).stdout


def imports(headers):
    """DLL name (lower case) -> the names taken from it by name."""
    taken = {}
    for block in headers.split("DLL Name:")[1:]:
        lines = block.split("\n\n")[0].splitlines()
        names = {m.group(1) for m in map(IMPORT_LINE.match, lines[1:]) if m}
        taken[lines[0].strip().lower()] = names
    return taken


# config_probe: the configuration's check loads ADVAPI32 at run time.
@pytest.mark.parametrize("exe", [QUORLEX_EXE, SPAWN_RAW_EXE, TLS_PROBE_EXE, CONFIG_PROBE_EXE],
                         ids=["quorlex", "spawn_raw", "tls_probe", "config_probe"])
def test_32_bit_console_program_with_system_dlls_only(exe):
    headers = private_headers(exe)
    assert "file format pei-i386" in headers
    assert "(Windows CUI)" in headers
    dlls = set(imports(headers))
    assert dlls and dlls <= SYSTEM_DLLS, dlls


def test_sockets_come_from_wsock32():
    taken = imports(private_headers(QUORLEX_EXE))
    assert "ws2_32.dll" not in taken
    assert WINSOCK_CALLS <= taken["wsock32.dll"], taken["wsock32.dll"]


def test_tls_comes_from_secur32_and_crypt32():
    taken = imports(private_headers(QUORLEX_EXE))
    assert {"InitializeSecurityContextA", "DecryptMessage", "EncryptMessage"} <= taken["secur32.dll"]
    assert {"CertGetCertificateChain", "CertVerifyCertificateChainPolicy"} <= taken["crypt32.dll"]
