"""quorlex.exe logging in under Wine, over STARTTLS on port 587: PLAIN with
aiosmtpd as the server, its password from QUORLEX_PASSWORD or a netrc file
(%HOME% and %USERPROFILE%, _netrc before .netrc, NETRC alone); the exact
bytes of PLAIN, XOAUTH2 and OAUTHBEARER against the scripted TLS peer; and
the refusals: a wrong password, no password and no console, a password in
the URL; and a password typed at the console (Wine makes a pseudo-terminal
the console).  Secrets are made at run time; no run may show one on
standard output or standard error (the runner checks every run)."""

import os
import pwd
import secrets
from pathlib import Path

import pytest

from submission_support import (LOGIN_SERVER, RECIPIENT, SENDER, SUBJECT, USER, b64, mail_server, pki,  # noqa: F401
                                submit, tls_peer, write_private)
from conftest import windows_path
from secret_echo import ECHOES, echoing_login, response_word, secret_forms

def new_secret(tail=""):
    return "t" + secrets.token_urlsafe(18) + tail


def netrc_entry(password, machine="localhost", login=USER):
    # Written as a Windows editor leaves it: CR LF line ends.
    return f"machine {machine}\r\n  login {login}\r\n  password {password}\r\n".encode()


def delivered(result, mailbox, password):
    """The run logged in once with PLAIN as USER with this password, and the
    message went."""
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    assert mailbox.logins == [("PLAIN", USER.encode(), password.encode())]
    [message] = mailbox.messages
    assert (message["tls"], message["authenticated"], message["mail_from"], message["rcpt_tos"]) == (
        "TLSv1.2", True, SENDER, [RECIPIENT])


# ---------------------------------------------------------------- where the password comes from

@pytest.mark.parametrize("extra", [" p@ss:w %41", " p\u00e4ssw\u00f6rd\u20ac\u03a9"], ids=["ascii", "beyond-1252"])
def test_password_from_the_environment(submit, mail_server, extra):
    # Blanks, "@", ":" and a "%41" that stays as it is; letters the ANSI code
    # page lacks go as UTF-8, as the server compares them.
    password = new_secret(extra)
    mailbox = mail_server(password)
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env={"QUORLEX_PASSWORD": password})
    delivered(result, mailbox, password)


# Where each netrc file goes -> which of them holds the account's password.
# "home" is %HOME% (WINEHOME), "profile" is %USERPROFILE% (a folder of the
# test's own), "wine" is the profile Wine made (%USERPROFILE% as Wine sets it,
# in the prefix), "named" is the file NETRC names; the files not holding the
# password hold another one.
NETRC_PLACES = {
    "wine-profile-_netrc": ({"wine/_netrc"}, "wine/_netrc"),
    "wine-profile-.netrc": ({"wine/.netrc"}, "wine/.netrc"),
    "home-_netrc": ({"home/_netrc"}, "home/_netrc"),
    "home-.netrc": ({"home/.netrc"}, "home/.netrc"),
    "home-_netrc-before-.netrc": ({"home/_netrc", "home/.netrc"}, "home/_netrc"),
    "profile-_netrc": ({"profile/_netrc"}, "profile/_netrc"),
    "profile-.netrc": ({"profile/.netrc"}, "profile/.netrc"),
    "profile-_netrc-before-.netrc": ({"profile/_netrc", "profile/.netrc"}, "profile/_netrc"),
    "home-before-profile": ({"home/.netrc", "profile/_netrc"}, "home/.netrc"),
    "NETRC-alone": ({"named/netrc", "home/_netrc", "profile/_netrc"}, "named/netrc"),
}


@pytest.fixture
def wine_profile(wine):
    """The profile folder Wine made in the prefix; the netrc files a test
    leaves there go with the test."""
    folder = Path(wine.env["WINEPREFIX"]) / "drive_c" / "users" / pwd.getpwuid(os.getuid()).pw_name
    assert folder.is_dir(), folder
    yield folder
    for name in ("_netrc", ".netrc"):
        (folder / name).unlink(missing_ok=True)


