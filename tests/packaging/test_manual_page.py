"""The manual page, doc/quorlex.1: clean under mandoc's and groff's checks,
the sections a mail tool's page has, and every exit status and message of
the table in DEVELOPERS.md."""

import os
import re

import pytest

from conftest import MANUAL_PAGE, REPO, need_tool, run

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ARGUMENTS", "THE /d INPUT", "ENVIRONMENT", "FILES",
            "EXIT STATUS", "EXAMPLES", "SECURITY", "SEE ALSO"]
VARIABLES = ["QUORLEX_PASSWORD", "QUORLEX_OAUTH2_TOKEN", "QUORLEX_PROXY_PASSWORD", "QUORLEX_KEY_PASSWORD", "SSL_CERT_FILE", "SSL_CERT_DIR", "NETRC", "HOME",
             "LC_ALL", "LC_CTYPE", "LANG"]


def rendered():
    """The page as text, 80 columns, without bold or underlining."""
    need_tool("mandoc", "mandoc")
    result = run(["mandoc", "-T", "ascii", "-O", "width=80", MANUAL_PAGE])
    assert result.returncode == 0, result.stderr
    return re.sub(r".\x08", "", result.stdout.decode("ascii"))


def sections(text):
    """{heading: body} of the page's sections."""
    parts = re.split(r"^(\S.*)$", text, flags=re.M)
    return {parts[i].strip(): parts[i + 1] for i in range(1, len(parts) - 1, 2)}


def flat(text):
    return " ".join(text.split()).lower()


def test_mandoc_lint_is_clean():
    need_tool("mandoc", "mandoc")
    result = run(["mandoc", "-T", "lint", "-W", "all", MANUAL_PAGE])
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")


def test_man_warnings_are_clean():
    need_tool("man", "man-db")
    result = run(["man", "--warnings", "-l", MANUAL_PAGE], env=dict(os.environ, MANWIDTH="80"))
    assert result.returncode == 0, result.stderr
    assert result.stderr == b""
    assert b"QUORLEX(1)" in result.stdout


def test_the_sections_of_a_mail_tool_page():
    found = list(sections(rendered()))
    assert [name for name in found if name in SECTIONS] == SECTIONS, found


def test_every_variable_is_in_environment():
    environment = sections(rendered())["ENVIRONMENT"]
    for variable in VARIABLES:
        assert re.search(r"^ {7}(\S+, )*" + variable + r"\b", environment, flags=re.M), variable


def exit_table():
    """{status: [message, ...]} from the table in DEVELOPERS.md; of a message
    built from a fixed beginning and more ("Server Error: " + last reply line,
    "Server Error: ..."), that beginning."""
    table = {}
    for line in (REPO / "DEVELOPERS.md").read_text().splitlines():
        cells = [cell.strip() for cell in line.split("|")]
        if len(cells) == 5 and cells[1].isdigit():
            messages = re.findall(r'"([^"]*)"', cells[3])
            table[int(cells[1])] = [re.sub(r"\s*\.\.\.$", "", message) for message in messages]
    assert sorted(table) == [0, 64, 65, 66, 68, 69, 71, 74, 75, 76, 77, 78], table
    return table


def page_statuses():
    """{status: its text} of the page's EXIT STATUS section."""
    body = sections(rendered())["EXIT STATUS"]
    parts = re.split(r"^ {7}(\d+) {2,}", body, flags=re.M)
    return {int(parts[i]): flat(parts[i + 1]) for i in range(1, len(parts) - 1, 2)}


def test_every_exit_status_and_message_of_the_table():
    page = page_statuses()
    table = exit_table()
    assert sorted(page) == sorted(table)
    for status, messages in table.items():
        for message in messages:
            # USER, HOST, NAME stand for what the run gives; the page writes
            # them in italics, in lower case.
            assert flat(message) in page[status], (status, message)


@pytest.mark.parametrize("example", ["crontab", "| quorlex", "smtp://me%40example.com@", "QUORLEX_OAUTH2_TOKEN="])
def test_the_examples(example):
    assert example in sections(rendered())["EXAMPLES"]
