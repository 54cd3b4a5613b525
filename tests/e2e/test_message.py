"""The complete message of the submission form.  What aiosmtpd takes is read
back with Python's email package: the header (Date, From, To, Subject,
Message-ID, the MIME lines, folded), display names and lists of recipients,
the character set of the locale, and the body in 7bit, 8bit or
quoted-printable.  Against the scripted TLS peer: the envelope's exact
commands (BODY=8BITMIME, SMTPUTF8, a recipient refused), and the addresses
refused before anything is opened."""

import email.header
import email.parser
import email.policy
import email.utils
import fcntl
import os
import re
import subprocess
import termios
import time

import pytest

from aiosmtpd_servers import Recorder, declared_size, started_aiosmtpd
from smtp_peer import Reply, closed_after
from tls_peer import message_size, started_peers, stable_message

# port: how TLS begins (from the first byte, or STARTTLS, required), whether
# the EHLO reply offers 8BITMIME
SERVERS = {465: ("implicit", True), 587: ("starttls", True), 10465: ("implicit", False)}
WITH_8BITMIME, STARTTLS, WITHOUT_8BITMIME = "smtps://localhost", "smtp://localhost", "smtps://localhost:10465"
PORTS = {WITH_8BITMIME: 465, STARTTLS: 587, WITHOUT_8BITMIME: 10465}

HEADER_NAMES = ["Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type",
                "Content-Transfer-Encoding"]
LOCALE_VARIABLES = ("LC_ALL", "LC_CTYPE", "LANG")
UTF8 = {"LC_ALL": "C.UTF-8"}
LATIN1 = {"LANG": "en_US.ISO-8859-1"}  # installed or not: the name's codeset counts


def envelope_and_content(server, session, envelope):
    return dict(mail_from=envelope.mail_from, rcpt_tos=list(envelope.rcpt_tos),
                mail_options=list(envelope.mail_options), content=envelope.original_content)


def body_option(delivered):
    """MAIL's parameters but SIZE."""
    return [option for option in delivered["mail_options"] if not option.startswith("SIZE=")]


class RecorderWithout8BitMime(Recorder):
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        # aiosmtpd sends the lines this hook returns, and leaves the
        # session's host name to it.
        session.host_name = hostname
        return [line for line in responses if line[4:].upper() != "8BITMIME"]


@pytest.fixture(scope="module")
def started_servers(pki):
    handlers = {}
    with started_aiosmtpd() as start:
        for port, (way, eight_bit) in SERVERS.items():
            recorder = Recorder if eight_bit else RecorderWithout8BitMime
            handlers[port] = start(recorder(envelope_and_content), port, way, pki.server_context())
        yield handlers


@pytest.fixture
def servers(started_servers):
    """aiosmtpd on each port of SERVERS, with no message yet."""
    for handler in started_servers.values():
        handler.messages.clear()
    return started_servers


def environment(pki, variables):
    """A command prefix: the test authority trusted, and of the locale and
    time zone only `variables`."""
    cleared = ("SSL_CERT_FILE", "SSL_CERT_DIR", "TZ") + LOCALE_VARIABLES
    return (["env"] + [word for name in cleared for word in ("-u", name)] + [f"SSL_CERT_FILE={pki.ca_file}"]
            + [f"{name}={value}" for name, value in variables.items()])


def encoded(argument, codec):
    return argument if isinstance(argument, bytes) else argument.encode(codec)


def run(program, pki, sender, server, recipient, subject, *lines, stdin=subprocess.DEVNULL, env=None,
        codec="utf-8"):
    """The program with its arguments given as text, in `codec`."""
    arguments = [encoded(a, codec) for a in (sender, server, recipient, subject) + lines]
    return program(*arguments, stdin=stdin, prefix=environment(pki, UTF8 if env is None else env))


def send(program, pki, servers, sender, recipient, subject, *lines, server=WITH_8BITMIME, **options):
    """Runs the program, which must succeed; the one message delivered."""
    result = run(program, pki, sender, server, recipient, subject, *lines, **options)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    delivered = {port: h.messages for port, h in servers.items() if h.messages}
    assert list(delivered) == [PORTS[server]] and len(delivered[PORTS[server]]) == 1, delivered
    return delivered[PORTS[server]][0]


def header_lines(content):
    return content[:content.index(b"\r\n\r\n")].split(b"\r\n")


def body_lines(content):
    return content[content.index(b"\r\n\r\n") + 4:].split(b"\r\n")[:-1]


def read_back(content, domain=b"example.com"):
    """The message as Python's email package reads it, after the checks that
    hold for every message: nothing amiss for the parser, the header lines
    in their order, Date and Message-ID (stable_message), and every header
    line within 78 bytes unless it is one word that cannot be folded, and
    never over 998."""
    stable_message(content, domain)
    for line in header_lines(content):
        assert len(line) <= 998, line
        if len(line) > 78:
            word = line[1:] if line[:1] in b" \t" else line.partition(b":")[2][1:]
            assert not re.search(rb"[ \t]", word), f"a line of {len(line)} bytes that could be folded: {line!r}"
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(content)
    assert message.defects == []
    assert [(name, value.defects) for name, value in message.items()] == [(name, ()) for name in HEADER_NAMES]
    assert message["MIME-Version"] == "1.0"
    return message


def addresses(header):
    return [(a.display_name, a.addr_spec) for a in header.addresses]


def text(lines):
    """The body as get_content() gives it back, for lines as on the wire."""
    return "".join(line + "\r\n" for line in lines)


# -- the header, read back ---------------------------------------------------