def place_netrc_files(tmp_path, wine_profile, files, holder, password):
    """Writes the files; returns (variables, profile folder or None, the
    other passwords written)."""
    others = []
    for name in files:
        folder, _, file_name = name.partition("/")
        path = wine_profile / file_name if folder == "wine" else tmp_path / name
        path.parent.mkdir(exist_ok=True)
        if name == holder:
            write_private(path, netrc_entry(password))
        else:
            others.append(new_secret())
            write_private(path, netrc_entry(others[-1]))
    env = {}
    if any(name.startswith("home/") for name in files):
        env["WINEHOME"] = windows_path(tmp_path / "home")
    if "named/netrc" in files:
        env["NETRC"] = windows_path(tmp_path / "named" / "netrc")
    profile = tmp_path / "profile" if any(name.startswith("profile/") for name in files) else None
    return env, profile, others


@pytest.mark.parametrize("case", NETRC_PLACES.values(), ids=NETRC_PLACES.keys())
def test_password_from_a_netrc_file(submit, mail_server, tmp_path, wine_profile, case):
    files, holder = case
    password = new_secret()
    env, profile, others = place_netrc_files(tmp_path, wine_profile, files, holder, password)
    mailbox = mail_server(password)
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env=env, profile=profile,
                    secrets=[password, *others])
    delivered(result, mailbox, password)


# A folder whose name code page 1252 lacks: the netrc file is found through
# %HOME% and through NETRC, which the program reads as Unicode and opens
# with the wide-character calls.
@pytest.mark.parametrize("variable", ["WINEHOME", "NETRC"])
def test_netrc_path_outside_the_code_page(submit, mail_server, tmp_path, variable):
    folder = tmp_path / "Пароли ☃ 日本"
    folder.mkdir()
    password = new_secret()
    path = folder / ("_netrc" if variable == "WINEHOME" else "my netrc ж")
    write_private(path, netrc_entry(password))
    mailbox = mail_server(password)
    env = {variable: windows_path(folder if variable == "WINEHOME" else path)}
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env=env, secrets=[password])
    delivered(result, mailbox, password)


def test_the_environment_goes_before_netrc(submit, mail_server, tmp_path, wine_profile):
    password, in_netrc = new_secret(), new_secret()
    env, profile, _ = place_netrc_files(tmp_path, wine_profile, {"home/_netrc", "profile/_netrc"}, "home/_netrc",
                                        in_netrc)
    env["QUORLEX_PASSWORD"] = password
    mailbox = mail_server(password)
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env=env, profile=profile,
                    secrets=[in_netrc])
    delivered(result, mailbox, password)


def test_the_program_sees_no_unix_home(submit, mail_server, tmp_path, monkeypatch):
    # Wine keeps the Unix HOME out of the Windows environment: a netrc file
    # there is not read (and the run has no console to ask at).
    home = tmp_path / "unix-home"
    home.mkdir()
    password = new_secret()
    for name in ("_netrc", ".netrc"):
        write_private(home / name, netrc_entry(password))
    monkeypatch.setitem(submit.wine.env, "HOME", str(home))
    mail_server(password)
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", secrets=[password])
    assert (result.status, result.stdout) == (64, NO_PASSWORD), result


# ---------------------------------------------------------------- the exact bytes of each mechanism

PASSWORD_MECHANISMS = b"250-peer.test\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN\r\n"
TOKEN_MECHANISMS = b"250-peer.test\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN XOAUTH2 OAUTHBEARER\r\n"
OAUTHBEARER_ONLY = b"250-peer.test\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN OAUTHBEARER\r\n"
ERROR_CHALLENGE = b"334 " + b64(b'{"status":"401","schemes":"bearer","scope":"mail"}') + b"\r\n"
REFUSED = b"535 5.7.8 Username and Password not accepted\r\n"
ASKS_MORE = b"334 more?\r\n"
CANCELLED = b"501 5.7.0 Authentication cancelled\r\n"


def xoauth2(token):
    return b"AUTH XOAUTH2 " + b64(b"user=" + USER.encode() + b"\x01auth=Bearer " + token + b"\x01\x01") + b"\r\n"


def oauthbearer(token):
    return (b"AUTH OAUTHBEARER "
            + b64(b"n,a=" + USER.encode() + b",\x01host=localhost\x01port=587\x01auth=Bearer " + token + b"\x01\x01")
            + b"\r\n")


def plain(password):
    return b"AUTH PLAIN " + b64(b"\x00" + USER.encode() + b"\x00" + password) + b"\r\n"


