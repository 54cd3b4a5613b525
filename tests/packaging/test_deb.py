"""The Debian package that scripts/package.sh builds: its files, its control
fields, the papers in Debian's layout, the program in it, and lintian."""

import gzip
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


@pytest.fixture(scope="session")
def unpacked(deb):
    need_tool("dpkg-deb", "dpkg")
    root = Path(tempfile.mkdtemp(prefix="quorlex-deb-"))
    try:
        result = run(["dpkg-deb", "-x", deb, root])
        assert result.returncode == 0, result.stderr
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


def field(deb, name):
    result = run(["dpkg-deb", "-f", deb, name])
    assert result.returncode == 0, result.stderr
    return result.stdout.decode().rstrip("\n")


def test_the_files_in_the_package(deb):
    need_tool("dpkg-deb", "dpkg")
    result = run(["dpkg-deb", "-c", deb])
    assert result.returncode == 0, result.stderr
    files, entries = set(), result.stdout.decode().splitlines()
    for entry in entries:
        mode, owner, _, _, _, path = entry.split(None, 5)
        assert owner == "root/root", entry
        path = path.removeprefix("./").rstrip("/")
        if mode.startswith("d"):
            assert mode == "drwxr-xr-x", entry
        else:
            files.add(path)
            assert mode == ("-rwxr-xr-x" if path == "usr/bin/quorlex" else "-rw-r--r--"), entry
    assert files == PACKAGE_FILES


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


def test_lintian_reports_only_what_the_readme_names(deb):
    need_tool("lintian", "lintian")
    result = run([*LINTIAN, deb])
    assert result.returncode == 0, (result.stdout + result.stderr).decode(errors="replace")
    tags = set(re.findall(r"^[EWIPX]: quorlex(?: \(binary\))?: (\S+)", result.stdout.decode(), flags=re.M))
    assert tags <= readme_lintian_tags(), result.stdout.decode()
