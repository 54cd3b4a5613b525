// The submission form's exchange (RFC 6409), from TLS to the message text:
// EHLO, STARTTLS where the URL asks for it, the login, the envelope with
// what the message needs of the server, DATA, and a complete message:
// Date, From, To, Subject, Message-ID and MIME headers, then the body.
#pragma once

#include "common/connection_state.h"
#include "smtp/commands.h"

// Up to and including the body; the end of data and QUIT are the caller's.
void RunSubmissionDialogue(ConnectionState& state, BodySender sendBody);
