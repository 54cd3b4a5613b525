// The submission form's exchange (RFC 6409), from TLS to the message text:
// EHLO, STARTTLS where the URL asks for it, the login, the envelope with
// what the message needs of the server, DATA, and a complete message:
// Date, From, To, Subject, Message-ID and MIME headers, then the body.
#pragma once

#include "common/connection_state.h"
#include "message/headers.h"
#include "smtp/commands.h"

// Up to and including the body; the end of data and QUIT are the caller's.
// True where the whole message went in the envelope's write as one chunk
// (BDAT ... LAST, RFC 3030) and has been taken: QUIT has gone with it.
bool RunSubmissionDialogue(ConnectionState& state, BodySender sendBody);

// A whole message, once the server has been greeted (and the login is
// over): the envelope with what the message needs of the server, DATA,
// and the message text: composed (its header, then sendBody for the body)
// or prepared (sendBody for all of it).
void SendWholeMessage(ConnectionState& state, BodySender sendBody);

// How the body goes: 7bit when it is known to be ASCII, as it is where the
// server takes 8-bit text (and the body holds no NUL), else quoted-printable;
// a prepared message as it is, with BODY=8BITMIME where it needs it, and
// refused (69) by a server that does not take 8-bit text.
BodyEncoding ChooseBodyEncoding(ConnectionState& state);

// The message text alone, in encoding, as it goes after DATA.
void SendMessageText(ConnectionState& state, BodyEncoding encoding, BodySender sendBody);
