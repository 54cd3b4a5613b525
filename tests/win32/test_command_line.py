"""quorlex.exe started by spawn_raw.exe with exact raw command lines: the
words of GetCommandLineA as the program splits them, seen on the wire; and
in the submission form the words of GetCommandLineW (CreateProcessW), split
by the same rules, as they arrive in the message."""

import email.parser
import email.policy

import pytest

from conftest import exchange, helo_name
from submission_support import RECIPIENT, SENDER, SERVER, mail_server, pki, submit  # noqa: F401

# (command line behind the program name, sender, recipient, subject, body lines)
SPLITS = {
    "quoted-words-with-blanks": (b'a@b 127.0.0.1 c@d "subject with blanks" line',
                                 b"a@b", b"c@d", b"subject with blanks", [b"line"]),
    "quote-without-partner-takes-the-rest": (b'a@b 127.0.0.1 c@d s "rest of  the\tline ',
                                             b"a@b", b"c@d", b"s", [b"rest of  the\tline "]),
    "pair-of-quotes-is-no-argument": (b'a@b 127.0.0.1 "" c@d s line',
                                      b"a@b", b"c@d", b"s", [b"line"]),
    "pairs-skipped-with-their-blanks": (b'a@b 127.0.0.1 c@d s "" ""  line',
                                        b"a@b", b"c@d", b"s", [b"line"]),
    "backslash-before-quote-is-a-byte": (b'a@b 127.0.0.1 c@d s a\\"b c"',
                                         b"a@b", b"c@d", b"s", [b"a\\b c"]),
    "backslashes-kept": (b"a@b 127.0.0.1 c@d s back\\slash\\\\ end\\",
                         b"a@b", b"c@d", b"s", [b"back\\slash\\\\", b"end\\"]),
    "bytes-around-a-stretch-join-the-word": (b'a@b 127.0.0.1 c@d s x"y z"w',
                                             b"a@b", b"c@d", b"s", [b"xy zw"]),
    "quoted-sender-and-server": (b'"a@b" "127.0.0.1" c@d s',
                                 b"a@b", b"c@d", b"s", []),
    "tabs-and-control-bytes-separate": (b"a@b\t127.0.0.1 \x01\x1f c@d\ts\x0bline",
                                        b"a@b", b"c@d", b"s", [b"line"]),
    "quoted-marker-with-blank-is-a-line": (b'a@b 127.0.0.1 c@d s "/d "',
                                           b"a@b", b"c@d", b"s", [b"/d "]),
}


@pytest.mark.parametrize("case", SPLITS.values(), ids=SPLITS.keys())
def test_raw_command_line_words_reach_the_wire(wine, peer, case):
    tail, sender, recipient, subject, body = case
    server = peer()
    result = wine.quorlex_raw(tail, stdin=("file", b"never read\r\n"))
    wire = server.finish()
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert wire == exchange(helo_name(wire), sender, recipient, subject, body)


def test_quoted_marker_reads_standard_input(wine, peer):
    server = peer()
    result = wine.quorlex_raw(b'a@b 127.0.0.1 c@d s "/d" after', stdin=("file", b"typed\r\n\r\nleft\r\n"))
    wire = server.finish()
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert wire == exchange(helo_name(wire), b"a@b", b"c@d", b"s", [b"typed", b"", b"after"])


# (command line behind the program name, stdout, exit status)
NO_EXCHANGE = {
    "nothing-behind-the-name": (b"", None, 0),
    "sender-and-two-pairs-is-usage": (b'a@b "" ""', None, 0),
    "line-break-in-quoted-subject": (b'a@b 127.0.0.1 c@d "sub\r\nject"', b"Subject holds a line break!\r\n", 64),
    "line-break-in-quoted-sender": (b'"a@b\nx" 127.0.0.1 c@d s', b"Sender address holds a line break!\r\n", 64),
}


@pytest.mark.parametrize("case", NO_EXCHANGE.values(), ids=NO_EXCHANGE.keys())
def test_raw_command_line_without_exchange(wine, peer, case):
    tail, stdout, status = case
    listener = peer()
    result = wine.quorlex_raw(tail)
    assert listener.finish() == b""
    assert not listener.connected
    assert result.status == status, result
    if stdout is None:
        lines = result.stdout.split(b"\r\n")
        assert len(lines) == 10 and lines[-1] == b"" and lines[3].startswith(b"QUORLEX "), result
    else:
        assert result.stdout == stdout


# The Unicode command line in the submission form: (command line behind the
# server argument's form, subject, body lines).  What would be a quote or a
# blank in the ANSI line is a letter here.
WIDE_SPLITS = {
    "quoted-stretches-with-letters-beyond-1252": ('"Привет, мир" x"ё ж"y "/d "', "Привет, мир", ["xё жy", "/d "]),
    "quote-without-partner-takes-the-rest": ('s "ж  \tю ', "s", ["ж  \tю "]),
    "pairs-of-quotes-skipped": ('"" s "" ""  日本', "s", ["日本"]),
    "fullwidth-quotation-mark-is-a-letter": ("s \uff02a b\uff02", "s", ["\uff02a", "b\uff02"]),
    "ideographic-space-is-a-letter": ("s 一\u3000二", "s", ["一\u3000二"]),
    "lone-surrogate-becomes-the-replacement-character": ("s a\ud800b", "s", ["a\ufffdb"]),
}


@pytest.mark.parametrize("case", WIDE_SPLITS.values(), ids=WIDE_SPLITS.keys())
def test_unicode_command_line_words_reach_the_message(submit, mail_server, case):
    tail, subject, body = case
    mailbox = mail_server()
    result = submit.wide(f"{SENDER} {SERVER} {RECIPIENT} {tail}", stdin=("file", b"never read\r\n"))
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    mail = email.parser.BytesParser(policy=email.policy.default).parsebytes(message["content"])
    assert (mail["Subject"], mail.get_content_charset()) == (subject, "utf-8")
    assert mail.get_content() == "".join(line + "\r\n" for line in body)


def test_classic_form_keeps_the_ansi_command_line(wine, peer):
    # The same kind of line in the classic form: the words of the ANSI line,
    # in code page 1252 as Wine makes it from the wide one ("?" for what
    # 1252 lacks).
    server = peer()
    result = wine.quorlex_wide('a@b 127.0.0.1 c@d "café Привет" "5 €"', env={"LANG": "C.UTF-8"})
    wire = server.finish()
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert wire == exchange(helo_name(wire), b"a@b", b"c@d", b"caf\xe9 ??????", [b"5 \x80"])


def test_server_argument_only_in_the_ansi_line_keeps_the_code_page(submit, mail_server):
    # U+3000 is a letter in the wide line, whose third word is then no
    # server; Wine's ANSI form of it has a blank there (Windows' best fit),
    # and the ANSI words go, labelled with their own code page.
    mailbox = mail_server()
    result = submit.wide(f"{SENDER}\u3000{SERVER} {RECIPIENT} Grüße")
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    mail = email.parser.BytesParser(policy=email.policy.default).parsebytes(message["content"])
    assert (mail["Subject"], mail.get_content_charset()) == ("Grüße", "windows-1252")
