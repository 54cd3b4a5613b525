"""The message quorlex.exe writes under Wine in the submission form, read
back by Python's e-mail parser: the text is UTF-8 wherever it comes from,
and arrives decoded as it was meant.

How the text gets to the program under Wine:
  - Arguments: the program takes the Unicode command line (GetCommandLineW)
    in the submission form.  spawn_raw.exe -w hands it over exactly through
    CreateProcessW; `wine quorlex.exe WORDS` builds it from the Unix words,
    which subprocess gives as UTF-8 (the locale is C.UTF-8).  The ANSI form
    of the same line (GetCommandLineA, code page 1252 here) would hold "?"
    or Windows' best fit for every character 1252 lacks.
  - A redirected file or pipe: its bytes, taken as UTF-16 when they begin
    with its byte order mark (either order), as UTF-8 when they are UTF-8
    (a byte order mark dropped), else as the ANSI code page.
  - The console: a pseudo-terminal as standard input is Wine's console; the
    program reads it as Unicode (ReadConsoleW), whatever its input code
    page (the OEM one: 437 beside 1252, 866 beside 1251) can show.
  - The ANSI code page follows the locale: C.UTF-8 and en_US.UTF-8 give
    1252, ru_RU.UTF-8 gives 1251.  Locales this system lacks are made for
    the test with localedef (LOCPATH).
"""

import email.parser
import email.policy

import pytest

from submission_support import (RECIPIENT, SENDER, SERVER, locale_maker, mail_server, pki, submit,  # noqa: F401
                                tls_peer)
from aiosmtpd_servers import declared_size  # noqa: E402  (on the path submission_support gives)
from tls_peer import message_size  # noqa: E402

GREETING = "Grüße, café"
# Beyond Latin-1: the euro sign, an en dash and curly quotes are 0x80-0x9f in 1252.
PRICE = "Ärger über Öl – 5 € für „½ Liter“"
CYRILLIC = "Съешь же ещё этих мягких булок — 5 руб."
EMOJI = "Build 📦 passed ✅ 🎉"


def parsed(content):
    return email.parser.BytesParser(policy=email.policy.default).parsebytes(content)


def body_bytes(content):
    return content.split(b"\r\n\r\n", 1)[1]


def assert_text(message, subject, lines, charset="UTF-8", encoding=None):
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
    return mail


def command_line(words):
    """The words as one command line, each in double quotes."""
    for word in words:
        assert '"' not in word, word
    return " ".join(f'"{word}"' for word in words)


# Arguments -> (sender, recipient, subject, body lines); the display names
# as they must read back.
ARGUMENTS = {
    "cyrillic-subject": (SENDER, RECIPIENT, "Привет, мир", [CYRILLIC]),
    "emoji-subject": (SENDER, RECIPIENT, EMOJI, ["📈 up, 📉 down"]),
    "display-names-outside-the-code-page": (f"张伟 <{SENDER}>", f"Łukasz Ωmega <{RECIPIENT}>", "会议", ["明天见"]),
    "code-page-letters-go-as-utf-8-too": (SENDER, RECIPIENT, GREETING, [PRICE]),
}


@pytest.mark.parametrize("launch", ["CreateProcessW", "wine-command"])
@pytest.mark.parametrize("case", ARGUMENTS.values(), ids=ARGUMENTS.keys())
def test_arguments_arrive_as_utf_8(submit, mail_server, case, launch):
    sender, recipient, subject, lines = case
    mailbox = mail_server()
    words = [sender, SERVER, recipient, subject, *lines]
    if launch == "CreateProcessW":
        result = submit.wide(command_line(words))
    else:
        result = submit(*words)
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    # Lines from arguments are made before MAIL: their SIZE is what came.
    assert message["mail_options"] == ["BODY=8BITMIME", f"SIZE={len(message['content'])}"]
    assert (message["mail_from"], message["rcpt_tos"]) == (SENDER, [RECIPIENT])
    mail = assert_text(message, subject, lines, "UTF-8", "8bit")
    for field, given in (("From", sender), ("To", recipient)):
        [address] = mail[field].addresses
        assert str(address) == given


