"""The HTML form of the text (--html) and the files beside it (--inline):
the message aiosmtpd takes, read back with Python's email package: its
structure in each combination (text and HTML; HTML alone, with the plain
rendering made; with inline files; with attachments), every part's bytes
those of its file, the Content-IDs, the HTML's charset from its <meta>, its
transfer encoding from its lines and the server's offers; the refusals
before anything is opened; a large HTML in constant memory; SpamAssassin's
rules of MIME form on what is delivered."""

import email.message
import email.parser
import email.policy
import os
import re
import subprocess
import types
from pathlib import Path

import pytest

from aiosmtpd_servers import Recorder, started_aiosmtpd
from test_attachments import outcome, pattern, peak_memory_kib, system_media_type

SMTPS = "smtps://localhost"
A, B = "a@example.com", "b@example.org"

PAGE = (b"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Weekly</title>\n"
        b"<style>td { padding: 2px }</style></head>\n<body>\n<h1>Disk report</h1>\n"
        b"<p>All is well &amp; quiet on caf\xc3\xa9 &eacute;.</p>\n"
        b"<table>\n<tr><th>host</th><th>free</th></tr>\n<tr><td>alpha</td><td>12%</td></tr>\n</table>\n"
        b"<p>See <a href=\"https://example.com/r?a=1&amp;b=2\">the graphs</a>.</p>\n"
        b".a line that begins with a period\n<img src=\"cid:chart.png@quorlex\">\n</body></html>\n")
PAGE_TEXT = ("Disk report\r\n\r\nAll is well & quiet on café é.\r\n\r\nhost\tfree\r\nalpha\t12%\r\n\r\n"
             "See the graphs <https://example.com/r?a=1&b=2>.\r\n\r\n.a line that begins with a period\r\n")


def envelope_with_options(server, session, envelope):
    return types.SimpleNamespace(mail_options=list(envelope.mail_options), content=envelope.original_content)


@pytest.fixture(scope="module")
def started_server(pki):
    from tls_peer import IMPLICIT_PORT
    with started_aiosmtpd() as start:
        yield start(Recorder(envelope_with_options), IMPLICIT_PORT, "implicit", pki.server_context(),
                    data_size_limit=64 * 1024 * 1024)


@pytest.fixture
def server(started_server):
    started_server.messages.clear()
    return started_server


def run(quorlex, pki, *args, env="C.UTF-8", stdin=b""):
    prefix = ["env", "-u", "LANG", "-u", "LC_CTYPE", f"LC_ALL={env}", f"SSL_CERT_FILE={pki.ca_file}"]
    return quorlex(*args, prefix=prefix, stdin=stdin)


def send(quorlex, pki, server, options, body=("body",), env="C.UTF-8", to=SMTPS):
    result = run(quorlex, pki, *options, A, to, B, "s", *body, env=env)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = server.messages
    server.messages.clear()
    return delivered


def parsed(content):
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(content)
    assert message.defects == []
    return message


def shape(part):
    """The tree of content types, as nested lists."""
    if part.is_multipart():
        return [part.get_content_type(), [shape(p) for p in part.iter_parts()]]
    return part.get_content_type()


def crlf(data):
    return re.sub(rb"\r?\n", b"\r\n", data)


def write(folder, name, data):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return str(path)


def html_part(message):
    [found] = [p for p in message.walk() if p.get_content_type() == "text/html"]
    return found


def text_part(message):
    [found] = [p for p in message.walk() if p.get_content_type() == "text/plain" and p.get_filename() is None]
    return found


# -- the structure --------------------------------------------------------------------

# id, lines given, inline files, attachments, the tree
STRUCTURES = [
    ("text-and-html", ["body"], [], [],
     ["multipart/alternative", ["text/plain", "text/html"]]),
    ("html-alone", [], [], [],
     ["multipart/alternative", ["text/plain", "text/html"]]),
    ("with-inline-files", ["body"], ["chart.png", "logo.jpg"], [],
     ["multipart/alternative", ["text/plain", ["multipart/related", ["text/html", "image/png", "image/jpeg"]]]]),
    ("with-attachments", ["body"], [], ["report.pdf"],
     ["multipart/mixed", [["multipart/alternative", ["text/plain", "text/html"]], "application/pdf"]]),
    ("html-alone-with-all", [], ["chart.png"], ["report.pdf", "data.csv"],
     ["multipart/mixed", [["multipart/alternative",
                           ["text/plain", ["multipart/related", ["text/html", "image/png"]]]],
                          "application/pdf", "text/csv"]]),
]


