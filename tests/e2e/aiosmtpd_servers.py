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