# id, sender, recipients, subject, body lines, locale, what the header says:
# From, To, the envelope's sender and recipients
HEADERS = [
    ("bare-addresses", "ann@example.com", "bob@example.org", "Greetings", ["Hello Bob,", "bye."], UTF8,
     [("", "ann@example.com")], [("", "bob@example.org")], "ann@example.com", ["bob@example.org"]),
    ("sender-in-brackets", "<ann@example.com>", "bob@example.org", "s", ["x"], UTF8,
     [("", "ann@example.com")], [("", "bob@example.org")], "ann@example.com", ["bob@example.org"]),
    ("display-names", "Jane Doe <jane@example.com>", "Bob Roe <bob@example.org>", "Greetings", ["Hi"], UTF8,
     [("Jane Doe", "jane@example.com")], [("Bob Roe", "bob@example.org")],
     "jane@example.com", ["bob@example.org"]),
    ("quoted-names-with-commas", '"Doe, Jane" <jane@example.com>',
     '"Roe, Bob" <bob@example.org>, carol@example.net, Dan <dan@example.net>', "Greetings", ["Hi"], UTF8,
     [("Doe, Jane", "jane@example.com")],
     [("Roe, Bob", "bob@example.org"), ("", "carol@example.net"), ("Dan", "dan@example.net")],
     "jane@example.com", ["bob@example.org", "carol@example.net", "dan@example.net"]),
    # Quoted names hold what would split or end an address elsewhere.
    ("quoted-specials", '"Jane \\"Q\\" Doe" <jane@example.com>',
     '"a <b@elsewhere.example>, c" <c@example.com>, "Zoë, the \\"one\\"" <z@example.org>', "s", ["x"], UTF8,
     [('Jane "Q" Doe', "jane@example.com")],
     [("a <b@elsewhere.example>, c", "c@example.com"), ('Zoë, the "one"', "z@example.org")],
     "jane@example.com", ["c@example.com", "z@example.org"]),
    # Specials in a name given unquoted: the header quotes it.
    ("names-to-quote", "Jane Q. Doe <jane@example.com>", "John (Work) <john@example.org>", "s", ["x"], UTF8,
     [("Jane Q. Doe", "jane@example.com")], [("John (Work)", "john@example.org")],
     "jane@example.com", ["john@example.org"]),
    ("utf-8", "Jürgen Groß <jg@example.com>", "Zoë Ångström <zoe@example.org>, 李雷 <li@example.net>",
     "Grüße aus Köln ☕", ["Schöne Grüße,", "Jürgen"], UTF8,
     [("Jürgen Groß", "jg@example.com")], [("Zoë Ångström", "zoe@example.org"), ("李雷", "li@example.net")],
     "jg@example.com", ["zoe@example.org", "li@example.net"]),
    # Control characters are not printable ASCII either.
    ("control-characters", "ann@example.com", "bob@example.org", "a\ttab, an \x1b[1mescape\x1b[0m", ["x"], UTF8,
     [("", "ann@example.com")], [("", "bob@example.org")], "ann@example.com", ["bob@example.org"]),
    ("latin-1", "Jürgen Groß <jg@example.com>", '"Zoë, Ångström" <zoe@example.org>', "Grüße aus Köln",
     ["Schöne Grüße,", "Jürgen"], LATIN1,
     [("Jürgen Groß", "jg@example.com")], [("Zoë, Ångström", "zoe@example.org")],
     "jg@example.com", ["zoe@example.org"]),
]


@pytest.mark.parametrize("sender, recipients, subject, lines, env, from_, to, mail_from, rcpt_tos",
                         [pytest.param(*case[1:], id=case[0]) for case in HEADERS])
def test_the_header_reads_back(quorlex, pki, servers, sender, recipients, subject, lines, env, from_, to,
                               mail_from, rcpt_tos):
    codec = "latin-1" if env is LATIN1 else "utf-8"
    delivered = send(quorlex, pki, servers, sender, recipients, subject, *lines, env=env, codec=codec)
    # The envelope has the addresses only; every recipient gets the message.
    assert (delivered["mail_from"], delivered["rcpt_tos"]) == (mail_from, rcpt_tos)
    message = read_back(delivered["content"])
    assert (addresses(message["From"]), addresses(message["To"]), message["Subject"]) == (from_, to, subject)
    assert message.get_content_charset() == ("iso-8859-1" if env is LATIN1 else "utf-8")
    assert message.get_content() == text(lines)


# locale variables, the charset, the codec of the text given
CHARSETS = [
    ({}, "UTF-8", "utf-8"),
    ({"LC_ALL": "C"}, "UTF-8", "utf-8"),
    ({"LANG": "POSIX"}, "UTF-8", "utf-8"),
    (LATIN1, "ISO-8859-1", "latin-1"),
    ({"LC_ALL": "de_DE.ISO-8859-15"}, "ISO-8859-15", "iso-8859-15"),
    ({"LANG": "en_US.ISO-8859-1", "LC_ALL": "C.UTF-8"}, "UTF-8", "utf-8"),
    ({"LANG": "C.UTF-8", "LC_CTYPE": "en_US.ISO-8859-1"}, "ISO-8859-1", "latin-1"),
    # Names as "locale -a" lists them: the header has the charset's own name.
    ({"LC_ALL": "C.utf8"}, "UTF-8", "utf-8"),
    ({"LANG": "de_DE.iso88591"}, "ISO-8859-1", "latin-1"),
]


@pytest.mark.parametrize("env, charset, codec", CHARSETS,
                         ids=[" ".join(f"{k}={v}" for k, v in c[0].items()) or "none" for c in CHARSETS])
def test_the_charset_is_the_locales(quorlex, pki, servers, env, charset, codec):
    subject, line = "Prix: 5 € à Zoë", "Noël: 5 € à Zoë"
    if codec == "latin-1":
        subject, line = subject.replace("€", "EUR"), line.replace("€", "EUR")
    delivered = send(quorlex, pki, servers, "ann@example.com", "bob@example.org", subject, line, env=env,
                     codec=codec)
    assert b"Content-Type: text/plain; charset=" + charset.encode() in header_lines(delivered["content"])
    message = read_back(delivered["content"])
    assert (message["Subject"], message.get_content()) == (subject, text([line]))


