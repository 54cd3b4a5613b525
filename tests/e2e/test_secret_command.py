"""The secret of a login from a command the configuration file names:
password_command and token_command, run by /bin/sh -c, the first line of
their standard output the secret.  Against aiosmtpd over smtps:// for
passwords, the scripted TLS peer for a token's exact bytes; the order of
the sources; the commands that fail, which end the run before anything is
opened and never show what they printed.

The secret is made at run time and reaches the command through its
environment ($SECRET_FOR_TEST), never through the file or the command line.
Each run checks that it shows neither on standard output nor on standard
error, as it is nor in base64.
"""

import base64

import pytest

from test_login import (AIOSMTPD, BODY, OK, USER, aiosmtpd_url, assert_no_secret, body_of,  # noqa: F401
                        delivered_only, ehlo_offering, listeners, login, login_lines, netrc_entry, new_password,
                        new_token, outcome, server_parts, server_argument, servers, started, started_servers,
                        write_private)

PRINTS_IT = "printf '%s\\n' \"$SECRET_FOR_TEST\""
WRONG = "printf '%s\\n' wrong-secret"


@pytest.fixture
def with_commands(login, tmp_path):
    """with_commands(server, *lines, commands={key: command}, secret=, **login arguments):
    a run whose configuration file (mode 0600, named by QUORLEX_CONFIG)
    holds the commands, with `secret` in $SECRET_FOR_TEST."""
    path = tmp_path / "config"

    def run(server, *lines, commands, secret, env=None, secrets=(), **given):
        write_private(path, "# the secrets of the test\n"
                      + "".join(f"{key} = {command}\n" for key, command in commands.items()))
        variables = {"QUORLEX_CONFIG": str(path), "SECRET_FOR_TEST": secret, **(env or {})}
        # Nor in base64, as a login would carry it.
        hidden = [secret, base64.b64encode(secret.encode()).decode(), *secrets]
        return login(server, *lines, env=variables, secrets=hidden, **given)

    run.path = str(path).encode()
    return run


# -- the password from a command, at aiosmtpd -------------------------------------

LONG_OUTPUT = "; head -c 1000000 /dev/zero"
# id: the command, the lines for the body, its standard input, what the
# command writes on standard error (the program's own)
PASSWORD_COMMANDS = {
    "line-feed": (PRINTS_IT, BODY, None, b""),
    "cr-lf": ("printf '%s\\r\\n' \"$SECRET_FOR_TEST\"", BODY, None, b""),
    "no-line-end": ("printf '%s' \"$SECRET_FOR_TEST\"", BODY, None, b""),
    "first-line-only": ("printf '%s\\nsecond line\\n' \"$SECRET_FOR_TEST\"", BODY, None, b""),
    # A megabyte behind the line: read and dropped, or the command would
    # wait for room in the pipe for ever.
    "the-rest-read-and-dropped": (PRINTS_IT + LONG_OUTPUT, BODY, None, b""),
    "standard-error-passed-through": ("echo 'gpg: a note' >&2; " + PRINTS_IT, BODY, None, b"gpg: a note\n"),
    # SIGPIPE is the command's as in a shell, though the program ignores its
    # own: "yes" ends quietly by it once "head" has its line.
    "a-pipeline-ends-as-in-a-shell": ("yes \"$SECRET_FOR_TEST\" | head -n 1", BODY, None, b""),
    # The command's standard input is not the program's: the message on it
    # comes whole.
    "standard-input-not-the-commands": ("cat >/dev/null; " + PRINTS_IT, ("first", "/d"),
                                        b"line one\nline two\n", b""),
}


@pytest.mark.parametrize("port", [1465, 2465], ids=["PLAIN", "LOGIN"])
@pytest.mark.parametrize("case", PASSWORD_COMMANDS.values(), ids=PASSWORD_COMMANDS.keys())
def test_the_password_from_password_command(with_commands, servers, port, case):
    command, lines, stdin, stderr = case
    accounts, handlers = servers
    accounts.password = new_password() + " p@ss:w\u00f6rd"
    given = {} if stdin is None else dict(stdin=stdin)
    result = with_commands(aiosmtpd_url(port), *lines, commands={"password_command": command},
                           secret=accounts.password, **given)
    assert outcome(result) == (b"Done!\r\n", 0, stderr)
    assert accounts.attempts == [(AIOSMTPD[port][1], USER, accounts.password.encode())]
    body = [b"first", b"line one", b"line two"] if stdin else [line.encode() for line in lines]
    assert body_of(delivered_only(handlers, port)["content"]) == body


def test_the_transcript_shows_no_secret(with_commands, servers):
    accounts, handlers = servers
    accounts.password = new_password()
    result = with_commands(aiosmtpd_url(1465), "hello", commands={"password_command": PRINTS_IT},
                           secret=accounts.password, program_options=["-v"],
                           secrets=[base64.b64encode(b"\0" + USER + b"\0" + accounts.password.encode()).decode()])
    assert result.returncode == 0 and b"AUTH PLAIN" in result.stdout + result.stderr, result
    assert len(handlers[1465].messages) == 1


# -- where the secret comes from first ----------------------------------------------

