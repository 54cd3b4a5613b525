"""The sendmail command line, as the programs that hand a finished message
to sendmail call it: cron's own command line, mail (bsd-mailx), git
send-email and PHP's mail(), each delivering through aiosmtpd over
smtps:// with a login whose password comes from the configuration's
password_command; the delivered message read back: its recipients, no Bcc,
Date and Message-ID added only where missing, the rest byte for byte.
Besides: the flags, a line of one period, a SERVER of "-", and the
configuration's refusals."""

import base64
import email.parser
import email.policy
import os
import shlex
import subprocess
from pathlib import Path

import pytest

from tls_support import key_pin

from test_login import (USER, new_password, servers, started_servers,  # noqa: F401  (fixtures)
                        write_private)

REPO = Path(__file__).resolve().parents[2]
SERVER = "smtps://me%40example.com@localhost:1465"  # aiosmtpd with a PLAIN login (test_login)
PRINTS_IT = "printf '%s\\n' \"$SECRET_FOR_TEST\""


@pytest.fixture
def sendmail(quorlex, pki, servers, tmp_path):
    """A machine set up for the sendmail command line: a configuration file
    (mode 0600, named by QUORLEX_CONFIG) with the server, the account's
    address, a domain for bare names and the password command; a link
    named sendmail to the program.  .env is the environment of a run;
    .run(argv, stdin) runs a command in it; .delivered() the one message
    aiosmtpd took."""
    accounts, handlers = servers
    accounts.password = new_password()
    home = tmp_path / "home"
    home.mkdir()
    link = tmp_path / "bin" / "sendmail"
    link.parent.mkdir()
    link.symlink_to(quorlex.binary)

    class Machine:
        config = tmp_path / "quorlex.conf"
        env = {k: v for k, v in os.environ.items()
               if k not in ("QUORLEX_PASSWORD", "QUORLEX_OAUTH2_TOKEN", "NETRC", "XDG_CONFIG_HOME")}
        env.update(HOME=str(home), SSL_CERT_FILE=pki.ca_file, QUORLEX_CONFIG=str(config),
                   SECRET_FOR_TEST=accounts.password, LC_ALL="C.UTF-8")
        program = link

        def configure(self, **keys):
            lines = {"server": SERVER, "from": "me@example.com", "domain": "example.org",
                     "password_command": PRINTS_IT, **keys}
            write_private(self.config, "# a provider, as a user sets it up\n"
                          + "".join(f"{key} = {value}\n" for key, value in lines.items() if value is not None))

        def run(self, argv, stdin=b"", env=None, cwd=None):
            result = subprocess.run([str(a) for a in argv], input=stdin, capture_output=True, timeout=60,
                                    env={**self.env, **(env or {})}, cwd=cwd)
            secret = accounts.password.encode()
            for shown in (result.stdout, result.stderr):
                assert secret not in shown and base64.b64encode(b"\0" + USER + b"\0" + secret) not in shown
            return result

        def delivered(self):
            [message] = handlers[1465].messages
            assert message["login"] == USER
            return message

        def nothing_delivered(self):
            return all(not handler.messages for handler in handlers.values())

    machine = Machine()
    machine.configure()
    return machine


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def header_and_body(content):
    header, _, body = content.partition(b"\r\n\r\n")
    return header.split(b"\r\n"), body


def added_lines(header, given):
    """The lines of header that are not among given, by field name."""
    return [line.partition(b":")[0] for line in header if line not in given and not line.startswith((b" ", b"\t"))]


# -- the callers ---------------------------------------------------------------------

CRON_MESSAGE = (b"From: root (Cron Daemon)\n"
                b"To: root\n"
                b"Subject: Cron <root@vm> /usr/local/bin/backup\n"
                b"MIME-Version: 1.0\n"
                b"Content-Type: text/plain; charset=UTF-8\n"
                b"Content-Transfer-Encoding: 8bit\n"
                b"X-Cron-Env: <SHELL=/bin/sh>\n"
                b"X-Cron-Env: <HOME=/root>\n"
                b"\n"
                b"backup: 12 volumes saved\n"
                b".\n"
                b"Gr\xc3\xbc\xc3\x9fe\n")