# -- Date and Message-ID -----------------------------------------------------

@pytest.mark.parametrize("tz, zone", [("UTC0", b"+0000"), ("XYZ-05:30", b"+0530"), ("ABC+08", b"-0800")])
def test_the_date_is_local_time_with_its_zone(quorlex, pki, servers, tz, zone):
    delivered = send(quorlex, pki, servers, "ann@example.com", "bob@example.org", "s", "x",
                     env=dict(UTF8, TZ=tz))
    # read_back() checks that it is now; here, that it is written in the zone.
    read_back(delivered["content"])
    [date] = [line for line in header_lines(delivered["content"]) if line.startswith(b"Date: ")]
    assert date.endswith(b" " + zone), date


def test_every_message_has_its_own_message_id(quorlex, pki, servers):
    ids = []
    for _ in range(2):
        delivered = send(quorlex, pki, servers, "Jane <jane@mail.example.net>", "bob@example.org", "s", "x")
        servers[465].messages.clear()
        # The domain is the sender's.
        ids.append(read_back(delivered["content"], b"mail.example.net")["Message-ID"])
    assert ids[0] != ids[1], ids


# -- folding -------------------------------------------------------------------

NAMES = ", ".join(f"User {n:02} <u{n:02}@example.org>" for n in range(14))

# id, sender, recipients, subject
LONG_HEADERS = [
    ("words", "ann@example.com", "bob@example.org", " ".join(f"word{n}" for n in range(60))),
    ("utf-8-words", "ann@example.com", "bob@example.org", "Grüße aus Köln " * 20),
    ("utf-8-one-word", "ann@example.com", "bob@example.org", "é" * 494),
    # 989 bytes, the most a subject may hold, and no blank: the line is 998.
    ("longest-word", "ann@example.com", "bob@example.org", "x" * 989),
    ("many-recipients", "ann@example.com", NAMES, "s"),
    ("long-names", "Ünïcödé Nämé Wïth Mäny Wörds Änd Möre Wörds Stïll <n@example.com>",
     '"Doe, Jane Alexandra Marie-Louise Catherine Elisabeth of the Long Name Family" <jane@example.org>, '
     + "Jürgen Groß Ünd Säarbrücken Kölnër Dömbäu Ëxträ <jg@example.net>", "s"),
    ("long-addresses", "a" * 300 + "@example.com", "b" * 300 + "@example.org, " + "c" * 150 + "@example.org", "s"),
]


def unfolded(content, name):
    """The value of header `name` as RFC 5322 reads it: unfolded, without
    the blank after the colon."""
    lines = re.sub(rb"\r\n(?=[ \t])", b"", b"\r\n".join(header_lines(content))).split(b"\r\n")
    [value] = [line[len(name) + 1:] for line in lines if line.startswith(name + b":")]
    return (value[1:] if value.startswith(b" ") else value).decode("ascii")


def decoded(words):
    return str(email.header.make_header(email.header.decode_header(words)))


def decoded_addresses(content, name):
    """(display name, address) of each address of header `name`, the names
    decoded as RFC 2047 has it.  (The parser of policy.default keeps the
    blank between two encoded-words of one name, where it splits a long one
    itself.)"""
    return [(decoded(n), a) for n, a in email.utils.getaddresses([unfolded(content, name.encode())])]


@pytest.mark.parametrize("sender, recipients, subject", [pytest.param(*c[1:], id=c[0]) for c in LONG_HEADERS])
def test_long_headers_are_folded(quorlex, pki, servers, sender, recipients, subject):
    delivered = send(quorlex, pki, servers, sender, recipients, subject, "x")
    read_back(delivered["content"])  # lines of 78 or one word, never over 998
    assert decoded_addresses(delivered["content"], "From") == email.utils.getaddresses([sender])
    assert decoded_addresses(delivered["content"], "To") == email.utils.getaddresses([recipients])
    assert decoded(unfolded(delivered["content"], b"Subject")) == subject


ESZETTS = "ß" * 40
ISO_8859_15 = {"LC_ALL": "de_DE.ISO-8859-15"}


def headers_of(content):
    """Each header's lines, its continuation lines with it."""
    headers = []
    for line in header_lines(content):
        if line[:1] in b" \t":
            headers[-1].append(line)
        else:
            headers.append([line])
    return headers


# id, locale, codec, sender, recipients: each name is one encoded-word and
# more; the first word of the first mailbox has what "From: " or "To: "
# leaves of the line
ENCODED_NAMES = [
    ("from-utf-8", UTF8, "utf-8", f"{ESZETTS} <ann@example.com>", "bob@example.org"),
    ("from-iso-8859-15", ISO_8859_15, "iso-8859-15", f"{ESZETTS} <ann@example.com>", "bob@example.org"),
    ("to-utf-8", UTF8, "utf-8", "ann@example.com", f"{ESZETTS} <bob@example.org>"),
    ("to-iso-8859-15", ISO_8859_15, "iso-8859-15", "ann@example.com", f"{ESZETTS} <bob@example.org>"),
    ("to-second-recipient", ISO_8859_15, "iso-8859-15", "ann@example.com",
     f"bob@example.org, {ESZETTS} <carol@example.org>, Zoë <zoe@example.org>"),
]