# (variable, EHLO reply inside TLS, the server's replies to the login,
#  the client's lines of the login for a secret, status, stdout)
LOGINS = {
    "plain": ("QUORLEX_PASSWORD", PASSWORD_MECHANISMS, [b"235 2.7.0 accepted\r\n"],
              lambda s: [plain(s)], 0, b"Done!\r\n"),
    "xoauth2": ("QUORLEX_OAUTH2_TOKEN", TOKEN_MECHANISMS, [b"235 2.7.0 accepted\r\n"],
                lambda s: [xoauth2(s)], 0, b"Done!\r\n"),
    "oauthbearer-without-xoauth2": ("QUORLEX_OAUTH2_TOKEN", OAUTHBEARER_ONLY, [b"235 2.7.0 accepted\r\n"],
                                    lambda s: [oauthbearer(s)], 0, b"Done!\r\n"),
    "xoauth2-error-is-answered-empty": ("QUORLEX_OAUTH2_TOKEN", TOKEN_MECHANISMS, [ERROR_CHALLENGE, REFUSED],
                                        lambda s: [xoauth2(s), b"\r\n"], 77, b"Server Error: " + REFUSED),
    "oauthbearer-error-is-answered-with-ctrl-a": ("QUORLEX_OAUTH2_TOKEN", OAUTHBEARER_ONLY,
                                                  [ERROR_CHALLENGE, REFUSED],
                                                  lambda s: [oauthbearer(s), b"AQ==\r\n"], 77,
                                                  b"Server Error: " + REFUSED),
    # A 334 after the last response: cancelled with "*", then QUIT.
    "plain-334-after-the-response": ("QUORLEX_PASSWORD", PASSWORD_MECHANISMS, [ASKS_MORE, CANCELLED],
                                     lambda s: [plain(s), b"*\r\n"], 76, b"Server Error: " + ASKS_MORE),
    "xoauth2-334-after-the-empty-answer": ("QUORLEX_OAUTH2_TOKEN", TOKEN_MECHANISMS,
                                           [ERROR_CHALLENGE, ASKS_MORE, CANCELLED],
                                           lambda s: [xoauth2(s), b"\r\n", b"*\r\n"], 76,
                                           b"Server Error: " + ASKS_MORE),
}


@pytest.mark.parametrize("case", LOGINS.values(), ids=LOGINS.keys())
def test_login_bytes(submit, tls_peer, case):
    variable, ehlo, replies, lines, status, stdout = case
    secret = new_secret()
    peer = tls_peer(EHLO_TLS=ehlo, AUTH=replies)
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env={variable: secret})
    assert (result.status, result.stdout) == (status, stdout), result
    assert peer.auth_exchanges == [lines(secret.encode())]
    commands = peer.commands
    sent = lines(secret.encode())
    after = commands[commands.index(sent[0]) + len(sent):]
    verbs = [line.split(b":")[0].split(b" ")[0].rstrip(b"\r\n") for line in after]
    # After the login the mail goes; after a refusal, QUIT and nothing else.
    assert verbs == ([b"MAIL", b"RCPT", b"DATA", b"QUIT"] if status == 0 else [b"QUIT"])
    assert (peer.message is None) if status else peer.message.endswith(b"\r\n\r\nHello\r\n")


# ---------------------------------------------------------------- the login in the envelope's write

# Where the server pipelines, AUTH PLAIN leads the group (MAIL, RCPT and DATA,
# or with CHUNKING, BDAT with the text and QUIT): one TLS record of SChannel's.
PIPELINING_PLAIN = b"250-peer.test\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN\r\n"
CHUNKING_PLAIN = PIPELINING_PLAIN.replace(b"250-8BITMIME", b"250-CHUNKING\r\n250-8BITMIME")
LOGIN_FIRST = b"530 5.7.0 Authentication required\r\n"

# id: EHLO reply inside TLS, the script, the commands of the group after
# AUTH, status, stdout
GROUPS = {
    "data-taken": (PIPELINING_PLAIN, dict(AUTH=[b"235 2.7.0 accepted\r\n"]), [b"MAIL", b"RCPT", b"DATA"], 0,
                   b"Done!\r\n"),
    "data-login-refused": (PIPELINING_PLAIN, dict(AUTH=[REFUSED], MAIL=LOGIN_FIRST, RCPT=LOGIN_FIRST,
                                                  DATA=LOGIN_FIRST), [b"MAIL", b"RCPT", b"DATA"], 77,
                           b"Server Error: " + REFUSED),
    "chunk-taken": (CHUNKING_PLAIN, dict(AUTH=[b"235 2.7.0 accepted\r\n"]), [b"MAIL", b"RCPT", b"BDAT"], 0,
                    b"Done!\r\n"),
    "chunk-recipient-refused": (CHUNKING_PLAIN, dict(AUTH=[b"235 2.7.0 accepted\r\n"],
                                                     RCPT=b"550 5.1.1 no such user\r\n",
                                                     BDAT=b"554 5.5.1 no valid recipients\r\n"),
                                [b"MAIL", b"RCPT", b"BDAT"], 69, b"Server Error: 550 5.1.1 no such user\r\n"),
}


