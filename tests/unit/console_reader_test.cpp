#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "body/console_reader.h"
#include "body/ready_lines.h"
#include "common/connection_state.h"
#include "platform/console.h"

namespace {

// Standard input as a test gives it: the bytes, delivered at most Chunk at a
// time; a read at Fail gives -1 once.
struct Source {
    std::string Bytes;
    std::size_t Chunk = 0;
    std::size_t At = 0;
    int Reads = 0;
    int FailRead = -1;
    bool NothingYetBetweenReads = false;  // every other read: InputWouldWait
    int NothingYet = 0;  // reads that gave InputWouldWait
    int Waits = 0;
    std::vector<char*> Into;  // where each read put its bytes
};

Source* Current = nullptr;

long ReadFromSource(char* into, std::size_t size)
{
    Source& source = *Current;
    source.Into.push_back(into);
    if (source.Reads++ == source.FailRead) {
        return -1;
    }
    if (source.NothingYetBetweenReads && source.Reads % 2 == 1) {
        ++source.NothingYet;
        return InputWouldWait;
    }
    std::size_t take = source.Bytes.size() - source.At;
    if (take > size) {
        take = size;
    }
    if (source.Chunk > 0 && take > source.Chunk) {
        take = source.Chunk;
    }
    std::memcpy(into, source.Bytes.data() + source.At, take);
    source.At += take;
    return static_cast<long>(take);
}

class Reader : public testing::Test {
protected:
    void SetUp() override
    {
        input = new ConsoleInput();
        input->Read = ReadFromSource;
        input->MayWait = [] { return true; };
        input->Wait = [] { ++Current->Waits; };
        Current = &source;
    }
    void TearDown() override { delete input; }

    std::vector<std::string> Lines(int count)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) {
            lines.push_back(ReadConsoleLine(*input));
        }
        return lines;
    }

    Source source;
    ConsoleInput* input = nullptr;
};

struct LinesCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Expected;  // the first lines read
};

void PrintTo(const LinesCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ReaderLines : public Reader, public testing::WithParamInterface<std::tuple<LinesCase, std::size_t>> {};

TEST_P(ReaderLines, SplitsLinesHoweverTheBytesArrive)
{
    const LinesCase& c = std::get<0>(GetParam());
    source.Bytes = c.Bytes;
    source.Chunk = std::get<1>(GetParam());
    EXPECT_EQ(Lines(static_cast<int>(c.Expected.size())), c.Expected);
}

const std::string Z = "\x1a";

INSTANTIATE_TEST_SUITE_P(
    Console, ReaderLines,
    testing::Combine(
        testing::Values(
            LinesCase{"CrLf", "A\r\nB\r\n\r\nC", {"A", "B", "", "C", ""}},
            LinesCase{"LoneLf", "A\nB\n\nC\n", {"A", "B", "", "C", ""}},
            LinesCase{"LoneCr", "A\rB\r\n", {"A", "B", ""}},
            LinesCase{"CrCrLf", "A\r\r\nB\r\n", {"A", "", "B"}},
            LinesCase{"LfCr", "A\n\rB", {"A", "", "B", ""}},
            LinesCase{"NoLastLineEnd", "A\r\nlast", {"A", "last", "", ""}},
            LinesCase{"Empty", "", {"", "", ""}},
            LinesCase{"CtrlZEndsForGood", "A" + Z + "B\r\nC\r\n", {"A", "", ""}},
            LinesCase{"CtrlZBehindCr", "A\r" + Z + "B", {"A", "", ""}},
            LinesCase{"CtrlZAtTheStart", Z + "A\r\n", {"", ""}},
            LinesCase{"NulIsData", std::string("A\0B\r\n\0\r\n", 8), {std::string("A\0B", 3), std::string(1, '\0'), ""}},
            LinesCase{"OtherControlBytesAreData", "\t\x01x\x7f\r\n", {"\t\x01x\x7f", ""}}),
        testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3})),
    [](const testing::TestParamInfo<std::tuple<LinesCase, std::size_t>>& info) {
        return std::string(std::get<0>(info.param).Name) + "_chunk" + std::to_string(std::get<1>(info.param));
    });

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

TEST_P(ReaderLines, LookingAheadGivesTheSameLines)
{
    const LinesCase& c = std::get<0>(GetParam());
    source.Bytes = c.Bytes;
    source.Chunk = std::get<1>(GetParam());
    std::vector<std::string> lines;
    while (lines.size() < c.Expected.size()) {
        if (!TakeReadyLines(*input, lines)) {
            lines.push_back(ReadConsoleLine(*input));
        }
    }
    lines.resize(c.Expected.size());
    EXPECT_EQ(lines, c.Expected);
}

