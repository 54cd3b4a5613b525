"""Attachments of quorlex.exe under Wine: files named on the Unicode command
line (names outside the ANSI code page too) opened through the
wide-character calls, their media types from the registry
(HKEY_CLASSES_ROOT\\.EXT "Content Type", read through ADVAPI32 loaded at run
time), the rest application/octet-stream, and a file that cannot be read
refused before anything is opened."""

import email.parser
import email.policy
import subprocess

import pytest

from conftest import RUN_LIMIT_S, windows_path
from submission_support import RECIPIENT, SENDER, SERVER, mail_server, pki, submit  # noqa: F401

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
