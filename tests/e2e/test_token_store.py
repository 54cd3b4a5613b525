"""The token store's files on Linux, through token_probe (tests/probes/token_probe.cpp):
the checks of the record and its folder on the opened file, the whole
record replaced at once while another process reads it, and the lock taken
in turn by two processes. The tokens are made here at run time and never
printed; the probe tells only whether what it read is the same."""

import os
import secrets
import stat
import subprocess

import pytest

PROBE = os.path.join(os.environ.get("QUORLEX_BUILD_DIR", ""), "tests", "token_probe")
LIMIT = 120


@pytest.fixture
def store(tmp_path):
    """The environment of a run with its store under tmp_path, and the path
    of the record of me at mail.test."""
    env = dict(os.environ, XDG_STATE_HOME=str(tmp_path / "state"),
               QUORLEX_TEST_ACCESS_TOKEN=secrets.token_urlsafe(32),
               QUORLEX_TEST_REFRESH_TOKEN=secrets.token_urlsafe(48))
    path = probe(env, "path", "me", "mail.test").stdout.strip()
    assert path == str(tmp_path / "state" / "quorlex" / "me@mail.test")
    return env, path


def probe(env, *args, check=True):
    done = subprocess.run([PROBE, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=LIMIT)
    if check:
        assert done.returncode in (0, 1, 2, 3, 75, 78), done
    return done


def lines(done):
    return (done.returncode, done.stdout.splitlines())


def test_a_record_is_written_only_for_the_user_and_read_back(store):
    env, path = store
    assert lines(probe(env, "read", path)) == (1, ["missing"])
    assert lines(probe(env, "write", path, "1798761600")) == (0, ["written"])
    assert lines(probe(env, "read", path)) == (0, ["found 1798761600 same"])
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o700
    assert sorted(os.listdir(os.path.dirname(path))) == ["me@mail.test"]
    other = dict(env, QUORLEX_TEST_REFRESH_TOKEN=secrets.token_urlsafe(48))
    assert lines(probe(other, "read", path)) == (0, ["found 1798761600 different"])


FILE_MODES = [(0o600, True), (0o400, True), (0o700, True), (0o640, False), (0o604, False), (0o620, False),
              (0o602, False), (0o610, False), (0o644, False), (0o666, False)]


@pytest.mark.parametrize("mode, taken", FILE_MODES, ids=[f"{m:o}" for m, _ in FILE_MODES])
def test_a_record_others_may_read_or_write_is_refused(store, mode, taken):
    env, path = store
    probe(env, "write", path, "5")
    os.chmod(path, mode)
    if taken:
        assert lines(probe(env, "read", path)) == (0, ["found 5 same"])
    else:
        assert lines(probe(env, "read", path)) == (
            78, [f"OAuth Error: the token record {path} may be read or written by others!"])


FOLDER_MODES = [(0o700, True), (0o755, True), (0o500, True), (0o770, False), (0o730, False), (0o703, False),
                (0o777, False)]


@pytest.mark.parametrize("mode, taken", FOLDER_MODES, ids=[f"{m:o}" for m, _ in FOLDER_MODES])
def test_a_folder_others_may_write_is_refused(store, mode, taken):
    env, path = store
    probe(env, "write", path, "5")
    folder = os.path.dirname(path)
    os.chmod(folder, mode)
    try:
        if taken:
            assert lines(probe(env, "read", path)) == (0, ["found 5 same"])
        else:
            assert lines(probe(env, "read", path)) == (
                78, [f"OAuth Error: the token folder {folder}/ is writable by others!"])
    finally:
        os.chmod(folder, 0o700)


def test_a_record_or_folder_of_another_user_is_refused(store):
    env, path = store
    if os.geteuid() != 0:
        pytest.skip("only root can give a file to another user")
    probe(env, "write", path, "5")
    folder = os.path.dirname(path)
    os.chown(path, 65534, 65534)
    assert lines(probe(env, "read", path)) == (78, [f"OAuth Error: the token record {path} is not the user's own!"])
    os.chown(path, 0, 0)
    os.chown(folder, 65534, 65534)
    assert lines(probe(env, "read", path)) == (
        78, [f"OAuth Error: the token folder {folder}/ is not the user's own!"])


def test_a_link_or_a_pipe_in_the_records_place_is_refused(store, tmp_path):
    env, path = store
    probe(env, "write", path, "5")
    elsewhere = tmp_path / "elsewhere"
    os.rename(path, elsewhere)
    os.symlink(elsewhere, path)
    refused = (78, [f"OAuth Error: the token record {path} is not a regular file!"])
    assert lines(probe(env, "read", path)) == refused
    os.unlink(path)
    # Opening a FIFO must not wait for a writer.
    os.mkfifo(path, 0o600)
    assert lines(probe(env, "read", path)) == refused


def test_a_reader_never_sees_a_half_written_record(store):
    """Records of 20 kB replaced again and again while another process reads
    them: every read finds a whole record, never a part of one."""
    env, path = store
    probe(env, "write", path, "1")
    writer = subprocess.Popen([PROBE, "churn", path, "400", "20000"], env=env, stdout=subprocess.PIPE, text=True)
    try:
        watched = probe(env, "watch", path, "3000")
    finally:
        written = writer.communicate(timeout=LIMIT)[0]
    assert (writer.returncode, written) == (0, "churned\n")
    assert lines(watched) == (0, ["found 3000 missing 0 other 0"]), watched.stderr


def test_two_processes_take_the_lock_in_turn(store):
    """Each adds one to the expiry 300 times, under the lock, reading the
    record and writing it again: none of the 600 is lost."""
    env, path = store
    runs = [subprocess.Popen([PROBE, "count", path, "300"], env=env, stdout=subprocess.PIPE, text=True)
            for _ in range(2)]
    outputs = [run.communicate(timeout=LIMIT)[0] for run in runs]
    assert [(run.returncode, out) for run, out in zip(runs, outputs)] == [(0, "counted\n")] * 2
    assert lines(probe(env, "read", path)) == (0, ["found 600 same"])
    assert sorted(os.listdir(os.path.dirname(path))) == ["me@mail.test", "me@mail.test.lock"]
    assert stat.S_IMODE(os.stat(path + ".lock").st_mode) == 0o600


def test_a_held_lock_is_not_had_until_it_is_let_go(store):
    env, path = store
    holder = subprocess.Popen([PROBE, "hold", path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        assert holder.stdout.readline() == "locked\n"
        assert lines(probe(env, "lock", path, "0")) == (
            75, [f"OAuth Error: the token record {path} is locked by another run!"])
        holder.stdin.write("\n")
        holder.stdin.flush()
        assert holder.stdout.readline() == "unlocked\n"
    finally:
        holder.communicate(timeout=LIMIT)
    assert lines(probe(env, "lock", path, "0")) == (0, ["locked"])
