"""Delivery to a real SMTP server (aiosmtpd): envelopes and message content."""

import subprocess

import pytest

from smtp_peer import message_text, probe_reply

EXIT_FOR_CLASS = {"4": 75, "5": 69}


def deliver(run, *args, stdin=subprocess.DEVNULL):
    result = run(*args, stdin=stdin)
    assert (result.stdout, result.returncode, result.stderr) == (b"Done!\r\n", 0, b"")


def only_message(server):
    assert len(server.messages) == 1, server.messages
    return server.messages[0]


def test_a_message_is_delivered(quorlex, smtp_server, hostname):
    deliver(quorlex, "ann@example.com", "127.0.0.1", "bob@example.org", "Greetings", "Hello Bob,", "", "bye.")
    message = only_message(smtp_server)
    assert message.helo == hostname.decode()
    assert message.mail_from == "ann@example.com"
    assert message.rcpt_tos == ["bob@example.org"]
    assert message.content == message_text(b"Greetings", [b"Hello Bob,", b"", b"bye."])


@pytest.mark.parametrize("sender, recipient, mail_from, rcpt_to", [
    ("<ann@example.com>", "<bob@example.org>", "ann@example.com", "bob@example.org"),
    ("<>", "bob@example.org", "<>", "bob@example.org"),
])
def test_envelope_addresses(quorlex, smtp_server, sender, recipient, mail_from, rcpt_to):
    deliver(quorlex, sender, "127.0.0.1", recipient, "s")
    message = only_message(smtp_server)
    assert (message.mail_from, message.rcpt_tos) == (mail_from, [rcpt_to])
    assert message.content == message_text(b"s")


def test_two_arguments(quorlex, smtp_server):
    """The recipient is empty: RCPT TO:<>. The run ends as the server's reply to it says."""
    reply = probe_reply([b"HELO probe", b"MAIL FROM:<ann@example.com>", b"RCPT TO:<>"])[-1]
    result = quorlex("ann@example.com", "127.0.0.1")
    if reply[:1] == b"2":
        assert (result.stdout, result.returncode) == (b"Done!\r\n", 0)
        message = only_message(smtp_server)
        assert message.mail_from == "ann@example.com"
        assert message.content == message_text(b"")
    else:
        assert (result.stdout, result.returncode) == (b"Server Error: " + reply + b"\r\n",
                                                      EXIT_FOR_CLASS[chr(reply[0])])
        assert smtp_server.messages == []


def test_stuffed_lines_arrive_unstuffed(quorlex, smtp_server):
    body = [".", ".hidden", "..two", "a.b", ".", "x."]
    deliver(quorlex, "a@example.com", "127.0.0.1", "b@example.org", "dots", *body)
    assert only_message(smtp_server).content == message_text(b"dots", [line.encode() for line in body])


def test_long_lines_arrive_as_lines_the_server_takes(quorlex, smtp_server):
    deliver(quorlex, "a@example.com", "127.0.0.1", "b@example.org", "t" * 989, "y" * 2500, "." + "z" * 1200)
    assert only_message(smtp_server).content == message_text(
        b"t" * 989, [b"y" * 998, b"y" * 998, b"y" * 504, b"." + b"z" * 997, b"z" * 203])


SMUGGLING = [
    "hi\r\n.\r\nMAIL FROM:<evil@example.net>\r\nRCPT TO:<victim@example.org>\r\nDATA\r\nforged\r\n.\r\n",
    "hi\n.\nMAIL FROM:<evil@example.net>\nRCPT TO:<victim@example.org>\nDATA\nforged\n.\n",
    "hi\r.\rMAIL FROM:<evil@example.net>\rRCPT TO:<victim@example.org>\rDATA\rforged\r.\r",
    "hi\r\n.\nMAIL FROM:<evil@example.net>\n\r.\r\n",
    "x" * 998 + ".\r\nMAIL FROM:<evil@example.net>\r\n",
    ".\r\n",
]


@pytest.mark.parametrize("text", SMUGGLING, ids=["crlf", "lf", "cr", "mixed", "continuation", "alone"])
def test_text_cannot_end_the_message_early(quorlex, smtp_server, text):
    deliver(quorlex, "a@example.com", "127.0.0.1", "b@example.org", "s", text, "after")
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    lines = [piece.encode() for line in lines for piece in ([line] if len(line) <= 998 else [line[:998], line[998:]])]
    message = only_message(smtp_server)
    assert message.rcpt_tos == ["b@example.org"]
    assert message.content == message_text(b"s", lines + [b"after"])


def test_text_on_standard_input_cannot_end_the_message_early(quorlex, smtp_server):
    stdin = b"hi\r\n.\r\nQUIT\r\n\r\nafter\r\n"
    deliver(quorlex, "a@example.com", "127.0.0.1", "b@example.org", "s", "/d", "/d", stdin=stdin)
    assert only_message(smtp_server).content == message_text(b"s", [b"hi", b".", b"QUIT", b"", b"after", b""])


def test_a_big_input(quorlex, smtp_server, tmp_path):
    """About 20 MB through standard input, read from a file."""
    lines = [b"%07d " % n + bytes([33 + n % 90]) * (100 + n % 890) for n in range(40000)]
    lines[::1000] = [b"." + line[:900] for line in lines[::1000]]
    path = tmp_path / "big.txt"
    path.write_bytes(b"".join(line + b"\r\n" for line in lines))
    assert path.stat().st_size > 20_000_000
    with open(path, "rb") as stream:
        deliver(quorlex, "a@example.com", "127.0.0.1", "b@example.org", "big", "/d", stdin=stream)
    assert only_message(smtp_server).content == message_text(b"big", lines + [b""])
