"""Attachments of quorlex.exe under Wine: files named on the Unicode command
line (names outside the ANSI code page too) opened through the
wide-character calls, their media types from the registry
(HKEY_CLASSES_ROOT\\.EXT "Content Type", read through ADVAPI32 loaded at run
time), the rest application/octet-stream, a file that grows while it is
read and one of Linux's /sys (through drive Z:) whose size says more than it
holds, and a file that cannot be read refused before anything is opened."""

import base64
import email.parser
import email.policy
import os
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import RUN_LIMIT_S, windows_path
from submission_support import RECIPIENT, SENDER, SERVER, mail_server, pki, submit, tls_peer  # noqa: F401
from smtp_peer import StopReading, small_send_buffers  # noqa: E402,F401  (the Linux tests' peer, a fixture)

REGISTERED = "application/x-quorlex-test"


@pytest.fixture(scope="module")
def registered_extension(wine):
    """The extension .qxyz, given a content type in the prefix's registry."""
    subprocess.run(["wine", "reg", "add", "HKCR\\.qxyz", "/v", "Content Type", "/d", REGISTERED, "/f"],
                   env=wine.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=RUN_LIMIT_S)
    return ".qxyz"


def test_files_with_their_names_and_the_registrys_types(submit, mail_server, wine, tmp_path, registered_extension):
    # A name outside code page 1252 (the emoji, the Cyrillic) reaches the
    # file only through the wide-character calls.
    files = {
        "Grüße ☕ отчёт" + registered_extension: bytes(range(256)) * 40,
        "UPPER" + registered_extension.upper(): b"x" * 57,
        "data.qzzw": b"",
        "plain": b"no extension",
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    options = []
    for n, name in enumerate(files):
        options += ["-a" if n % 2 else "--attach", windows_path(tmp_path / name)]
    mailbox = mail_server()
    result = submit(*options, SENDER, SERVER, RECIPIENT, "s", "body")
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    mail = email.parser.BytesParser(policy=email.policy.default).parsebytes(message["content"])
    assert mail.get_content_type() == "multipart/mixed"
    text, *parts = mail.iter_parts()
    assert (text.get_content_type(), text.get_content()) == ("text/plain", "body\r\n")
    assert [part.get_filename() for part in parts] == list(files)
    assert [part.get_payload(decode=True) for part in parts] == list(files.values())
    assert [part.get_content_type() for part in parts] == [REGISTERED, REGISTERED, "application/octet-stream",
                                                           "application/octet-stream"]
    assert b"=UTF-8''Gr%C3%BC%C3%9Fe%20%E2%98%95" in message["content"]


@pytest.mark.parametrize("make", [lambda tmp: tmp / "missing.pdf", lambda tmp: tmp],
                         ids=["missing", "a-folder"])
def test_a_file_that_cannot_be_read_opens_nothing(submit, wine, peer, tmp_path, make):
    listener = peer()
    path = windows_path(make(tmp_path))
    result = submit("-a", path, SENDER, "smtp://127.0.0.1:25", RECIPIENT, "s", "body")
    assert listener.finish() == b"" and not listener.connected
    assert (result.status, result.stdout) == (66, f"Cannot read attachment {path}!\r\n".encode()), result


def attached_lines(message):
    """The base64 lines of the message's one attachment."""
    boundary = email.parser.BytesParser(policy=email.policy.default).parsebytes(message).get_boundary().encode()
    part = message.split(b"\r\n--" + boundary)[2]
    return part.partition(b"\r\n\r\n")[2].split(b"\r\n")[:-1]


def test_a_file_that_grows_while_it_is_read_goes_to_its_new_end(submit, tls_peer, small_send_buffers, tmp_path):
    # As on Linux (tests/e2e/test_attachments.py): less than one read, its
    # lines more than the program queues inside TLS, so the first bytes of
    # text go out after the read that met the file's end; the server takes
    # nothing until the file has grown.
    path = tmp_path / "growing.log"
    first, later = bytes(range(256)) * 234 + b"x" * 37, b"later" * 20
    path.write_bytes(first)
    reading = StopReading(RUN_LIMIT_S, window=4096)
    peer = tls_peer("implicit", text=reading)
    results = []
    run = threading.Thread(target=lambda: results.append(
        submit("-a", windows_path(path), SENDER, "smtps://localhost", RECIPIENT, "s", "body")))
    run.start()
    try:
        assert reading.text_coming.wait(RUN_LIMIT_S)
        with open(path, "ab") as stream:
            stream.write(later)
    finally:
        message = peer.message
        run.join(RUN_LIMIT_S)
    [result] = results
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    lines = attached_lines(message)
    assert lines == base64.encodebytes(first + later).split(b"\n")[:-1]
    assert base64.b64decode(b"".join(lines), validate=True) == first + later


SYSFS_FILES = ["/sys/devices/system/cpu/enabled", "/sys/devices/system/cpu/online", "/sys/kernel/address_bits"]


def test_a_file_that_holds_less_than_its_size_goes_as_it_reads(submit, mail_server):
    found = [p for p in SYSFS_FILES if os.access(p, os.R_OK) and 0 < len(Path(p).read_bytes()) < os.stat(p).st_size]
    if not found:
        pytest.skip("no file of sysfs to read")
    mailbox = mail_server()
    result = submit("-a", windows_path(found[0]), SENDER, SERVER, RECIPIENT, "s", "body")
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    _, part = email.parser.BytesParser(policy=email.policy.default).parsebytes(message["content"]).iter_parts()
    assert part.get_payload(decode=True) == Path(found[0]).read_bytes()
