"""The token store on Windows, through token_probe.exe (tests/probes/token_probe.cpp):
the folder under %LOCALAPPDATA% made, the tokens sealed with DPAPI (not in the
file as they are, read back; a record that does not unseal refused), the
file's owner and DACL checked, and the lock (LockFileEx) between two
processes. The tokens are made here at run time and never printed.

Wine makes the Unix mode from the DACL a file is made with (the user alone:
no "other" bits) and the DACL from the Unix mode when it is read (Everyone
given the "other" bits)."""

import base64
import os
import secrets
import shutil
import stat
from pathlib import Path

import pytest



@pytest.fixture
def store(wine):
    """The environment of a run, the Unix path of the record of me at
    mail.test and its Windows path. Wine sets LOCALAPPDATA itself, to the
    prefix user's Local folder; its quorlex folder is not there before the
    test and goes after it."""
    users = [p for p in (Path(wine.env["WINEPREFIX"]) / "drive_c" / "users").iterdir() if p.name != "Public"]
    assert len(users) == 1, users
    folder = users[0] / "AppData" / "Local" / "quorlex"
    shutil.rmtree(folder, ignore_errors=True)
    env = {"QUORLEX_TEST_ACCESS_TOKEN": secrets.token_urlsafe(32),
           "QUORLEX_TEST_REFRESH_TOKEN": secrets.token_urlsafe(48)}
    done = wine.token_probe("path", "me", "mail.test", env=env)
    path = done.stdout.decode().strip()
    assert path == f"C:\\users\\{users[0].name}\\AppData\\Local\\quorlex\\me@mail.test", done
    yield env, folder / "me@mail.test", path
    shutil.rmtree(folder, ignore_errors=True)


def lines(done):
    return (done.status, done.stdout.decode("utf-8", "replace").splitlines())


def test_the_tokens_are_sealed_in_the_file_and_read_back(wine, store):
    env, unix_path, path = store
    assert lines(wine.token_probe("read", path, env=env)) == (1, ["missing"])
    assert lines(wine.token_probe("write", path, "1798761600", env=env)) == (0, ["written"])
    assert lines(wine.token_probe("read", path, env=env)) == (0, ["found 1798761600 same"])

    text = unix_path.read_bytes()
    for name in ("QUORLEX_TEST_ACCESS_TOKEN", "QUORLEX_TEST_REFRESH_TOKEN"):
        token = env[name].encode()
        assert token not in text
        assert base64.b64encode(token).rstrip(b"=") not in text
    heading, expires, access, refresh, end = text.split(b"\n")
    assert (heading, expires, end) == (b"quorlex-token-record 1", b"expires_at 1798761600", b"")
    assert access.startswith(b"access_token ") and refresh.startswith(b"refresh_token ")
    # Sealed: more than the token, and not the token's bytes in any order.
    assert len(base64.b64decode(access.split(b" ")[1])) > len(env["QUORLEX_TEST_ACCESS_TOKEN"])

    # Made for the user alone (Everyone is Wine's "other" bits; it gives the
    # group bits of its own), and nothing else left in the folder.
    assert stat.S_IMODE(os.stat(unix_path).st_mode) & 0o007 == 0
    assert stat.S_IMODE(os.stat(unix_path.parent).st_mode) & 0o007 == 0
    assert sorted(os.listdir(unix_path.parent)) == ["me@mail.test"]


def test_a_record_that_does_not_unseal_is_refused(wine, store):
    env, unix_path, path = store
    wine.token_probe("write", path, "5", env=env)
    # The same tokens in base64 as they are: no DPAPI blob.
    clear = "".join(["quorlex-token-record 1\nexpires_at 5\n",
                     "access_token ", base64.b64encode(env["QUORLEX_TEST_ACCESS_TOKEN"].encode()).decode(), "\n",
                     "refresh_token ", base64.b64encode(env["QUORLEX_TEST_REFRESH_TOKEN"].encode()).decode(), "\n"])
    unix_path.write_bytes(clear.encode())
    assert lines(wine.token_probe("read", path, env=env)) == (
        2, [f"OAuth Error: the token record {path} does not unseal for this user!"])


@pytest.mark.parametrize("mode", [0o604, 0o602, 0o644])
def test_a_record_everyone_may_read_or_write_is_refused(wine, store, mode):
    env, unix_path, path = store
    wine.token_probe("write", path, "5", env=env)
    os.chmod(unix_path, mode)
    assert lines(wine.token_probe("read", path, env=env)) == (
        78, [f"OAuth Error: the token record {path} may be read or written by others!"])
    os.chmod(unix_path, 0o640)
    assert lines(wine.token_probe("read", path, env=env)) == (0, ["found 5 same"])


def test_a_login_names_a_file_inside_the_folder(wine, store):
    env, unix_path, path = store
    folder = path[:path.rindex("\\") + 1]
    for user, name in [("../x", "..%2Fx@h"), ("a\\b", "a%5Cb@h"), ("C:\\x", "C%3A%5Cx@h"), ("x", "x@h")]:
        done = wine.token_probe("path", user, "h", env=env)
        assert lines(done) == (0, [folder + name]), done


def test_the_lock_is_held_until_let_go_and_taken_in_turn(wine, store):
    env, unix_path, path = store
    holder = wine.start_token_probe("hold", path, env=env)
    try:
        assert holder.stdout.readline().rstrip(b"\r\n") == b"locked"
        assert lines(wine.token_probe("lock", path, "0", env=env)) == (
            75, [f"OAuth Error: the token record {path} is locked by another run!"])
        holder.stdin.write(b"\n")
        holder.stdin.flush()
        assert holder.stdout.readline().rstrip(b"\r\n") == b"unlocked"
    finally:
        holder.communicate(timeout=60)
    assert lines(wine.token_probe("lock", path, "0", env=env)) == (0, ["locked"])

    counters = [wine.start_token_probe("count", path, "40", env=env) for _ in range(2)]
    outputs = [counter.communicate(timeout=120)[0] for counter in counters]
    assert [(c.returncode, out.rstrip(b"\r\n")) for c, out in zip(counters, outputs)] == [(0, b"counted")] * 2
    assert lines(wine.token_probe("read", path, env=env)) == (0, ["found 80 same"])


def test_a_record_is_replaced_whole_while_another_process_reads_it(wine, store):
    """Records replaced again and again while another process reads them:
    every read finds a whole record, and no write is kept from its rename
    by the reader's open file."""
    env, unix_path, path = store
    wine.token_probe("write", path, "1", env=env)
    writer = wine.start_token_probe("churn", path, "150", "3000", env=env)
    try:
        watched = wine.token_probe("watch", path, "600", env=env)
    finally:
        written = writer.communicate(timeout=120)[0]
    assert (writer.returncode, written.rstrip(b"\r\n")) == (0, b"churned")
    assert lines(watched) == (0, ["found 600 missing 0 other 0"]), watched