def test_crons_command_line(sendmail):
    result = sendmail.run([sendmail.program, "-FCronDaemon", "-i", "-B8BITMIME", "-oem", "root"], CRON_MESSAGE)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    message = sendmail.delivered()
    assert (message["mail_from"], message["rcpt_tos"]) == ("me@example.com", ["root@example.org"])
    header, body = header_and_body(message["content"])
    given = crlf(CRON_MESSAGE).split(b"\r\n\r\n")[0].split(b"\r\n")
    # cron's From names a user without a domain: the account's address, its name kept.
    assert header[0] == b"From: Cron Daemon <me@example.com>"
    assert header[1:len(given)] == given[1:]
    assert added_lines(header, given) == [b"From", b"Date", b"Message-ID"]
    assert body == crlf(CRON_MESSAGE).split(b"\r\n\r\n", 1)[1]  # "-i": the period is text


def test_git_send_email(sendmail, tmp_path):
    repo = tmp_path / "repo"
    repo.mkdir()
    author = ["-c", "user.name=Ann", "-c", "user.email=ann@example.com"]
    for argv in (["git", "init", "-q"], ["git", *author, "commit", "-q", "--allow-empty", "-m", "first"]):
        assert sendmail.run(argv, cwd=repo).returncode == 0
    (repo / "notes.txt").write_text(".hidden\nGrüße\n")
    assert sendmail.run(["git", "add", "notes.txt"], cwd=repo).returncode == 0
    assert sendmail.run(["git", *author, "commit", "-q", "-m", "Add notes"], cwd=repo).returncode == 0
    assert sendmail.run(["git", "format-patch", "-1", "-q"], cwd=repo).returncode == 0
    [patch] = repo.glob("0001-*.patch")
    result = sendmail.run(["git", *author, "send-email", f"--sendmail-cmd={shlex.quote(str(sendmail.program))}",
                           "--to=bob@example.org", "--bcc=eve@example.net", "--from=Ann <me@example.com>",
                           "--confirm=never", "--quiet", "--suppress-cc=all", patch.name], cwd=repo)
    assert result.returncode == 0, result.stderr
    message = sendmail.delivered()
    assert message["rcpt_tos"] == ["bob@example.org", "eve@example.net"]
    header, body = header_and_body(message["content"])
    # git writes Date and Message-Id itself: nothing is added, nothing changes.
    names = [line.partition(b":")[0].lower() for line in header if not line.startswith((b" ", b"\t"))]
    assert b"bcc" not in names
    assert (names.count(b"date"), names.count(b"message-id"), names.count(b"from")) == (1, 1, 1)
    assert b"+.hidden\r\n+Gr\xc3\xbc\xc3\x9fe\r\n" in body


def test_phps_mail(sendmail):
    script = ('var_dump(mail("Bob <bob@example.org>", "Report", "Body line\\n.\\nend",'
              ' "From: Me <me@example.com>\\r\\nBcc: eve@example.net"));')
    path = f"{sendmail.program} -t -i"
    result = sendmail.run(["php", "-n", "-d", f"sendmail_path={path}", "-r", script])
    assert (result.returncode, result.stdout) == (0, b"bool(true)\n"), result.stderr
    message = sendmail.delivered()
    assert message["rcpt_tos"] == ["bob@example.org", "eve@example.net"]
    header, body = header_and_body(message["content"])
    assert not any(line.lower().startswith(b"bcc") for line in header)
    assert added_lines(header, [b"To: Bob <bob@example.org>", b"Subject: Report", b"From: Me <me@example.com>"]) == [
        b"Date", b"Message-ID"]
    assert body == b"Body line\r\n.\r\nend\r\n"


def mailx_prefix(tmp_path, program):
    """A prefix under which /usr/sbin/sendmail (where mail looks for it) is
    the program: a private mount namespace, /usr/sbin a folder of links to
    the system's own and the program's."""
    script = ('set -e; mkdir -p "$0/original" "$0/sbin"; mount --bind /usr/sbin "$0/original"; '
              'for f in "$0"/original/*; do ln -s "$f" "$0/sbin/"; done; '
              'ln -sf "$1" "$0/sbin/sendmail"; mount --bind "$0/sbin" /usr/sbin; shift; exec "$@"')
    return ["unshare", "--mount", "--", "/bin/sh", "-c", script, str(tmp_path / "sbin-view"), str(program)]


