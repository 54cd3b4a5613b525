// The transcript of -v: the conversation on standard error, one line for
// each line sent ("> ") and each line received ("< "), and the TLS session
// after its handshake ("* "). The lines of a login go without the secret;
// the message text goes as its header lines and one line with the byte
// count of the rest. Every byte that a terminal could take for a control
// (and every one over 126) is shown as "?", and no line is longer than a
// line of message text.
//
// The progress line (smtp/progress.h) is drawn only without -v: the
// transcript says what is going on already, and the two would only mix.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"

// From the options: whether the transcript is on, and whether the
// progress line may be drawn (standard error is a terminal, no -q, no -v).
void PrepareTranscript(ConnectionState& state);

// A line queued for the server, without its CR LF. Called for every line
// where state.Transcript.On is set.
void ShowSentLine(const ConnectionState& state, std::string_view line);

// The line of the reply just taken (state.Reply.LastLine), without what
// echoes the login's secret (smtp/secret_echo.h).
void ShowReceivedLine(const ConnectionState& state);

// A line of the exchange with the proxy, sent (sent) or received, as the
// caller gives it: without its secret. Called where state.Transcript.On is set.
void ShowProxyLine(const ConnectionState& state, bool sent, std::string_view line);

// The version, cipher and server certificate of the TLS session just begun.
void ShowTls(const ConnectionState& state);

// The pin that the server's key matched.
void ShowKeyPin(const ConnectionState& state, const std::string& pin);

// While set, each line sent is shown without its secret: an AUTH line as
// its mechanism and "***", every other line as "***" (an empty one as it is).
void HideLoginLines(ConnectionState& state, bool hide);

// The message text's header goes out next: its lines are shown.
void BeginMessageHeader(ConnectionState& state);

// The header has gone out (its empty line too): from here on the text's
// bytes are counted, from what is sent and queued, not shown; and the
// progress line may begin.
void BeginMessageBody(ConnectionState& state);

// The end-of-data line goes out next: the count of the text's bytes after
// the header is shown, and the progress line cleared.
void EndMessageText(ConnectionState& state);
