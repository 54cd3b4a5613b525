#include "body/body_sources.h"

#include "common/arguments.h"
#include "body/console_reader.h"
#include "body/ready_lines.h"
#include "message/quoted_printable.h"
#include "smtp/line_sender.h"

bool IsConsoleMarker(std::string_view argument)
{
    return argument == "/d" || argument == "/D";
}

namespace {

// The body in quoted-printable, for a server that takes no 8-bit text: one
// encoder for the whole body, whose lines go out as lines of message text.
QuotedPrintableEncoder Encoder;
bool EncoderStarted = false;

void SendEncodedLine(void* context, std::string_view line)
{
    SendTextLine(*static_cast<ConnectionState*>(context), line);
}

QuotedPrintableEncoder& BodyEncoder(ConnectionState& state)
{
    if (!EncoderStarted) {
        StartQuotedPrintable(Encoder, SendEncodedLine, &state);
        EncoderStarted = true;
    }
    return Encoder;
}

// Bytes of the current body line, as they are or encoded.
void AppendBodyText(ConnectionState& state, std::string_view text)
{
    if (state.BodyQuotedPrintable) {
        AppendQuotedPrintable(BodyEncoder(state), text);
    } else {
        AppendText(state, text);
    }
}

void EndBodyLine(ConnectionState& state)
{
    if (state.BodyQuotedPrintable) {
        EndQuotedPrintableLine(BodyEncoder(state));
    } else {
        EndTextLine(state);
    }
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
            AppendBodyText(state, piece);
            empty = false;
        }
        if (ended) {
            EndBodyLine(state);
            return !empty;
        }
    }
}

// Whether what has been read ahead is the start of a line short enough to
// go as it is, cut by the end of the read.
bool IsCutShortLine(std::string_view ahead)
{
    return ahead.size() < LineLimit && ahead.find('\n') == std::string_view::npos;
}

// Sends the whole lines ahead in what has been read that need no framing:
// CR LF lines as they lie, LF lines with a CR put in; stops at the first line
// that needs more (a period to double, a line to split, a lone CR, an empty
// line that may end the reading) or that has not been read whole.
void SendPlainConsoleLines(ConnectionState& state)
{
    if (state.BodyQuotedPrintable || state.TextColumn != 0) {
        return;
    }
    std::string_view ahead;
    while (PeekConsoleInput(state.Input, ahead)) {
        ReadyLines lines = FindReadyLines(ahead.data(), ahead.size(), LineEnds::CrLf);
        if (lines.Length > 0) {
            QueueWireText(state, ahead.data(), lines.Length);
        } else {
            // Straight into the queue, with a CR in front of each LF.
            std::size_t room = 0;
            char* queue = QueueRoom(state, LineLimit, room);
            std::size_t written = 0;
            lines = CopyReadyLfLines(ahead.data(), ahead.size(), queue, room, written);
            TakeQueued(state, written);
            if (lines.Length == 0) {
                // A line cut by the end of the read comes whole with more;
                // a whole line that needs framing, or one too long to go as
                // it is, goes the general way.
                if (!IsCutShortLine(ahead) || !TopUpConsoleInput(state.Input)) {
                    return;
                }
                continue;
            }
        }
        SkipConsoleInput(state.Input, lines.Length);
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
    // The lines SendTextLine makes, as they are or encoded.
    bool more = true;
    while (more) {
        std::string_view line;
        more = TakeTextLine(text, line);
        AppendBodyText(state, line);
        EndBodyLine(state);
    }
}

void SendConsoleLines(ConnectionState& state)
{
    do {
        SendPlainConsoleLines(state);
    } while (SendConsoleLine(state));
}