@pytest.mark.parametrize("case", GROUPS.values(), ids=GROUPS.keys())
def test_the_login_leads_the_group(submit, tls_peer, case):
    ehlo, script, group, status, stdout = case
    secret = new_secret()
    peer = tls_peer(EHLO_TLS=ehlo, **script)
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", ".dot", env={"QUORLEX_PASSWORD": secret})
    assert (result.status, result.stdout) == (status, stdout), result
    [record] = [r for r in peer.records if r.startswith(plain(secret.encode()))]
    verbs = [line.split(b":")[0].split(b" ")[0] for line in record.split(b"\r\n")[1:len(group) + 1]]
    assert verbs == group
    if group[-1] == b"BDAT":
        # The chunk and QUIT in the same record; the period as it is.
        assert record.endswith(b"\r\nHello\r\n.dot\r\nQUIT\r\n")
    assert (peer.message is None) if status else peer.message.endswith(b"\r\nHello\r\n" + (
        b".dot\r\n" if group[-1] == b"BDAT" else b"..dot\r\n"))


# ---------------------------------------------------------------- a server that echoes the secret

LOGIN_ONLY = b"250-peer.test\r\n250-8BITMIME\r\n250 AUTH LOGIN\r\n"


def login_by_login(password):
    return [b"AUTH LOGIN\r\n", b64(USER.encode()) + b"\r\n", b64(password) + b"\r\n"]


# mechanism: (variable, EHLO reply inside TLS, the client's lines of the login)
ECHO_MECHANISMS = {
    "plain": ("QUORLEX_PASSWORD", PASSWORD_MECHANISMS, lambda s: [plain(s)]),
    "login": ("QUORLEX_PASSWORD", LOGIN_ONLY, login_by_login),
    "xoauth2": ("QUORLEX_OAUTH2_TOKEN", TOKEN_MECHANISMS, lambda s: [xoauth2(s)]),
    "oauthbearer": ("QUORLEX_OAUTH2_TOKEN", OAUTHBEARER_ONLY, lambda s: [oauthbearer(s)]),
}
# place: the reply to the line with the secret, the replies after the login
# that quote it too, the status
ECHO_PLACES = {
    "login-refused": (b"535 5.7.8 authentication failed for ", {}, 77),
    "after-the-login": (b"235 2.7.0 welcome ", {"MAIL": b"250 2.1.0 sender ok ", "QUIT": b"221 2.0.0 bye "}, 0),
}
# Every mechanism in both places, and every echo.
ECHO_CASES = [
    ("plain", "as-sent", "login-refused"), ("plain", "decoded", "after-the-login"),
    ("login", "secret", "login-refused"), ("login", "secret-encoded", "after-the-login"),
    ("xoauth2", "piece", "login-refused"), ("xoauth2", "as-sent", "after-the-login"),
    ("oauthbearer", "cut-short", "login-refused"), ("oauthbearer", "decoded", "after-the-login"),
]


