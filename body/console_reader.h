// Lines of standard input, as the "/d" marker reads them.
//
// A line is every byte up to a CR, a LF or a CR LF, which are consumed. A
// Ctrl-Z byte or the end of the data ends the input for the rest of the run:
// the bytes in front of it are the last line, and every later call gives the
// empty line at once. A failed read ends the line where it failed
// (ReadFailed), and the next call tries again. Every other byte, NUL
// included, is data; where the input is watched for a NUL (WatchNul), a
// read that brings one past the NulFreeAhead bytes sets NulRead.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"

// Gives the next piece of the current line: bytes already read, without
// copying them (valid until the next call). Returns true when the piece ends
// its line. Reads standard input only when nothing read is left, and then
// once; when a non-blocking input has nothing yet, the piece is empty and
// does not end its line, and the next call waits for the input first.
bool ReadConsoleLinePiece(ConsoleInput& input, std::string_view& piece);

// The bytes read and not yet taken, from the start of a line (a LF behind
// the CR that ended the last line is taken first); false when there are
// none. They may hold a Ctrl-Z: what is taken of them must end before it.
bool PeekConsoleInput(ConsoleInput& input, std::string_view& ahead);

// Moves the bytes read and not yet taken to the front of the buffer and
// reads more behind them, so that a line cut by the end of the last read
// comes whole: only where the read will not wait and nothing ended the input
// (a Ctrl-Z read, the end of the data). False when no byte was added.
bool TopUpConsoleInput(ConsoleInput& input);

enum class ReadAhead { AllRead, BufferFull, Failed };

// Before any line is taken: reads standard input into the buffer as far as
// it goes, waiting where it has nothing yet. AllRead: up to the end of the
// data or a Ctrl-Z; BufferFull: as much as a read may take (ReadSize), and
// more may follow; Failed: a read failed. The end of the data, or the
// failure, is met again by the next read, once the bytes read are taken.
ReadAhead ReadConsoleAhead(ConsoleInput& input);

// Takes length bytes that PeekConsoleInput looked at.
void SkipConsoleInput(ConsoleInput& input, std::size_t length);

// True when the next ReadConsoleLinePiece will read standard input, and may
// wait for it.
bool ConsoleInputWaits(const ConsoleInput& input);

// The next whole line.
std::string ReadConsoleLine(ConsoleInput& input);
