"""aiosmtpd, a real SMTP server, as the tests start it: a handler that keeps
what it was given of each message, and servers on ports of the loopback
interface (no TLS, STARTTLS required, or TLS from the first byte), stopped
when the test or the module is done with them."""

import contextlib
import types

from smtp_peer import HOST


def envelope_of(server, session, envelope):
    """What a Recorder keeps unless told otherwise: helo, mail_from, rcpt_tos
    and content (the message's bytes as they came)."""
    return types.SimpleNamespace(helo=session.host_name, mail_from=envelope.mail_from,
                                 rcpt_tos=list(envelope.rcpt_tos), content=envelope.original_content)


def tls_version(server):
    """The TLS version of the connection a message came on; None without TLS."""
    tls = server.transport.get_extra_info("ssl_object")
    return tls.version() if tls is not None else None


def client_subject(server, session, envelope):
    """A Recorder's record: the subject of the client certificate the
    message came with ({attribute name: value}); None without one."""
    certificate = server.transport.get_extra_info("peercert")
    return dict(item for entry in certificate["subject"] for item in entry) if certificate else None


def declared_size(mail_options):
    """The number of MAIL's SIZE=n (RFC 1870); None without one."""
    sizes = [int(option[5:]) for option in mail_options if option.upper().startswith("SIZE=")]
    assert len(sizes) <= 1, mail_options
    return sizes[0] if sizes else None


class Recorder:
    """aiosmtpd's handler: takes every message and keeps, in .messages, what
    record(server, session, envelope) makes of it.  A message larger than
    the SIZE its MAIL declared is refused: the size must never be below
    what comes."""

    def __init__(self, record=envelope_of):
        self.record = record
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        size = declared_size(envelope.mail_options)
        if size is not None and size < len(envelope.original_content):
            return f"552 5.3.4 the message ({len(envelope.original_content)} bytes) is larger than its SIZE={size}"
        self.messages.append(self.record(server, session, envelope))
        return "250 2.0.0 message accepted"


def chunking_controller():
    """A Controller class whose aiosmtpd also takes BDAT (RFC 3030), which
    aiosmtpd 1.4 does not, and lists PIPELINING and CHUNKING: the chunks of
    a transaction are its message, handed to handle_DATA at the LAST one,
    with envelope.chunked set.  A chunk is read whole whatever the reply."""
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP

    class ChunkingSmtp(SMTP):
        async def smtp_BDAT(self, arg):
            words = (arg or "").split()
            if not words or not words[0].isdigit() or words[1:] not in ([], ["LAST"]):
                await self.push("501 5.5.4 Syntax: BDAT size [LAST]")
                return
            chunk = await self._reader.readexactly(int(words[0]))
            if not self.envelope.rcpt_tos:
                await self.push("503 5.5.1 no valid recipients")
                return
            self.envelope.chunks = getattr(self.envelope, "chunks", b"") + chunk
            if not words[1:]:
                await self.push("250 2.0.0 chunk taken")
                return
            self.envelope.content = self.envelope.original_content = self.envelope.chunks
            self.envelope.chunked = True
            status = await self._call_handler_hook("DATA")
            self._set_post_data_state()
            await self.push(status)

    class ChunkingController(Controller):
        def factory(self):
            return ChunkingSmtp(self.handler, **self.SMTP_kwargs)

    return ChunkingController


class ChunkingRecorder(Recorder):
    """A Recorder whose EHLO reply lists PIPELINING and CHUNKING too."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return responses[:-1] + ["250-PIPELINING", "250-CHUNKING"] + responses[-1:]


def tls_options(mode, context):
    """aiosmtpd's options for how TLS begins: "starttls" (required before
    any mail), "implicit" (from the first byte) or None (no TLS)."""
    if mode == "starttls":
        return {"tls_context": context, "require_starttls": True}
    if mode == "implicit":
        return {"ssl_context": context}
    assert mode is None and context is None, mode
    return {}


@contextlib.contextmanager
def started_aiosmtpd():
    """start(handler, port, mode=None, context=None, host=HOST, controller=None,
    **options) starts aiosmtpd with `handler` on host:port, TLS begun as
    tls_options(mode, context) says, the other options passed on to the
    controller (aiosmtpd's own Controller unless another class is given),
    and returns the handler.  Every server started is stopped on leaving."""
    from aiosmtpd.controller import Controller

    controllers = []

    def start(handler, port, mode=None, context=None, host=HOST, controller=None, **options):
        server = (controller or Controller)(handler, hostname=host, port=port, ready_timeout=10,
                                            **tls_options(mode, context), **options)
        server.start()
        controllers.append(server)
        return handler

    try:
        yield start
    finally:
        for server in controllers:
            server.stop()


@contextlib.contextmanager
def started_asking_for_a_client(pki, modes):
    """aiosmtpd for each scheme of modes ({scheme: (way, port)}), requiring a
    client certificate of the test authority of pki: {scheme: its Recorder
    of client_subject}. cleared(servers) empties them for the next test."""
    with started_aiosmtpd() as start:
        yield {scheme: start(Recorder(client_subject), port, way, pki.server_context_asking_for_a_client())
               for scheme, (way, port) in modes.items()}


def cleared(recorders):
    """recorders ({name: Recorder}), each holding no message now."""
    for recorder in recorders.values():
        recorder.messages.clear()
    return recorders
