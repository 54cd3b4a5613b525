"""The version is set in CMakeLists.txt (project(quorlex VERSION ...)); the
manual page and both changelogs name the same one."""

import re

from conftest import DEBIAN_CHANGELOG, MANUAL_PAGE, REPO


def test_the_manual_page_names_the_version(version):
    th = [line for line in MANUAL_PAGE.read_text().splitlines() if line.startswith(".TH ")]
    assert len(th) == 1
    match = re.match(r'^\.TH QUORLEX 1 (\d{4}-\d\d-\d\d) "quorlex ([^"]+)" "User Commands"$', th[0])
    assert match, th[0]
    assert match.group(2) == version


def test_the_changelog_starts_with_the_version(version):
    headings = re.findall(r"^## (\S+)", (REPO / "CHANGELOG.md").read_text(), flags=re.M)
    assert headings and headings[0] == version, headings


def test_the_debian_changelog_starts_with_the_version(version):
    first = DEBIAN_CHANGELOG.read_text().splitlines()[0]
    assert re.match(r"^quorlex \(([^)]+)\) \S+; urgency=\w+$", first), first
    assert first.split()[1] == f"({version})"


def test_the_dates_agree():
    """The page is dated by the release it documents, as the changelog is."""
    page_date = re.search(r'^\.TH QUORLEX 1 (\S+)', MANUAL_PAGE.read_text(), flags=re.M).group(1)
    release = re.search(r"^## \S+ \((\d{4}-\d\d-\d\d)\)", (REPO / "CHANGELOG.md").read_text(), flags=re.M)
    assert release and release.group(1) == page_date
