"""The configuration file on Windows, as config_probe.exe finds, checks and
reads it: QUORLEX_CONFIG (read as Unicode), else %APPDATA%\\quorlex\\config,
else quorlex.conf beside the program; its owner and DACL looked at on the
opened file.

Wine makes the security descriptor from the Unix file: the owner is the
user's SID when the Unix owner is the user (another Unix owner shows as
S-1-5-7), the DACL grants SYSTEM and the user all, and Everyone the rights of
the "other" mode bits (write among them for o+w); the group bits show
nowhere."""

import os
import shutil
from pathlib import Path

import pytest

from conftest import CONFIG_PROBE_EXE, windows_path

CONFIG = b"server = smtps://mail.example.com\r\nfrom = me@example.com\r\n"


def written(path, mode, text=CONFIG):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text)
    os.chmod(path, mode)
    return path


def lines(result):
    return result.stdout.decode("ascii").splitlines()


@pytest.fixture
def roaming(wine):
    """The Roaming folder of the prefix's user (Wine sets APPDATA itself),
    without a configuration in it afterwards."""
    users = [p for p in (Path(wine.env["WINEPREFIX"]) / "drive_c" / "users").iterdir() if p.name != "Public"]
    assert len(users) == 1, users
    folder = users[0] / "AppData" / "Roaming"
    yield folder
    shutil.rmtree(folder / "quorlex", ignore_errors=True)


@pytest.mark.parametrize("mode, taken", [(0o600, True), (0o644, True), (0o400, True), (0o664, True),
                                         (0o666, False), (0o602, False)])
def test_a_file_that_everyone_may_write_is_refused(wine, tmp_path, mode, taken):
    path = written(tmp_path / "config", mode)
    done = wine.config_probe(env={"QUORLEX_CONFIG": windows_path(path)})
    if taken:
        assert (done.status, lines(done)) == (0, [f"found {windows_path(path)} server from"]), done
    else:
        assert (done.status, lines(done)) == (78, [
            f"Configuration error: {windows_path(path)}: writable by others than its owner!"]), done


def test_another_users_file_is_refused(wine, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("only root can give a file to another user")
    path = written(tmp_path / "config", 0o644)
    os.chown(path, 65534, 65534)
    done = wine.config_probe(env={"QUORLEX_CONFIG": windows_path(path)})
    assert (done.status, lines(done)) == (78, [f"Configuration error: {windows_path(path)}: owned by another user!"])


def test_what_quorlex_config_names_is_the_only_file(wine, tmp_path, roaming):
    written(roaming / "quorlex" / "config", 0o600)
    missing = windows_path(tmp_path / "missing")
    cases = [(missing, f"Configuration error: {missing}: cannot be read!"),
             (windows_path(tmp_path), f"Configuration error: {windows_path(tmp_path)}: not a regular file!")]
    for named, message in cases:
        done = wine.config_probe(env={"QUORLEX_CONFIG": named})
        assert (done.status, lines(done)) == (78, [message]), done


def test_a_path_outside_the_code_page_is_read(wine, tmp_path):
    path = written(tmp_path / "\u00e9\u4e2d" / "config", 0o600, b"\xef\xbb\xbfdomain = example.com\n")
    done = wine.config_probe(env={"QUORLEX_CONFIG": windows_path(path)})
    shown = windows_path(path).replace("\u00e9", "??").replace("\u4e2d", "???")
    assert (done.status, lines(done)) == (0, [f"found {shown} domain"]), done


def test_appdata_then_beside_the_program(wine, tmp_path, roaming):
    beside = tmp_path / "program"
    beside.mkdir()
    exe = beside / CONFIG_PROBE_EXE.name
    shutil.copy(CONFIG_PROBE_EXE, exe)
    env = {"QUORLEX_CONFIG": None}

    done = wine.config_probe(env=env, exe=exe)
    assert (done.status, lines(done)) == (0, ["none"]), done

    written(beside / "quorlex.conf", 0o600, b"from = me@example.com\n")
    done = wine.config_probe(env=env, exe=exe)
    assert (done.status, lines(done)) == (0, [f"found {windows_path(beside / 'quorlex.conf')} from"]), done

    written(roaming / "quorlex" / "config", 0o600, b"domain = example.com\n")
    done = wine.config_probe(env=env, exe=exe)
    users_path = "C:\\users\\" + roaming.parents[1].name + "\\AppData\\Roaming\\quorlex\\config"
    assert (done.status, lines(done)) == (0, [f"found {users_path} domain"]), done

    os.chmod(roaming / "quorlex" / "config", 0o646)
    done = wine.config_probe(env=env, exe=exe)
    assert (done.status, lines(done)) == (78, [
        f"Configuration error: {users_path}: writable by others than its owner!"]), done
