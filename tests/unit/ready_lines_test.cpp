/*
 * Holds the fast ways of sending a message body against plainer ones. The scan cases state how
 * much of an input FindReadyLines may pass on as it is, under each ScanWay that can be chosen.
 * Later tests send generated text through SendConsoleLines into a socket pair and compare what
 * arrives with FramedLineByLine, which frames one line at a time. Both sides read through
 * ReadChunks, which takes its input from the global Current, so they must run one after the other.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "body/body_sources.h"
#include "body/console_reader.h"
#include "body/ready_lines.h"
#include "common/connection_state.h"
#include "platform/console.h"
#include "smtp/line_sender.h"

namespace {

struct ScanCase {
    const char* Name;
    std::string Bytes;
    LineEnds Ends;
    // Bytes from the start that may go as they are, line ends included; Count is the number of
    // lines they make up.
    std::size_t Length;
    std::size_t Count;
    bool EmptyToo = false;  // empty lines go as they are (a "/d" that reads to the end)
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ReadyLineScan : public testing::TestWithParam<ScanCase> {};

// Runs check with each way of looking at the bytes that this build and
// processor have, then leaves the fastest chosen.
template <typename Check>
void WithEachWay(Check check)
{
    for (ScanWay way : {ScanWay::OneByOne, ScanWay::Sse2, ScanWay::Avx2}) {
        if (UseScanWay(way)) {
            SCOPED_TRACE(static_cast<int>(way));
            check();
        }
    }
    // The choice outlasts the check, so the search runs from the fastest down and stops at the
    // first way that is accepted.
    for (ScanWay way : {ScanWay::Avx2, ScanWay::Sse2, ScanWay::OneByOne}) {
        if (UseScanWay(way)) {
            return;
        }
    }
}

TEST_P(ReadyLineScan, StopsAtTheFirstLineThatNeedsFraming)
{
    const ScanCase& c = GetParam();
    WithEachWay([&] {
        // The same wherever the bytes sit against the blocks of the scan.
        for (std::size_t shift = 0; shift < 64; ++shift) {
            // The text follows a line end, as it would in the middle of a body, and starts one
            // byte further on in each round, so its line ends and periods fall at different places
            // in a block.
            std::string padded = std::string(shift, 'p') + "\r\n" + c.Bytes;
            ReadyLines lines = FindReadyLines(padded.data() + shift + 2, c.Bytes.size(), c.Ends, c.EmptyToo);
            ReadyLines whole = FindReadyLines(c.Bytes.data(), c.Bytes.size(), c.Ends, c.EmptyToo);
            EXPECT_EQ(lines.Length, c.Length) << shift;
            EXPECT_EQ(lines.Count, c.Count) << shift;
            EXPECT_EQ(whole.Length, c.Length);
        }
    });
}

// The longest line that may go as it is has 998 characters without its line end; with one more it
// is left for framing.
const std::string L998(998, 'x');
const std::string L999(999, 'x');
const std::string Block(63, 'b');  // with its CR, the LF is the first byte of the next block

// Length stops behind the last good line, never inside a line: "ab\r\ncd\r\nef" gives 8 bytes and
// 2 lines, since ef has no end yet. In CtrlZFarOnStops the lines of 4 and 65 bytes give 69, and
// the line holding the Ctrl-Z is left as a whole. With the last field true, empty lines count as
// well: EmptyLinesToo has 4 + 2 + 2 + 4 = 12 bytes in 4 lines.
INSTANTIATE_TEST_SUITE_P(
    Body, ReadyLineScan,
    testing::Values(
        ScanCase{"CrLfLines", "ab\r\ncd\r\nef", LineEnds::CrLf, 8, 2},
        ScanCase{"CrLfSplitAcrossBlocks", Block + "\r\n" + Block + "\r\nx", LineEnds::CrLf, 130, 2},
        ScanCase{"LoneLfStops", "ab\r\ncd\nef\r\n", LineEnds::CrLf, 4, 1},
        ScanCase{"LoneCrStops", "ab\r\nc\rd\r\n", LineEnds::CrLf, 4, 1},
        ScanCase{"CrAtTheVeryEnd", "ab\r\ncd\r", LineEnds::CrLf, 4, 1},
        ScanCase{"PeriodStops", "ab\r\n.cd\r\n", LineEnds::CrLf, 4, 1},
        ScanCase{"EmptyLineStops", "ab\r\n\r\ncd\r\n", LineEnds::CrLf, 4, 1},
        ScanCase{"Longest", L998 + "\r\n" + "a\r\n", LineEnds::CrLf, 1003, 2},
        ScanCase{"TooLong", "a\r\n" + L999 + "\r\n", LineEnds::CrLf, 3, 1},
        ScanCase{"TooLongNeverEnding", "a\r\n" + L999 + L999, LineEnds::CrLf, 3, 1},
        ScanCase{"NulIsData", std::string("a\0b\r\n", 5), LineEnds::CrLf, 5, 1},
        ScanCase{"CtrlZStops", "ab\r\nc\x1a\r\nd\r\n", LineEnds::CrLf, 4, 1},
        ScanCase{"CtrlZBehindCrStops", "ab\r\nc\r\x1a\r\n", LineEnds::CrLf, 4, 1},
        ScanCase{"CtrlZFarOnStops", "ab\r\n" + Block + "\r\n" + Block + "\x1a\r\n", LineEnds::CrLf, 69, 2},
        ScanCase{"LfCtrlZStops", "ab\nc\x1a\nd\n", LineEnds::Lf, 3, 1},
        ScanCase{"LfLines", "ab\ncd\nef", LineEnds::Lf, 6, 2},
        ScanCase{"LfStopsAtCr", "ab\ncd\r\nef\n", LineEnds::Lf, 3, 1},
        ScanCase{"LfPeriodStops", "ab\n.x\n", LineEnds::Lf, 3, 1},
        ScanCase{"LfEmptyStops", "ab\n\ncd\n", LineEnds::Lf, 3, 1},
        ScanCase{"EmptyLinesToo", "ab\r\n\r\n\r\ncd\r\n", LineEnds::CrLf, 12, 4, true},
        ScanCase{"LfEmptyLinesToo", "\n\nab\n\n", LineEnds::Lf, 6, 4, true},
        ScanCase{"EmptyLinesTooStillStopAtAPeriod", "\r\n.\r\n", LineEnds::CrLf, 2, 1, true},
        ScanCase{"EmptyLinesTooStillStopAtTooLong", "\n\n" + L999 + "\n", LineEnds::Lf, 2, 2, true},
        ScanCase{"EmptyLinesTooAcrossBlocks", Block + "\r\n\r\n" + Block + "\r\n", LineEnds::CrLf, 132, 3, true},
        ScanCase{"LfLongest", L998 + "\n" + "a\n", LineEnds::Lf, 1001, 2},
        ScanCase{"LfTooLong", L999 + "\n", LineEnds::Lf, 0, 0},
        ScanCase{"CrLfIsNotLf", "ab\r\n", LineEnds::Lf, 0, 0},
        ScanCase{"LfIsNotCrLf", "ab\n", LineEnds::CrLf, 0, 0},
        ScanCase{"Nothing", "", LineEnds::CrLf, 0, 0}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.Name; });

TEST(Body, LfLinesAreCopiedWithCrLfAsFarAsTheRoomGoes)
{
    std::string input = "ab\ncde\n.f\n";
    char out[16];
    std::size_t written = 0;
    // Length counts input bytes and written counts output bytes: "ab\n" and "cde\n" are 7 in and,
    // with a CR added to each, 9 out. The line with the period is left.
    ReadyLines lines = CopyReadyLfLines(input.data(), input.size(), out, sizeof out, written);
    EXPECT_EQ(lines.Length, 7u);
    EXPECT_EQ(lines.Count, 2u);
    EXPECT_EQ(std::string(out, written), "ab\r\ncde\r\n");
    // A line is copied whole or not at all: 5 bytes of room take the 4 of "ab\r\n" and nothing of
    // the next line, and 3 bytes take nothing.
    lines = CopyReadyLfLines(input.data(), input.size(), out, 5, written);
    EXPECT_EQ(lines.Length, 3u);
    EXPECT_EQ(std::string(out, written), "ab\r\n");
    lines = CopyReadyLfLines(input.data(), input.size(), out, 3, written);
    EXPECT_EQ(lines.Length, 0u);
    EXPECT_EQ(written, 0u);
}

// The body's wire bytes for input, as the program sends them (fast paths
// and all), and as line-by-line reading and framing gives them.
struct Source {
    std::string Bytes;
    // The most that one read gives; 0 sets no limit.
    std::size_t Chunk;
    std::size_t At;
};

// ReadChunks has no parameter for its input and finds it here. SentByTheProgram and
// FramedLineByLine each point this at a local Source, so it is valid only until they return.
Source* Current = nullptr;

long ReadChunks(char* into, std::size_t size)
{
    Source& source = *Current;
    std::size_t take = source.Bytes.size() - source.At;
    take = take < size ? take : size;
    // With 10 bytes left, room for 4096 and a chunk of 7, the reads give 7, then 3, then 0 for the
    // end.
    take = source.Chunk > 0 && take > source.Chunk ? source.Chunk : take;
    std::memcpy(into, source.Bytes.data() + source.At, take);
    source.At += take;
    return static_cast<long>(take);
}

std::string SentByTheProgram(const std::string& input, std::size_t chunk,
                             ConsoleReading reading = ConsoleReading::ToEmptyLine)
{
    auto state = std::make_unique<ConnectionState>();
    ResetConnectionState(*state);
    state->Reading = reading;
    Source source{input, chunk, 0};
    Current = &source;
    state->Input.Read = ReadChunks;
    state->Input.MayWait = [] { return false; };
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    state->Socket = pair[0];
    std::string received;
    // Reads while the body is being sent: a socket's buffer is limited, and without a reader a
    // long body would block the sender for good.
    std::thread reader([&] {
        char buffer[65536];
        ssize_t got;
        while ((got = read(pair[1], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    // A "/d" after another reads on, to the end.
    do {
        SendConsoleLines(*state);
    } while (!state->Input.Ended);
    FlushOutput(*state);
    // Closing this end makes read return 0 in the thread. It must come after the flush, or the
    // last bytes are lost, and before the join, or the join never returns.
    close(pair[0]);
    reader.join();
    close(pair[1]);
    return received;
}

// Line by line: to an empty line, which is sent too; or, to the end of the
// input, every line but the empty one that the end gives.
std::string FramedLineByLine(const std::string& input, ConsoleReading reading = ConsoleReading::ToEmptyLine)
{
    auto state = std::make_unique<ConnectionState>();
    ResetConnectionState(*state);
    Source source{input, 0, 0};
    Current = &source;
    state->Input.Read = ReadChunks;
    std::string wire;
    auto frame = [&](const std::string& line) {
        // Starting each line with an empty buffer leaves in Output the wire form of that line
        // alone.
        state->OutputLength = 0;
        SendTextLine(*state, line);
        wire.append(state->Output, state->OutputLength);
    };
    // When reading to an empty line, that line ends the inner loop but not the input; the outer
    // loop then goes on, as the sending loop in SentByTheProgram does.
    do {
        std::string line;
        do {
            line = ReadConsoleLine(state->Input);
            // An empty string comes back for an empty line and at the end of the input alike;
            // Ended tells them apart.
            if (reading == ConsoleReading::ToEndOfInput && line.empty() && state->Input.Ended) {
                return wire;
            }
            frame(line);
        } while (!line.empty() || reading == ConsoleReading::ToEndOfInput);
    } while (!state->Input.Ended);
    return wire;
}

// Text of many kinds of lines: plain CR LF and LF runs, periods, long and
// empty lines, lone CRs, NULs.
std::string MixedText(unsigned seed, std::size_t size)
{
    static const char* const pieces[] = {"plain text of a line", "\r\n", "\n", "\r", ".", "x", "\0", "  "};
    std::string text;
    while (text.size() < size) {
        // Unsigned arithmetic wraps, so a seed gives the same text on each run and a failing seed
        // can be tried again.
        seed = seed * 1103515245 + 12345;
        unsigned pick = (seed >> 16) % 40;
        // Of 40 picks, 8 give a short piece, 2 a run of up to 1499 letters, and 15 each a CR LF or
        // an LF line. The NUL piece needs its length given, as strlen makes it 0.
        if (pick < 8) {
            text.append(pieces[pick], pick == 6 ? 1 : std::strlen(pieces[pick]));
        } else if (pick < 10) {
            text.append((seed >> 8) % 1500, 'L');
        } else {
            text.append(pick < 25 ? "a CR LF line\r\n" : "an LF line\n");
        }
    }
    return text;
}

TEST(Body, FastPathsGiveTheWireOfLineByLineFraming)
{
    WithEachWay([] {
        for (unsigned seed = 1; seed <= 40; ++seed) {
            std::string input = MixedText(seed, 20000 + seed * 997);
            if (seed % 4 == 0) {
                // A Ctrl-Z in a line that could go as it is ends the input.
                const char* line = seed % 8 == 0 ? "a CR LF line\r\n" : "an LF line\n";
                // Searches from the middle, so that there is text on both sides, and puts the
                // Ctrl-Z behind the line's third character: "a C", Ctrl-Z, "R LF line".
                input.insert(input.find(line, input.size() / 2) + 3, 1, '\x1a');
            }
            for (ConsoleReading reading : {ConsoleReading::ToEmptyLine, ConsoleReading::ToEndOfInput}) {
                std::string expected = FramedLineByLine(input, reading);
                // With chunks of 1 a CR and its LF arrive in separate reads; 0 gives as much as is
                // asked for.
                for (std::size_t chunk : {0u, 1u, 7u, 4096u}) {
                    EXPECT_EQ(SentByTheProgram(input, chunk, reading), expected)
                        << "seed " << seed << " chunk " << chunk << " reading " << static_cast<int>(reading);
                }
            }
        }
    });
}

TEST(Body, LargeRunsOfEachLineEndGiveTheSameWire)
{
    std::string crlf;
    std::string lf;
    for (int i = 0; i < 20000; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 120), 'z');
        crlf += line + "\r\n";
        lf += line + "\n";
    }
    // The empty line ends the body in the default reading, ToEmptyLine, which this test uses.
    crlf += "\r\n";
    lf += "\n";
    WithEachWay([&] {
        EXPECT_EQ(SentByTheProgram(crlf, 0), FramedLineByLine(crlf));
        EXPECT_EQ(SentByTheProgram(lf, 0), FramedLineByLine(lf));
        // Which line end the input had must leave no trace on the wire.
        EXPECT_EQ(SentByTheProgram(lf, 0), SentByTheProgram(crlf, 0));
    });
}

}  // namespace
