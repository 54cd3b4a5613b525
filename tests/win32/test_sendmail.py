"""The sendmail command line of quorlex.exe under Wine: a copy named
sendmail.exe (as PHP on Windows is set up) and quorlex.exe --sendmail, each
reading the message on standard input, with the configuration in
quorlex.conf beside the program and the password from a command run by
cmd /c."""

import shutil

import pytest

from conftest import QUORLEX_EXE
from submission_support import SENDER, mail_server, pki, submit, write_private  # noqa: F401
from test_submission_login import new_secret

MESSAGE = b"To: Bob <bob@example.org>\r\nBcc: eve@example.net\r\nSubject: Report\r\n\r\nfirst\r\n.\r\nlast\r\n"


@pytest.fixture
def installed(tmp_path):
    """quorlex.exe and a copy named sendmail.exe in a folder of their own,
    where quorlex.conf is looked for beside them."""
    folder = tmp_path / "quorlex"
    folder.mkdir()
    for name in ("quorlex.exe", "sendmail.exe"):
        shutil.copy(QUORLEX_EXE, folder / name)
    return folder


def configure(folder, password):
    write_private(folder / "quorlex.conf",
                  b"# beside the program\r\n"
                  b"server = smtp://me%40example.com@localhost\r\n"
                  b"from = me@example.com\r\n"
                  b"domain = example.org\r\n"
                  + f"password_command = echo {password}\r\n".encode())


@pytest.mark.parametrize("program, flags", [("sendmail.exe", ["-t", "-i"]), ("quorlex.exe", ["--sendmail", "-t", "-i"])],
                         ids=["named-sendmail", "sendmail-option"])
def test_the_message_on_standard_input(submit, mail_server, wine, installed, program, flags):
    password = new_secret()
    configure(installed, password)
    mailbox = mail_server(password)
    changes = submit.environment({"QUORLEX_CONFIG": None})
    result = submit.checked(wine._run(["wine", str(installed / program), *flags, "root"], ("pipe", MESSAGE), changes),
                            changes, [password])
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    [message] = mailbox.messages
    assert message["rcpt_tos"] == ["root@example.org", "bob@example.org", "eve@example.net"]
    assert message["mail_from"] == "me@example.com"
    content = message["content"]
    assert b"Bcc" not in content and b"\r\n\r\nfirst\r\n.\r\nlast\r\n" in content


def test_a_failure_is_one_line_on_standard_error(submit, wine, installed, peer):
    listener = peer()
    result = wine._run(["wine", str(installed / "sendmail.exe"), "-bp"], ("pipe", MESSAGE),
                       submit.environment({"QUORLEX_CONFIG": None}))
    assert listener.finish() == b"" and not listener.connected
    assert (result.status, result.stdout) == (64, b"")
    assert result.stderr.endswith(b"Flag -bp is not taken: quorlex sends one message and keeps no queue!\r\n")


def test_no_configuration_beside_the_program(submit, wine, installed):
    result = wine._run(["wine", str(installed / "sendmail.exe"), "-t"], ("pipe", MESSAGE),
                       submit.environment({"QUORLEX_CONFIG": None}))
    assert (result.status, result.stdout) == (78, b""), result
    assert result.stderr.endswith(b"No configuration names the server: see man quorlex!\r\n")
