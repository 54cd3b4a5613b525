// The console line reader: the lines do not depend on how the input arrives,
// nor on whether the lines that go out as they are are taken ahead.
// The first bytes choose the pieces the input comes in, and where a
// non-blocking input has nothing yet; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "body/console_reader.h"
#include "body/ready_lines.h"
#include "fuzz_check.h"
#include "platform/console.h"

namespace {

struct Source {
    std::string_view Bytes;
    std::string_view Pieces;  // each byte: the size of one read (0: nothing yet)
    std::size_t At = 0;
    std::size_t Piece = 0;
};

Source* Current = nullptr;

long ReadPieces(char* into, std::size_t size)
{
    Source& source = *Current;
    std::size_t take = source.Bytes.size() - source.At;
    if (!source.Pieces.empty()) {
        unsigned char piece = static_cast<unsigned char>(source.Pieces[source.Piece++ % source.Pieces.size()]);
        if (piece == 0 && take > 0) {
            return InputWouldWait;
        }
        take = take < piece ? take : piece;
    }
    take = take < size ? take : size;
    std::memcpy(into, source.Bytes.data() + source.At, take);
    source.At += take;
    return static_cast<long>(take);
}

// Takes the lines ahead that go out as they are, as the body's fast path
// finds them (CR LF lines, else LF lines); false when there are none.
bool TakeReadyLines(ConsoleInput& input, std::vector<std::string>& lines)
{
    std::string_view ahead;
    if (!PeekConsoleInput(input, ahead)) {
        return false;
    }
    LineEnds ends = LineEnds::CrLf;
    ReadyLines ready = FindReadyLines(ahead.data(), ahead.size(), ends);
    if (ready.Length == 0) {
        ends = LineEnds::Lf;
        ready = FindReadyLines(ahead.data(), ahead.size(), ends);
    }
    std::string_view run = ahead.substr(0, ready.Length);
    while (!run.empty()) {
        std::size_t lf = run.find('\n');
        lines.emplace_back(run.substr(0, lf - (ends == LineEnds::CrLf ? 1 : 0)));
        run.remove_prefix(lf + 1);
    }
    SkipConsoleInput(input, ready.Length);
    return ready.Length > 0;
}

std::vector<std::string> ReadAll(Source& source, bool peek)
{
    Current = &source;
    auto input = std::make_unique<ConsoleInput>();
    input->Read = ReadPieces;
    input->MayWait = [] { return true; };
    input->Wait = [] {};
    std::vector<std::string> lines;
    // Every line, and the empty ones of the end; the input ends within
    // size + 2 lines.
    while (lines.size() < source.Bytes.size() + 2) {
        if (!peek || !TakeReadyLines(*input, lines)) {
            lines.push_back(ReadConsoleLine(*input));
        }
    }
    lines.resize(source.Bytes.size() + 2);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    std::size_t pieces = data[0] % 8;
    if (size < 1 + pieces) {
        return 0;
    }
    std::string_view all(reinterpret_cast<const char*>(data), size);
    Source whole{all.substr(1 + pieces), {}};
    Source cut{all.substr(1 + pieces), all.substr(1, pieces)};
    if (cut.Pieces.find_first_not_of('\0') == std::string_view::npos) {
        cut.Pieces = {};
    }
    std::vector<std::string> expected = ReadAll(whole, false);
    FUZZ_CHECK(ReadAll(cut, false) == expected);
    Source peeked{all.substr(1 + pieces), cut.Pieces};
    FUZZ_CHECK(ReadAll(peeked, true) == expected);
    return 0;
}
