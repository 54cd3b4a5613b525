#include "smtp/line_sender.h"

#include <cstring>

#include "common/run_end.h"
#include "smtp/connection.h"

namespace {

// Wire-ready text of at least this size goes from where it lies, not
// through the queue.
constexpr std::size_t InPlaceSendSize = 4096;

// Bytes the queue takes before it must go out.
std::size_t OutputRoom(const ConnectionState& state)
{
    std::size_t limit = state.OutputLimit != 0 ? state.OutputLimit : OutputBufferSize;
    return limit - state.OutputLength;
}

void Queue(ConnectionState& state, const char* data, std::size_t length)
{
    while (length > 0) {
        if (OutputRoom(state) == 0) {
            FlushOutput(state);
        }
        std::size_t room = OutputRoom(state);
        std::size_t take = length < room ? length : room;
        std::memcpy(state.Output + state.OutputLength, data, take);
        state.OutputLength += take;
        data += take;
        length -= take;
    }
}

void Queue(ConnectionState& state, std::string_view text)
{
    Queue(state, text.data(), text.size());
}

// Goes on after a transfer that went, ends the run after one that did not.
void EndTransfer(ConnectionState& state, TransferResult result)
{
    if (result == TransferResult::Done) {
        return;
    }
    if (result == TransferResult::TimedOut) {
        // The server stopped taking bytes: give up on it for now.
        FailConnection(state, "Client Error: failed in the middle of sending data!", ExitTempFail);
    }
    FailRun("Client Error: failed in the middle of sending data!", ExitIoError);
}

bool IsContinuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

std::size_t Utf8Length(char lead)
{
    unsigned char byte = static_cast<unsigned char>(lead);
    return byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
}

// Where UTF-8 text that must be cut in front of text[at] is cut between
// characters: before the character text[at] is in, where that one begins
// within text; else at itself (text that is not UTF-8 is cut where it is).
std::size_t Utf8Boundary(std::string_view text, std::size_t at)
{
    std::size_t start = at;
    while (start > 0 && at - start < 3 && IsContinuation(text[start])) {
        --start;
    }
    bool inside = start < at && !IsContinuation(text[start]) && Utf8Length(text[start]) > at - start;
    return inside ? start : at;
}

}  // namespace

void SendLine(ConnectionState& state, std::string_view text)
{
    Queue(state, text);
    Queue(state, "\r\n");
}

void AppendText(ConnectionState& state, std::string_view text)
{
    while (!text.empty()) {
        if (state.TextColumn == TextLineLimit) {
            Queue(state, "\r\n");
            state.TextColumn = 0;
        }
        if (state.TextColumn == 0 && text.front() == '.') {
            Queue(state, ".");
            state.TextColumn = 1;
        }
        std::size_t room = TextLineLimit - state.TextColumn;
        std::size_t take = text.size() < room ? text.size() : room;
        if (take < text.size() && state.KeepUtf8Characters) {
            take = Utf8Boundary(text, take);
        }
        Queue(state, text.data(), take);
        state.TextColumn += take;
        text.remove_prefix(take);
        if (take < room && !text.empty()) {
            // Cut before a character: the line ends short.
            state.TextColumn = TextLineLimit;
        }
    }
}

void EndTextLine(ConnectionState& state)
{
    Queue(state, "\r\n");
    state.TextColumn = 0;
}

bool TakeTextLine(std::string_view& text, std::string_view& line)
{
    std::size_t end = text.find_first_of("\r\n");
    line = text.substr(0, end);
    if (end == std::string_view::npos) {
        text = std::string_view();
        return false;
    }
    bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crLf ? 2 : 1));
    return true;
}

void SendTextLine(ConnectionState& state, std::string_view text)
{
    bool more = true;
    while (more) {
        std::string_view line;
        more = TakeTextLine(text, line);
        AppendText(state, line);
        EndTextLine(state);
    }
}

char* QueueRoom(ConnectionState& state, std::size_t least, std::size_t& room)
{
    if (OutputRoom(state) < least) {
        FlushOutput(state);
    }
    room = OutputRoom(state);
    return state.Output + state.OutputLength;
}

void TakeQueued(ConnectionState& state, std::size_t length)
{
    state.OutputLength += length;
}

void QueueWireText(ConnectionState& state, const char* data, std::size_t length)
{
    if (length < InPlaceSendSize) {
        Queue(state, data, length);
        return;
    }
    FlushOutput(state);
    EndTransfer(state, SendBytes(state.Link, state.Socket, data, length, SendTimeoutMs));
}

void SendEndOfData(ConnectionState& state)
{
    Queue(state, ".\r\n");
}

TransferResult TryFlushOutput(ConnectionState& state)
{
    std::size_t length = state.OutputLength;
    state.OutputLength = 0;
    if (length == 0) {
        return TransferResult::Done;
    }
    return SendBytes(state.Link, state.Socket, state.Output, length, SendTimeoutMs);
}

void FlushOutput(ConnectionState& state)
{
    EndTransfer(state, TryFlushOutput(state));
}