@pytest.mark.parametrize("lines, inline, attached, tree", [pytest.param(*c[1:], id=c[0]) for c in STRUCTURES])
def test_each_combination_reads_back(quorlex, pki, server, tmp_path, lines, inline, attached, tree):
    html = write(tmp_path, "page.html", PAGE)
    options, files = ["--html", html], {}
    for n, name in enumerate(inline):
        files[name] = pattern(57 * 300 + n, n)
        options += ["--inline", write(tmp_path, "img/" + name, files[name])]
    for n, name in enumerate(attached):
        files[name] = pattern(1000 + n, n + 5)
        options += ["-a", write(tmp_path, "att/" + name, files[name])]
    delivered = send(quorlex, pki, server, options, lines)
    message = parsed(delivered.content)
    assert shape(message) == tree
    # Every boundary its own.
    boundaries = [p.get_boundary() for p in message.walk() if p.is_multipart()]
    assert len(set(boundaries)) == len(boundaries)
    assert html_part(message).get_payload(decode=True) == crlf(PAGE)
    assert html_part(message).get_content_charset() == "utf-8"
    text = text_part(message)
    assert text.get_content() == ("body\r\n" if lines else PAGE_TEXT)
    # The rendering is in the HTML's charset, the lines in the text's.
    assert text.get_content_charset() == "utf-8"
    related = [p for p in message.walk() if p.get_content_type() == "multipart/related"]
    if related:
        assert related[0].get_param("type") == "text/html"
    for part in message.walk():
        name = part.get_filename()
        if name is None:
            continue
        assert part.get_payload(decode=True) == files[name]
        assert part.get_content_type() == system_media_type(name)
        if name in inline:
            assert part.get_content_disposition() == "inline"
            assert part["Content-ID"] == f"<{name}@quorlex>"
        else:
            assert part.get_content_disposition() == "attachment"
            assert part["Content-ID"] is None
    # The cid: URL the HTML names finds its part, once.
    ids = [p["Content-ID"] for p in message.walk() if p["Content-ID"]]
    if inline:
        assert ids.count("<chart.png@quorlex>") == 1
    assert len(ids) == len(inline)


# id, the files' paths, their Content-IDs
CONTENT_IDS = [
    ("safe-as-it-is", ["logo.png"], ["logo.png"]),
    ("blanks-and-brackets", ["my logo (1).png"], ["my_logo__1_.png"]),
    ("at-sign-and-quotes", ['a@b"c<d>.gif'], ["a_b_c_d_.gif"]),
    ("non-ascii-a-character-each", ["Grüße.png"], ["Gr__e.png"]),
    ("periods-a-dot-atom-has-not", [".hidden..png", "end."], ["_hidden._png", "end_"]),
    ("the-same-name-twice", ["a/logo.png", "b/logo.png", "c/logo.png"], ["logo.png", "logo-2.png", "logo-3.png"]),
    ("a-number-given-as-a-name", ["a/x.png", "b/x.png", "x-2.png"], ["x.png", "x-3.png", "x-2.png"]),
    ("made-the-same", ["a b.png", "a_b.png"], ["a_b.png", "a_b-2.png"]),
]


