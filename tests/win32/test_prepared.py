"""A prepared message of quorlex.exe under Wine: standard input (a
redirected file and a pipe, read as its bytes: no code page, no UTF-16)
and a file named on the Unicode command line, with -t; --print; and the
classic form's whole message with an attachment."""

import email.parser
import email.policy
import sys

import pytest

from conftest import REPO, windows_path
from submission_support import RECIPIENT, SENDER, SERVER, mail_server, pki, submit  # noqa: F401

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from aiosmtpd_servers import Recorder, started_aiosmtpd  # noqa: E402

MESSAGE = (b"From: Ann <ann@example.com>\n"
           b"To: Bob <bob@example.org>\n"
           b"Cc: carol@example.net\n"
           b"Bcc: eve@example.net\n"
           b"Subject: Gr\xc3\xbc\xc3\x9fe\n"
           b"MIME-Version: 1.0\n"
           b"Content-Type: text/plain; charset=UTF-8\n"
           b"Content-Transfer-Encoding: 8bit\n"
           b"\n"
           b".dotted\n"
           b"Gr\xc3\xbc\xc3\x9fe \xe2\x98\x95\n")


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def without_added(content):
    """The content less the Date and Message-ID lines the program added."""
    lines = content.split(b"\r\n")
    return b"\r\n".join(line for line in lines if not line.startswith((b"Date: ", b"Message-ID: ")))


@pytest.mark.parametrize("kind", ["file", "pipe"])
def test_a_prepared_message_on_standard_input(submit, mail_server, kind):
    mailbox = mail_server()
    result = submit("-t", "--message", "-", SENDER, SERVER, stdin=(kind, MESSAGE))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert message["rcpt_tos"] == ["bob@example.org", "carol@example.net", "eve@example.net"]
    assert "BODY=8BITMIME" in message["mail_options"]
    expected = crlf(MESSAGE.replace(b"Bcc: eve@example.net\n", b""))
    assert without_added(message["content"]) == expected


def test_a_prepared_message_file_with_a_unicode_name(submit, mail_server, tmp_path):
    path = tmp_path / "Grüße ☕.eml"
    path.write_bytes(MESSAGE)
    mailbox = mail_server()
    result = submit("-m", windows_path(path), SENDER, SERVER, RECIPIENT)
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert message["rcpt_tos"] == [RECIPIENT]
    assert b"eve@example.net" not in message["content"]


def test_print_writes_the_message(submit, peer):
    listener = peer()
    result = submit("--print", "--message", "-", SENDER, SERVER, RECIPIENT, stdin=("file", MESSAGE))
    assert listener.finish() == b"" and not listener.connected
    assert result.status == 0, result
    assert without_added(result.stdout) == crlf(MESSAGE.replace(b"Bcc: eve@example.net\n", b""))


def test_the_classic_form_with_an_attachment(wine, tmp_path):
    attachment = tmp_path / "report.bin"
    attachment.write_bytes(bytes(range(256)) * 8)
    with started_aiosmtpd() as start:
        mailbox = start(Recorder(), 25)
        result = wine.quorlex("--cc", "carol@example.net", "-a", windows_path(attachment), SENDER, "127.0.0.1",
                              RECIPIENT, "Report", "text")
        assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
        [delivered] = mailbox.messages
    assert delivered.rcpt_tos == [RECIPIENT, "carol@example.net"]
    mail = email.parser.BytesParser(policy=email.policy.default).parsebytes(delivered.content)
    text, part = mail.iter_parts()
    assert text.get_content() == "text\r\n"
    assert (part.get_filename(), part.get_content()) == ("report.bin", bytes(range(256)) * 8)
