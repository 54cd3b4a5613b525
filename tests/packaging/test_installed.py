"""`cmake --install` into a prefix of the test's own: what lands there, and
the installed program's usage text."""

import os
import stat

from conftest import INSTALLED_FILES, USAGE_FIRST_LINES, run


def installed_files(prefix):
    found = set()
    for folder, _, files in os.walk(prefix):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), prefix))
    return found


def test_the_program_its_manual_page_and_papers_and_nothing_else(prefix):
    assert installed_files(prefix) == set(INSTALLED_FILES)


def test_the_papers_are_the_sources(prefix):
    for name, source in INSTALLED_FILES.items():
        if source is not None:
            assert (prefix / name).read_bytes() == source.read_bytes(), name


def test_the_program_is_executable_and_the_papers_are_not(prefix):
    for name in INSTALLED_FILES:
        mode = (prefix / name).stat().st_mode
        executable = bool(mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH))
        assert executable == (name == "bin/quorlex"), (name, oct(mode))


def test_the_installed_program_prints_its_usage(prefix, build_binary):
    expected = run([build_binary]).stdout
    assert expected.startswith(USAGE_FIRST_LINES)
    for args in ([], ["one"]):
        result = run([prefix / "bin" / "quorlex", *args])
        assert (result.stdout, result.returncode, result.stderr) == (expected, 0, b"")
