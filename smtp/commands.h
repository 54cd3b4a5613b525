// The steps both forms of the exchange are made of: a command and its reply,
// awaiting a whole reply, a refusal and the QUIT that ends the run, and the
// command lines both send.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"

// Unasked (the submission form only): bytes came behind the last reply,
// before the command this reply answers went out.
enum class ReplyOutcome { Received, Closed, TimedOut, Failed, Malformed, Unasked };

// Where the reply awaited stands. Next: it answers the first command queued
// since the last reply, and bytes held behind that reply came before anything
// asked for them. InGroup: it answers a later command of a group sent in one
// write (RFC 2920), and may have come with the replies before it.
enum class ReplyPlace { Next, InGroup };

// Sends what is queued, then waits at most timeoutMs for one whole reply
// (state.Reply). Bytes past its end are kept for the next reply.
ReplyOutcome AwaitReply(ConnectionState& state, long timeoutMs, ReplyPlace place = ReplyPlace::Next);

// Unless outcome is Received, ends the run with the line that says what went
// wrong (a closed connection, a time-out, a failed wait, a reply that is not
// SMTP or that came unasked), without QUIT.
void EndUnlessReceived(ConnectionState& state, ReplyOutcome outcome);

// The exit status of a refusal with this reply code: 4xx for now, 5xx for
// good, anything else a reply that does not fit.
int StatusOfRefusal(int code);

// Awaits one whole reply. A connection that closes, a time-out, a failed
// wait or a reply that is not SMTP ends the run with its line.
void AwaitWholeReply(ConnectionState& state, long timeoutMs);

// Queues QUIT, unless it has been queued already.
void QueueQuit(ConnectionState& state);

// QUIT (unless it went already) and its reply as a best effort: nothing is
// reported; then the connection is closed.
void QuitQuietly(ConnectionState& state);

// Prints message, sends QUIT and awaits its reply as a best effort, closes
// the connection and ends the run with status.
[[noreturn]] void EndWithQuit(ConnectionState& state, std::string_view message, int status);

// The same with "Server Error: " and the last reply line as the message.
[[noreturn]] void EndWithRefusal(ConnectionState& state, int status);

// Unless accepted, ends the run as a refusal of the last reply
// (StatusOfRefusal), after QUIT.
void RefuseUnless(ConnectionState& state, bool accepted);

// Queues line, then ExpectReply.
void SendCommand(ConnectionState& state, std::string_view line, char expectedClass, long timeoutMs);

// Awaits a reply whose code begins with expectedClass ('2' or '3'). Any other
// outcome prints one "Server Error: " line and ends the run: after a refusal
// with QUIT sent as a best effort, the connection closed.
void ExpectReply(ConnectionState& state, char expectedClass, long timeoutMs);

// "MAIL FROM:" or "RCPT TO:" with the address in angle brackets; an address
// that already stands in them is used as it is.
std::string AddressCommand(std::string_view prefix, std::string_view address);

// The name HELO carries: the local host name, or, where there is none or it
// would not keep the line one word of printable ASCII (a blank, a control
// byte, a byte over 126, more than 255 bytes), the address literal of the
// local end of the connection.
std::string HeloName(const ConnectionState& state);

// Sends the body lines of the message text.
using BodySender = void (*)(ConnectionState& state);
