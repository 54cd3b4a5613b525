// The message text made before MAIL, where it is small and all there ahead
// (lines from arguments, small attachments, a small regular file): its size
// is then known to the byte, for SIZE (RFC 1870), and the text can go in
// the envelope's write. It is made by the usual senders, with what they
// hand the transport kept here in place of going to the server, and with
// no transcript and no progress line while it is made.
#pragma once

#include <string_view>

#include "common/connection_state.h"

// The most message text made ahead.
constexpr std::size_t TextAheadLimit = 64 * 1024;

// Between these two, the message text's senders write into the held text.
// What is queued for the server goes out first.
void BeginTextAhead(ConnectionState& state);
void EndTextAhead(ConnectionState& state);

// Whether a text is held, and its size as a message (RFC 1870: CR LF
// counted, the periods put in front of lines that begin with one not).
bool TextIsHeld(const ConnectionState& state);
unsigned long long HeldTextSize();

// The held text as it goes after DATA: its header shown in the transcript
// as a header sent is, then the rest; the end of data is the caller's.
void SendHeldText(ConnectionState& state);

// The held text as BDAT carries it (RFC 3030): as it is, no period put in
// front of a line, HeldTextSize bytes; the transcript as SendHeldText has it,
// the count of the rest shown at its end.
void SendHeldTextAsItIs(ConnectionState& state);