@pytest.mark.parametrize("paths, ids", [pytest.param(*c[1:], id=c[0]) for c in CONTENT_IDS])
def test_content_ids_are_dot_atoms_and_each_once(quorlex, pki, server, tmp_path, paths, ids):
    options = ["--html", write(tmp_path, "p.html", b"<p>x</p>\n")]
    contents = []
    for n, path in enumerate(paths):
        contents.append(pattern(100 + n, n))
        options += ["--inline", write(tmp_path, "in/" + path, contents[-1])]
    message = parsed(send(quorlex, pki, server, options).content)
    [related] = [p for p in message.walk() if p.get_content_type() == "multipart/related"]
    parts = list(related.iter_parts())[1:]
    assert [p["Content-ID"] for p in parts] == [f"<{i}@quorlex>" for i in ids]
    assert [p.get_payload(decode=True) for p in parts] == contents
    assert [p.get_filename() for p in parts] == [os.path.basename(p) for p in paths]
    dot_atom = re.compile(r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*")
    assert all(dot_atom.fullmatch(i) for i in ids)


# -- the charset and the transfer encoding ------------------------------------------------

# id, the HTML's start, the locale, the charset of the HTML part
CHARSETS = [
    ("meta-charset", b'<html><head><meta charset="ISO-8859-15">', "C.UTF-8", "iso-8859-15"),
    ("meta-charset-unquoted", b"<META CHARSET=windows-1252>", "C.UTF-8", "windows-1252"),
    ("http-equiv", b'<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">', "C.UTF-8",
     "shift_jis"),
    ("http-equiv-content-first", b"<meta content='text/html;charset=koi8-r' http-equiv='content-type'>",
     "C.UTF-8", "koi8-r"),
    ("a-codeset-name", b'<meta charset="utf8">', "de_DE.ISO-8859-1", "utf-8"),
    ("byte-order-mark", b"\xef\xbb\xbf<p>x</p>", "de_DE.ISO-8859-1", "utf-8"),
    ("none-utf-8-locale", b"<p>plain</p>", "C.UTF-8", "utf-8"),
    ("none-latin-1-locale", b"<p>plain</p>", "de_DE.ISO-8859-1", "iso-8859-1"),
    ("named-too-late", b"<p>" + b"x" * 1100 + b'</p><meta charset="koi8-r">', "C.UTF-8", "utf-8"),
    ("not-a-token", b'<meta charset="utf 8">', "de_DE.ISO-8859-1", "iso-8859-1"),
]


@pytest.mark.parametrize("start, env, charset", [pytest.param(*c[1:], id=c[0]) for c in CHARSETS])
def test_the_html_charset_is_the_one_it_names(quorlex, pki, server, tmp_path, start, env, charset):
    data = start + b"\n<p>\xe9t\xe9</p>\n"
    html = write(tmp_path, "p.html", data)
    for lines in (["body"], []):
        message = parsed(send(quorlex, pki, server, ["--html", html], lines, env=env).content)
        assert html_part(message).get_content_charset() == charset
        assert html_part(message).get_payload(decode=True) == crlf(data)
        # The rendering is in the HTML's charset; the lines in the locale's.
        locale_charset = "iso-8859-1" if "8859" in env else "utf-8"
        assert text_part(message).get_content_charset() == (charset if not lines else locale_charset)


LONG = b"<p>" + b"x" * 1200 + b"</p>"

# id, the HTML, where it goes, the HTML part's encoding, BODY=8BITMIME
ENCODINGS = [
    ("ascii-7bit", b"<p>one</p>\n<p>two</p>\n", SMTPS, "7bit", False),
    ("utf-8-8bit", "<p>Grüße</p>\r\n".encode(), SMTPS, "8bit", True),
    ("line-of-998", b"<p>" + b"y" * 991 + b"</p>\n", SMTPS, "7bit", False),
    ("line-of-999", b"<p>" + b"y" * 992 + b"</p>\n", SMTPS, "quoted-printable", False),
    ("long-line-at-the-end", b"<p>a</p>\n" + LONG, SMTPS, "quoted-printable", False),
    ("lone-cr", b"<p>a</p>\r<p>b</p>\n", SMTPS, "quoted-printable", False),
    ("nul", "<p>a\0b é</p>\n".encode(), SMTPS, "quoted-printable", False),
    ("no-line-end-at-the-end", "<p>Grüße</p>".encode(), SMTPS, "8bit", True),
    # The CR of a CR LF the last byte of the program's first read (64 KiB).
    ("crlf-across-a-read", (b"z" * 98 + b"\r\n") * 655 + b"y" * 35 + b"\r\n<p>q</p>\r\n", SMTPS, "7bit", False),
]


@pytest.mark.parametrize("data, to, encoding, eight_bit", [pytest.param(*c[1:], id=c[0]) for c in ENCODINGS])
def test_the_html_goes_as_it_is_where_it_can(quorlex, pki, server, tmp_path, data, to, encoding, eight_bit):
    html = write(tmp_path, "p.html", data)
    delivered = send(quorlex, pki, server, ["--html", html], ["body"], to=to)
    message = parsed(delivered.content)
    part = html_part(message)
    assert part["Content-Transfer-Encoding"] == encoding
    assert ("BODY=8BITMIME" in delivered.mail_options) == eight_bit
    # CR LF for each line end, a lone CR kept (quoted-printable).
    assert part.get_payload(decode=True) == crlf(data)
    for line in delivered.content.split(b"\r\n"):
        assert len(line) <= 998


def test_the_classic_form_sends_the_whole_message(quorlex, tmp_path):
    html = write(tmp_path, "p.html", PAGE)
    with started_aiosmtpd() as start:
        recorder = start(Recorder(envelope_with_options), 25)
        result = quorlex("--html", html, A, "127.0.0.1", B, "s", prefix=["env", "LC_ALL=C.UTF-8"])
        assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = recorder.messages
    message = parsed(delivered.content)
    assert shape(message) == ["multipart/alternative", ["text/plain", "text/html"]]
    # HELO offers nothing: the 8-bit text goes quoted-printable.
    assert html_part(message)["Content-Transfer-Encoding"] == "quoted-printable"
    assert html_part(message).get_payload(decode=True) == crlf(PAGE)
    assert text_part(message).get_content() == PAGE_TEXT


def test_print_shows_the_whole_message(quorlex, pki, server, tmp_path):
    html = write(tmp_path, "p.html", PAGE)
    image = write(tmp_path, "chart.png", pattern(5000))
    attached = write(tmp_path, "r.pdf", pattern(300, 1))
    options = ["--html", html, "--inline", image, "-a", attached]
    printed = run(quorlex, pki, "--print", *options, A, SMTPS, B, "s")
    assert (printed.returncode, printed.stderr) == (0, b"")
    sent = send(quorlex, pki, server, options, ()).content

    def same(content):
        content = re.sub(rb"=_[0-9A-F]{36}", b"B", content)
        # The two runs may fall in different seconds: Date (the first line)
        # and Message-ID are their own.
        return re.sub(rb"(?m)^(Date|Message-ID): [^\r\n]*\r\n", b"", content)

    assert same(printed.stdout) == same(sent)


# -- refusals ------------------------------------------------------------------------------

# id, the options, the message, the status
REFUSALS = [
    ("inline-without-html", ["--inline", "{ok}"], b"Option --inline needs --html: see quorlex --help!", 64),
    ("html-twice", ["--html", "{ok}", "--html", "{ok}"], b"Option --html is given twice: see quorlex --help!", 64),
    ("html-missing", ["--html", "{missing}"], b"Cannot read HTML file {missing}!", 66),
    ("html-a-directory", ["--html", "{dir}"], b"Cannot read HTML file {dir}!", 66),
    ("inline-missing", ["--html", "{ok}", "--inline", "{missing}"], b"Cannot read inline file {missing}!", 66),
    ("html-with-message", ["--message", "{ok}", "--html", "{ok}"],
     b"Option --html does not go with --message: see quorlex --help!", 64),
    ("inline-with-message", ["--html", "{ok}", "--message", "{ok}", "--inline", "{ok}"],
     b"Option --html does not go with --message: see quorlex --help!", 64),
]


@pytest.mark.parametrize("options, message, status", [pytest.param(*c[1:], id=c[0]) for c in REFUSALS])
def test_refusals_open_nothing(quorlex, listening_peer, tmp_path, options, message, status):
    names = {"ok": write(tmp_path, "ok.html", b"<p>x</p>\n"), "missing": str(tmp_path / "gone.html"),
             "dir": str(tmp_path)}
    options = [o.format(**names) for o in options]
    body = [] if "--message" in options else ["s", "x"]
    result = quorlex(*options, A, "smtps://127.0.0.1:25", B, *body)
    assert outcome(result) == (message.replace(b"{missing}", names["missing"].encode())
                               .replace(b"{dir}", names["dir"].encode()) + b"\r\n", status, b"")
    assert listening_peer.connections == 0


# -- size ------------------------------------------------------------------------------------

def big_page(size):
    row = b"<tr><td>host-%06d</td><td>caf\xc3\xa9 &amp; 12%%</td><td><a href=\"https://example.com/%d\">x</a></td></tr>\n"
    rows, n = [b"<html><head><meta charset=utf-8></head><body><table>\n"], 0
    total = len(rows[0])
    while total < size:
        rows.append(row % (n, n))
        total += len(rows[-1])
        n += 1
    return b"".join(rows) + b"</table></body></html>\n"


def peak_with(quorlex, pki, html):
    """The largest resident size of a run that sends html, rendered, in KiB."""
    child = subprocess.Popen(["env", f"SSL_CERT_FILE={pki.ca_file}", "LC_ALL=C.UTF-8", quorlex.binary,
                              "--html", str(html), A, SMTPS, B, "s"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.stdout.read(), child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    assert (out, os.waitstatus_to_exitcode(status), err) == (b"Done!\r\n", 0, b"")
    return usage.ru_maxrss


@pytest.mark.parametrize("long_lines", [False, True], ids=["8bit", "quoted-printable"])
def test_a_large_html_goes_in_constant_memory(quorlex, pki, server, tmp_path, long_lines):
    small, large = tmp_path / "small.html", tmp_path / "large.html"
    small.write_bytes(big_page(2000))
    data = big_page(20 * 1024 * 1024)
    if long_lines:
        data = data.replace(b"\n", b"")
    large.write_bytes(data)
    peaks = [peak_with(quorlex, pki, path) for path in (small, large)]
    message = parsed(server.messages[1].content)
    assert html_part(message).get_payload(decode=True) == (data if long_lines else crlf(data))
    text = text_part(message).get_content()
    assert text.count("\r\n") == data.count(b"<tr>") and "host-000000\tcafé & 12%\tx <https://example.com/0>" in text
    assert peaks[1] - peaks[0] < 2048, peaks


# -- SpamAssassin's rules of form --------------------------------------------------------------

FORM_RULES = {"MIME_HTML_ONLY", "MIME_HTML_MOSTLY", "HTML_MIME_NO_HTML_TAG", "MPART_ALT_DIFF"}


def spam_rules(message, home):
    """The rules SpamAssassin's local tests hit on message."""
    result = subprocess.run(["spamassassin", "-L", "-t"], input=message, capture_output=True, timeout=60,
                            env={"HOME": str(home), "PATH": os.environ["PATH"], "LC_ALL": "C.UTF-8"})
    assert result.returncode == 0, result.stderr[-2000:]
    status = re.search(rb"X-Spam-Status: [^\r\n]*(\r?\n[ \t][^\r\n]*)*", result.stdout)
    assert status, result.stdout[:2000]
    tests = re.search(rb"tests=([^\s]*(?:\s+[A-Z0-9_,]+)*)", status.group(0).replace(b"\n", b" "))
    return set(re.split(r"[,\s]+", tests.group(1).decode())) - {""}


def test_spamassassin_finds_no_fault_of_form(quorlex, pki, server, tmp_path):
    html = write(tmp_path, "p.html", PAGE)
    image = write(tmp_path, "chart.png", pattern(3000))
    delivered = send(quorlex, pki, server, ["--html", html, "--inline", image], ()).content
    # The rules are there and run: the same HTML alone hits them.
    alone = email.message.EmailMessage()
    alone["From"], alone["To"], alone["Subject"] = A, B, "s"
    alone.set_content(PAGE.decode(), subtype="html")
    assert "MIME_HTML_ONLY" in spam_rules(alone.as_bytes(), tmp_path)
    assert spam_rules(delivered, tmp_path) & FORM_RULES == set()