@pytest.mark.parametrize("env, codec, sender, recipients", [pytest.param(*c[1:], id=c[0]) for c in ENCODED_NAMES])
def test_header_lines_with_encoded_words_stay_within_76(quorlex, pki, servers, env, codec, sender, recipients):
    """RFC 2047 section 2: every line of a header that holds an
    encoded-word, its first included, is at most 76 characters."""
    delivered = send(quorlex, pki, servers, sender, recipients, "s", "x", env=env, codec=codec)
    content = delivered["content"]
    read_back(content)
    encoded = [lines for lines in headers_of(content) if any(b"=?" in line for line in lines)]
    assert [lines[0].split(b":")[0] for lines in encoded] == [b"From" if "ß" in sender else b"To"]
    for lines in encoded:
        assert max(len(line) for line in lines) <= 76, lines
    assert decoded_addresses(content, "From") == email.utils.getaddresses([sender])
    assert decoded_addresses(content, "To") == email.utils.getaddresses([recipients])


@pytest.mark.parametrize("subject", ["https://example.com/" + "a" * 70, "x" * 989], ids=["90-bytes", "989-bytes"])
def test_a_subject_of_one_long_word_reads_back(quorlex, pki, servers, subject):
    delivered = send(quorlex, pki, servers, "ann@example.com", "bob@example.org", subject, "x")
    assert read_back(delivered["content"])["Subject"] == subject


# -- the body: 7bit, 8bit, quoted-printable ------------------------------------

LOREM = " ".join(["Lorem ipsum dolor sit amet,"] * 12)
# Lines that quoted-printable must take care of: long ones (one of them over
# 998 bytes: it is one line again once decoded), blanks at the end, "=",
# 8-bit bytes, periods at the start, lines of 76 bytes and just over.
QP_LINES = [LOREM, "trailing blanks  ", "a tab at the end\t", "=", "a=b =41 ==", "ends with =",
            "Grüße, 5 € ✓", ".a period first", ".", "", "x" * 76, "y" * 77, "é" * 600, "done"]
STDIN_8BIT = b"r\xc3\xa9sum\xc3\xa9 \r\n.hidden\rCR LF, CR, LF\n\tindented \xe2\x82\xac\n"
STDIN_8BIT_LINES = ["résumé ", ".hidden", "CR LF, CR, LF", "\tindented €"]

# id, server, arguments, standard input (None: no "/d"), encoding, lines
# that come out (for 7bit and 8bit, as on the wire: over 998 bytes split)
BODIES = [
    ("ascii-arguments", WITH_8BITMIME, ["Hello,", ".", "..two", "bye"], None, "7bit",
     ["Hello,", ".", "..two", "bye"]),
    ("no-lines", WITH_8BITMIME, [], None, "7bit", []),
    ("utf-8-arguments", WITH_8BITMIME, ["Grüße,", "5 €"], None, "8bit", ["Grüße,", "5 €"]),
    ("utf-8-arguments-starttls", STARTTLS, ["Grüße,", "5 €"], None, "8bit", ["Grüße,", "5 €"]),
    ("ascii-stdin", WITH_8BITMIME, [], b"plain\n", "8bit", ["plain"]),
    ("utf-8-stdin", WITH_8BITMIME, ["before"], STDIN_8BIT, "8bit", ["before"] + STDIN_8BIT_LINES),
    ("long-line-7bit", WITH_8BITMIME, ["a" * 2500], None, "7bit", ["a" * 998, "a" * 998, "a" * 504]),
    ("long-line-8bit", WITH_8BITMIME, [], "é".encode() * 700, "8bit", ["é" * 499, "é" * 201]),
    # The period put in front of a line is not counted among its 998 bytes.
    ("period-lines-998-and-999", WITH_8BITMIME, ["." + "x" * 997, "." + "y" * 998], None, "7bit",
     ["." + "x" * 997, "." + "y" * 997, "y"]),
    ("ascii-arguments-no-8bitmime", WITHOUT_8BITMIME, ["Hello,", ".x"], None, "7bit", ["Hello,", ".x"]),
    ("line-breaks-8bit", WITH_8BITMIME, ["café\rb\r\nc\nd", "e\r"], None, "8bit", ["café", "b", "c", "d", "e", ""]),
    ("qp-arguments", WITHOUT_8BITMIME, QP_LINES, None, "quoted-printable", QP_LINES),
    ("line-breaks-qp", WITHOUT_8BITMIME, ["café\rb\r\nc\nd", "e\r"], None, "quoted-printable",
     ["café", "b", "c", "d", "e", ""]),
    ("qp-stdin", WITHOUT_8BITMIME, ["before"], STDIN_8BIT, "quoted-printable", ["before"] + STDIN_8BIT_LINES),
    ("qp-ascii-stdin", WITHOUT_8BITMIME, [], b"plain = ascii\n", "quoted-printable", ["plain = ascii"]),
]
QP_LINE = re.compile(rb"(?:[\x21-\x3c\x3e-\x7e \t]|=[0-9A-F]{2})*=?")


@pytest.mark.parametrize("server, arguments, stdin, encoding, lines", [pytest.param(*c[1:], id=c[0]) for c in BODIES])
def test_the_body(quorlex, pki, servers, server, arguments, stdin, encoding, lines):
    if stdin is not None:
        arguments = arguments + ["/d"]
    delivered = send(quorlex, pki, servers, "ann@example.com", "bob@example.org", "s", *arguments, server=server,
                     stdin=subprocess.DEVNULL if stdin is None else stdin)
    assert body_option(delivered) == (["BODY=8BITMIME"] if encoding == "8bit" else [])
    # Lines from arguments are made ahead: their SIZE is what came; a pipe's
    # size is not known.
    size = declared_size(delivered["mail_options"])
    assert size == (len(delivered["content"]) if stdin is None else None)
    message = read_back(delivered["content"])
    assert message["Content-Transfer-Encoding"] == encoding
    assert message.get_content() == text(lines)
    wire = body_lines(delivered["content"])
    if encoding == "quoted-printable":
        for line in wire:
            assert len(line) <= 76 and QP_LINE.fullmatch(line) and not line.endswith((b" ", b"\t")), line
    else:
        assert wire == [line.encode() for line in lines]


