#include "smtp/line_sender.h"

#include <cstring>

#include "common/ascii.h"
#include "common/run_end.h"
#include "message/encoded_words.h"
#include "smtp/connection.h"
#include "smtp/progress.h"
#include "smtp/transcript.h"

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

void EndWireLine(ConnectionState& state)
{
    Queue(state, "\r\n");
    state.TextColumn = 0;
}

// Queues bytes of text that fit on the current wire line. A wire line that
// begins with a period gets one more in front, which is not text and does
// not count against the limit (RFC 5321 4.5.3.1.6): the receiver takes it
// off again.
void PutOnLine(ConnectionState& state, const char* data, std::size_t length)
{
    if (length == 0) {
        return;
    }
    if (state.TextColumn == 0 && data[0] == '.') {
        Queue(state, ".");
    }
    Queue(state, data, length);
    state.TextColumn += length;
}

// Queues the character text begins with, on a new wire line when the current
// one has no room for it; returns its length.
std::size_t PutCharacter(ConnectionState& state, std::string_view text)
{
    std::size_t length = state.TextCharacters(text);
    if (state.TextColumn + length > TextLineLimit) {
        EndWireLine(state);
    }
    PutOnLine(state, text.data(), length);
    return length;
}

// The bytes at the start of text, which begins a character, that go on a
// wire line with room bytes left: the whole characters that fit. undecided
// is set when what follows them may be a character that the next bytes make
// longer (it then fits, as far as is known).
std::size_t BytesThatFit(const ConnectionState& state, std::string_view text, std::size_t room, bool& undecided)
{
    if (state.TextCharacters == nullptr) {
        return text.size() < room ? text.size() : room;
    }
    if (state.TextCharactersFromAnyByte) {
        if (text.size() > room) {
            // Cut before the character that text[room] is in, where that one
            // begins; its first byte is at most three bytes back.
            std::size_t start = room;
            while (start > 0 && room - start < 3 && IsContinuation(text[start])) {
                --start;
            }
            bool inside = start < room && !IsContinuation(text[start]) &&
                          state.TextCharacters(text.substr(start)) > room - start;
            return inside ? start : room;
        }
        // All of it fits; the last character may go on in the next bytes.
        for (std::size_t start = text.size(); start > 0 && text.size() - start < 3;) {
            --start;
            if (!IsContinuation(text[start])) {
                undecided = state.TextCharacters(text.substr(start)) == text.size() - start;
                return undecided ? start : text.size();
            }
        }
        return text.size();
    }
    std::size_t taken = 0;
    while (taken < text.size()) {
        if (text.size() - taken < CharacterLookahead) {
            undecided = true;
            return taken;
        }
        std::size_t length = state.TextCharacters(text.substr(taken));
        if (taken + length > room) {
            return taken;
        }
        taken += length;
    }
    return taken;
}

// Puts the characters that the held bytes begin, now that text follows
// them; returns what is left of text. All of text is held with them when it
// does not yet tell where they end.
std::string_view PutHeldCharacters(ConnectionState& state, std::string_view text)
{
    std::size_t held = state.TextHeldLength;
    if (held == 0 || text.empty()) {
        return text;
    }
    char joined[sizeof state.TextHeld + CharacterLookahead];
    std::size_t more = text.size() < CharacterLookahead ? text.size() : CharacterLookahead;
    std::memcpy(joined, state.TextHeld, held);
    std::memcpy(joined + held, text.data(), more);
    std::size_t size = held + more;
    std::size_t at = 0;
    while (at < held && size - at >= CharacterLookahead) {
        at += PutCharacter(state, std::string_view(joined + at, size - at));
    }
    if (at < held) {
        // Fewer than CharacterLookahead bytes from the next character on:
        // all of text went into joined.
        state.TextHeldLength = size - at;
        std::memcpy(state.TextHeld, joined + at, size - at);
        return {};
    }
    state.TextHeldLength = 0;
    text.remove_prefix(at - held);
    return text;
}

}  // namespace

void SendLine(ConnectionState& state, std::string_view text)
{
    if (state.Transcript.On) {
        ShowSentLine(state, text);
    }
    Queue(state, text);
    Queue(state, "\r\n");
}

void AppendText(ConnectionState& state, std::string_view text)
{
    text = PutHeldCharacters(state, text);
    while (!text.empty()) {
        bool undecided = false;
        std::size_t take = BytesThatFit(state, text, TextLineLimit - state.TextColumn, undecided);
        PutOnLine(state, text.data(), take);
        text.remove_prefix(take);
        if (undecided) {
            std::memcpy(state.TextHeld, text.data(), text.size());
            state.TextHeldLength = text.size();
            return;
        }
        if (!text.empty()) {
            // The next character does not fit: the line ends short, or full.
            EndWireLine(state);
        }
    }
}

void EndTextLine(ConnectionState& state)
{
    std::string_view held(state.TextHeld, state.TextHeldLength);
    while (!held.empty()) {
        held.remove_prefix(PutCharacter(state, held));
    }
    state.TextHeldLength = 0;
    EndWireLine(state);
}

void CutTextBetweenCharacters(ConnectionState& state, std::string_view charset)
{
    state.TextCharacters = CharacterRuleFor(charset);
    state.TextCharactersFromAnyByte = SameIgnoringCase(charset, "UTF-8");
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
        if (state.Transcript.InHeader) {
            ShowSentLine(state, line);
        }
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
    state.BytesSent += length;
    NoteProgress(state);
}

void SendEndOfData(ConnectionState& state)
{
    EndMessageText(state);
    SendLine(state, ".");
}

TransferResult TryFlushOutput(ConnectionState& state)
{
    std::size_t length = state.OutputLength;
    state.OutputLength = 0;
    if (length == 0) {
        return TransferResult::Done;
    }
    TransferResult result = SendBytes(state.Link, state.Socket, state.Output, length, SendTimeoutMs);
    state.BytesSent += length;
    NoteProgress(state);
    return result;
}

void FlushOutput(ConnectionState& state)
{
    EndTransfer(state, TryFlushOutput(state));
}
