"""The Debian packages that scripts/package.sh builds: quorlex (its files,
its control fields, the papers in Debian's layout, the program in it) and
quorlex-sendmail (quorlex as the system's sendmail: its links, its fields,
its papers, and both unpacked into one root), and lintian on each."""

import gzip
import posixpath
import re
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import DEBIAN_CHANGELOG, MANUAL_PAGE, REPO, USAGE_FIRST_LINES, need_tool, run

PACKAGE_FILES = {
    "usr/bin/quorlex",
    "usr/share/man/man1/quorlex.1.gz",
    "usr/share/doc/quorlex/README.md",
    "usr/share/doc/quorlex/copyright",
    "usr/share/doc/quorlex/changelog.gz",
}
# lintian as strict as it goes: errors, warnings, notes and pedantic tags,
# experimental ones too.
LINTIAN = ["lintian", "--info", "--pedantic", "--display-experimental", "--no-tag-display-limit"]


def unpacked_into_one_root(*debs):
    """A folder of its own with the packages unpacked into it, as dpkg
    would install them; removed when the session ends."""
    need_tool("dpkg-deb", "dpkg")
    root = Path(tempfile.mkdtemp(prefix="quorlex-deb-"))
    try:
        for deb in debs:
            result = run(["dpkg-deb", "-x", deb, root])
            assert result.returncode == 0, result.stderr
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="session")
def unpacked(deb):
    yield from unpacked_into_one_root(deb)


def field(deb, name):
    result = run(["dpkg-deb", "-f", deb, name])
    assert result.returncode == 0, result.stderr
    return result.stdout.decode().rstrip("\n")


def package_entries(deb):
    """{path: (mode, link target or None)} of the package's files and links,
    after checking that everything is root's and every folder is 755."""
    need_tool("dpkg-deb", "dpkg")
    result = run(["dpkg-deb", "-c", deb])
    assert result.returncode == 0, result.stderr
    entries = {}
    for entry in result.stdout.decode().splitlines():
        mode, owner, _, _, _, path = entry.split(None, 5)
        assert owner == "root/root", entry
        target = None
        if mode.startswith("l"):
            path, target = path.split(" -> ")
        path = path.removeprefix("./").rstrip("/")
        if mode.startswith("d"):
            assert mode == "drwxr-xr-x", entry
        else:
            entries[path] = (mode, target)
    return entries


def test_the_files_in_the_package(deb):
    entries = package_entries(deb)
    for path, (mode, _) in entries.items():
        assert mode == ("-rwxr-xr-x" if path == "usr/bin/quorlex" else "-rw-r--r--"), (path, mode)
    assert set(entries) == PACKAGE_FILES


def test_the_control_fields(deb, version):
    need_tool("dpkg-deb", "dpkg")
    assert field(deb, "Package") == "quorlex"
    assert field(deb, "Version") == version
    assert field(deb, "Architecture") == "amd64"
    assert field(deb, "Section") == "mail"
    assert field(deb, "Priority") == "optional"
    assert re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", field(deb, "Maintainer"))
    description = field(deb, "Description").splitlines()
    assert description[0] == "send one plain-text e-mail through an SMTP server"
    assert len(description) > 5 and all(line.startswith(" ") for line in description[1:])


def test_the_dependencies(deb):
    """libc6 as dpkg-shlibdeps finds it, and libssl3, which the program
    loads at its first TLS run and dpkg-shlibdeps cannot see."""
    need_tool("dpkg-deb", "dpkg")
    depends = [entry.strip() for entry in field(deb, "Depends").split(",")]
    names = [entry.split()[0] for entry in depends]
    assert "libssl3" in names
    assert any(re.fullmatch(r"libc6 \(>= [\d.]+\)", entry) for entry in depends), depends
    # /etc/mime.types, which attachments take their media types from.
    assert field(deb, "Recommends") == "media-types"


def test_the_manual_page_is_compressed_where_debian_wants_it(unpacked):
    data = (unpacked / "usr/share/man/man1/quorlex.1.gz").read_bytes()
    # gzip -9n: no file name (flag byte 3) and no time (bytes 4 to 7) in the header.
    assert data[:2] == b"\x1f\x8b" and data[3] == 0 and data[4:8] == b"\0\0\0\0"
    assert gzip.decompress(data) == MANUAL_PAGE.read_bytes()


