"""The options of quorlex.exe under Wine: --help and --version (SChannel),
refusals of options on a raw command line before anything is opened, and
--cc, --bcc and -H in the submission form's message, in the ANSI code
page."""

import email.parser
import email.policy
import re

import pytest

from conftest import REPO
from submission_support import RECIPIENT, SENDER, SERVER, mail_server, pki, submit  # noqa: F401
from help_text import checked_help  # the Linux tests' check, on the path through submission_support


def project_version():
    return re.search(r"project\(quorlex VERSION (\S+)", (REPO / "CMakeLists.txt").read_text()).group(1)


@pytest.mark.parametrize("args", [("--help",), ("-h", "a@b", "127.0.0.1", "c@d", "s")], ids=["long", "short"])
def test_help_is_the_usage_text_then_the_submission_form_and_the_options(wine, peer, args):
    listener = peer()
    usage = wine.quorlex().stdout
    result = wine.quorlex(*args)
    assert listener.finish() == b"" and not listener.connected
    assert result.status == 0, result
    names = checked_help(result.stdout, usage)
    assert names == [b"-a", b"--attach", b"--html", b"--inline", b"--cc", b"--bcc", b"--reply-to", b"-H", b"--header",
                     b"-m", b"--message",
                     b"-t", b"--read-recipients", b"--message", b"--print", b"--proxy", b"--pin", b"--cert", b"--key",
                     b"--dsn-notify", b"--dsn-return", b"--dsn-envid", b"--require-tls",
                     b"--authorize", b"--no-browser", b"--authorize",
                     b"-v", b"--verbose", b"-q", b"--quiet",
                     b"-h", b"--help", b"--version"]


def test_version_names_schannel(wine):
    result = wine.quorlex("--version")
    assert (result.status, result.stdout) == (0, f"quorlex {project_version()}\r\nTLS: SChannel\r\n".encode())


# the command line behind the program's name, the line shown
REFUSED = {
    "unknown": (b"--bogus a@b 127.0.0.1 c@d s", b"Unknown option --bogus: see quorlex --help!"),
    "no-value": (b"-q --cc", b"Option --cc needs a value: see quorlex --help!"),
    "with-a-prepared-message": (b'-H "X-A: 1" --message - a@b 127.0.0.1 c@d',
                                b"Option -H does not go with --message: see quorlex --help!"),
    "reserved-header": (b'--header "Subject: x" a@b smtp://127.0.0.1:25 c@d s',
                        b"Header Subject is one the program writes itself!"),
}


@pytest.mark.parametrize("case", REFUSED.values(), ids=REFUSED.keys())
def test_a_refused_option_opens_nothing(wine, peer, case):
    tail, shown = case
    listener = peer()
    result = wine.quorlex_raw(tail)
    assert listener.finish() == b"" and not listener.connected
    assert (result.status, result.stdout) == (64, shown + b"\r\n"), result


def test_cc_bcc_and_a_header_in_the_message(submit, mail_server, wine):
    mailbox = mail_server()
    result = submit("-q", "--cc", "Zoë <zoe@example.net>", "--bcc=eve@example.net", "-H", "X-Note: Grüße, 5 €",
                    "--", SENDER, SERVER, RECIPIENT, "s", "body")
    assert (result.status, result.stdout) == (0, b"Done!\r\n"), result
    [message] = mailbox.messages
    assert message["rcpt_tos"] == [RECIPIENT, "zoe@example.net", "eve@example.net"]
    content = message["content"]
    header = content[:content.index(b"\r\n\r\n")]
    assert b"eve@example.net" not in content and b"Bcc" not in header
    # Options in front do not hide the server: the Unicode words are taken.
    assert b"=?UTF-8?B?" in header
    mail = email.parser.BytesParser(policy=email.policy.default).parsebytes(content)
    assert [(a.display_name, a.addr_spec) for a in mail["Cc"].addresses] == [("Zoë", "zoe@example.net")]
    assert str(mail["X-Note"]) == "Grüße, 5 €"
