"""Attachments (-a/--attach) in the submission form: the multipart/mixed
message that aiosmtpd takes, read back with Python's email package (each
file's bytes, its name through RFC 2231 and RFC 2047, its media type from
/etc/mime.types, the text part as it goes without attachments), a file of
any size in constant memory, one that shrinks or grows while it is read, one
whose size says other than it holds, and the files refused before anything
is opened."""

import base64
import email.parser
import email.policy
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from smtp_peer import StopReading, small_send_buffers  # noqa: F401  (a fixture)

SMTPS = "smtps://localhost"
# A peer of its own, beside the module's server on the port of smtps.
STALLING_PORT = 4650
A, B = "a@example.com", "b@example.org"
MIME_TYPES = Path("/etc/mime.types")


def outcome(result):
    return result.stdout, result.returncode, result.stderr


def system_media_type(name):
    """The type /etc/mime.types gives the file name's extension, as a reader
    of that table finds it; application/octet-stream where it has none."""
    extension = name.rpartition(".")[2].lower() if "." in name.lstrip(".") else ""
    if extension and MIME_TYPES.exists():
        for line in MIME_TYPES.read_text(errors="replace").splitlines():
            words = line.partition("#")[0].split()
            if len(words) > 1 and extension in [w.lower() for w in words[1:]]:
                return words[0]
    return "application/octet-stream"


def run(quorlex, pki, *args, stdin=b"", env="C.UTF-8", **options):
    prefix = ["env", "-u", "LANG", "-u", "LC_CTYPE", f"LC_ALL={env}", f"SSL_CERT_FILE={pki.ca_file}"]
    codec = "latin-1" if "8859" in env else "utf-8"
    words = [a.encode(codec) if isinstance(a, str) else a for a in args]
    return quorlex(*words, stdin=stdin, prefix=prefix, **options)


def send(quorlex, pki, server, options, body=("body",), stdin=b"", env="C.UTF-8"):
    result = run(quorlex, pki, *options, A, SMTPS, B, "s", *body, stdin=stdin, env=env)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = server.messages
    server.messages.clear()
    return delivered.content


def parsed(content):
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(content)
    assert message.defects == []
    return message


def boundary_of(content):
    found = re.search(rb'\r\nContent-Type: multipart/mixed;\r\n boundary="(=_[0-9A-F]{36})"\r\n', content)
    assert found, content[:600]
    return found.group(1)


ENCODED_NAME_DEFECTS = {"encoded word inside quoted string", "missing trailing whitespace after encoded-word"}


def read_parts(content):
    """The message's parts, checked: multipart/mixed, a text part first,
    every line within 78 bytes but for a name that cannot be folded."""
    message = parsed(content)
    assert message.get_content_type() == "multipart/mixed"
    assert message.get_boundary().encode() == boundary_of(content)
    parts = list(message.iter_parts())
    assert parts[0].get_content_type() == "text/plain" and parts[0].get_filename() is None
    for part in parts[1:]:
        assert part.get_content_disposition() == "attachment"
        assert part["Content-Transfer-Encoding"] == "base64"
        assert part["Content-Disposition"].defects == ()
        # RFC 2047 words stand inside the quotes of name= for the readers that
        # look there only: a reader of RFC 2045 alone sees a defect, no other.
        assert {str(d) for d in part["Content-Type"].defects} <= ENCODED_NAME_DEFECTS
    return message, parts


def base64_lines(content, boundary):
    """The base64 lines of each attachment as they came."""
    pieces = content.split(b"\r\n--" + boundary)[2:-1]
    return [piece.partition(b"\r\n\r\n")[2].split(b"\r\n")[:-1] for piece in pieces]


def pattern(size, seed=0):
    return bytes((i * 131 + seed * 7 + (i >> 8)) & 0xFF for i in range(size))