# -- long lines, cut between characters ---------------------------------------

# Standard input goes through 64 KiB reads over TLS: a 2996-byte line behind
# 63540 bytes of short lines has its second cut (after 1996 bytes) where the
# first read ends, between the two bytes of an "é".
SHORT_RUN = ["s%04d" % n + "-" * 54 for n in range(1059)]
ACROSS_64K = SHORT_RUN + ["é" * 499 + "y" + "é" * 998 + "z"]
assert len("".join(line + "\n" for line in SHORT_RUN)) == 63540


def cut_between_characters(line, codec):
    """The wire lines of one line of text: as many whole characters as 998
    bytes hold, each time."""
    pieces = [b""]
    for character in line:
        encoded = character.encode(codec)
        if len(pieces[-1]) + len(encoded) > 998:
            pieces.append(b"")
        pieces[-1] += encoded
    return pieces


def pipe_in_pieces(process, data, ends):
    """Writes data to the program's standard input, a pipe, ending a write
    at each of `ends`; the next write waits until the program has read all
    that came before, so that each read ends where a write ends."""
    start = 0
    for end in list(ends) + [len(data)]:
        process.stdin.write(data[start:end])
        process.stdin.flush()
        start = end
        deadline = time.monotonic() + 30
        left = bytearray(4)
        while fcntl.ioctl(process.stdin, termios.FIONREAD, left) == 0 and int.from_bytes(left, "little") > 0:
            assert time.monotonic() < deadline and process.poll() is None, "the program stopped reading"
            time.sleep(0.005)


def run_with_input(program, pki, env, codec, source, data, tmp_path):
    """The program with the body from standard input ("/d"): a file, or a
    pipe written in pieces that end at `source`'s offsets."""
    arguments = [encoded(a, codec) for a in ("ann@example.com", WITH_8BITMIME, "bob@example.org", "s", "/d")]
    command = environment(pki, env) + [program.binary] + arguments
    if source == "file":
        path = tmp_path / "input.txt"
        path.write_bytes(data)
        with open(path, "rb") as stream:
            return subprocess.run(command, stdin=stream, capture_output=True, timeout=60)
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        pipe_in_pieces(process, data, source)
        stdout, stderr = process.communicate(timeout=60)
    finally:
        process.kill()
        process.wait()
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


# id, locale, codec, lines of standard input, how it comes: from a file,
# or through a pipe in writes that end at the offsets given
LONG_LINES = [
    # A read that ends after the first byte of a character at the cut, or
    # the next one that begins with its continuation bytes.
    ("utf-8-pipe-read-ends-inside-a-character-at-the-cut", UTF8, "utf-8", ["x" * 997 + "é" * 800], [998]),
    ("utf-8-pipe-read-begins-with-continuation-bytes", UTF8, "utf-8", ["x" * 996 + "€" * 400], [997]),
    ("utf-8-file-64k-read", UTF8, "utf-8", ACROSS_64K, "file"),
    ("utf-8-pipe-64k-write", UTF8, "utf-8", ACROSS_64K, [65536]),
    # Double-byte sets, read from their lines' start: one byte in front,
    # so that 998 falls inside a character.
    ("shift-jis-file", {"LC_ALL": "ja_JP.SJIS"}, "shift_jis", ["a" + "あ" * 1500], "file"),
    ("gbk-pipe-read-ends-at-a-lead-byte", {"LC_ALL": "zh_CN.GBK"}, "gbk", ["x" + "汉" * 1500], [998]),
    ("big5-file", {"LC_ALL": "zh_TW.Big5"}, "big5", ["b" + "中" * 1500], "file"),
    ("euc-jp-pipe", {"LC_ALL": "ja_JP.eucJP"}, "euc_jp", ["e" + "日本" * 700], [999, 1001]),
    ("euc-kr-file", {"LC_ALL": "ko_KR.eucKR"}, "euc_kr", ["k" + "한" * 1500], "file"),
    ("gb18030-four-bytes-pipe", {"LC_ALL": "zh_CN.GB18030"}, "gb18030", ["g" + "😀" * 600], [996, 998]),
]


@pytest.mark.parametrize("env, codec, lines, source", [pytest.param(*c[1:], id=c[0]) for c in LONG_LINES])
def test_long_lines_are_cut_between_characters(quorlex, pki, servers, tmp_path, env, codec, lines, source):
    data = "".join(line + "\n" for line in lines).encode(codec)
    result = run_with_input(quorlex, pki, env, codec, source, data, tmp_path)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    [delivered] = servers[465].messages
    wire = [piece for line in lines for piece in cut_between_characters(line, codec)]
    message = read_back(delivered["content"])
    # A pipe that goes on past one read over TLS may hold a NUL further on:
    # its body goes quoted-printable.
    piped_past_a_read = source != "file" and len(data) > 64 * 1024
    assert message["Content-Transfer-Encoding"] == ("quoted-printable" if piped_past_a_read else "8bit")
    if piped_past_a_read:
        # Quoted-printable keeps each line whole.
        assert message.get_content() == text(lines)
    else:
        assert body_lines(delivered["content"]) == wire
        assert message.get_content().rstrip("\r\n") == "\r\n".join(piece.decode(codec) for piece in wire)


# -- "/d" from a file or a pipe: to the end of the input ----------------------

@pytest.fixture
def stdin_of(tmp_path):
    """stdin_of(kind, data, skip=0): standard input holding data, as a pipe
    or as a file read from offset skip on."""
    opened = []

    def given(kind, data, skip=0):
        if kind == "pipe":
            assert skip == 0
            return data
        path = tmp_path / f"stdin-{len(opened)}"
        path.write_bytes(data)
        opened.append(open(path, "rb"))
        opened[-1].seek(skip)
        return opened[-1]

    yield given
    for stream in opened:
        stream.close()