@pytest.mark.parametrize("options", [["--cc", f"Ωmega <{RECIPIENT}>"], ["-q", "--"]], ids=["cc", "quiet-and-end"])
def test_options_in_front_keep_the_unicode_command_line(submit, mail_server, options):
    """The server is found after the options, so the Unicode words are taken."""
    mailbox = mail_server()
    words = [*options, SENDER, SERVER, RECIPIENT, EMOJI, CYRILLIC]
    result = submit.wide(command_line(words))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert_text(message, EMOJI, [CYRILLIC], "UTF-8", "8bit")


LONG_ASCII = b"".join(b"%05d " % n + b"x" * 94 + b"\r\n" for n in range(800))  # 80,000 bytes: past one read
READ = 64 * 1024  # bytes of a redirected input the program reads at once


def cut_by_the_first_read(first, character):
    """Input whose first read ends inside `character`, one byte of it in:
    `first`, then short ASCII lines, then the character on a line of its
    own.  Returns (bytes, body lines)."""
    head = first.encode() + b"\r\n" if first else b""
    room = READ - 1 - len(head)
    filler = [b"x" * 98] * (room // 100) + [b"y" * (room % 100 - 2)]
    data = head + b"\r\n".join(filler) + b"\r\n" + character.encode() + b"\r\n"
    assert data.index(character.encode()) == READ - 1
    lines = ([first] if first else []) + [line.decode() for line in filler] + [character]
    return data, lines


SNOWMAN = "Hällo ☃ 📈\r\nline two\r\n\r\nread too\r\n"
SNOWMAN_LINES = ["Hällo ☃ 📈", "line two", "", "read too"]


def utf_16(text, order):
    """The text as UTF-16 with its byte order mark: "le" or "be"."""
    return {"le": b"\xff\xfe", "be": b"\xfe\xff"}[order] + text.encode("utf-16-" + order)


def utf_16_after_ascii(units, tail):
    """Little-endian UTF-16 of short ASCII lines, `units` characters with
    their line ends, then `tail`.  Returns (bytes, body lines)."""
    filler = ["x" * 98] * (units // 100) + ["y" * (units % 100 - 2)]
    text = "".join(line + "\r\n" for line in filler) + tail
    return utf_16(text, "le"), filler + tail.split("\r\n")[:-1]


def pair_cut_by_the_first_read():
    """UTF-16 whose first read ends between the halves of a surrogate pair."""
    data, lines = utf_16_after_ascii((READ - 2) // 2 - 1, "📈\r\n")
    assert data.index("📈".encode("utf-16-le")) == READ - 2
    return data, lines


def surrogate_held_when_looked_at():
    """UTF-16 whose first two reads end inside a pair whose high half holds
    a zero byte (U+10000: 00 D8 00 DC) and give READ bytes of text (READ - 4
    ASCII characters and "éé"), one read of the body: the look at the rest
    of the file meets the half as it is held."""
    data, lines = utf_16_after_ascii(READ - 4, "éé\U00010000\r\nlast\r\n")
    assert data.index(b"\x00\xd8\x00\xdc") == 2 * READ - 2
    return data, lines


# (words from the fifth on, standard input's bytes, the body lines that arrive)
INPUTS = {
    "utf-8": (["/d"], f"{GREETING}\r\n{CYRILLIC}\r\n{EMOJI}\r\n\r\nread too\r\n".encode(),
              [GREETING, CYRILLIC, EMOJI, "", "read too"]),
    "utf-8-with-byte-order-mark": (["/d"], f"\ufeff{CYRILLIC}\n{PRICE}\n".encode(), [CYRILLIC, PRICE]),
    "byte-order-mark-alone": (["/d", "after"], b"\xef\xbb\xbf", ["after"]),
    "windows-1252": (["/d"], f"{GREETING}\r\n{PRICE}\r\n\r\nread too\r\n".encode("cp1252"),
                     [GREETING, PRICE, "", "read too"]),
    "windows-1252-lf": (["/d"], f"{GREETING}\n{PRICE}\n".encode("cp1252"), [GREETING, PRICE]),
    # ASCII says nothing: the choice is made at the first byte above 127.
    "windows-1252-after-a-long-ascii-start": (["/d"], LONG_ASCII + PRICE.encode("cp1252") + b"\r\n",
                                              LONG_ASCII.decode().split("\r\n")[:-1] + [PRICE]),
    # Once the input is taken as UTF-8, a later byte that is no UTF-8 is
    # taken as a character of the code page: the message stays UTF-8.
    "utf-8-then-a-windows-1252-byte": (["/d"], CYRILLIC.encode() + b"\r\n" + LONG_ASCII + "café".encode("cp1252"),
                                       [CYRILLIC] + LONG_ASCII.decode().split("\r\n")[:-1] + ["café"]),
    # A character cut by the end of a read waits for the rest: the first
    # one (the choice waits with it), and one further on.
    "first-character-cut-by-a-read": (["/d"], *cut_by_the_first_read("", "é")),
    "utf-8-character-cut-by-a-read": (["/d"], *cut_by_the_first_read("Ж", "📦")),
    "arguments-around-a-windows-1252-file": (["Привет,", "/d", "Tschüs"], f"{PRICE}\r\n".encode("cp1252"),
                                             ["Привет,", PRICE, "Tschüs"]),
    # UTF-16 with its byte order mark (what PowerShell 5.1's ">" writes), in
    # either order: its characters, the mark dropped.
    "utf-16-le": (["/d"], utf_16(SNOWMAN, "le"), SNOWMAN_LINES),
    "utf-16-be": (["/d"], utf_16(SNOWMAN, "be"), SNOWMAN_LINES),
    "utf-16-lf": (["/d", "after"], utf_16(f"{CYRILLIC}\n{EMOJI}\n", "le"), [CYRILLIC, EMOJI, "after"]),
    "utf-16-surrogate-pair-cut-by-a-read": (["/d"], *pair_cut_by_the_first_read()),
    "utf-16-surrogate-held-when-looked-at": (["/d"], *surrogate_held_when_looked_at()),
}


@pytest.mark.parametrize("kind", ["file", "pipe"])
@pytest.mark.parametrize("case", INPUTS.values(), ids=INPUTS.keys())
def test_standard_input_arrives_as_utf_8(submit, mail_server, case, kind):
    words, data, lines = case
    mailbox = mail_server()
    result = submit(SENDER, SERVER, RECIPIENT, GREETING, *words, stdin=(kind, data))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    # A pipe whose text goes on past one read may hold a NUL further on.
    text = "".join(line + "\r\n" for line in lines).encode()
    assert_text(message, GREETING, lines, "UTF-8", "quoted-printable" if kind == "pipe" and len(text) > READ else "8bit")


def test_without_8bitmime_the_text_goes_quoted_printable(submit, tls_peer):
    peer = tls_peer(EHLO_TLS=b"250-peer.test\r\n250 SIZE 52428800\r\n")
    result = submit(SENDER, SERVER, RECIPIENT, GREETING, CYRILLIC, "/d",
                    stdin=("file", f"{PRICE}\r\n".encode("cp1252")))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    text = peer.message
    assert text.isascii()
    # A file on standard input is small enough to be made before MAIL: its
    # SIZE is what came, its conversion to UTF-8 and quoted-printable included.
    assert b"MAIL FROM:<ann@example.com> SIZE=%d\r\n" % message_size(text) in peer.commands
    assert_text(text, GREETING, [CYRILLIC, PRICE], "UTF-8", "quoted-printable")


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


# locale -> (its ANSI code page, a subject, a body line)
CODE_PAGES = {
    "en_US.UTF-8": ("cp1252", GREETING, PRICE),
    "ru_RU.UTF-8": ("cp1251", "Привет, мир", CYRILLIC),
}


@pytest.mark.parametrize("locale", CODE_PAGES)
def test_a_file_in_the_code_page_of_the_locale_is_converted(submit, mail_server, make_locale, locale):
    code_page, subject, line = CODE_PAGES[locale]
    mailbox = mail_server()
    result = submit(SENDER, SERVER, RECIPIENT, subject, line, "/d", env=make_locale(locale),
                    stdin=("file", f"{subject}\r\n".encode(code_page)))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert_text(message, subject, [line, subject], "UTF-8", "8bit")


# locale -> what is typed: the console's input code page is the OEM one, 437
# beside 1252 and 866 beside 1251, which lacks most of it.
TYPED = {
    "C.UTF-8": "Grüße, café £ ¿ñ – Привет ☃ 📈",
    "ru_RU.UTF-8": "Привет, ёжик – Grüße €",
}


@pytest.mark.parametrize("locale", TYPED)
def test_lines_typed_at_the_console_arrive_as_utf_8(submit, mail_server, make_locale, locale):
    typed = TYPED[locale]
    mailbox = mail_server()
    keys = [(b"", typed.encode() + b"\r" + b"second line\r" + b"\r")]
    result, _ = submit.at_console(SENDER, SERVER, RECIPIENT, "typed", "/d", keys=keys,
                                  env={} if locale == "C.UTF-8" else make_locale(locale))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert parsed(message["content"]).get_content_charset() == "utf-8"
    # The empty line that ends "/d" at the console is not sent.
    assert body_bytes(message["content"]) == (typed + "\r\nsecond line\r\n").encode()


# -- "/d" from a file or a pipe: to its end; a NUL: never 8bit -------------

LONG = [f"line {n:06d} of the text" for n in range(6000)]  # over 64 KiB, one read over TLS
LONG_TEXT = "".join(line + "\r\n" for line in LONG).encode()
# 40,400 bytes of windows-1252 that are 80,000 of UTF-8: one read of the file
# gives more than one read of the program takes, and the NUL lies in what
# the conversion holds.
DOUBLED = ["é" * 99] * 400
FROM_A_PIPE = "quoted-printable from a pipe"  # 8bit from a file, looked at to its end

# (words from the fifth on, standard input, the body lines that arrive, the
#  transfer encoding)
TO_THE_END = {
    "empty-lines-are-text": (["first", "/d", "last"], b"para one\r\n\r\npara two\nmore\n",
                             ["first", "para one", "", "para two", "more", "last"], "8bit"),
    "first-marker-takes-it-all": (["/d", "mid", "/D"], b"a\n\nb", ["a", "", "b", "mid"], "8bit"),
    "ctrl-z-ends-it": (["/d"], b"a\r\n\r\nb\x1a\x00\r\n", ["a", "", "b"], "8bit"),
    "a-nul": (["/d"], b"a\x00b\r\n\x00\r\n", ["a\x00b", "\x00"], "quoted-printable"),
    "a-long-input": (["/d"], LONG_TEXT, LONG, FROM_A_PIPE),
    "a-nul-far-on": (["/d"], LONG_TEXT + b"x\x00y\r\n", LONG + ["x\x00y"], "quoted-printable"),
    "a-nul-held-by-the-conversion": (["/d"], "".join(line + "\r\n" for line in DOUBLED).encode("cp1252")
                                     + b"x\x00y\r\n", DOUBLED + ["x\x00y"], "quoted-printable"),
    # UTF-16 is looked at as the text it is: its zero bytes are no NULs.
    "a-long-utf-16-input": (["/d"], utf_16(LONG_TEXT.decode(), "le"), LONG, FROM_A_PIPE),
    "a-utf-16-nul-far-on": (["/d"], utf_16(LONG_TEXT.decode() + "x\x00y\r\n", "be"), LONG + ["x\x00y"],
                            "quoted-printable"),
    "a-utf-16-ctrl-z-far-on": (["/d"], utf_16(LONG_TEXT.decode() + "a\x1a\x00\r\n", "le"), LONG + ["a"], FROM_A_PIPE),
}


@pytest.mark.parametrize("kind", ["file", "pipe"])
@pytest.mark.parametrize("case", TO_THE_END.values(), ids=TO_THE_END.keys())
def test_standard_input_is_read_to_its_end(submit, mail_server, case, kind):
    words, data, lines, encoding = case
    if encoding == FROM_A_PIPE:
        encoding = "quoted-printable" if kind == "pipe" else "8bit"
    mailbox = mail_server()
    result = submit(SENDER, SERVER, RECIPIENT, GREETING, *words, stdin=(kind, data))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    size = declared_size(message["mail_options"])
    assert [o for o in message["mail_options"] if not o.startswith("SIZE=")] == (
        ["BODY=8BITMIME"] if encoding == "8bit" else [])
    # A file's text is all there before MAIL: its SIZE is never below what
    # came (the server refuses a message larger); a pipe's size is not known.
    assert (size is None) == (kind == "pipe")
    assert_text(message, GREETING, lines, "UTF-8", encoding)
    assert b"\x00" not in message["content"]