# id, the files: (path under the test's folder, size), the names the parts read back with
FILES = [
    ("one-pdf", [("report.pdf", 1000)], ["report.pdf"]),
    ("empty", [("empty.txt", 0)], ["empty.txt"]),
    ("one-byte", [("one.bin", 1)], ["one.bin"]),
    ("a-multiple-of-57", [("lines.csv", 57 * 40)], ["lines.csv"]),
    ("one-short-of-a-line", [("short.csv", 57 * 40 - 1)], ["short.csv"]),
    ("two-past-a-line", [("past.csv", 57 * 40 + 2)], ["past.csv"]),
    ("past-a-read-block", [("block.jpg", 57 * 1150 * 2 + 5)], ["block.jpg"]),
    ("several-in-order", [("c.png", 10), ("a.html", 20), ("b.tar.gz", 30)], ["c.png", "a.html", "b.tar.gz"]),
    ("directories-dropped", [("sub/dir/deep.json", 50)], ["deep.json"]),
    ("unknown-extension", [("data.qzxw", 50)], ["data.qzxw"]),
    ("no-extension", [("README", 50)], ["README"]),
    ("extension-in-capitals", [("SCAN.PDF", 50)], ["SCAN.PDF"]),
    ("a-dot-file", [(".profile", 5)], [".profile"]),
    ("non-ascii", [("Grüße résumé.pdf", 100)], ["Grüße résumé.pdf"]),
    ("non-ascii-long", [("Übersicht " * 12 + "☕.txt", 100)], ["Übersicht " * 12 + "☕.txt"]),
    ("ascii-with-quotes", [('say "hi" \\ there.txt', 10)], ['say "hi" \\ there.txt']),
    ("ascii-long", [("quarterly-" * 20 + "report.csv", 10)], ["quarterly-" * 20 + "report.csv"]),
    ("ascii-254-bytes", [("r" * 250 + ".csv", 10)], ["r" * 250 + ".csv"]),
    ("ascii-looking-encoded", [("=?UTF-8?B?eA==?=.txt", 10)], ["=?UTF-8?B?eA==?=.txt"]),
    ("semicolons-and-blanks", [("a; b=c  d.txt", 10)], ["a; b=c  d.txt"]),
]


@pytest.mark.parametrize("files, names", [pytest.param(*c[1:], id=c[0]) for c in FILES])
def test_each_file_is_a_part_of_its_own(quorlex, pki, smtps_server, tmp_path, files, names):
    options, contents = [], []
    for n, (path, size) in enumerate(files):
        where = tmp_path / path
        where.parent.mkdir(parents=True, exist_ok=True)
        contents.append(pattern(size, n))
        where.write_bytes(contents[-1])
        options += ["-a" if n % 2 == 0 else "--attach", str(where)]
    content = send(quorlex, pki, smtps_server, options)
    message, parts = read_parts(content)
    assert parts[0].get_content() == "body\r\n"
    assert len(parts) == 1 + len(files)
    for part, name, data in zip(parts[1:], names, contents):
        assert part.get_payload(decode=True) == data
        assert part.get_filename() == name
        # The name= parameter for older readers, RFC 2047 words where needed.
        assert part["Content-Type"].params["name"] == name
        assert bool(part["Content-Type"].defects) == (not name.isascii() or "=?" in name)
        assert part.get_content_type() == system_media_type(name)
    # Each file's lines are those of Python's encoder: 76 characters, the
    # last one shorter.
    for lines, data in zip(base64_lines(content, boundary_of(content)), contents):
        assert lines == base64.encodebytes(data).split(b"\n")[:-1]
    for line in content.split(b"\r\n"):
        assert len(line) <= 78 or b" " not in line.strip(), line
    # Every header line of a part, its parameters folded (RFC 5322 2.1.1).
    for part_header in re.findall(rb"\r\n--[^\r\n]+\r\n(Content-Type: .*?)\r\n\r\n", content, re.S):
        for line in part_header.split(b"\r\n"):
            assert len(line) <= 78, line


def test_the_media_types_come_from_the_system_table():
    # The table the tests read the expected types from is the one installed.
    assert MIME_TYPES.exists(), "the media-types package is not installed"
    assert system_media_type("x.pdf") == "application/pdf"
    assert system_media_type("x.qzxw") == "application/octet-stream"


def test_a_name_in_another_charset_reads_back(quorlex, pki, smtps_server, tmp_path):
    path = os.fsencode(tmp_path) + "/Grüße.txt".encode("latin-1")
    Path(os.fsdecode(path)).write_bytes(b"abc")
    content = send(quorlex, pki, smtps_server, ["-a", path], env="de_DE.ISO-8859-1")
    assert b"filename*=ISO-8859-1''Gr%FC%DFe.txt" in content
    assert b'name="=?ISO-8859-1?B?' in content
    _, parts = read_parts(content)
    assert parts[1].get_filename() == "Grüße.txt"


def text_after_header(content, start=0):
    return content[content.index(b"\r\n\r\n", start) + 4:]


# id, the body's arguments, standard input, the text part's encoding
BODIES = [
    ("7bit-from-arguments", ["one", "two"], b"", "7bit"),
    ("8bit-from-standard-input", ["/d"], "Grüße\r\n.dot\r\n\r\nend".encode(), "8bit"),
    ("quoted-printable-for-a-nul", ["/d"], b"a\0b\r\nGr\xc3\xbc\xc3\x9fe " + b"x" * 100 + b"\r\n", "quoted-printable"),
    ("no-text", [], b"", "7bit"),
]


