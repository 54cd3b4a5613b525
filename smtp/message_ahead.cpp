#include "smtp/message_ahead.h"

#include <string>

#include "smtp/line_sender.h"
#include "smtp/transcript.h"

namespace {

// The wire text as the line sender made it: CR LF lines, periods doubled.
std::string Held;

// What the making of the text leaves aside, put back at its end.
struct Aside {
    Transport Link;
    unsigned long long BytesSent;
    bool TranscriptOn;
    bool ProgressPossible;
};
Aside Kept;

TransferResult KeepSent(Transport&, SOCKET, const char* data, std::size_t length, long)
{
    Held.append(data, length);
    return TransferResult::Done;
}

// The wire lines that begin with a period: each got one more in front.
std::size_t DoubledPeriods(std::string_view text)
{
    std::size_t count = 0;
    bool lineStart = true;
    for (char byte : text) {
        count += lineStart && byte == '.' ? 1 : 0;
        lineStart = byte == '\n';
    }
    return count;
}

}  // namespace

void BeginTextAhead(ConnectionState& state)
{
    FlushOutput(state);
    Kept = Aside{state.Link, state.BytesSent, state.Transcript.On, state.Progress.Possible};
    Held.clear();
    Held.reserve(TextAheadLimit);
    state.Link.Send = KeepSent;
    state.Transcript.On = false;
    state.Progress.Possible = false;
}

void EndTextAhead(ConnectionState& state)
{
    FlushOutput(state);
    state.Link = Kept.Link;
    state.BytesSent = Kept.BytesSent;
    state.Transcript.On = Kept.TranscriptOn;
    state.Transcript.InHeader = false;
    state.Transcript.InText = false;
    state.Progress.Possible = Kept.ProgressPossible;
    state.Progress.Active = false;
    state.TextHeldAhead = true;
}

bool TextIsHeld(const ConnectionState& state)
{
    return state.TextHeldAhead;
}

unsigned long long HeldTextSize()
{
    return Held.size() - DoubledPeriods(Held);
}

namespace {

// The header is every line up to the first empty one, which ends it.
std::size_t HeldHeaderEnd()
{
    std::size_t headerEnd = Held.find("\r\n\r\n");
    return headerEnd == std::string::npos ? 0 : headerEnd + 4;
}

void ShowHeldHeader(ConnectionState& state, std::size_t headerEnd)
{
    BeginMessageHeader(state);
    if (state.Transcript.InHeader) {
        std::string_view header = std::string_view(Held).substr(0, headerEnd - 2);
        bool more = headerEnd > 0;
        while (more) {
            std::string_view line;
            more = TakeTextLine(header, line);
            ShowSentLine(state, line.substr(!line.empty() && line[0] == '.' ? 1 : 0));
        }
    }
}

// Wire lines from at, each without the period put in front of it.
void QueueWithoutDoubledPeriods(ConnectionState& state, std::size_t at, std::size_t end)
{
    while (at < end) {
        std::size_t lineEnd = Held.find('\n', at);
        lineEnd = lineEnd == std::string::npos || lineEnd >= end ? end : lineEnd + 1;
        std::size_t from = Held[at] == '.' ? at + 1 : at;
        QueueWireText(state, Held.data() + from, lineEnd - from);
        at = lineEnd;
    }
}

}  // namespace

void SendHeldText(ConnectionState& state)
{
    std::size_t headerEnd = HeldHeaderEnd();
    ShowHeldHeader(state, headerEnd);
    QueueWireText(state, Held.data(), headerEnd);
    BeginMessageBody(state);
    QueueWireText(state, Held.data() + headerEnd, Held.size() - headerEnd);
}

void SendHeldTextAsItIs(ConnectionState& state)
{
    std::size_t headerEnd = HeldHeaderEnd();
    ShowHeldHeader(state, headerEnd);
    QueueWithoutDoubledPeriods(state, 0, headerEnd);
    BeginMessageBody(state);
    QueueWithoutDoubledPeriods(state, headerEnd, Held.size());
    EndMessageText(state);
}
