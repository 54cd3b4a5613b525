#include "body/body_sources.h"

#include "common/arguments.h"
#include "body/console_reader.h"
#include "smtp/line_sender.h"

namespace {

bool IsConsoleMarker(const std::string& argument)
{
    return argument == "/d" || argument == "/D";
}

// Sends one line of standard input, piece by piece, so that a line of any
// length needs no more memory than the input buffer. Returns false for an
// empty line.
bool SendConsoleLine(ConnectionState& state)
{
    bool empty = true;
    for (;;) {
        if (ConsoleInputWaits(state.Input)) {
            // Whatever is queued goes out before a read that may wait.
            FlushOutput(state);
        }
        std::string_view piece;
        bool ended = ReadConsoleLinePiece(state.Input, piece);
        if (!piece.empty()) {
            AppendText(state, piece);
            empty = false;
        }
        if (ended) {
            EndTextLine(state);
            return !empty;
        }
    }
}

// Sends the whole lines ahead in what has been read that need no framing, in
// one pass; stops at the first line that does, or when the queue is full.
void SendPlainConsoleLines(ConnectionState& state)
{
    std::string_view line;
    std::size_t length = 0;
    while (PeekWholeConsoleLine(state.Input, line, length) && QueuePlainTextLine(state, line)) {
        SkipConsoleInput(state.Input, length);
    }
}

}  // namespace

void SendBodyLines(ConnectionState& state)
{
    for (int n = 5; n <= ArgumentCount(); ++n) {
        const std::string& argument = Argument(n);
        if (IsConsoleMarker(argument)) {
            SendConsoleLines(state);
        } else {
            SendBodyLine(state, argument);
        }
    }
}

void SendBodyLine(ConnectionState& state, std::string_view text)
{
    SendTextLine(state, text);
}

void SendConsoleLines(ConnectionState& state)
{
    do {
        SendPlainConsoleLines(state);
    } while (SendConsoleLine(state));
}