@pytest.mark.parametrize("body, stdin, encoding", [pytest.param(*c[1:], id=c[0]) for c in BODIES])
def test_the_text_part_is_the_text_sent_without_attachments(quorlex, pki, smtps_server, tmp_path, body, stdin,
                                                            encoding):
    alone = send(quorlex, pki, smtps_server, [], body, stdin)
    (tmp_path / "f.txt").write_bytes(b"attached")
    mixed = send(quorlex, pki, smtps_server, ["-a", str(tmp_path / "f.txt")], body, stdin)
    boundary = boundary_of(mixed)
    assert parsed(alone)["Content-Transfer-Encoding"] == encoding
    _, parts = read_parts(mixed)
    assert (parts[0]["Content-Transfer-Encoding"], parts[0].get_param("charset")) == (encoding, "UTF-8")
    first = mixed.index(b"\r\n\r\n--" + boundary + b"\r\n")
    text_part = text_after_header(mixed, first + 4)
    assert text_part[:text_part.index(b"\r\n--" + boundary + b"\r\n")] == text_after_header(alone)
    # An 8-bit text part makes the whole message 8bit.
    top = mixed[:first]
    assert (b"\r\nContent-Transfer-Encoding: 8bit" in top) == (encoding == "8bit")
    assert parts[1].get_payload(decode=True) == b"attached"


def test_each_message_has_a_boundary_of_its_own(quorlex, pki, smtps_server, tmp_path):
    (tmp_path / "f").write_bytes(b"x")
    boundaries = {boundary_of(send(quorlex, pki, smtps_server, ["-a", str(tmp_path / "f")])) for _ in range(3)}
    assert len(boundaries) == 3


