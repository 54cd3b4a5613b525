"""Fixtures of the tests of the installed program, the manual page and the
packages.

CTest passes the build to install from (QUORLEX_BUILD_DIR), the program
built there (QUORLEX_BIN), the project's version (QUORLEX_VERSION) and the
folder scripts/package.sh has put the packages in (QUORLEX_PACKAGE_DIR).
"""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
MANUAL_PAGE = REPO / "doc" / "quorlex.1"
DEBIAN_CHANGELOG = REPO / "doc" / "debian" / "changelog"

# What an installation under a prefix holds, and nothing more.
INSTALLED_FILES = {
    "bin/quorlex": None,
    "share/man/man1/quorlex.1": MANUAL_PAGE,
    "share/doc/quorlex/README.md": REPO / "README.md",
    "share/doc/quorlex/LICENSE": REPO / "LICENSE",
    "share/doc/quorlex/CHANGELOG.md": REPO / "CHANGELOG.md",
}

USAGE_FIRST_LINES = b"\r\nQUORLEX - freeware command-line utility: sends one plain-text e-mail via SMTP\r\n"

RUN_TIMEOUT = 60


def environment(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through CTest")
    return value


def need_tool(name, package):
    path = shutil.which(name)
    if path is None:
        pytest.fail(f"{name} is missing: apt-get install {package} (scripts/test.sh does)")
    return path


@pytest.fixture(scope="session")
def version():
    return environment("QUORLEX_VERSION")


@pytest.fixture(scope="session")
def build_binary():
    return Path(environment("QUORLEX_BIN"))


@pytest.fixture(scope="session")
def prefix():
    """A prefix of this run's own, with `cmake --install` done into it."""
    build = environment("QUORLEX_BUILD_DIR")
    root = Path(tempfile.mkdtemp(prefix="quorlex-install-"))
    try:
        done = subprocess.run(["cmake", "--install", build, "--prefix", str(root)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT)
        assert done.returncode == 0, done.stdout.decode(errors="replace")
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run(command, **options):
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    options.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run([str(word) for word in command], timeout=RUN_TIMEOUT, **options)


@pytest.fixture(scope="session")
def package_dir():
    folder = Path(environment("QUORLEX_PACKAGE_DIR"))
    if not folder.is_dir():
        pytest.fail(f"{folder} is missing: scripts/package.sh {folder} makes it (the CTest fixture packages.build)")
    return folder


@pytest.fixture(scope="session")
def deb(package_dir, version):
    path = package_dir / f"quorlex_{version}_amd64.deb"
    assert path.is_file(), f"{path} is missing: run scripts/package.sh"
    return path


@pytest.fixture(scope="session")
def sendmail_deb(package_dir, version):
    path = package_dir / f"quorlex-sendmail_{version}_amd64.deb"
    assert path.is_file(), f"{path} is missing: run scripts/package.sh"
    return path


@pytest.fixture(scope="session")
def windows_zip(package_dir, version):
    path = package_dir / f"quorlex-{version}-win32.zip"
    assert path.is_file(), f"{path} is missing: run scripts/package.sh"
    return path