# id: the commands, the login() arguments given besides (RIGHT and WRONG
# stand for the account's secret and another), the mechanism that must go
ORDER = {
    "token-command": ({"token_command": PRINTS_IT}, {}, b"XOAUTH2"),
    "token-command-before-password-command": ({"password_command": WRONG, "token_command": PRINTS_IT}, {},
                                              b"XOAUTH2"),
    "password-command-before-netrc": ({"password_command": PRINTS_IT}, dict(netrc="WRONG"), b"PLAIN"),
    "QUORLEX_PASSWORD-before-the-command": ({"password_command": "touch ran; " + WRONG}, dict(password="RIGHT"),
                                            b"PLAIN"),
    "QUORLEX_PASSWORD-before-token-command": ({"token_command": "touch ran; " + WRONG}, dict(password="RIGHT"),
                                              b"PLAIN"),
    "QUORLEX_OAUTH2_TOKEN-before-the-commands": ({"token_command": "touch ran; " + WRONG,
                                                  "password_command": "touch ran; " + WRONG},
                                                 dict(token="RIGHT"), b"XOAUTH2"),
}


@pytest.mark.parametrize("case", ORDER.values(), ids=ORDER.keys())
def test_which_secret_goes(with_commands, tls_peer, pki, tmp_path, monkeypatch, case):
    commands, given, mechanism = case
    monkeypatch.chdir(tmp_path)
    right = new_token() if mechanism == b"XOAUTH2" else new_password()
    wrong = new_password()
    given = {key: {"RIGHT": right, "WRONG": netrc_entry("localhost", wrong)}[value] for key, value in given.items()}
    expected = login_lines(mechanism, USER, right.encode(), *server_parts("smtps"))
    peer = started(tls_peer, pki, "smtps", [OK], EHLO_TLS=ehlo_offering(b"PLAIN LOGIN XOAUTH2"))
    # The command's secret is the right one only where the command must win.
    from_command = not ({"password", "token"} & set(given))
    result = with_commands(server_argument("smtps"), "hello", commands=commands,
                           secret=right if from_command else wrong, secrets=[wrong], **given)
    assert outcome(result) == (b"Done!\r\n", 0, b"")
    assert peer.auth_exchanges == [expected]
    assert not (tmp_path / "ran").exists(), "a command ran though the environment gave the secret"


# -- commands that fail ---------------------------------------------------------------

# id: the key, the command, the length of the secret, the status, the end
# of the line after "The KEY of PATH ", what the command writes on
# standard error
FAILURES = {
    "exit-1": ("password_command", "exit 1", 24, 64, b"failed (status 1)!", b""),
    "exit-1-after-the-line": ("password_command", PRINTS_IT + "; exit 1", 24, 64, b"failed (status 1)!", b""),
    "exit-75": ("password_command", "exit 75", 24, 75, b"failed (status 75)!", b""),
    "exit-75-after-the-line": ("password_command", PRINTS_IT + "; exit 75", 24, 75, b"failed (status 75)!", b""),
    "not-found": ("password_command", "no-such-command-here 2>/dev/null", 24, 64, b"failed (status 127)!", b""),
    "killed": ("password_command", PRINTS_IT + "; kill -9 $$", 24, 64, b"failed (signal 9)!", b""),
    "its-error-passed-through": ("password_command", "echo 'gpg: decryption failed' >&2; exit 2", 24, 64,
                                 b"failed (status 2)!", b"gpg: decryption failed\n"),
    "no-output": ("password_command", "true", 24, 64, b"printed no password!", b""),
    "an-empty-first-line": ("password_command", "printf '\\n%s\\n' \"$SECRET_FOR_TEST\"", 24, 64,
                            b"printed no password!", b""),
    "too-long": ("password_command", PRINTS_IT, 13000, 64, b"printed a password too long for a login!", b""),
    "too-long-in-the-rest": ("password_command", PRINTS_IT + LONG_OUTPUT, 13000, 64,
                             b"printed a password too long for a login!", b""),
    "too-long-for-the-login": ("password_command", PRINTS_IT, 10000, 64,
                               b"printed a password too long for a login!", b""),
    "token-exit-2": ("token_command", "exit 2", 40, 64, b"failed (status 2)!", b""),
    "token-exit-75": ("token_command", "exit 75", 40, 75, b"failed (status 75)!", b""),
    "token-no-output": ("token_command", "true", 40, 64, b"printed no token!", b""),
    "token-too-long": ("token_command", PRINTS_IT, 9300, 64, b"printed a token too long for a login!", b""),
}


@pytest.mark.parametrize("case", FAILURES.values(), ids=FAILURES.keys())
def test_a_command_that_fails(with_commands, listeners, case):
    key, command, length, status, why, stderr = case
    # A token_command that fails is not followed by the password_command.
    commands = {key: command, **({"password_command": PRINTS_IT} if key == "token_command" else {})}
    result = with_commands(server_argument("smtps"), "hello", commands=commands, secret=new_password(length))
    line = b"The " + key.encode() + b" of " + with_commands.path + b" " + why + b"\r\n"
    assert outcome(result) == (line, status, stderr)
    assert listeners() == []