def test_the_changelog_and_the_copyright_file(unpacked):
    papers = unpacked / "usr/share/doc/quorlex"
    assert gzip.decompress((papers / "changelog.gz").read_bytes()) == DEBIAN_CHANGELOG.read_bytes()
    copyright_file = (papers / "copyright").read_text()
    assert copyright_file.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert "\nCopyright: 2026 the QUORLEX developers\nLicense: Expat\n" in copyright_file
    licence = (REPO / "LICENSE").read_text().split("\n\n", 2)[2]
    assert " ".join(licence.split()) in " ".join(copyright_file.replace("\n .\n", "\n").split())
    assert (papers / "README.md").read_bytes() == (REPO / "README.md").read_bytes()


def test_the_packaged_program_prints_its_usage(unpacked):
    result = run([unpacked / "usr/bin/quorlex"])
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.startswith(USAGE_FIRST_LINES)


def test_the_packaged_program_is_stripped_and_hardened(unpacked):
    need_tool("readelf", "binutils")
    sections = run(["readelf", "-S", "-W", unpacked / "usr/bin/quorlex"]).stdout.decode()
    assert ".symtab" not in sections and ".comment" not in sections
    dynamic = run(["readelf", "-d", "-W", unpacked / "usr/bin/quorlex"]).stdout.decode()
    assert "BIND_NOW" in dynamic
    assert "libstdc++" not in dynamic


def readme_lintian_tags():
    """The lintian tags that the README's Install section lists as left, one
    a line: "- `tag-name`: the reason"."""
    text = (REPO / "README.md").read_text()
    section = re.search(r"^## Install\n(.*?)^## ", text, flags=re.M | re.S)
    assert section, "README.md has no Install section"
    return set(re.findall(r"^- `([a-z0-9][a-z0-9+.-]*)`: \S", section.group(1), flags=re.M))


@pytest.mark.parametrize("package", ["deb", "sendmail_deb"])
def test_lintian_reports_only_what_the_readme_names(package, request):
    need_tool("lintian", "lintian")
    result = run([*LINTIAN, request.getfixturevalue(package)])
    assert result.returncode == 0, (result.stdout + result.stderr).decode(errors="replace")
    tags = set(re.findall(r"^[EWIPX]: [a-z0-9.+-]+(?: \(binary\))?: (\S+)", result.stdout.decode(), flags=re.M))
    assert tags <= readme_lintian_tags(), result.stdout.decode()


# quorlex-sendmail: links where programs look for sendmail, and its papers.
SENDMAIL_LINKS = {
    "usr/sbin/sendmail": "usr/bin/quorlex",
    "usr/lib/sendmail": "usr/bin/quorlex",
    "usr/share/man/man8/sendmail.8.gz": "usr/share/man/man1/quorlex.1.gz",
}
SENDMAIL_PAPERS = "usr/share/doc/quorlex-sendmail"
EXAMPLE_CONFIGURATION = REPO / "doc" / "examples" / "quorlex.conf"
CONFIGURATION_KEYS = {"server", "from", "domain", "aliases", "from_header", "password_command", "token_command",
                      "proxy", "pin", "cert", "key", "oauth_token_url", "oauth_authorize_url", "oauth_device_url",
                      "oauth_scope", "oauth_client_id", "oauth_client_secret"}


def test_the_files_in_the_sendmail_package(sendmail_deb):
    entries = package_entries(sendmail_deb)
    papers = {f"{SENDMAIL_PAPERS}/{name}" for name in ("copyright", "changelog.gz", "examples/quorlex.conf")}
    assert set(entries) == set(SENDMAIL_LINKS) | papers
    for path in papers:
        assert entries[path][0] == "-rw-r--r--", (path, entries[path])