def test_mail(sendmail, tmp_path):
    mailx = os.environ.get("QUORLEX_MAILX") or os.path.join(os.environ.get("QUORLEX_BUILD_DIR", ""),
                                                            "callers/usr/bin/bsd-mailx")
    if not os.access(mailx, os.X_OK):
        pytest.fail(f"no bsd-mailx at {mailx}: scripts/test.sh unpacks one there")
    argv = mailx_prefix(tmp_path, sendmail.program) + [mailx, "-s", "Disk report", "-b", "eve@example.net",
                                                        "bob@example.org"]
    result = sendmail.run(argv, b"/dev/sda1 91%\n")
    assert result.returncode == 0, result.stderr
    message = sendmail.delivered()
    assert message["rcpt_tos"] == ["bob@example.org", "eve@example.net"]
    mail = email.parser.BytesParser(policy=email.policy.default).parsebytes(message["content"])
    assert mail["Bcc"] is None and str(mail["Subject"]) == "Disk report"
    assert mail["Date"] is not None and mail["Message-ID"] is not None
    assert mail.get_content() == "/dev/sda1 91%\r\n"


# -- the flags -----------------------------------------------------------------------

MESSAGE = b"To: bob@example.org\nSubject: s\n\nfirst\n.\nafter the period\n"


@pytest.mark.parametrize("flags, rcpt_tos, body", [
    (["-t"], ["bob@example.org"], b"first\r\n"),
    (["-t", "-i"], ["bob@example.org"], b"first\r\n.\r\nafter the period\r\n"),
    (["-oi", "-t", "-f", "other@example.com"], ["bob@example.org"], b"first\r\n.\r\nafter the period\r\n"),
    (["-odi", "-oem", "-B", "8BITMIME", "-L", "tag", "-O", "X=1", "-U", "-G", "-n", "-bm", "-oXvalue",
      "carol@example.net"], ["carol@example.net"], b"first\r\n"),
    (["--", "dan"], ["dan@example.org"], b"first\r\n"),
], ids=["a-period-ends-it", "i-keeps-it", "oi-and-f", "ignored-flags", "bare-name-gets-the-domain"])
def test_the_flags(sendmail, flags, rcpt_tos, body):
    result = sendmail.run([sendmail.program, *flags], MESSAGE)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    message = sendmail.delivered()
    sender = "other@example.com" if "-f" in flags else "me@example.com"
    assert (message["mail_from"], message["rcpt_tos"]) == (sender, rcpt_tos)
    assert header_and_body(message["content"])[1] == body


@pytest.mark.parametrize("flags, shown", [
    (["-bs"], b"Flag -bs is not taken: quorlex sends one message and keeps no queue!"),
    (["-bp"], b"Flag -bp is not taken: quorlex sends one message and keeps no queue!"),
    (["-q1h"], b"Flag -q1h is not taken: quorlex sends one message and keeps no queue!"),
    (["-x", "bob@example.org"], b"Unknown flag -x: see man quorlex!"),
    (["-f"], b"Flag -f needs a value: see man quorlex!"),
    (["-N", "sometimes", "-t"], b"Delivery status notify is not never or a list of success, failure and delay!"),
    (["-R", "body", "-t"], b"Delivery status return is not full or hdrs!"),
    (["-V"], b"Flag -V needs a value: see man quorlex!"),
], ids=["bs", "bp", "q", "unknown", "f-without-value", "N-malformed", "R-malformed", "V-without-value"])
def test_refused_flags(sendmail, flags, shown):
    result = sendmail.run([sendmail.program, *flags], MESSAGE)
    assert (result.returncode, result.stdout, result.stderr) == (64, b"", shown + b"\r\n")
    assert sendmail.nothing_delivered()