@pytest.mark.parametrize("mechanism, echo, place", ECHO_CASES, ids=[f"{m}-{e}-{p}" for m, e, p in ECHO_CASES])
def test_a_server_that_echoes_the_secret(submit, tls_peer, mechanism, echo, place):
    """What the server quotes of the login shows as "***", on standard
    output and in the -v transcript."""
    variable, ehlo, lines = ECHO_MECHANISMS[mechanism]
    secret = new_secret().encode()
    sent = lines(secret)
    quoted = ECHOES[echo](response_word(sent[-1]), secret)
    head, later, status = ECHO_PLACES[place]
    peer = tls_peer(EHLO_TLS=ehlo, AUTH=echoing_login(secret, lambda word: head + ECHOES[echo](word, secret) + b"\r\n"),
                    **{step: text + quoted + b"\r\n" for step, text in later.items()})
    result = submit("-v", SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env={variable: secret.decode()})
    # Only how many show is told, never what.
    shown = sum(1 for form in secret_forms(secret, sent) + [quoted] if form in result.stdout + result.stderr)
    assert shown == 0, f"{shown} form(s) of the secret show"
    assert result.status == status, result.status
    assert peer.auth_exchanges == [sent]
    received = [line for line in result.stderr.split(b"\r\n") if line.startswith(b"< ") and b"***" in line]
    heads = [b"< " + text for text in [head, *later.values()]]
    assert len(received) == len(heads) and all(line.startswith(h) for line, h in zip(received, heads)), received
    if status == 0:
        assert result.stdout == b"Done!\r\n"
    else:
        assert result.stdout.startswith(b"Server Error: " + head) and b"***" in result.stdout


# ---------------------------------------------------------------- refusals

def test_wrong_password_is_refused_by_the_server(submit, mail_server):
    right, wrong = new_secret(), new_secret()
    mailbox = mail_server(right)
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env={"QUORLEX_PASSWORD": wrong},
                    secrets=[right])
    assert (result.status, result.stdout) == (77, b"Server Error: 535 5.7.8 Authentication credentials invalid\r\n"), \
        result
    assert mailbox.logins == [("PLAIN", USER.encode(), wrong.encode())]
    assert mailbox.messages == []


NO_PASSWORD = b"No password for me@example.com at localhost: set QUORLEX_PASSWORD!\r\n"
IN_URL = b"Put the password in QUORLEX_PASSWORD, not on the command line!\r\n"


def other_netrc_places(tmp_path, password):
    """A netrc in a place that is not looked in: %USERPROFILE% while %HOME%
    is set and holds none, and %HOME% while NETRC names a missing file."""
    (tmp_path / "home").mkdir()
    (tmp_path / "profile").mkdir()
    write_private(tmp_path / "profile" / "_netrc", netrc_entry(password))
    return {"WINEHOME": windows_path(tmp_path / "home")}, tmp_path / "profile"


# (server argument, standard input, where a netrc is that must not be read, stdout)
NOT_OPENED = {
    "no-password-stdin-null": (LOGIN_SERVER, None, None, NO_PASSWORD),
    "no-password-stdin-file": (LOGIN_SERVER, ("file", b"typed?\r\n"), None, NO_PASSWORD),
    "no-password-stdin-pipe": (LOGIN_SERVER, ("pipe", b"typed?\r\n"), None, NO_PASSWORD),
    "no-password-stdin-closed": (LOGIN_SERVER, ("closed", None), None, NO_PASSWORD),
    "home-without-netrc-hides-the-profile": (LOGIN_SERVER, None, "profile", NO_PASSWORD),
    "NETRC-naming-a-missing-file": (LOGIN_SERVER, None, "named", NO_PASSWORD),
    "password-in-the-url": ("smtp://me:{secret}@localhost", None, None, IN_URL),
    "password-in-the-url-smtps": ("smtps://me%40example.com:{secret}@localhost", None, None, IN_URL),
    "empty-password-in-the-url": ("smtp://me:@localhost", None, None, IN_URL),
}


@pytest.mark.parametrize("case", NOT_OPENED.values(), ids=NOT_OPENED.keys())
def test_refused_before_anything_is_opened(submit, tls_peer, tmp_path, case):
    server, stdin, netrc_place, stdout = case
    secret = new_secret()
    env, profile = {}, None
    if netrc_place == "profile":
        env, profile = other_netrc_places(tmp_path, secret)
    elif netrc_place == "named":
        (tmp_path / "home").mkdir()
        write_private(tmp_path / "home" / "_netrc", netrc_entry(secret))
        env = {"WINEHOME": windows_path(tmp_path / "home"), "NETRC": windows_path(tmp_path / "missing")}
    peers = [tls_peer(), tls_peer("implicit")]  # on 587 and 465
    result = submit(SENDER, server.format(secret=secret), RECIPIENT, SUBJECT, "Hello", env=env, stdin=stdin,
                    profile=profile, secrets=[secret])
    assert (result.status, result.stdout, result.stderr) == (64, stdout, b""), result
    assert [peer.connections for peer in peers] == [0, 0]


# ---------------------------------------------------------------- the console