@pytest.mark.parametrize("link", sorted(SENDMAIL_LINKS))
def test_the_sendmail_links_lead_into_the_quorlex_package(sendmail_deb, deb, link):
    """Relative, as Debian wants links within /usr, and to what quorlex
    installs: the links hold no file of their own."""
    mode, target = package_entries(sendmail_deb)[link]
    assert mode == "lrwxrwxrwx" and not target.startswith("/"), (link, mode, target)
    resolved = posixpath.normpath(posixpath.join(posixpath.dirname(link), target))
    assert resolved == SENDMAIL_LINKS[link]
    assert resolved in package_entries(deb)


def test_the_sendmail_control_fields(sendmail_deb, deb, version):
    """The one mail transport agent of a system, in place of any other, and
    the program of the same build under it."""
    need_tool("dpkg-deb", "dpkg")
    assert field(sendmail_deb, "Package") == "quorlex-sendmail"
    assert field(sendmail_deb, "Depends") == f"quorlex (= {version})"
    for name in ("Provides", "Conflicts", "Replaces"):
        assert field(sendmail_deb, name) == "mail-transport-agent", name
    assert field(sendmail_deb, "Recommends") == ""
    for name in ("Version", "Architecture", "Section", "Priority", "Maintainer"):
        assert field(sendmail_deb, name) == field(deb, name), name
    description = field(sendmail_deb, "Description").splitlines()
    assert description[0] != field(deb, "Description").splitlines()[0]
    assert len(description) > 3 and all(line.startswith(" ") for line in description[1:])


@pytest.fixture(scope="session")
def unpacked_sendmail(sendmail_deb):
    yield from unpacked_into_one_root(sendmail_deb)


def test_the_sendmail_package_has_the_same_copyright_and_changelog(unpacked_sendmail, unpacked):
    for name in ("copyright", "changelog.gz"):
        own = (unpacked_sendmail / SENDMAIL_PAPERS / name).read_bytes()
        assert own == (unpacked / "usr/share/doc/quorlex" / name).read_bytes(), name


def test_the_example_configuration(unpacked_sendmail):
    """The file from doc/examples, every setting a line "key = value" of a
    key the program knows, with a provider's smtps:// server and its login."""
    text = (unpacked_sendmail / SENDMAIL_PAPERS / "examples/quorlex.conf").read_bytes()
    assert text == EXAMPLE_CONFIGURATION.read_bytes()
    settings, commented = {}, set()
    for line in text.decode("ascii").splitlines():
        if line.startswith("#"):
            commented.update(re.findall(r"^#(\w+) = \S", line))
        elif line:
            key, value = re.fullmatch(r"(\w+) = (\S.*)", line).groups()
            assert key in CONFIGURATION_KEYS and key not in settings, line
            settings[key] = value
    assert set(settings) | commented == CONFIGURATION_KEYS
    assert re.fullmatch(r"smtps://[^@/]+@[a-z0-9.-]+", settings["server"]), settings["server"]
    assert "password_command" in settings
    assert settings["from_header"] in ("keep", "fill", "account")


@pytest.fixture(scope="session")
def installed_root(deb, sendmail_deb):
    yield from unpacked_into_one_root(deb, sendmail_deb)


@pytest.mark.parametrize("link", ["usr/sbin/sendmail", "usr/lib/sendmail"])
def test_the_installed_sendmail_takes_sendmail_flags(installed_root, link):
    """Started through the link, the program reads sendmail's command line
    (it knows the name): -bp, a queue listing, is refused on standard error
    with status 64. Under its own name the same flag is an unknown option."""
    as_sendmail = run([installed_root / link, "-bp"])
    assert (as_sendmail.returncode, as_sendmail.stdout) == (64, b"")
    lines = as_sendmail.stderr.splitlines()
    assert len(lines) == 1 and b"-bp" in lines[0], as_sendmail.stderr
    as_quorlex = run([installed_root / "usr/bin/quorlex", "-bp"])
    assert (as_quorlex.stdout, as_quorlex.stderr) != (as_sendmail.stdout, as_sendmail.stderr)


def test_the_installed_sendmail_page_is_the_programs(installed_root):
    page = installed_root / "usr/share/man/man8/sendmail.8.gz"
    assert gzip.decompress(page.read_bytes()) == MANUAL_PAGE.read_bytes()
