#include "body/console_reader.h"

#include <cstring>

#include "platform/console.h"

namespace {

// A stop not looked for yet.
constexpr std::size_t NotSought = static_cast<std::size_t>(-1);

// The offset of the first byte in the buffer from `from` on, End when none.
std::size_t Find(const ConsoleInput& input, std::size_t from, char byte)
{
    const void* at = std::memchr(input.Buffer + from, byte, input.End - from);
    return at == nullptr ? input.End : static_cast<std::size_t>(static_cast<const char*>(at) - input.Buffer);
}

// Brings the next CR and the next Ctrl-Z up to the read position. They are
// looked for only when a line is read piece by piece: lines that go out as
// they are have been looked at for both already.
void FindLineStops(ConsoleInput& input)
{
    if (input.CrAt < input.Start || input.CrAt == NotSought) {
        input.CrAt = Find(input, input.Start, '\r');
    }
    if (input.CtrlZAt < input.Start || input.CtrlZAt == NotSought) {
        input.CtrlZAt = Find(input, input.Start, CtrlZ);
    }
}

void ForgetLineStops(ConsoleInput& input)
{
    input.CrAt = NotSought;
    input.CtrlZAt = NotSought;
}

// Where the bytes of a read that puts them at at may end: ReadSize bytes
// on, within the buffer.
std::size_t ReadEnd(const ConsoleInput& input, std::size_t at)
{
    std::size_t size = input.ReadSize != 0 ? input.ReadSize : sizeof input.Buffer;
    return at + size < sizeof input.Buffer ? at + size : sizeof input.Buffer;
}

// Where in the buffer a read puts its bytes: a little further on each time,
// 64 bytes a step over a span of 4 KiB. The bytes are sent from where they
// lie, and whoever copies them next (the TLS library into its records)
// copies from a place that does not keep one offset in the page against
// its own buffer: on some processors a copy whose target lies a few bytes
// ahead of its source in the page runs many times slower.
constexpr std::size_t OriginStep = 29 * 64;
constexpr std::size_t OriginSpan = 4096;
static_assert(OriginSpan + TlsBufferUse <= InputBufferSize, "a read of TlsBufferUse fits behind any origin");

std::size_t FollowingOrigin(std::size_t origin)
{
    return (origin + OriginStep) % OriginSpan;
}

// Reads into the buffer at into. Where the input is watched for a NUL, one
// in what came past the bytes known to hold none is noted, unless a Ctrl-Z
// stands in front of it (nothing behind that is taken). A read comes only
// once every Ctrl-Z read before has been met.
long ReadInput(ConsoleInput& input, char* into, std::size_t size)
{
    long got = input.Read(into, size);
    if (got > 0 && input.WatchNul) {
        std::size_t fresh = static_cast<std::size_t>(got);
        std::size_t known = fresh < input.NulFreeAhead ? fresh : input.NulFreeAhead;
        input.NulFreeAhead -= known;
        const void* nul = std::memchr(into + known, '\0', fresh - known);
        if (nul != nullptr && std::memchr(into, CtrlZ, static_cast<const char*>(nul) - into) == nullptr) {
            input.NulRead = true;
        }
    }
    return got;
}

enum class Fill { Filled, LineEnds, TryAgain };

// Reads standard input into the empty buffer.
Fill FillInput(ConsoleInput& input)
{
    if (input.Blocked) {
        input.Wait();
        input.Blocked = false;
    }
    std::size_t at = input.Origin;
    long got = ReadInput(input, input.Buffer + at, ReadEnd(input, at) - at);
    if (got == InputWouldWait) {
        // Nothing yet: the caller sends what is queued, then waits.
        input.Blocked = true;
        return Fill::TryAgain;
    }
    input.Origin = FollowingOrigin(at);
    input.ReadFailed = got < 0;
    if (got < 0) {
        return Fill::LineEnds;
    }
    if (got == 0) {
        input.Ended = true;
        return Fill::LineEnds;
    }
    input.Start = at;
    input.End = at + static_cast<std::size_t>(got);
    ForgetLineStops(input);
    return Fill::Filled;
}

}  // namespace

bool ConsoleInputWaits(const ConsoleInput& input)
{
    return !input.Ended && input.Start == input.End && (input.Blocked || input.MayWait());
}

