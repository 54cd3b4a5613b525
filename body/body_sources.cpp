#include "body/body_sources.h"

#include "common/arguments.h"
#include "common/run_end.h"
#include "body/console_reader.h"
#include "body/ready_lines.h"
#include "message/quoted_printable.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "smtp/connection.h"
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

// A NUL read into a body that goes as 8-bit text, which holds none (RFC
// 2045 2.8, RFC 6152): the header has said 8bit, so the run ends before the
// end of the data, and the server delivers nothing. From a file or pipe
// every byte read in front of a Ctrl-Z is body, and the reads are watched;
// a read at a terminal may bring lines past the empty one that ends the
// body, so there the piece about to be sent is looked at.
void StopAtNul(ConnectionState& state, std::string_view piece = std::string_view())
{
    if (state.BodyQuotedPrintable) {
        return;
    }
    bool typedNul = state.Reading == ConsoleReading::ToTypedEmptyLine && piece.find('\0') != std::string_view::npos;
    if (state.Input.NulRead || typedNul) {
        FailConnection(state, "The message text holds a NUL byte, which 8-bit text cannot carry!", ExitDataError);
    }
}

// An empty line of standard input, just read: sent or not, as the reading
// has it. Returns whether the reading goes on.
bool SendEmptyConsoleLine(ConnectionState& state)
{
    switch (state.Reading) {
    case ConsoleReading::ToEmptyLine:
        EndBodyLine(state);
        return false;
    case ConsoleReading::ToTypedEmptyLine:
        return false;
    case ConsoleReading::ToEndOfInput:
        break;
    }
    // The end of the input, or a read that failed, is no line of its own.
    if (state.Input.Ended || state.Input.ReadFailed) {
        return false;
    }
    EndBodyLine(state);
    return true;
}

// Sends one line of standard input, piece by piece, so that a line of any
// length needs no more memory than the input buffer. Returns whether the
// reading goes on.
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
        StopAtNul(state, piece);
        if (!piece.empty()) {
            AppendBodyText(state, piece);
            empty = false;
        }
        if (ended) {
            if (empty) {
                return SendEmptyConsoleLine(state);
            }
            EndBodyLine(state);
            return true;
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
// line where one ends the reading) or that has not been read whole.
void SendPlainConsoleLines(ConnectionState& state)
{
    // Typed lines go piece by piece, each looked at for a NUL (StopAtNul).
    if (state.BodyQuotedPrintable || state.TextColumn != 0 || state.Reading == ConsoleReading::ToTypedEmptyLine) {
        return;
    }
    bool emptyToo = state.Reading == ConsoleReading::ToEndOfInput;
    std::string_view ahead;
    while (PeekConsoleInput(state.Input, ahead)) {
        std::size_t taken = QueueReadyLines(state, ahead.data(), ahead.size(), emptyToo);
        if (taken == 0) {
            // A line cut by the end of the read comes whole with more; a
            // whole line that needs framing, or one too long to go as it
            // is, goes the general way.
            if (!IsCutShortLine(ahead) || !TopUpConsoleInput(state.Input)) {
                return;
            }
            StopAtNul(state);
            continue;
        }
        SkipConsoleInput(state.Input, taken);
    }
}

bool HasConsoleMarker()
{
    for (int n = 5; n <= ArgumentCount(); ++n) {
        if (IsConsoleMarker(Argument(n))) {
            return true;
        }
    }
    return false;
}

// Reads standard input ahead as far as one read over TLS goes, and looks
// for a NUL in front of any Ctrl-Z; where a file goes on past that, in the
// rest of it too. Anything else that goes on may hold one.
void LookAheadForNul(ConnectionState& state)
{
    ConsoleInput& input = state.Input;
    // The submission form goes over TLS, where a read takes no more than
    // this (BeginTls), so that the buffer's pages past it stay untouched.
    input.ReadSize = TlsBufferUse;
    ReadAhead ahead = ReadConsoleAhead(input);
    std::string_view read(input.Buffer + input.Start, input.End - input.Start);
    read = read.substr(0, read.find(CtrlZ));
    state.BodyMayHoldNul = ahead == ReadAhead::Failed || read.find('\0') != std::string_view::npos;
    if (ahead == ReadAhead::BufferFull && !state.BodyMayHoldNul) {
        // Nothing is queued before the connection is opened: the queue's
        // first pages, which the run uses anyway, take the file's bytes.
        std::size_t checked = 0;
        state.BodyMayHoldNul = FindNulInStandardInputFile(state.Output, TlsBufferUse, checked) != FileNulScan::NoNul;
        input.NulFreeAhead = checked;
    }
    // A file that grows, or bytes that came after all, are looked at as
    // they are read.
    input.WatchNul = !state.BodyMayHoldNul;
}

// The size of the body, as far as it can be told before anything is read:
// the lines of the arguments, and a file on standard input to its end
// where the submission form reads it whole. The progress line's total adds
// the attachments' parts.
void ExpectBodySize(ConnectionState& state)
{
    unsigned long long bytes = 0;
    unsigned long long read = 0;  // of a file on standard input
    bool known = true;
    bool fileRead = false;
    for (int n = 5; n <= ArgumentCount(); ++n) {
        const std::string& argument = Argument(n);
        if (!IsConsoleMarker(argument)) {
            bytes += argument.size() + 2;
        } else if (!fileRead) {
            fileRead = true;
            // The classic form stops at an empty line: the file's size says
            // nothing of the text's.
            long long left = state.Form != MessageForm::Classic ? StandardInputFileBytesLeft() : -1;
            known = known && left >= 0;
            read = left > 0 ? static_cast<unsigned long long>(left) : 0;
        }
    }
    state.BodySizeKnown = known;
    state.BodyFromArguments = !fileRead;
    // What the file's bytes become as text may be more (Windows: UTF-8).
    state.BodyInputBytes = bytes + read * StandardInputGrowth();
    state.Progress.ExpectedKnown = known;
    state.Progress.ExpectedBytes = bytes + read + state.Progress.AttachedBytes;
}

}  // namespace

void PrepareConsoleBody(ConnectionState& state)
{
    ExpectBodySize(state);  // before any of standard input is read ahead
    if (state.Form == MessageForm::Classic || !HasConsoleMarker()) {
        return;
    }
    if (StandardInputIsTerminal()) {
        // Typed lines are not read ahead: each is looked at as it is sent.
        state.Reading = ConsoleReading::ToTypedEmptyLine;
        return;
    }
    state.Reading = ConsoleReading::ToEndOfInput;
    LookAheadForNul(state);
}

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

std::size_t QueueReadyLines(ConnectionState& state, const char* data, std::size_t size, bool emptyToo)
{
    ReadyLines lines = FindReadyLines(data, size, LineEnds::CrLf, emptyToo);
    if (lines.Length > 0) {
        QueueWireText(state, data, lines.Length);
        return lines.Length;
    }
    // Straight into the queue, with a CR in front of each LF.
    std::size_t room = 0;
    char* queue = QueueRoom(state, LineLimit, room);
    std::size_t written = 0;
    lines = CopyReadyLfLines(data, size, queue, room, written, emptyToo);
    TakeQueued(state, written);
    return lines.Length;
}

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
