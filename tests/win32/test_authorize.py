"""quorlex.exe --authorize under Wine, at the Linux tests' OAuth provider
(HTTPS through SChannel, the test authority trusted through SSL_CERT_FILE):
the device flow, and the browser flow with --no-browser, the redirected
address pasted back on a pipe; the tokens kept in the token store under
%LOCALAPPDATA%\\quorlex\\ (Wine sets LOCALAPPDATA itself, to the prefix
user's Local folder; its quorlex folder is not there before a test and goes
after it), sealed with DPAPI."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import QUORLEX_EXE, REPO, RUN_LIMIT_S, windows_path

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from oauth_provider import DEVICE_GRANT, Browser, started_providers  # noqa: E402
from tls_support import Pki  # noqa: E402

SERVER = "smtp://me%40mail.test@mail.test"
DONE = b"Authorized me@mail.test at mail.test: the tokens are kept in "
DEVICE_KEYS = ("oauth_token_url", "oauth_device_url", "oauth_scope", "oauth_client_id")
BROWSER_KEYS = ("oauth_token_url", "oauth_authorize_url", "oauth_scope", "oauth_client_id")


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return Pki(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture
def provider(pki):
    with started_providers(pki) as start:
        yield start()


@pytest.fixture
def authorize_env(wine, pki, tmp_path):
    """env(provider, keys): the variables a run changes: the configuration
    with the provider's keys, the authority trusted. .store: the store's
    folder (Unix path)."""
    users = [p for p in (Path(wine.env["WINEPREFIX"]) / "drive_c" / "users").iterdir() if p.name != "Public"]
    assert len(users) == 1, users
    store = users[0] / "AppData" / "Local" / "quorlex"
    shutil.rmtree(store, ignore_errors=True)

    def env(provider, keys):
        config = tmp_path / "config"
        config.write_text("".join(f"{key} = {value}\n" for key, value in provider.settings().items() if key in keys))
        os.chmod(config, 0o600)
        return {"QUORLEX_CONFIG": windows_path(config), "SSL_CERT_FILE": windows_path(pki.ca_file),
                "QUORLEX_OAUTH2_TOKEN": None, "LC_ALL": "C.UTF-8"}
    env.store = store
    env.user = users[0].name
    yield env
    shutil.rmtree(store, ignore_errors=True)


def kept_in(stdout, authorize_env, provider):
    """The record the success line names: in the store's folder, there, the
    refresh token sealed."""
    line = stdout.split(b"\r\n")[-2]
    assert line.startswith(DONE), stdout
    path = line[len(DONE):].decode()
    name = path.split("\\")[-1]
    assert path == f"C:\\users\\{authorize_env.user}\\AppData\\Local\\quorlex\\{name}", path
    record = (authorize_env.store / name).read_bytes()
    assert provider.refresh_tokens and not any(token.encode() in record for token in provider.refresh_tokens)


def test_device_flow(wine, provider, authorize_env):
    provider.interval = 0
    provider.device_answers = ["authorization_pending"]
    done = subprocess.run(["wine", str(QUORLEX_EXE), "--authorize", SERVER],
                          env=wine._env(authorize_env(provider, DEVICE_KEYS)), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_LIMIT_S)
    assert done.returncode == 0, (done.stdout, done.stderr[-2000:])
    assert done.stdout.startswith(b"To authorize quorlex for me@mail.test at mail.test, open ")
    assert [r.fields["grant_type"] for r in provider.token_requests()] == [DEVICE_GRANT] * 2
    kept_in(done.stdout, authorize_env, provider)
    secrets = [*provider.access_tokens, *provider.refresh_tokens]
    assert not any(s.encode() in done.stdout + done.stderr for s in secrets)


def test_no_browser_with_the_address_pasted_back(wine, provider, authorize_env):
    process = subprocess.Popen(["wine", str(QUORLEX_EXE), "--no-browser", "--authorize", SERVER],
                               env=wine._env(authorize_env(provider, BROWSER_KEYS)), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        address = None
        while address is None:
            line = process.stdout.readline()
            assert line, "no authorization address was printed"
            address = line.rstrip(b"\r\n").decode() if line.startswith(b"https://") else None
        _, location = Browser(provider).authorization(address)
        stdout, stderr = process.communicate(location.encode() + b"\r\n", timeout=RUN_LIMIT_S)
    finally:
        process.kill()
    assert process.returncode == 0, (stdout, stderr[-2000:])
    exchange, = provider.token_requests()
    assert exchange.fields["grant_type"] == "authorization_code"
    kept_in(stdout, authorize_env, provider)



def test_a_user_outside_ascii_is_named_as_the_logins_will_name_it(wine, provider, authorize_env):
    # The Unicode command line, in UTF-8, as the submission form's runs take
    # it: the record's name is the UTF-8 bytes' (%C3%BC), not the code page's.
    provider.interval = 0
    done = wine.quorlex_wide("--authorize smtp://j\u00fcrgen%40mail.test@mail.test",
                             env=authorize_env(provider, DEVICE_KEYS))
    assert done.status == 0, done
    assert done.stdout.startswith("To authorize quorlex for j\u00fcrgen@mail.test at mail.test, open ".encode())
    assert [p.name for p in authorize_env.store.iterdir() if not p.name.endswith(".lock")] == [
        "j%C3%BCrgen@mail.test@mail.test"]
