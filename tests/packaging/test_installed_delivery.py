"""The installed program delivers a message to a real SMTP server (aiosmtpd)
on port 25 of a private network namespace (tests/e2e/netns.sh)."""

import os
import sys

import pytest

from conftest import REPO, run

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from aiosmtpd_servers import Recorder, started_aiosmtpd  # noqa: E402
from smtp_peer import HOST, PORT, message_text  # noqa: E402


@pytest.fixture
def smtp_server():
    if os.environ.get("QUORLEX_IN_NETNS") != "1":
        pytest.fail("run this test through tests/e2e/netns.sh: it needs port 25 of a private network namespace")
    with started_aiosmtpd() as start:
        yield start(Recorder(), PORT)


def test_a_message_from_arguments_and_a_pipe_is_delivered(prefix, smtp_server):
    result = run([prefix / "bin" / "quorlex", "ann@example.com", HOST, "bob@example.org", "Installed",
                  "First line", "/d", "Last line"], stdin=None, input=b"from the pipe\r\n.dotted\n")
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")
    assert len(smtp_server.messages) == 1
    message = smtp_server.messages[0]
    assert (message.mail_from, message.rcpt_tos) == ("ann@example.com", ["bob@example.org"])
    # The lines of /d go with the empty line that ended them (here the end of the input).
    assert message.content == message_text(b"Installed", [b"First line", b"from the pipe", b".dotted", b"", b"Last line"])
