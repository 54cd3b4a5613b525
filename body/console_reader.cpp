#include "body/console_reader.h"

#include <cstring>

#include "platform/console.h"

namespace {

constexpr char CtrlZ = 26;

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

// Bytes each read asks for.
std::size_t ReadSize(const ConsoleInput& input)
{
    return input.ReadSize != 0 ? input.ReadSize : sizeof input.Buffer;
}

enum class Fill { Filled, LineEnds, TryAgain };

// Reads standard input into the empty buffer.
Fill FillInput(ConsoleInput& input)
{
    if (input.Blocked) {
        input.Wait();
        input.Blocked = false;
    }
    long got = input.Read(input.Buffer, ReadSize(input));
    if (got == InputWouldWait) {
        // Nothing yet: the caller sends what is queued, then waits.
        input.Blocked = true;
        return Fill::TryAgain;
    }
    if (got < 0) {
        return Fill::LineEnds;
    }
    if (got == 0) {
        input.Ended = true;
        return Fill::LineEnds;
    }
    input.Start = 0;
    input.End = static_cast<std::size_t>(got);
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

bool PeekWholeConsoleLine(ConsoleInput& input, std::string_view& line, std::size_t& length)
{
    if (input.Ended || input.PendingCr || input.Start == input.End) {
        return false;
    }
    FindLineStops(input);
    std::size_t start = input.Start;
    const void* lf = std::memchr(input.Buffer + start, '\n', input.CtrlZAt - start);
    if (lf == nullptr) {
        return false;
    }
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - input.Buffer);
    std::size_t end = at;
    if (input.CrAt < at) {
        if (input.CrAt + 1 != at) {
            return false;
        }
        end = input.CrAt;
    }
    line = std::string_view(input.Buffer + start, end - start);
    length = at + 1 - start;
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
    if (input.Ended || input.PendingCr || input.Blocked || input.Start == 0 || input.Start > input.End) {
        return false;
    }
    FindLineStops(input);
    if (input.CtrlZAt < input.End || input.MayWait()) {
        return false;
    }
    std::size_t kept = input.End - input.Start;
    std::memmove(input.Buffer, input.Buffer + input.Start, kept);
    input.Start = 0;
    input.End = kept;
    long got = input.Read(input.Buffer + kept, ReadSize(input) - kept);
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