TEST_F(Reader, CtrlZStopsReading)
{
    source.Bytes = "A" + Z + "B\r\n";
    Lines(1);
    int reads = source.Reads;
    EXPECT_EQ(Lines(3), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(source.Reads, reads);
}

TEST_F(Reader, EndOfDataStopsReading)
{
    source.Bytes = "A";
    EXPECT_EQ(Lines(1), std::vector<std::string>{"A"});
    int reads = source.Reads;
    EXPECT_EQ(Lines(2), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(source.Reads, reads);
}

TEST_F(Reader, FailedReadEndsTheLineButNotTheInput)
{
    source.Bytes = "AB\r\nC\r\n";
    source.Chunk = 1;
    source.FailRead = 1;  // after "A"
    EXPECT_EQ(Lines(4), (std::vector<std::string>{"A", "B", "C", ""}));
}

TEST_F(Reader, NothingYetIsWaitedForNotTakenAsTheEnd)
{
    // A non-blocking standard input that has nothing to give at every other read.
    source.Bytes = "AB\r\nC\rD\n\nE";
    source.Chunk = 1;
    source.NothingYetBetweenReads = true;
    EXPECT_EQ(Lines(6), (std::vector<std::string>{"AB", "C", "D", "", "E", ""}));
    // Each "nothing yet" was waited for once, and only then read again.
    EXPECT_EQ(source.Waits, source.NothingYet);
    EXPECT_GE(source.NothingYet, 10);
}

TEST_F(Reader, NothingYetLetsTheCallerSendBeforeWaiting)
{
    source.Bytes = "A\n";
    source.NothingYetBetweenReads = true;
    std::string_view piece;
    EXPECT_FALSE(ReadConsoleLinePiece(*input, piece));  // nothing yet, the line goes on
    EXPECT_EQ(piece, "");
    EXPECT_EQ(source.Waits, 0);
    input->MayWait = [] { return false; };
    EXPECT_TRUE(ConsoleInputWaits(*input));
    EXPECT_EQ(ReadConsoleLine(*input), "A");
    EXPECT_EQ(source.Waits, 1);
}

TEST_F(Reader, LineEndAfterCrIsTakenByTheNextRead)
{
    // The LF behind a CR arrives with a later read, after the line was given.
    source.Bytes = "A\r\n\r\nB\r\n";
    source.Chunk = 2;
    EXPECT_EQ(Lines(4), (std::vector<std::string>{"A", "", "B", ""}));
}

TEST_F(Reader, LongLinesComeWholeButInBoundedPieces)
{
    std::string longLine(3 * InputBufferSize + 17, 'x');
    source.Bytes = longLine + "\r\nnext\r\n";
    std::string_view piece;
    std::size_t total = 0;
    int pieces = 0;
    bool ended = false;
    while (!ended) {
        ended = ReadConsoleLinePiece(*input, piece);
        EXPECT_LE(piece.size(), InputBufferSize);
        total += piece.size();
        ++pieces;
    }
    EXPECT_EQ(total, longLine.size());
    EXPECT_GE(pieces, 4);
    EXPECT_EQ(ReadConsoleLine(*input), "next");
}

TEST_F(Reader, WaitsOnlyWhenNothingReadIsLeft)
{
    source.Bytes = "A\nB\n";
    EXPECT_TRUE(ConsoleInputWaits(*input));
    EXPECT_EQ(ReadConsoleLine(*input), "A");
    EXPECT_FALSE(ConsoleInputWaits(*input));
    EXPECT_EQ(ReadConsoleLine(*input), "B");
    EXPECT_TRUE(ConsoleInputWaits(*input));
    EXPECT_EQ(ReadConsoleLine(*input), "");
    EXPECT_FALSE(ConsoleInputWaits(*input));
}

// Reading ahead: as far as the input goes, within what one read may take.
struct AheadCase {
    const char* Name;
    std::string Bytes;
    std::size_t Chunk;       // bytes a read gives at most (0: all asked for)
    bool NothingYet;         // every other read has nothing yet
    int FailRead;            // the read that fails (-1: none)
    ReadAhead Outcome;
    std::size_t Ahead;       // bytes read ahead
};

void PrintTo(const AheadCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ReaderAhead : public Reader, public testing::WithParamInterface<AheadCase> {};

const std::string Lines300 = [] {
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += "line " + std::to_string(1000 + i) + "\n\n";  // 11 bytes
    }
    return text;
}();

TEST_P(ReaderAhead, ReadsAsFarAsTheInputGoesAndGivesTheSameLines)
{
    const AheadCase& c = GetParam();
    source.Bytes = c.Bytes;
    source.Chunk = c.Chunk;
    source.NothingYetBetweenReads = c.NothingYet;
    source.FailRead = c.FailRead;
    input->ReadSize = 200;
    EXPECT_EQ(ReadConsoleAhead(*input), c.Outcome);
    EXPECT_EQ(input->End - input->Start, c.Ahead);
    EXPECT_EQ(source.Waits, source.NothingYet);
    // The lines, to the end, are those of the input as it stands (a read
    // that fails once is not met again).
    Source again;
    again.Bytes = c.Bytes;
    std::vector<std::string> read;
    std::vector<std::string> expected;
    for (;;) {
        read.push_back(ReadConsoleLine(*input));
        if (input->Ended) {
            break;
        }
    }
    ConsoleInput& plain = *new ConsoleInput();
    plain.Read = ReadFromSource;
    plain.MayWait = [] { return false; };
    Current = &again;
    for (;;) {
        expected.push_back(ReadConsoleLine(plain));
        if (plain.Ended) {
            break;
        }
    }
    delete &plain;
    EXPECT_EQ(read, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Console, ReaderAhead,
    testing::Values(
        AheadCase{"AllOfAShortInput", "a\n\nb\n", 0, false, -1, ReadAhead::AllRead, 5},
        AheadCase{"InSmallReads", "a\n\nb\n", 2, false, -1, ReadAhead::AllRead, 5},
        AheadCase{"NothingYetIsWaitedFor", "a\n\nb\n", 1, true, -1, ReadAhead::AllRead, 5},
        AheadCase{"UpToACtrlZ", "a\n" + std::string(1, CtrlZ) + "b\n" + Lines300, 2, false, -1, ReadAhead::AllRead, 4},
        AheadCase{"AsMuchAsAReadTakes", Lines300, 0, false, -1, ReadAhead::BufferFull, 200},
        AheadCase{"AsMuchAsAReadTakesInPieces", Lines300, 7, false, -1, ReadAhead::BufferFull, 200},
        AheadCase{"AFailedRead", "a\n\nb\n", 2, false, 1, ReadAhead::Failed, 2},
        AheadCase{"Nothing", "", 0, false, -1, ReadAhead::AllRead, 0}),
    [](const testing::TestParamInfo<AheadCase>& info) { return info.param.Name; });

// Watched for a NUL: each read past the bytes known to hold none, up to a
// Ctrl-Z.
TEST_F(Reader, AWatchedInputNotesANulPastTheBytesKnownToHoldNone)
{
    struct Case {
        std::string Bytes;
        std::size_t NulFree;
        bool Noted;
    };
    const std::string nul(1, '\0');
    for (const Case& c : {Case{"a\nb" + nul + "\n", 0, true}, Case{"a\nb" + nul + "\n", 3, true},
                          Case{"a\nb" + nul + "\n", 4, false}, Case{"a\n" + Z + nul + "\n", 0, false},
                          Case{"a\nbc\n", 0, false}}) {
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            ConsoleInput watched{};
            watched.Read = ReadFromSource;
            watched.MayWait = [] { return false; };
            watched.WatchNul = true;
            watched.NulFreeAhead = c.NulFree;
            Source bytes;
            bytes.Bytes = c.Bytes;
            bytes.Chunk = chunk;
            Current = &bytes;
            while (!watched.Ended) {
                ReadConsoleLine(watched);
            }
            EXPECT_EQ(watched.NulRead, c.Noted) << c.NulFree << " chunk " << chunk;
        }
    }
}

// Bytes that are copied on from where they were read (into TLS records)
// must not keep one offset in the page read after read: each read lands 64
// bytes a step further on, over 4 KiB, and within what a read may use.
TEST_F(Reader, ReadsMoveOverAPageOfTheBuffer)
{
    for (int i = 0; i < 200; ++i) {
        source.Bytes += "line " + std::to_string(i) + "\n";
    }
    source.Chunk = 7;
    input->ReadSize = 64;
    while (!ReadConsoleLine(*input).empty()) {
    }
    std::vector<bool> seen(64, false);
    for (char* into : source.Into) {
        std::size_t offset = static_cast<std::size_t>(into - input->Buffer);
        EXPECT_EQ(offset % 64, 0u);
        EXPECT_LT(offset, 4096u + 64u);
        seen[(offset / 64) % 64] = true;
    }
    EXPECT_GE(source.Into.size(), 64u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 64);
}

}  // namespace