def peak_memory_kib(quorlex, pki, path):
    """The largest resident size of one run that sends path, in KiB."""
    child = subprocess.Popen(["env", f"SSL_CERT_FILE={pki.ca_file}", "LC_ALL=C.UTF-8", quorlex.binary,
                              "-a", str(path), A, SMTPS, B, "s", "body"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.stdout.read(), child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    assert (out, child.returncode, err) == (b"Done!\r\n", 0, b"")
    return usage.ru_maxrss


def test_a_large_file_goes_in_constant_memory(quorlex, pki, smtps_server, tmp_path):
    small, large = tmp_path / "small.bin", tmp_path / "large.bin"
    small.write_bytes(pattern(57 * 100))
    data = os.urandom(20 * 1024 * 1024 + 7)
    large.write_bytes(data)
    peaks = [peak_memory_kib(quorlex, pki, path) for path in (small, large)]
    _, parts = read_parts(smtps_server.messages[1].content)
    assert parts[1].get_payload(decode=True) == data
    # A file 3,600 times the size takes no more memory to send.
    assert peaks[1] - peaks[0] < 2048, peaks


# -- refusals: before anything is opened ------------------------------------------

def unreadable_as_nobody(folder):
    path = folder / "secret.txt"
    path.write_bytes(b"x")
    path.chmod(0)
    return path


@pytest.fixture
def open_folder():
    """A folder that every user may look into."""
    folder = Path(tempfile.mkdtemp(prefix="quorlex-attach-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder)


# id, the attachment (a callable making it in the test's folder), the user it runs as
REFUSALS = [
    ("missing", lambda tmp: tmp / "missing.pdf", None),
    ("a-directory", lambda tmp: tmp, None),
    ("a-device", lambda tmp: Path("/dev/zero"), None),
    ("a-fifo", lambda tmp: (os.mkfifo(tmp / "fifo"), tmp / "fifo")[1], None),
    ("empty-name", lambda tmp: "", None),
    ("unreadable", unreadable_as_nobody, "nobody"),
]


@pytest.mark.parametrize("make, user", [pytest.param(*c[1:], id=c[0]) for c in REFUSALS])
def test_a_file_that_cannot_be_read_opens_nothing(quorlex, listening_peer, open_folder, make, user):
    path = str(make(open_folder))
    good = open_folder / "good.txt"
    good.write_bytes(b"fine")
    prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if user else []
    result = quorlex("-a", str(good), "--attach", path, A, "smtps://127.0.0.1:25", B, "s", "x", prefix=prefix)
    assert outcome(result) == (f"Cannot read attachment {path}!\r\n".encode(), 66, b"")
    assert listening_peer.connections == 0


def test_the_classic_form_sends_attachments_too(quorlex, smtp_server, tmp_path):
    (tmp_path / "f").write_bytes(b"x")
    result = quorlex("--attach", str(tmp_path / "f"), A, "127.0.0.1", B, "s", "x")
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    [delivered] = smtp_server.messages
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(delivered.content)
    assert [part.get_content() for part in message.iter_parts()] == ["x\r\n", b"x"]


# -- a file whose size is no promise: one that shrinks or grows while it is
#    read, one of sysfs that holds fewer bytes than its size says ------------

def start_sending(quorlex, pki, path):
    """The program sending path to the stalling peer, running."""
    return subprocess.Popen(["env", f"SSL_CERT_FILE={pki.ca_file}", "LC_ALL=C.UTF-8", quorlex.binary,
                             "-a", str(path), A, f"{SMTPS}:{STALLING_PORT}", B, "s", "body"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def read_position(pid, path):
    """Where the process stands in its open file `path`; None while it has
    none open."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == str(path):
                info = Path(f"/proc/{pid}/fdinfo/{fd}").read_text()
                return int(re.search(r"pos:\s+(\d+)", info).group(1))
        except (FileNotFoundError, ProcessLookupError):
            return None
    return None


def test_a_file_that_shrinks_ends_the_run_before_the_end_of_data(quorlex, pki, tls_peer, tmp_path):
    # The server takes nothing until the test has cut the file short: the
    # program stops in the middle of it, then finds it shorter than it was.
    # The run must not end the data.
    path = tmp_path / "log.txt"
    size = 40 * 1024 * 1024
    path.write_bytes(b"x" * size)
    server = tls_peer(STALLING_PORT, "implicit", pki.server_context(), text=StopReading(30))
    child = start_sending(quorlex, pki, path)
    try:
        deadline = time.monotonic() + 3
        position = None
        while time.monotonic() < deadline and not position:
            position = read_position(child.pid, path)
            time.sleep(0.01)
        assert position and position < size, position
        os.truncate(path, position // 2)
        # Asking for the text lets the server read on; it has the whole run.
        message = server.message
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert (out, child.returncode, err) == (
        f"Client Error: failed in the middle of reading attachment {path}!\r\n".encode(), 74, b"")
    assert message is None
    assert not re.search(rb"\r\n\.\r\n", server.inside[-64:])


# Less than one read of the program (57 * 1150 bytes), and its lines more
# than the program queues inside TLS before it sends (64 KiB): the first
# bytes of text go out only after the read that met the file's end. Not a
# whole line, nor whole groups of three.
GROWING_SIZE = 57 * 1052 + 37


def test_a_file_that_grows_while_it_is_read_goes_to_its_new_end(quorlex, pki, tls_peer, tmp_path, small_send_buffers):
    # The server takes nothing until the file has grown: the program has
    # read to the end it had, and its sends are stuck in the lines of it
    # (small buffers on both sides). The bytes that came later go on the
    # same base64 lines; the padding comes at the very end only.
    path = tmp_path / "growing.log"
    first, later = pattern(GROWING_SIZE), pattern(100, 1)
    path.write_bytes(first)
    reading = StopReading(30, window=4096)
    server = tls_peer(STALLING_PORT, "implicit", pki.server_context(), text=reading)
    child = start_sending(quorlex, pki, path)
    try:
        assert reading.text_coming.wait(30)
        assert read_position(child.pid, path) == len(first)
        with open(path, "ab") as stream:
            stream.write(later)
        message = server.message
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert (out, child.returncode, err) == (b"Done!\r\n", 0, b"")
    [lines] = base64_lines(message, boundary_of(message))
    assert lines == base64.encodebytes(first + later).split(b"\n")[:-1]
    assert base64.b64decode(b"".join(lines), validate=True) == first + later


SYSFS_FILES = ["/sys/devices/system/cpu/enabled", "/sys/devices/system/cpu/online", "/sys/kernel/address_bits",
               "/sys/kernel/mm/transparent_hugepage/enabled"]


def test_a_file_that_holds_less_than_its_size_goes_as_it_reads(quorlex, pki, smtps_server):
    # A file of sysfs says 4096 bytes and holds a few: it has not shrunk.
    found = [p for p in SYSFS_FILES if os.access(p, os.R_OK) and 0 < len(Path(p).read_bytes()) < os.stat(p).st_size]
    if not found:
        pytest.skip("no file of sysfs to read")
    content = send(quorlex, pki, smtps_server, ["-a", found[0]])
    _, parts = read_parts(content)
    assert parts[1].get_payload(decode=True) == Path(found[0]).read_bytes()
