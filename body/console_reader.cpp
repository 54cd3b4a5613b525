#include "body/console_reader.h"

namespace {

constexpr char CtrlZ = 26;

// Returns false when the line ends here: the end of the data or a failure.
bool FillInput(ConsoleInput& input)
{
    long got = input.Read(input.Buffer, sizeof input.Buffer);
    if (got < 0) {
        return false;
    }
    if (got == 0) {
        input.Ended = true;
        return false;
    }
    input.Start = 0;
    input.End = static_cast<std::size_t>(got);
    return true;
}

}  // namespace

bool ConsoleInputWaits(const ConsoleInput& input)
{
    return !input.Ended && input.Start == input.End;
}

bool ReadConsoleLinePiece(ConsoleInput& input, std::string_view& piece)
{
    piece = std::string_view();
    if (input.Ended) {
        return true;
    }
    if (input.Start == input.End && !FillInput(input)) {
        return true;
    }
    if (input.PendingCr) {
        input.PendingCr = false;
        if (input.Buffer[input.Start] == '\n') {
            ++input.Start;
            // Nothing of the line yet; the caller asks again.
            return false;
        }
    }
    const char* begin = input.Buffer + input.Start;
    const char* end = input.Buffer + input.End;
    const char* at = begin;
    while (at < end && *at != '\r' && *at != '\n' && *at != CtrlZ) {
        ++at;
    }
    piece = std::string_view(begin, static_cast<std::size_t>(at - begin));
    if (at == end) {
        input.Start = input.End;
        return false;
    }
    if (*at == CtrlZ) {
        // The Ctrl-Z is never consumed: nothing behind it is ever returned.
        input.Ended = true;
        input.Start = static_cast<std::size_t>(at - input.Buffer);
        return true;
    }
    input.PendingCr = *at == '\r';
    input.Start = static_cast<std::size_t>(at - input.Buffer) + 1;
    return true;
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