bool ReadConsoleLinePiece(ConsoleInput& input, std::string_view& piece)
{
    piece = std::string_view();
    if (input.Ended) {
        return true;
    }
    if (input.Start == input.End) {
        Fill filled = FillInput(input);
        if (filled != Fill::Filled) {
            return filled == Fill::LineEnds;
        }
    }
    if (input.PendingCr) {
        input.PendingCr = false;
        if (input.Buffer[input.Start] == '\n') {
            ++input.Start;
            // Nothing of the line yet; the caller asks again.
            return false;
        }
    }
    FindLineStops(input);
    std::size_t stop = input.CrAt < input.CtrlZAt ? input.CrAt : input.CtrlZAt;
    const void* lf = std::memchr(input.Buffer + input.Start, '\n', stop - input.Start);
    std::size_t at = lf == nullptr ? stop : static_cast<std::size_t>(static_cast<const char*>(lf) - input.Buffer);

    piece = std::string_view(input.Buffer + input.Start, at - input.Start);
    if (at == input.End) {
        input.Start = input.End;
        return false;
    }
    if (at == input.CtrlZAt) {
        // The Ctrl-Z is never consumed: nothing behind it is ever returned.
        input.Ended = true;
        input.Start = at;
        return true;
    }
    input.PendingCr = at == input.CrAt;
    input.Start = at + 1;
    return true;
}

bool PeekConsoleInput(ConsoleInput& input, std::string_view& ahead)
{
    if (input.Ended || input.Start == input.End) {
        return false;
    }
    if (input.PendingCr) {
        // The line before ended in CR: a LF right behind it was its end too.
        input.PendingCr = false;
        if (input.Buffer[input.Start] == '\n' && ++input.Start == input.End) {
            return false;
        }
    }
    ahead = std::string_view(input.Buffer + input.Start, input.End - input.Start);
    return !ahead.empty();
}

bool TopUpConsoleInput(ConsoleInput& input)
{
    if (input.Ended || input.PendingCr || input.Blocked) {
        return false;
    }
    std::size_t kept = input.End - input.Start;
    std::size_t at = input.Origin;
    if (at + kept >= ReadEnd(input, at)) {
        return false;  // no room behind them
    }
    if (Find(input, input.Start, CtrlZ) < input.End || input.MayWait()) {
        return false;
    }
    std::memmove(input.Buffer + at, input.Buffer + input.Start, kept);
    input.Origin = FollowingOrigin(at);
    input.Start = at;
    input.End = at + kept;
    long got = ReadInput(input, input.Buffer + input.End, ReadEnd(input, at) - input.End);
    if (got == InputWouldWait) {
        input.Blocked = true;
    } else if (got > 0) {
        input.End += static_cast<std::size_t>(got);
    }
    // The end of the data or a failure is met again by the next read, once
    // the bytes kept have been taken.
    ForgetLineStops(input);
    return got > 0;
}

ReadAhead ReadConsoleAhead(ConsoleInput& input)
{
    std::size_t at = input.Origin;
    std::size_t end = ReadEnd(input, at);
    std::size_t filled = at;
    ReadAhead outcome = ReadAhead::BufferFull;
    while (filled < end) {
        long got = input.Read(input.Buffer + filled, end - filled);
        if (got == InputWouldWait) {
            input.Wait();
            continue;
        }
        if (got <= 0) {
            outcome = got == 0 ? ReadAhead::AllRead : ReadAhead::Failed;
            break;
        }
        bool ctrlZ = std::memchr(input.Buffer + filled, CtrlZ, static_cast<std::size_t>(got)) != nullptr;
        filled += static_cast<std::size_t>(got);
        if (ctrlZ) {
            outcome = ReadAhead::AllRead;  // nothing behind it is ever taken
            break;
        }
    }
    if (filled > at) {
        input.Origin = FollowingOrigin(at);
        input.Start = at;
        input.End = filled;
        ForgetLineStops(input);
    }
    return outcome;
}

void SkipConsoleInput(ConsoleInput& input, std::size_t length)
{
    input.Start += length;
}

std::string ReadConsoleLine(ConsoleInput& input)
{
    std::string line;
    std::string_view piece;
    bool ended = false;
    while (!ended) {
        ended = ReadConsoleLinePiece(input, piece);
        line.append(piece);
    }
    return line;
}
