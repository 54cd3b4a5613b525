// The body of the message: one line for each argument from the fifth on;
// for a "/d" or "/D" argument, the lines of standard input up to an empty one.
#pragma once

#include <string_view>

#include "common/connection_state.h"

void SendBodyLines(ConnectionState& state);

// An argument that reads lines from standard input: exactly "/d" or "/D".
bool IsConsoleMarker(std::string_view argument);

// One line of message text (dot-stuffed and framed by SendTextLine); in
// quoted-printable where state.BodyQuotedPrintable says so.
void SendBodyLine(ConnectionState& state, std::string_view text);

// Lines of standard input up to and including the first empty one.
void SendConsoleLines(ConnectionState& state);
