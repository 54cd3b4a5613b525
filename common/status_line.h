// The one line that standard error shows in place (the progress of a large
// message): drawn over itself, and cleared before any other line is written
// to either standard output or standard error, so that no line is mixed
// with it.
#pragma once

#include <string_view>

// Draws text over the line drawn last (carriage return, no line end).
void DrawStatusLine(std::string_view text);

// Blanks the line drawn, if any, and puts the cursor back at its start.
void ClearStatusLine();

// ClearStatusLine, then text and CR LF on standard error.
void PrintErrorLine(std::string_view text);
