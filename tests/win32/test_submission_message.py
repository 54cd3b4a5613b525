"""The message quorlex.exe writes under Wine in the submission form, read
back by Python's e-mail parser: text in the ANSI code page, from arguments,
from a redirected file ("/d" < file) and typed at the console, arrives
decoded as it was meant, with the code page's MIME name as its charset.

How the text gets to the program under Wine:
  - Arguments: subprocess hands Wine the words as UTF-8 (the locale is
    C.UTF-8); Wine turns them into the ANSI code page for GetCommandLineA,
    1252 here.  A character the code page lacks comes as Windows' best fit
    ("Ω" as "O") or as "?".
  - A redirected file: its bytes as they are.
  - The console: a pseudo-terminal as standard input is Wine's console; its
    input code page is the OEM one (437 beside 1252, 866 beside 1251), so
    what is typed reaches the program in another code page than its own.
  - The ANSI code page follows the locale: C.UTF-8 and en_US.UTF-8 give
    1252, ru_RU.UTF-8 gives 1251.  Locales this system lacks are made for
    the test with localedef (LOCPATH).
"""

import email.parser
import email.policy

import pytest

from submission_support import (RECIPIENT, SENDER, SERVER, locale_maker, mail_server, pki, submit,  # noqa: F401
                                tls_peer)

GREETING = "Grüße, café"
# Beyond Latin-1: the euro sign, an en dash and curly quotes are 0x80-0x9f in 1252.
PRICE = "Ärger über Öl – 5 € für „½ Liter“"


def parsed(content):
    return email.parser.BytesParser(policy=email.policy.default).parsebytes(content)


def body_bytes(content):
    return content.split(b"\r\n\r\n", 1)[1]


def assert_text(message, subject, lines, charset, encoding=None):
    """The header and body of the message as the parser reads them, and the
    body's exact bytes where it went 8bit."""
    content = message["content"] if isinstance(message, dict) else message
    mail = parsed(content)
    assert mail["Subject"] == subject
    assert mail.get_content_type() == "text/plain"
    assert mail.get_content_charset() == charset.lower()
    assert mail.get_content() == "".join(line + "\r\n" for line in lines)
    # The subject goes as encoded-words in that charset.
    raw_subject = content.split(b"\r\nSubject: ", 1)[1].split(b"\r\nMessage-ID:", 1)[0]
    assert raw_subject.isascii() and raw_subject.lower().startswith(b"=?" + charset.lower().encode() + b"?b?"), \
        raw_subject
    if encoding is not None:
        assert mail["Content-Transfer-Encoding"] == encoding
    if encoding == "8bit":
        assert body_bytes(content) == "".join(line + "\r\n" for line in lines).encode(charset)


# (words from the fifth on, standard input, the body lines that arrive,
#  the transfer encoding: aiosmtpd offers 8BITMIME)
WINDOWS_1252 = {
    "arguments": ([GREETING, PRICE], None, [GREETING, PRICE], "8bit"),
    "redirected-file": (["/d"], ("file", f"{GREETING}\r\n{PRICE}\r\n\r\nnot read\r\n".encode("cp1252")),
                        [GREETING, PRICE, ""], "8bit"),
    "redirected-file-lf": (["/d"], ("file", f"{GREETING}\n{PRICE}\n".encode("cp1252")), [GREETING, PRICE, ""],
                           "8bit"),
    "arguments-around-a-file": (["Hallo,", "/d", "Tschüs"], ("file", f"{PRICE}\r\n".encode("cp1252")),
                                ["Hallo,", PRICE, "", "Tschüs"], "8bit"),
    # What Wine makes of characters 1252 lacks: Windows' best fit, else "?";
    # ASCII then, and as arguments alone it goes 7bit.
    "arguments-outside-the-code-page": (["Ωmega ő ☃"], None, ["Omega o ?"], "7bit"),
}


@pytest.mark.parametrize("case", WINDOWS_1252.values(), ids=WINDOWS_1252.keys())
def test_windows_1252_text_arrives_decoded(submit, mail_server, case):
    words, stdin, lines, encoding = case
    mailbox = mail_server()
    result = submit(SENDER, SERVER, RECIPIENT, GREETING, *words, stdin=stdin)
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert message["mail_options"] == (["BODY=8BITMIME"] if encoding == "8bit" else [])
    assert_text(message, GREETING, lines, "windows-1252", encoding)
    if encoding == "7bit":
        assert body_bytes(message["content"]) == "".join(line + "\r\n" for line in lines).encode()


def test_without_8bitmime_the_text_goes_quoted_printable(submit, tls_peer):
    peer = tls_peer(EHLO_TLS=b"250-peer.test\r\n250 SIZE 52428800\r\n")
    result = submit(SENDER, SERVER, RECIPIENT, GREETING, GREETING, "/d",
                    stdin=("file", f"{PRICE}\r\n".encode("cp1252")))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    text = peer.message
    assert text.isascii()
    assert b"MAIL FROM:<ann@example.com>\r\n" in peer.commands
    assert_text(text, GREETING, [GREETING, PRICE, ""], "windows-1252", "quoted-printable")


@pytest.fixture(scope="module")
def make_locale(tmp_path_factory):
    directory = tmp_path_factory.mktemp("locales")
    make = locale_maker(directory)

    def locale(name):
        if not make(name):
            pytest.skip(f"localedef cannot make {name} here")
        return {"LOCPATH": str(directory), "LANG": name}

    make("en_US.UTF-8", "ru_RU.UTF-8")  # side by side, once
    return locale


# locale -> (charset, subject, body line)
CODE_PAGES = {
    "en_US.UTF-8": ("windows-1252", GREETING, PRICE),
    "ru_RU.UTF-8": ("windows-1251", "Привет, мир", "Съешь же ещё этих мягких булок — 5 руб."),
}


@pytest.mark.parametrize("locale", CODE_PAGES)
def test_charset_is_the_code_page_of_the_locale(submit, mail_server, make_locale, locale):
    charset, subject, line = CODE_PAGES[locale]
    mailbox = mail_server()
    result = submit(SENDER, SERVER, RECIPIENT, subject, line, "/d", env=make_locale(locale),
                    stdin=("file", f"{subject}\r\n".encode(charset)))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert_text(message, subject, [line, subject, ""], charset, "8bit")


# locale -> (what is typed, the charset): the console's input code page is
# the OEM one, 437 beside 1252 and 866 beside 1251, so a line that came
# unconverted would hold other bytes ("ü" as 0x81, "ж" as 0xA6).
TYPED = {
    "C.UTF-8": ("Grüße, café £ ¿ñ", "windows-1252"),
    "ru_RU.UTF-8": ("Привет, ёжик", "windows-1251"),
}


@pytest.mark.parametrize("locale", TYPED)
def test_lines_typed_at_the_console_arrive_in_the_code_page(submit, mail_server, make_locale, locale):
    typed, charset = TYPED[locale]
    mailbox = mail_server()
    keys = [(b"", typed.encode() + b"\r" + b"second line\r" + b"\r")]
    result, _ = submit.at_console(SENDER, SERVER, RECIPIENT, "typed", "/d", keys=keys,
                                  env={} if locale == "C.UTF-8" else make_locale(locale))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert parsed(message["content"]).get_content_charset() == charset
    assert body_bytes(message["content"]) == (typed + "\r\nsecond line\r\n\r\n").encode(charset)