def numbered(count, empty_every=0, start=0):
    """count lines of text; with empty_every, every so many of them empty."""
    return [b"" if empty_every and n % empty_every == 0 else b"line %06d of the text" % n
            for n in range(start, start + count)]


def lf_text(lines):
    return b"".join(line + b"\n" for line in lines)


# Over 64 KiB, more than one read over TLS: empty lines on both sides of the
# reads' ends, in LF and CR LF lines.
MANY_EMPTY = numbered(8000, empty_every=3)
MANY_EMPTY_TEXT = b"".join(line + (b"\n" if n % 2 else b"\r\n") for n, line in enumerate(MANY_EMPTY))

# id, words from the fifth on, standard input, the body lines that arrive
TO_THE_END = [
    ("empty-lines-are-text", ["first", "/d", "last"], b"para one\n\npara two\nmore\n",
     [b"first", b"para one", b"", b"para two", b"more", b"last"]),
    ("empty-lines-first-and-last", ["/d"], b"\r\n\r\na\r\n\r\n\r\n", [b"", b"", b"a", b"", b""]),
    ("no-last-line-end", ["/d", "after"], b"a\n\nb", [b"a", b"", b"b", b"after"]),
    ("empty-input", ["first", "/d", "last"], b"", [b"first", b"last"]),
    ("first-marker-takes-it-all", ["/d", "mid", "/D"], b"a\n\nb\n", [b"a", b"", b"b", b"mid"]),
    ("ctrl-z-ends-it", ["/d", "/d", "z"], b"a\n\nb\x1ac\n\n", [b"a", b"", b"b", b"z"]),
    ("cr-line-ends", ["/d"], b"a\r\rb\r\r\n", [b"a", b"", b"b", b""]),
    ("periods", ["/d"], b".\n\n.x\n", [b".", b"", b".x"]),
    ("many-empty-lines", ["/d", "end"], MANY_EMPTY_TEXT, MANY_EMPTY + [b"end"]),
]


@pytest.mark.parametrize("kind", ["pipe", "file"])
@pytest.mark.parametrize("words, data, lines", [pytest.param(*c[1:], id=c[0]) for c in TO_THE_END])
def test_input_is_read_to_its_end(quorlex, pki, servers, stdin_of, kind, words, data, lines):
    delivered = send(quorlex, pki, servers, "ann@example.com", "bob@example.org", "s", *words,
                     stdin=stdin_of(kind, data))
    message = read_back(delivered["content"])
    assert message.get_content() == text([line.decode() for line in lines])
    if message["Content-Transfer-Encoding"] == "8bit":
        assert body_lines(delivered["content"]) == lines


