#include "smtp/line_sender.h"

#include <climits>
#include <cstring>

#include "common/run_end.h"

namespace {

void Queue(ConnectionState& state, const char* data, std::size_t length)
{
    while (length > 0) {
        if (state.OutputLength == OutputBufferSize) {
            FlushOutput(state);
        }
        std::size_t room = OutputBufferSize - state.OutputLength;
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

}  // namespace

void SendLine(ConnectionState& state, std::string_view text)
{
    Queue(state, text);
    Queue(state, "\r\n");
}

bool QueuePlainTextLine(ConnectionState& state, std::string_view line)
{
    if (state.TextColumn != 0 || line.empty() || line.size() > TextLineLimit || line.front() == '.' ||
        line.size() + 2 > OutputBufferSize - state.OutputLength) {
        return false;
    }
    char* at = state.Output + state.OutputLength;
    std::memcpy(at, line.data(), line.size());
    at[line.size()] = '\r';
    at[line.size() + 1] = '\n';
    state.OutputLength += line.size() + 2;
    return true;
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
        Queue(state, text.data(), take);
        state.TextColumn += take;
        text.remove_prefix(take);
    }
}

void EndTextLine(ConnectionState& state)
{
    Queue(state, "\r\n");
    state.TextColumn = 0;
}

void SendTextLine(ConnectionState& state, std::string_view text)
{
    for (;;) {
        std::size_t end = text.find_first_of("\r\n");
        AppendText(state, text.substr(0, end));
        EndTextLine(state);
        if (end == std::string_view::npos) {
            return;
        }
        bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crLf ? 2 : 1));
    }
}

void SendEndOfData(ConnectionState& state)
{
    Queue(state, ".\r\n");
}

bool TryFlushOutput(ConnectionState& state)
{
    const char* next = state.Output;
    std::size_t left = state.OutputLength;
    state.OutputLength = 0;
    while (left > 0) {
        int ask = left < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(left) : INT_MAX;
        int sent = static_cast<int>(send(state.Socket, next, ask, 0));
        if (sent == SOCKET_ERROR || sent <= 0) {
            return false;
        }
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return true;
}

void FlushOutput(ConnectionState& state)
{
    if (!TryFlushOutput(state)) {
        FailRun("Client Error: failed in the middle of sending data!", ExitIoError);
    }
}