# The console's input code page is 437 here: "ü" is in it, the others are
# not, and must come as they were typed all the same.
TYPED_TAILS = {"in-the-code-page": "ü", "outside-it": "Привет ☃ €📈"}


@pytest.mark.parametrize("tail", TYPED_TAILS.values(), ids=TYPED_TAILS.keys())
def test_password_typed_at_the_console(submit, mail_server, tail):
    # A pseudo-terminal as standard input and output is Wine's console: the
    # prompt goes to the console's screen, the password is read with echo
    # off, and a "/d" afterwards reads on from the same console. Both go
    # as UTF-8: the password as the login takes it, the line as the text is.
    password = new_secret(tail)
    mailbox = mail_server(password)
    prompt = b"Password for me@example.com at localhost:"
    keys = [(prompt, password.encode() + b"\r"), (prompt, "Grüße, Привет\r\r".encode())]
    result, shown = submit.at_console(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "/d", keys=keys, screen=True,
                                      secrets=[password])
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert password.encode() not in shown, shown
    # What was typed in the open shows, and the program's own line.
    assert "Grüße, Привет".encode() in shown and b"Done!" in shown, shown
    assert mailbox.logins == [("PLAIN", USER.encode(), password.encode())]
    # The empty line that ends "/d" at the console is not sent.
    assert mailbox.messages[0]["content"].endswith("\r\n\r\nGrüße, Привет\r\n".encode())


@pytest.mark.parametrize("length", [4095, 5000], ids=["over-the-limit", "far-over-it"])
def test_a_password_too_long_typed_at_the_console(submit, tls_peer, length):
    password = new_secret() * (length // 25 + 1)
    password = password[:length]
    prompt = b"Password for me@example.com at localhost:"
    peer = tls_peer()
    # The console is standard output too: only then does Wine show it.
    result, shown = submit.at_console(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello",
                                      keys=[(prompt, password.encode() + b"\r")], screen=True, secrets=[password])
    assert (result.status, result.stderr) == (64, b""), result
    assert b"The password is too long for a login!" in shown, shown[-300:]
    assert password.encode() not in shown
    assert peer.connections == 0


def test_a_netrc_that_is_the_console_is_passed_over(submit, tls_peer):
    """NETRC names the console's input: it is no file, and is passed over
    (a read from it would wait for keys); the prompt comes next."""
    prompt = b"Password for me@example.com at localhost:"
    peer = tls_peer()
    result, shown = submit.at_console(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", keys=[(prompt, b"\r")],
                                      screen=True, env={"NETRC": "CONIN$"})
    assert (result.status, result.stderr) == (64, b""), result
    assert NO_PASSWORD.rstrip(b"\r\n") in shown, shown[-300:]
    assert peer.connections == 0


# ---------------------------------------------------------------- a command that prints the password

def with_password_command(tmp_path, command):
    """The variables of a run whose configuration file names this
    password_command."""
    path = tmp_path / "config"
    write_private(path, f"password_command = {command}\r\n".encode())
    return {"QUORLEX_CONFIG": windows_path(path)}


def test_the_password_from_password_command(submit, mail_server, tmp_path):
    # cmd.exe /d /c runs it; "echo" ends its line with CR LF. "set /p" reads
    # a line from the command's standard input, the null device: the
    # message on the program's own comes whole.
    password = new_secret()
    mailbox = mail_server(password)
    command = f"set /p EATEN=& cmd /c echo {password}"
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "/d", env=with_password_command(tmp_path, command),
                    stdin=("pipe", b"line one\r\nline two\r\n"), secrets=[password])
    delivered(result, mailbox, password)
    assert mailbox.messages[0]["content"].endswith(b"\r\n\r\nline one\r\nline two\r\n")


@pytest.mark.parametrize("status, code", [(1, 64), (75, 75)], ids=["exit-1", "exit-75"])
def test_a_password_command_that_fails(submit, tls_peer, tmp_path, status, code):
    password = new_secret()
    env = with_password_command(tmp_path, f"echo {password}& exit {status}")
    peer = tls_peer()
    result = submit(SENDER, LOGIN_SERVER, RECIPIENT, SUBJECT, "Hello", env=env, secrets=[password])
    line = f"The password_command of {env['QUORLEX_CONFIG']} failed (status {status})!\r\n".encode()
    assert (result.status, result.stdout, result.stderr) == (code, line, b""), result
    assert peer.connections == 0
