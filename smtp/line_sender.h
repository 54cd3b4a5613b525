// Lines for the server. Every byte sent goes through here: it is queued in
// ConnectionState::Output and sent when the queue is full, before a reply is
// awaited, and before standard input is read.
#pragma once

#include <string_view>

#include "common/connection_state.h"

// Queues a command line: text and CR LF.
void SendLine(ConnectionState& state, std::string_view text);

// Takes the first line off text: the bytes up to its CR LF, lone CR or lone
// LF, which are dropped. False when text holds no line end: the line is all
// of it, and text is left empty.
bool TakeTextLine(std::string_view& text, std::string_view& line);

// Queues one line of message text. CR LF, a lone CR and a lone LF in text
// each end a line (TakeTextLine); a line over TextLineLimit bytes goes out as
// several, cut between characters once CutTextBetweenCharacters has been
// called; every wire line that begins with a period gets one more in front,
// which does not count against TextLineLimit.
void SendTextLine(ConnectionState& state, std::string_view text);

// Queues bytes of the current line of message text; text holds no CR or LF.
// A line given in pieces goes out as it would whole: the last bytes of a
// piece that may be part of a character are held until the next piece or
// the line's end tells.
void AppendText(ConnectionState& state, std::string_view text);

// From now on, lines over TextLineLimit are cut between the characters of
// charset (a MIME name: CharacterLength's rules) rather than anywhere.
void CutTextBetweenCharacters(ConnectionState& state, std::string_view charset);

// Sends bytes that are wire lines already (CR LF lines that need no
// stuffing or splitting), after what is queued: a large run straight from
// where it lies, a small one through the queue.
void QueueWireText(ConnectionState& state, const char* data, std::size_t length);

// Room at the end of the queue for wire bytes written there directly, at
// least `least` bytes (what is queued goes out first when less is left);
// room says how much. TakeQueued then queues the first length of them.
char* QueueRoom(ConnectionState& state, std::size_t least, std::size_t& room);
void TakeQueued(ConnectionState& state, std::size_t length);

// Ends the current line of message text.
void EndTextLine(ConnectionState& state);

// Queues the end-of-data line: a period and CR LF.
void SendEndOfData(ConnectionState& state);

// Sends everything queued. A failure prints
// "Client Error: failed in the middle of sending data!" and ends the run:
// a server that does not take a block whole within SendTimeoutMs is a
// failure for now, and the connection is closed.
void FlushOutput(ConnectionState& state);

// Sends everything queued and says how it went. Prints nothing.
TransferResult TryFlushOutput(ConnectionState& state);