def test_the_delivery_status_flags(sendmail, pki, tls_peer):
    peer = tls_peer(3465, "implicit", pki.server_context(),
                    EHLO_TLS=b"250-peer.test\r\n250-DSN\r\n250 8BITMIME\r\n")
    sendmail.configure(server="smtps://localhost:3465", password_command=None)
    result = sendmail.run([sendmail.program, "-N", "failure,delay", "-Rhdrs", "-V", "q+1", "-t"], MESSAGE)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert [c for c in peer.commands if c.startswith((b"MAIL ", b"RCPT "))] == [
        b"MAIL FROM:<me@example.com> RET=HDRS ENVID=q+2B1\r\n",
        b"RCPT TO:<bob@example.org> NOTIFY=FAILURE,DELAY ORCPT=rfc822;bob@example.org\r\n"]


def test_the_sendmail_option_and_the_link_are_the_same(sendmail, quorlex):
    result = sendmail.run([quorlex.binary, "--sendmail", "-t"], MESSAGE)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert sendmail.delivered()["rcpt_tos"] == ["bob@example.org"]


def test_a_failure_is_one_line_on_standard_error(sendmail):
    sendmail.configure(password_command="printf '%s\\n' wrong")
    result = sendmail.run([sendmail.program, "-t"], MESSAGE)
    assert (result.returncode, result.stdout) == (77, b"")
    assert result.stderr.startswith(b"Server Error: 535") and result.stderr.count(b"\r\n") == 1
    assert sendmail.nothing_delivered()


def test_a_bare_name_the_configuration_cannot_place(sendmail):
    sendmail.configure(domain=None)
    result = sendmail.run([sendmail.program, "root"], MESSAGE)
    assert (result.returncode, result.stdout) == (64, b"")
    assert result.stderr == b"No address for root: no alias and no domain!\r\n"


def test_the_aliases_file(sendmail, tmp_path):
    aliases = tmp_path / "aliases"
    aliases.write_text("# who gets root's mail\nroot: admin@example.net, ops\ndefault: catchall@example.net\n")
    sendmail.configure(aliases=str(aliases))
    result = sendmail.run([sendmail.program, "root", "nobody"], MESSAGE)
    assert result.returncode == 0, result.stderr
    assert sendmail.delivered()["rcpt_tos"] == ["admin@example.net", "ops@example.org", "catchall@example.net"]


# -- From ------------------------------------------------------------------------------

@pytest.mark.parametrize("rule, given, written", [
    (None, b"From: root (Cron Daemon)", b"From: Cron Daemon <me@example.com>"),
    ("fill", b"From: Ann <ann@example.com>", b"From: Ann <ann@example.com>"),
    ("account", b"From: Ann <ann@example.com>", b"From: Ann <me@example.com>"),
    ("keep", b"From: root (Cron Daemon)", b"From: root (Cron Daemon)"),
], ids=["fill-by-default", "fill-keeps-a-whole-address", "account", "keep"])
def test_the_from_rule(sendmail, rule, given, written):
    sendmail.configure(from_header=rule)
    result = sendmail.run([sendmail.program, "-t"], given + b"\n" + MESSAGE)
    assert result.returncode == 0, result.stderr
    header, _ = header_and_body(sendmail.delivered()["content"])
    assert [line for line in header if line.startswith(b"From:")] == [written]


def test_an_added_from_takes_the_name_of_F(sendmail):
    result = sendmail.run([sendmail.program, "-t", "-F", "Backup Job"], MESSAGE)
    assert result.returncode == 0, result.stderr
    header, _ = header_and_body(sendmail.delivered()["content"])
    assert b"From: Backup Job <me@example.com>" in header


# -- a SERVER of "-" ---------------------------------------------------------------------

def test_a_server_of_a_dash_is_the_configurations(sendmail, quorlex):
    result = sendmail.run([quorlex.binary, "me@example.com", "-", "root", "Hi", "text"])
    assert (result.returncode, result.stdout) == (0, b"Done!\r\n"), result.stderr
    message = sendmail.delivered()
    assert message["rcpt_tos"] == ["root@example.org"]


def test_without_a_dash_the_configuration_is_not_asked(sendmail, quorlex, listening_peer):
    result = sendmail.run([quorlex.binary, "me@example.com", "smtps://127.0.0.1:25", "root", "Hi", "text"])
    assert (result.returncode, result.stdout) == (64, b"Recipient address is not a mail address!\r\n")
    assert listening_peer.connections == 0


