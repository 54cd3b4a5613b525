// The body of the message: one line for each argument from the fifth on;
// for a "/d" or "/D" argument, lines of standard input: in the classic form
// up to an empty one, which is sent too; in the submission form every line
// of a file or pipe up to its end, and at a terminal up to an empty one,
// which is not sent.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/connection_state.h"

// The submission form, before anything is opened, where a "/d" reads
// standard input: how it reads (state.Reading), and whether the body may
// hold a NUL (state.BodyMayHoldNul), from what is read ahead of a file or a
// pipe. Typed lines at a terminal as they are sent, and whatever comes of a
// file or pipe that was not looked at, are watched: a NUL in a body that
// went 8bit ends the run, status 65.
void PrepareConsoleBody(ConnectionState& state);

void SendBodyLines(ConnectionState& state);

// An argument that reads lines from standard input: exactly "/d" or "/D".
bool IsConsoleMarker(std::string_view argument);

// One line of message text (dot-stuffed and framed by SendTextLine); in
// quoted-printable where state.BodyQuotedPrintable says so.
void SendBodyLine(ConnectionState& state, std::string_view text);

// Bytes of the current body line (no CR or LF), as they are or in
// quoted-printable as SendBodyLine sends them; EndBodyLine ends the line.
void AppendBodyText(ConnectionState& state, std::string_view text);
void EndBodyLine(ConnectionState& state);

// Lines of standard input for one "/d", as state.Reading says.
void SendConsoleLines(ConnectionState& state);

// Queues the run of whole lines at data that need no framing (CR LF lines
// as they lie, LF lines with a CR put in; empty ones too where emptyToo):
// the bytes of data they took, 0 where the first line needs more (a
// period to double, a line too long, a lone CR) or has not come whole.
std::size_t QueueReadyLines(ConnectionState& state, const char* data, std::size_t size, bool emptyToo);