def test_non_blocking_input_whose_data_comes_late(quorlex, pki, servers):
    """Read ahead before the connection: a non-blocking pipe that has nothing
    yet is waited for, not taken as ended."""
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    command = environment(pki, UTF8) + [quorlex.binary, "ann@example.com", WITH_8BITMIME, "bob@example.org", "s",
                                        "/d", "last"]
    program = subprocess.Popen(command, stdin=read_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(read_end)
    try:
        os.write(write_end, b"AB")
        time.sleep(0.5)
        os.write(write_end, b"C\n\nD\n")
    finally:
        os.close(write_end)
    out, err = program.communicate(timeout=30)
    assert (out, program.returncode, err) == (b"Done!\r\n", 0, b"")
    [delivered] = servers[PORTS[WITH_8BITMIME]].messages
    assert body_lines(delivered["content"]) == [b"ABC", b"", b"D", b"last"]


# -- a NUL byte: never 8bit ----------------------------------------------------

LONG = numbered(6000)  # over 64 KiB, what a read over TLS may take
LONG_TEXT = lf_text(LONG)

# id, how standard input comes, its bytes, where in them the program starts
# reading, the encoding of the body, its lines
NULS = [
    ("nul-in-a-pipe", "pipe", b"a\x00b\n\x00\n", 0, "quoted-printable", [b"a\x00b", b"\x00"]),
    ("nul-in-a-file", "file", b"a\x00b\n\x00\n", 0, "quoted-printable", [b"a\x00b", b"\x00"]),
    ("nul-far-on-in-a-file", "file", LONG_TEXT + b"x\x00y\n", 0, "quoted-printable", LONG + [b"x\x00y"]),
    ("no-nul-in-a-long-file", "file", LONG_TEXT, 0, "8bit", LONG),
    ("nul-behind-a-ctrl-z", "file", b"a\n\x1a\x00\n", 0, "8bit", [b"a"]),
    ("nul-far-on-behind-a-ctrl-z", "file", LONG_TEXT + b"\x1a\x00\n", 0, "8bit", LONG),
    ("nul-before-the-read-position", "file", b"\x00\n" + LONG_TEXT, 2, "8bit", LONG),
    # A pipe cannot be looked into past what one read takes: it may hold anything.
    ("no-nul-in-a-long-pipe", "pipe", LONG_TEXT, 0, "quoted-printable", LONG),
    ("no-nul-in-a-short-pipe", "pipe", b"a\nb\n", 0, "8bit", [b"a", b"b"]),
]


@pytest.mark.parametrize("kind, data, skip, encoding, lines", [pytest.param(*c[1:], id=c[0]) for c in NULS])
def test_a_nul_makes_the_body_quoted_printable(quorlex, pki, servers, stdin_of, kind, data, skip, encoding, lines):
    delivered = send(quorlex, pki, servers, "ann@example.com", "bob@example.org", "s", "/d",
                     stdin=stdin_of(kind, data, skip))
    assert body_option(delivered) == (["BODY=8BITMIME"] if encoding == "8bit" else [])
    # A file's size is known ahead, a pipe's is not.
    size = declared_size(delivered["mail_options"])
    assert size is None if kind == "pipe" else size >= len(delivered["content"])
    message = read_back(delivered["content"])
    assert message["Content-Transfer-Encoding"] == encoding
    assert message.get_content() == text([line.decode() for line in lines])
    wire = body_lines(delivered["content"])
    if encoding == "8bit":
        assert wire == lines
    else:
        assert b"\x00" not in delivered["content"]
        assert (b"=00" in delivered["content"]) == any(b"\x00" in line for line in lines)


# -- the envelope, on the wire -------------------------------------------------

PEER_PORTS = {"smtps": 2465, "smtp": 2587}  # aiosmtpd has 465 and 587
EHLO_8BITMIME = b"250-peer.test at your service\r\n250-8BITMIME\r\n250 SIZE 52428800\r\n"
EHLO_PLAIN = b"250-peer.test at your service\r\n250 SIZE 52428800\r\n"
EHLO_SMTPUTF8 = b"250-peer.test at your service\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n"


class InTurn(Reply):
    """The replies to a command that comes more than once, one after the
    other, the last one from then on.  (The peer takes `pieces` once for
    each reply it sends.)"""

    def __init__(self, *replies):
        self.replies, self.given = [bytes(r) for r in replies], 0
        super().__init__(self.replies[0])

    @property
    def pieces(self):
        self.given += 1
        return [self.replies[min(self.given, len(self.replies)) - 1]]

    @pieces.setter
    def pieces(self, value):
        pass  # Reply() sets them; here they come from `replies`

    def __repr__(self):
        return f"InTurn{tuple(self.replies)!r}"


@pytest.fixture
def mode_peer(pki):
    """mode_peer(mode, **script): a TlsPeer for smtps:// or smtp:// on its port
    of PEER_PORTS, closed after the test."""
    with started_peers() as start:
        def started(mode, **script):
            way = "implicit" if mode == "smtps" else "starttls"
            return start(PEER_PORTS[mode], way, pki.server_context(), **script)
        yield started


def peer_server(mode):
    return f"{mode}://localhost:{PEER_PORTS[mode]}"


def crlf(*lines):
    return b"".join(line + b"\r\n" for line in lines)


def sent_in_the_clear(mode, hostname):
    return b"" if mode == "smtps" else crlf(b"EHLO " + hostname, b"STARTTLS")


def outcome(result):
    return result.stdout, result.returncode, result.stderr


# mode, recipients, replies to RCPT, status, the line shown
REFUSED_RECIPIENTS = [
    pytest.param("smtps", "b@example.org, c@example.org", [b"250 ok", b"550 5.1.1 no such user"], 69,
                 b"550 5.1.1 no such user", id="smtps-second-of-two-for-good"),
    pytest.param("smtp", "b@example.org, Carol <c@example.org>", [b"250 ok", b"450 4.2.1 mailbox busy"], 75,
                 b"450 4.2.1 mailbox busy", id="smtp-second-of-two-for-now"),
    # The third is never asked about.
    pytest.param("smtps", "b@example.org, c@example.org, d@example.org",
                 [b"250 ok", b"553-5.1.3 bad\r\n553 5.1.3 address"], 69, b"553 5.1.3 address",
                 id="smtps-second-of-three-multi-line"),
]


@pytest.mark.parametrize("mode, recipients, replies, status, shown", REFUSED_RECIPIENTS)
def test_a_refused_recipient_ends_the_run_before_data(quorlex, pki, mode_peer, hostname, mode, recipients, replies,
                                                      status, shown):
    peer = mode_peer(mode, RCPT=InTurn(*[r + b"\r\n" for r in replies]), QUIT=Reply(b"221 bye\r\n", delay=0.02))
    result = run(quorlex, pki, "a@example.com", peer_server(mode), recipients, "s", "x")
    assert outcome(result) == (b"Server Error: " + shown + b"\r\n", status, b"")
    assert peer.clear == sent_in_the_clear(mode, hostname)
    assert peer.inside == crlf(b"EHLO " + hostname, b"MAIL FROM:<a@example.com>", b"RCPT TO:<b@example.org>",
                               b"RCPT TO:<c@example.org>", b"QUIT")
    assert peer.message is None
    assert closed_after(peer.events, "QUIT")


def mail_from(commands):
    """The MAIL command's path and its parameters, in any order."""
    [line] = [c for c in commands if c.startswith(b"MAIL ")]
    assert line.startswith(b"MAIL FROM:<") and line.endswith(b"\r\n"), line
    path, *parameters = line[len(b"MAIL FROM:"):-2].split(b" ")
    return path, sorted(parameters)


def transfer_encoding(message):
    [line] = [line for line in header_lines(message) if line.startswith(b"Content-Transfer-Encoding: ")]
    return line.split(b": ", 1)[1]


A, B = "a@example.com", "b@example.org"
BODY_8BIT, UTF8_ADDRESS = [b"BODY=8BITMIME"], [b"SMTPUTF8"]

# id, EHLO reply inside TLS, sender, recipients, arguments, standard input
# (None: no "/d"), MAIL FROM's parameters, the encoding of the body
ENVELOPES = [
    ("ascii-arguments", EHLO_8BITMIME, A, B, ["x"], None, [], b"7bit"),
    # Only the body counts: the header is 7-bit ASCII in any case.
    ("non-ascii-names", EHLO_8BITMIME, f"Jürgen <{A}>", f"Zoë <{B}>", ["x"], None, [], b"7bit"),
    ("utf-8-arguments", EHLO_8BITMIME, A, B, ["Grüße"], None, BODY_8BIT, b"8bit"),
    ("ascii-stdin", EHLO_8BITMIME, A, B, ["x"], b"plain\n", BODY_8BIT, b"8bit"),
    ("empty-stdin", EHLO_8BITMIME, A, B, [], b"", BODY_8BIT, b"8bit"),
    ("8bitmime-in-lower-case", b"250-peer.test\r\n250 8bitmime\r\n", A, B, ["Grüße"], None, BODY_8BIT, b"8bit"),
    # In the clear (smtp://) the EHLO reply offers 8BITMIME; the one inside TLS counts.
    ("not-offered-utf-8", EHLO_PLAIN, A, B, ["Grüße"], None, [], b"quoted-printable"),
    ("not-offered-stdin", EHLO_PLAIN, A, B, [], b"plain\n", [], b"quoted-printable"),
    ("not-offered-ascii", EHLO_PLAIN, A, B, ["x"], None, [], b"7bit"),
    ("a-longer-keyword", b"250-peer.test\r\n250 8BITMIMEX\r\n", A, B, ["Grüße"], None, [], b"quoted-printable"),
    ("smtputf8-sender", EHLO_SMTPUTF8, "Jö <jö@example.com>", B, ["x"], None, UTF8_ADDRESS, b"7bit"),
    ("smtputf8-recipient", EHLO_SMTPUTF8, A, f"{B}, bö@exämple.org", ["x"], None, UTF8_ADDRESS, b"7bit"),
    ("smtputf8-and-8bit", EHLO_SMTPUTF8, "jö@example.com", B, ["Grüße"], None, BODY_8BIT + UTF8_ADDRESS, b"8bit"),
    ("smtputf8-not-needed", EHLO_SMTPUTF8, f"Jö <{A}>", B, ["x"], None, [], b"7bit"),
]


@pytest.mark.parametrize("mode", ["smtp", "smtps"])
@pytest.mark.parametrize("ehlo, sender, recipients, arguments, stdin, parameters, encoding",
                         [pytest.param(*c[1:], id=c[0]) for c in ENVELOPES])
def test_mail_from_says_what_the_message_needs(quorlex, pki, mode_peer, mode, ehlo, sender, recipients, arguments,
                                               stdin, parameters, encoding):
    peer = mode_peer(mode, EHLO_TLS=ehlo)
    if stdin is not None:
        arguments = arguments + ["/d"]
    result = run(quorlex, pki, sender, peer_server(mode), recipients, "Grüße ✓", *arguments,
                 stdin=subprocess.DEVNULL if stdin is None else stdin)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    address = email.utils.parseaddr(sender)[1].encode()
    # Where the server lists SIZE, a message made from arguments declares
    # its size to the byte; one that reads a pipe cannot.
    size = [b"SIZE=%d" % message_size(peer.message)] if b"SIZE" in ehlo and stdin is None else []
    assert mail_from(peer.commands) == (b"<" + address + b">", sorted(parameters + size))
    assert [c for c in peer.commands if c.startswith(b"RCPT ")] == [
        b"RCPT TO:<" + a.encode() + b">\r\n" for _, a in email.utils.getaddresses([recipients])]
    assert transfer_encoding(peer.message) == encoding


NO_SMTPUTF8 = b"Server Error: the server does not take non-ASCII addresses!\r\n"


# mode, sender, recipients, script
NON_ASCII_ADDRESSES = [
    ("smtps", "jö@example.com", "b@example.org", {}),
    ("smtp", "Jö <jö@example.com>", "b@example.org", {}),
    ("smtps", "a@example.com", "b@example.org, bö@exämple.org", {}),
    # SMTPUTF8 offered in the clear only: the EHLO reply inside TLS counts.
    ("smtp", "jö@example.com", "b@example.org",
     {"EHLO": b"250-peer.test\r\n250-SMTPUTF8\r\n250-8BITMIME\r\n250 STARTTLS\r\n"}),
]


@pytest.mark.parametrize("mode, sender, recipients, script", NON_ASCII_ADDRESSES,
                         ids=["smtps-sender", "smtp-sender-with-name", "smtps-second-recipient",
                              "smtp-offered-in-the-clear-only"])
def test_a_non_ascii_address_needs_smtputf8(quorlex, pki, mode_peer, hostname, mode, sender, recipients, script):
    peer = mode_peer(mode, QUIT=Reply(b"221 bye\r\n", delay=0.02), **script)
    result = run(quorlex, pki, sender, peer_server(mode), recipients, "s", "x")
    assert outcome(result) == (NO_SMTPUTF8, 69, b"")
    assert peer.clear == sent_in_the_clear(mode, hostname)
    assert peer.inside == crlf(b"EHLO " + hostname, b"QUIT")
    assert closed_after(peer.events, "QUIT")


SENDER_EMPTY, RECIPIENT_EMPTY = b"Sender address is empty!\r\n", b"Recipient address is empty!\r\n"


@pytest.mark.parametrize("mode, sender, recipients, shown", [
    pytest.param("smtps", "", "b@example.org", SENDER_EMPTY, id="smtps-no-sender"),
    pytest.param("smtp", "<>", "b@example.org", SENDER_EMPTY, id="smtp-null-sender"),
    pytest.param("smtps", "Jane Doe <>", "b@example.org", SENDER_EMPTY, id="smtps-sender-name-only"),
    pytest.param("smtp", "a@example.com", "", RECIPIENT_EMPTY, id="smtp-no-recipient"),
    pytest.param("smtps", "a@example.com", "<>", RECIPIENT_EMPTY, id="smtps-null-recipient"),
    pytest.param("smtp", "a@example.com", " , ", RECIPIENT_EMPTY, id="smtp-a-comma-only"),
    pytest.param("smtps", "a@example.com", "Bob <>", RECIPIENT_EMPTY, id="smtps-recipient-name-only"),
])
def test_an_empty_address_is_refused_before_anything_is_opened(quorlex, pki, mode_peer, mode, sender, recipients,
                                                               shown):
    peer = mode_peer(mode)
    result = run(quorlex, pki, sender, peer_server(mode), recipients, "s", "x")
    assert outcome(result) == (shown, 64, b"")
    assert peer.connections == 0
