"""The Windows zip that scripts/package.sh builds: one folder holding
quorlex.exe (the 32-bit console program) and README.txt and LICENSE.txt as
Windows text."""

import struct
import tempfile
import zipfile
from pathlib import Path

import pytest

from conftest import REPO, need_tool, run


@pytest.fixture(scope="session")
def archive(windows_zip):
    with zipfile.ZipFile(windows_zip) as opened:
        assert opened.testzip() is None
        yield opened


@pytest.fixture(scope="session")
def folder(version):
    return f"quorlex-{version}-win32/"


def test_the_files_in_the_zip(archive, folder):
    assert sorted(archive.namelist()) == [folder + name for name in ("LICENSE.txt", "README.txt", "quorlex.exe")]


@pytest.mark.parametrize("name, source", [("README.txt", "README.md"), ("LICENSE.txt", "LICENSE")])
def test_the_papers_are_windows_text(archive, folder, name, source):
    text = archive.read(folder + name)
    assert b"\n" in text and text.count(b"\n") == text.count(b"\r\n") == text.count(b"\r")
    assert text.replace(b"\r\n", b"\n") == (REPO / source).read_bytes()


def test_the_readme_tells_php_both_ways_to_sendmail(archive, folder):
    """What php.ini's sendmail_path can be: quorlex.exe copied as
    sendmail.exe, or quorlex.exe with --sendmail; and where the
    configuration is then."""
    lines = archive.read(folder + "README.txt").decode().split("\r\n")
    for wanted in ('sendmail_path = "C:\\quorlex\\sendmail.exe -t -i"',
                   'sendmail_path = "C:\\quorlex\\quorlex.exe --sendmail -t -i"'):
        assert any(wanted in line for line in lines), wanted
    text = " ".join(" ".join(lines).split())
    assert "`%APPDATA%\\quorlex\\config`" in text and "`quorlex.conf` beside the program" in text


def pe_header(exe):
    """(machine, optional header magic, subsystem) of a PE file."""
    assert exe[:2] == b"MZ"
    offset = struct.unpack_from("<I", exe, 0x3C)[0]
    assert exe[offset:offset + 4] == b"PE\0\0"
    machine = struct.unpack_from("<H", exe, offset + 4)[0]
    optional = offset + 24
    magic = struct.unpack_from("<H", exe, optional)[0]
    subsystem = struct.unpack_from("<H", exe, optional + 68)[0]
    return machine, magic, subsystem


def test_quorlex_exe_is_a_32_bit_console_program(archive, folder):
    exe = archive.read(folder + "quorlex.exe")
    # i386, PE32 (not PE32+), the console subsystem.
    assert pe_header(exe) == (0x14C, 0x10B, 3)
    need_tool("file", "file")
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "quorlex.exe"
        path.write_bytes(exe)
        described = run(["file", "-b", path]).stdout.decode()
    assert described.startswith("PE32 executable (console) Intel 80386"), described
    assert "for MS Windows" in described
