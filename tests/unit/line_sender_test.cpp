#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "common/connection_state.h"
#include "smtp/line_sender.h"

namespace {

class Framing : public testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_unique<ConnectionState>();
        ResetConnectionState(*state);
    }
    std::string Queued() const { return std::string(state->Output, state->OutputLength); }

    std::unique_ptr<ConnectionState> state;
};

struct TextCase {
    const char* Name;
    std::string Text;
    std::string Wire;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TextLines : public Framing, public testing::WithParamInterface<TextCase> {};

TEST_P(TextLines, GoOutAsWholeStuffedLines)
{
    SendTextLine(*state, GetParam().Text);
    EXPECT_EQ(Queued(), GetParam().Wire);
}

const std::string X998(998, 'x');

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
        TextCase{"StuffedDotCounts", "." + X998, ".." + X998.substr(0, 996) + "\r\nxx\r\n"},
        TextCase{"TwiceTheLimit", X998 + X998, X998 + "\r\n" + X998 + "\r\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.Name; });

TEST_F(Framing, PiecesGiveTheSameWireAsTheWholeLine)
{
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
    for (int i = 0; i < 5000; ++i) {
        line += (i % 7 == 0) ? '.' : 'q';
    }
    SendTextLine(*state, line);
    std::string wire = Queued();
    std::size_t start = 0;
    while (start < wire.size()) {
        std::size_t end = wire.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start + 2, LineLimit);
        start = end + 2;
    }
}

TEST_F(Framing, Utf8TextIsCutBetweenCharacters)
{
    state->KeepUtf8Characters = true;
    std::string euros;
    for (int i = 0; i < 400; ++i) {
        euros += "\xe2\x82\xac";
    }
    SendTextLine(*state, euros);
    EXPECT_EQ(Queued(), euros.substr(0, 996) + "\r\n" + euros.substr(996) + "\r\n");

    ResetConnectionState(*state);
    state->KeepUtf8Characters = true;
    std::string mixed = std::string(997, 'a') + "\xf0\x9f\x98\x80" + "b";  // a 4-byte character at 997
    SendTextLine(*state, mixed);
    EXPECT_EQ(Queued(), std::string(997, 'a') + "\r\n" "\xf0\x9f\x98\x80" "b\r\n");

    ResetConnectionState(*state);
    state->KeepUtf8Characters = true;
    std::string broken = std::string(996, 'a') + std::string(6, '\x80');  // no character to keep whole
    SendTextLine(*state, broken);
    EXPECT_EQ(Queued(), broken.substr(0, 998) + "\r\n" + broken.substr(998) + "\r\n");
}

TEST_F(Framing, CommandLinesAndEndOfData)
{
    SendLine(*state, "DATA");
    SendTextLine(*state, "");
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
    close(pair[0]);
    reader.join();
    close(pair[1]);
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
