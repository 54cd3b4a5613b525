// The one line that standard error shows in place (the progress of a large
// message): drawn over itself, and cleared before any other line is written
// to either standard output or standard error, so that no line is mixed
// with it. It never reaches the terminal's last column, where it would wrap
// and a carriage return would take the cursor back over its last row only.
#pragma once

#include <cstddef>
#include <string_view>

// What StatusLineRoom gives where the terminal's width is not known.
constexpr std::size_t NoRoomLimit = static_cast<std::size_t>(-1);

// The most characters a line drawn may have: one less than the terminal's
// width, read now, so that a resize is followed at the next drawing.
std::size_t StatusLineRoom();

// Draws text over the line drawn last (carriage return, no line end), cut
// to StatusLineRoom.
void DrawStatusLine(std::string_view text);

// Blanks the line drawn, if any, and puts the cursor back at its start.
void ClearStatusLine();

// ClearStatusLine, then text and CR LF on standard error.
void PrintErrorLine(std::string_view text);