# -- the configuration's pin, cert and key --------------------------------------------

# id: the configuration's pin ("right", "wrong" or None) and its cert and
# key (names of the client fixture), the run ("sendmail": its command line;
# else a SERVER of "-" with these options), the status and the line shown
# ({config}, {cert}, {key}: the paths)
CONFIGURED_TLS = {
    "pin-and-certificate": (("right", "cert", "key"), "sendmail", 0, None),
    "wrong-pin": (("wrong", "cert", "key"), "sendmail", 69, "TLS Error: the server's key is not the one pinned"),
    "the-key-of-another": ((None, "cert", "other_key"), "sendmail", 64,
                           "Key {key} is not the key of certificate {cert}!"),
    "a-key-without-a-cert": ((None, None, "key"), "sendmail", 78,
                             "Configuration error: {config}:5: key is given without cert!"),
    "the-options-pin-wins": (("wrong", "cert", "key"), ["--pin", "right"], 0, "Done!"),
    "the-options-certificate-wins": ((None, "cert", "other_key"), ["--cert", "both"], 0, "Done!"),
}


@pytest.mark.parametrize("configured, run, status, shown", CONFIGURED_TLS.values(), ids=CONFIGURED_TLS.keys())
def test_the_configurations_pin_and_certificate(sendmail, quorlex, pki, tls_peer, configured, run, status, shown):
    """Against a server that requires a client certificate: the handshake
    goes through only with one."""
    client = pki.client_files()
    pins = {"right": key_pin(pki.chain_files["good"]), "wrong": key_pin(pki.ca_file), None: None}
    named = {"cert": client.cert, "key": client.key, "other_key": client.other_key, "both": client.both, None: None}
    pin, cert, key = configured
    peer = tls_peer(3465, "implicit", pki.server_context_asking_for_a_client())
    sendmail.configure(server="smtps://localhost:3465", password_command=None, pin=pins[pin], cert=named[cert],
                       key=named[key])
    if run == "sendmail":
        result = sendmail.run([sendmail.program, "-t"], MESSAGE)
    else:
        options = [pins.get(word) or named.get(word) or word for word in run]
        result = sendmail.run([quorlex.binary, *options, "me@example.com", "-", "bob@example.org", "Hi", "text"])
    line = (shown or "").format(config=sendmail.config, cert=named[cert], key=named[key]).encode()
    line = line + b"\r\n" if line else b""
    printed = (line, b"") if run != "sendmail" else (b"", line)
    assert (result.returncode, result.stdout, result.stderr) == (status, *printed)
    assert (b"MAIL FROM:<me@example.com>" in peer.inside) == (status == 0)


# -- the configuration's refusals -------------------------------------------------------

def test_a_configuration_others_may_write_is_refused(sendmail):
    sendmail.config.chmod(0o664)
    result = sendmail.run([sendmail.program, "-t"], MESSAGE)
    assert (result.returncode, result.stdout) == (78, b"")
    assert str(sendmail.config).encode() in result.stderr
    assert sendmail.nothing_delivered()


def test_an_unknown_key_is_refused_with_its_line(sendmail):
    sendmail.configure(sever="smtps://typo.example")
    result = sendmail.run([sendmail.program, "-t"], MESSAGE)
    assert (result.returncode, result.stdout) == (78, b"")
    assert (str(sendmail.config) + ":6").encode() in result.stderr and b"sever" in result.stderr


def test_a_failing_password_command(sendmail):
    sendmail.configure(password_command="exit 3")
    result = sendmail.run([sendmail.program, "-t"], MESSAGE)
    assert (result.returncode, result.stdout) == (64, b"")
    assert b"password_command" in result.stderr and result.stderr.count(b"\r\n") == 1
    assert sendmail.nothing_delivered()


def test_no_configuration(sendmail, tmp_path):
    result = sendmail.run([sendmail.program, "-t"], MESSAGE, env={"QUORLEX_CONFIG": str(tmp_path / "none")})
    assert (result.returncode, result.stdout) == (78, b"")
