/*
 * Checks how outgoing mail text becomes wire lines: cut at 998 bytes, ended by CR LF, and given a
 * second period where a line begins with one. The tests write into the output buffer of a fresh
 * ConnectionState and look at the bytes still queued there, except for the last two, which put a
 * socket pair behind the state. SendTextLine takes a whole line, while AppendText calls closed by
 * one EndTextLine give it in pieces, and both ways must queue the same bytes. Where a charset
 * matters, it is set after the reset and before the first text.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "common/connection_state.h"
#include "message/encoded_words.h"
#include "smtp/line_sender.h"

namespace {

// GoogleTest builds a new fixture for each test, so queued bytes and a half-written line cannot
// pass from one test to the next. Within a test, ResetConnectionState has to do that job.
class Framing : public testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_unique<ConnectionState>();
        ResetConnectionState(*state);
    }
    // Takes the length from OutputLength instead of looking for a terminator, so a NUL byte in the
    // text is compared like any other.
    std::string Queued() const { return std::string(state->Output, state->OutputLength); }

    std::unique_ptr<ConnectionState> state;
};

struct TextCase {
    const char* Name;
    // A std::string and not a C string, because NulIsData has a NUL in the middle and needs its
    // length of 3 given.
    std::string Text;
    std::string Wire;
};

// GoogleTest finds this by the namespace of TextCase and prints the name in place of a thousand
// bytes of text.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Framing is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class TextLines : public Framing, public testing::WithParamInterface<TextCase> {};

TEST_P(TextLines, GoOutAsWholeStuffedLines)
{
    SendTextLine(*state, GetParam().Text);
    EXPECT_EQ(Queued(), GetParam().Wire);
}

// Written as a number and not taken from TextLineLimit, so that a changed limit makes the cases
// below fail.
const std::string X998(998, 'x');

// CR LF, a lone CR and a lone LF each end a line, so "a\r\r\nb" is "a", an empty line and "b". The
// doubled period is needed after each of these ends and after a cut at 998; otherwise a line of
// one period would end the data early. StuffedDotOver998 has 999 bytes of text: the first wire
// line takes the period and 997 x, and one x is left for the second.
INSTANTIATE_TEST_SUITE_P(
    LineSender, TextLines,
    testing::Values(
        TextCase{"Empty", "", "\r\n"},
        TextCase{"Plain", "hello", "hello\r\n"},
        TextCase{"LonePeriod", ".", "..\r\n"},
        TextCase{"LeadingPeriod", ".x.y", "..x.y\r\n"},
        TextCase{"InnerPeriod", "a.b", "a.b\r\n"},
        TextCase{"CrLfSplits", "a\r\nb", "a\r\nb\r\n"},
        TextCase{"LoneLfSplits", "a\nb", "a\r\nb\r\n"},
        TextCase{"LoneCrSplits", "a\rb", "a\r\nb\r\n"},
        TextCase{"CrCrLf", "a\r\r\nb", "a\r\n\r\nb\r\n"},
        TextCase{"TrailingCrLf", "a\r\n", "a\r\n\r\n"},
        TextCase{"NoSmuggledEnd", "a\r\n.\r\nMAIL FROM:<x>", "a\r\n..\r\nMAIL FROM:<x>\r\n"},
        TextCase{"BareLfPeriod", "a\n.\nb", "a\r\n..\r\nb\r\n"},
        TextCase{"NulIsData", std::string("a\0b", 3), std::string("a\0b\r\n", 5)},
        TextCase{"Exactly998", X998, X998 + "\r\n"},
        TextCase{"Over998", X998 + "yz", X998 + "\r\nyz\r\n"},
        TextCase{"ContinuationStuffed", X998 + ".z", X998 + "\r\n..z\r\n"},
        // The period put in front is not text: a line of 998 goes whole.
        TextCase{"StuffedDotNotCounted", "." + X998.substr(1), ".." + X998.substr(1) + "\r\n"},
        TextCase{"StuffedDotOver998", "." + X998, ".." + X998.substr(1) + "\r\nx\r\n"},
        TextCase{"TwiceTheLimit", X998 + X998, X998 + "\r\n" + X998 + "\r\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.Name; });

TEST_F(Framing, PiecesGiveTheSameWireAsTheWholeLine)
{
    // 2102 bytes, so three wire lines of 998, 998 and 106. The cuts fall right after the leading
    // period, on both sides of the first limit, just before the last "a", and four bytes into the
    // third line, so the column and the start of a line must be remembered between calls.
    std::string line = "." + std::string(1200, 'a') + "." + std::string(900, 'b');
    SendTextLine(*state, line);
    std::string whole = Queued();
    for (std::size_t cut : {1u, 2u, 997u, 998u, 999u, 1200u, 2000u}) {
        ResetConnectionState(*state);
        AppendText(*state, std::string_view(line).substr(0, cut));
        AppendText(*state, std::string_view(line).substr(cut));
        EndTextLine(*state);
        EXPECT_EQ(Queued(), whole) << cut;
    }
}

TEST_F(Framing, NoWireLineIsLongerThanTheLimit)
{
    std::string line;
    // 5000 bytes give five lines of 998 and one of 10. Only the first begins with a period, since
    // 998 and its multiples up to 4990 are not divisible by 7.
    for (int i = 0; i < 5000; ++i) {
        line += (i % 7 == 0) ? '.' : 'q';
    }
    SendTextLine(*state, line);
    std::string wire = Queued();
    std::size_t start = 0;
    while (start < wire.size()) {
        std::size_t end = wire.find("\r\n", start);
        // Has to stop the test: npos + 2 wraps round to 1, and the loop would start again near the
        // front.
        ASSERT_NE(end, std::string::npos);
        // Text of at most 998 bytes; a period put in front is not text.
        EXPECT_LE(end - start - (wire[start] == '.' ? 1 : 0), TextLineLimit);
        start = end + 2;
    }
}

TEST_F(Framing, Utf8TextIsCutBetweenCharacters)
{
    CutTextBetweenCharacters(*state, "UTF-8");
    std::string euros;
    for (int i = 0; i < 400; ++i) {
        // Three bytes a character: 332 of them make 996 bytes, and the next would reach 999, so
        // the first line ends two bytes short of the limit.
        euros += "\xe2\x82\xac";
    }
    SendTextLine(*state, euros);
    EXPECT_EQ(Queued(), euros.substr(0, 996) + "\r\n" + euros.substr(996) + "\r\n");

    ResetConnectionState(*state);
    CutTextBetweenCharacters(*state, "UTF-8");
    std::string mixed = std::string(997, 'a') + "\xf0\x9f\x98\x80" + "b";  // a 4-byte character at 997
    SendTextLine(*state, mixed);
    // The literal is split before "b" because a hex escape takes every hex digit that follows, and
    // "\x80b" would be one escape.
    EXPECT_EQ(Queued(), std::string(997, 'a') + "\r\n" "\xf0\x9f\x98\x80" "b\r\n");

    ResetConnectionState(*state);
    CutTextBetweenCharacters(*state, "UTF-8");
    // Trail bytes without a lead byte form no character, so the cut falls back to exactly 998
    // bytes: 996 "a" and two of the six.
    std::string broken = std::string(996, 'a') + std::string(6, '\x80');  // no character to keep whole
    SendTextLine(*state, broken);
    EXPECT_EQ(Queued(), broken.substr(0, 998) + "\r\n" + broken.substr(998) + "\r\n");
}

std::string Repeated(std::string_view unit, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

struct CharsetCase {
    const char* Name;
    const char* Charset;
    std::string Line;
    // A fixed number beside the computed wire form: CutBetweenCharacters relies on
    // CharacterLength, and a wrong length there would spoil its answer without changing this one.
    std::size_t FirstWireLine;  // bytes of text in the first wire line
};

void PrintTo(const CharsetCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The wire form of line cut greedily between the characters that
// CharacterLength finds: what the line sender must give however the line's
// bytes come.
std::string CutBetweenCharacters(std::string_view line, const char* charset)
{
    std::string wire;
    std::size_t column = 0;
    while (!line.empty()) {
        // Must be at least 1, or the loop never ends, and no more than what is left, which
        // remove_prefix requires.
        std::size_t length = CharacterLength(line, charset);
        if (column + length > TextLineLimit) {
            wire += "\r\n";
            column = 0;
        }
        // Tested after the possible break above, so a period that opens a continuation line is
        // doubled too. The added period is left out of column, as it does not count towards the
        // limit.
        wire += column == 0 && line.front() == '.' ? "." : "";
        wire += line.substr(0, length);
        column += length;
        line.remove_prefix(length);
    }
    return wire + "\r\n";
}

class CharsetCuts : public Framing, public testing::WithParamInterface<CharsetCase> {
protected:
    // The wire form of the line given in the pieces that cuts mark.
    std::string InPieces(std::initializer_list<std::size_t> cuts, std::size_t every = 0)
    {
        ResetConnectionState(*state);
        CutTextBetweenCharacters(*state, GetParam().Charset);
        std::string_view line = GetParam().Line;
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            // The cuts must ascend and lie within the line: a smaller one would wrap the unsigned
            // length and send the whole rest, and substr throws for a start beyond the end.
            AppendText(*state, line.substr(at, cut - at));
            at = cut;
        }
        while (every != 0 && at < line.size()) {
            AppendText(*state, line.substr(at, every));
            at += every;
        }
        // Sends what the cuts left over, or the whole line if there were none. After steps of
        // every, at can lie past the end, so it is held to the size and an empty piece goes out.
        AppendText(*state, line.substr(at < line.size() ? at : line.size()));
        EndTextLine(*state);
        return Queued();
    }
};

TEST_P(CharsetCuts, CutBetweenCharactersWhereverThePiecesEnd)
{
    const CharsetCase& c = GetParam();
    std::string wire = CutBetweenCharacters(c.Line, c.Charset);
    // Takes off the doubled period: "." and 249 characters of four bytes are 997 bytes of text but
    // 998 on the wire.
    std::size_t first = wire.find("\r\n") - (c.Line.front() == '.' ? 1 : 0);
    EXPECT_EQ(first, c.FirstWireLine);
    EXPECT_EQ(InPieces({}), wire);
    for (std::size_t cut = 1; cut < 12; ++cut) {
        EXPECT_EQ(InPieces({cut}), wire) << cut;
    }
    // Around the limit, two cuts one byte apart spread a character of three or four bytes over
    // three pieces. The shortest line has 1401 bytes, so each cut lies inside it.
    for (std::size_t cut = 990; cut < 1006; ++cut) {
        EXPECT_EQ(InPieces({cut}), wire) << cut;
        EXPECT_EQ(InPieces({cut, cut + 1}), wire) << cut;
        EXPECT_EQ(InPieces({cut - 2, cut, cut + 2}), wire) << cut;
    }
    for (std::size_t every : {1u, 2u, 3u, 5u, 7u}) {
        EXPECT_EQ(InPieces({}, every), wire) << every;
    }
}

// One byte to start with, so that the characters lie across 998 on both
// sides; trail bytes that are lead bytes too (Shift_JIS 0x81, Big5 0xA4),
// ASCII as trail bytes (0x40 "@", 0x5C "\"), three and four bytes a
// character.
INSTANTIATE_TEST_SUITE_P(
    LineSender, CharsetCuts,
    testing::Values(
        CharsetCase{"Utf8TwoBytes", "UTF-8", "a" + Repeated("\xc3\xa9", 700), 997},
        CharsetCase{"Utf8ThreeBytes", "UTF-8", "ab" + Repeated("\xe2\x82\xac", 500), 998},
        CharsetCase{"Utf8FourBytes", "utf-8", "." + Repeated("\xf0\x9f\x98\x80", 400), 997},
        CharsetCase{"ShiftJisTrailIsLead", "Shift_JIS", "a" + Repeated("\x82\x81", 700), 997},
        CharsetCase{"ShiftJisAsciiTrail", "Shift_JIS", "a" + Repeated("\x83\x5c", 700), 997},
        CharsetCase{"Gbk", "GBK", "xy" + Repeated("\xb0\xa1\x81\x40", 400), 998},
        CharsetCase{"Gb18030FourBytes", "GB18030", "x" + Repeated("\x81\x30\x81\x30", 400), 997},
        CharsetCase{"Big5", "Big5", "." + Repeated("\xa4\x40\xa4\xa4", 400), 997},
        CharsetCase{"EucJpThreeBytes", "EUC-JP", Repeated("\x8f\xa1\xa1", 500), 996},
        CharsetCase{"EucKr", "EUC-KR", "x" + Repeated("\xb0\xa1", 700), 997},
        CharsetCase{"EucTwFourBytes", "EUC-TW", "ab" + Repeated("\x8e\xa2\xa1\xa1", 400), 998},
        CharsetCase{"SingleByteAnywhere", "ISO-8859-15", Repeated("\xe9", 2500), 998}),
    [](const testing::TestParamInfo<CharsetCase>& info) { return info.param.Name; });

TEST_F(Framing, HeldBytesDoNotCountUntilTheirCharacterIsKnown)
{
    // 997 bytes, then the lead byte of a two-byte character: nothing of it
    // may go out before its trail byte tells that it does not fit.
    CutTextBetweenCharacters(*state, "Shift_JIS");
    AppendText(*state, std::string(997, 'a') + "\x82");
    // Leaves open how many bytes the sender holds back; whatever is queued must be "a" alone, with
    // neither the lead byte nor a line end.
    EXPECT_EQ(Queued(), std::string(Queued().size(), 'a'));
    AppendText(*state, "\x81" "b");
    EndTextLine(*state);
    EXPECT_EQ(Queued(), std::string(997, 'a') + "\r\n" "\x82\x81" "b\r\n");
}

TEST_F(Framing, CommandLinesAndEndOfData)
{
    SendLine(*state, "DATA");
    SendTextLine(*state, "");
    // Queues the final period undoubled. It relies on the line before having been ended, here by
    // the empty text line.
    SendEndOfData(*state);
    EXPECT_EQ(Queued(), "DATA\r\n\r\n.\r\n");
}

TEST_F(Framing, EverythingQueuedReachesThePeerInOrder)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // As the program's socket: non-blocking, so every full socket is waited on.
    unsigned long nonBlocking = 1;
    ASSERT_EQ(ioctlsocket(pair[0], FIONBIO, &nonBlocking), 0);
    state->Socket = pair[0];
    std::string received;
    // Reads while the main thread sends; without it the socket would fill up and the sender would
    // wait for ever. It starts after the assertions, since returning early with a thread not yet
    // joined ends the process.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = read(pair[1], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        std::string line = std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'm');
        SendTextLine(*state, line);
        expected += line + "\r\n";
    }
    FlushOutput(*state);
    // Closed before the join, because the reader stops only when read reports the end of the
    // stream. After the join, received can be read without a race.
    close(pair[0]);
    reader.join();
    close(pair[1]);
    // Makes sure the text was long enough to fill the buffer more than once.
    EXPECT_GT(expected.size(), 2 * OutputBufferSize);
    EXPECT_EQ(received, expected);
}

TEST_F(Framing, FailedSendIsReported)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);  // a send to a closed peer fails instead of killing
    state->Socket = pair[0];
    SendLine(*state, "HELO x");
    EXPECT_EQ(TryFlushOutput(*state), TransferResult::Failed);
    close(pair[0]);
}

}  // namespace
