"""HTML mail of quorlex.exe under Wine: the HTML and its inline files named
on the Unicode command line, outside the ANSI code page too, opened through
the wide-character calls; the Content-ID made of such a name; the plain
rendering in the HTML's charset; a file that cannot be read refused before
anything is opened."""

import email.parser
import email.policy

from conftest import windows_path
from submission_support import RECIPIENT, SENDER, SERVER, mail_server, pki, submit  # noqa: F401

PAGE = "<html><head><meta charset=utf-8></head><body><p>Grüße &amp; <b>отчёт</b></p>" \
       "<img src=\"cid:Gr__e________.png@quorlex\"></body></html>\n".encode()


def test_html_and_inline_files_outside_the_code_page(submit, mail_server, tmp_path):
    html, image = tmp_path / "отчёт ☕.html", tmp_path / "Grüße ☕ отчёт.png"
    html.write_bytes(PAGE)
    image.write_bytes(bytes(range(256)) * 30)
    mailbox = mail_server()
    result = submit("--html", windows_path(html), "--inline", windows_path(image), SENDER, SERVER, RECIPIENT, "s")
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    mail = email.parser.BytesParser(policy=email.policy.default).parsebytes(message["content"])
    assert mail.defects == []
    text, related = mail.iter_parts()
    assert (mail.get_content_type(), related.get_content_type()) == ("multipart/alternative", "multipart/related")
    assert (text.get_content_charset(), text.get_content()) == ("utf-8", "Grüße & отчёт\r\n")
    page, inline = related.iter_parts()
    assert page.get_payload(decode=True) == PAGE.replace(b"\n", b"\r\n")
    assert inline.get_payload(decode=True) == image.read_bytes()
    assert inline.get_filename() == image.name
    assert inline["Content-ID"] == "<Gr__e________.png@quorlex>"


def test_an_html_file_that_cannot_be_read_opens_nothing(submit, wine, peer, tmp_path):
    listener = peer()
    path = windows_path(tmp_path / "gone ☕.html")
    result = submit("--html", path, SENDER, "smtp://127.0.0.1:25", RECIPIENT, "s", "body")
    assert listener.finish() == b"" and not listener.connected
    assert (result.status, result.stdout) == (66, f"Cannot read HTML file {path}!\r\n".encode()), result
