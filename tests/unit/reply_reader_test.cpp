#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "smtp/reply_reader.h"

namespace {

const LoginState NoLogin{};

struct ReplyCase {
    const char* Name;
    std::string Bytes;
    bool Malformed;
    int Code;
    std::string LastLine;
    std::size_t Taken;  // bytes that belong to the reply
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Replies : public testing::TestWithParam<ReplyCase> {};

// Feeds the bytes in two pieces cut at every position, and a byte at a time.
TEST_P(Replies, AreTakenWholeHoweverTheyArrive)
{
    const ReplyCase& c = GetParam();
    // A cut of 0 or of the full length offers the bytes in one piece.
    for (std::size_t cut = 0; cut <= c.Bytes.size(); ++cut) {
        for (std::size_t step : {std::size_t{0}, std::size_t{1}}) {
            ReplyState reply;
            BeginReply(reply);
            std::size_t taken = 0;
            while (!reply.Complete && taken < c.Bytes.size()) {
                // For "250 ok\r\n354 go\r\n" and a cut of 3, the first call is offered 3 bytes and
                // the second 13, of which it takes 5: the reply ends at 8.
                std::size_t size = step == 1 ? 1 : (taken < cut ? cut - taken : c.Bytes.size() - taken);
                taken += TakeReplyBytes(reply, c.Bytes.data() + taken, size);
            }
            ASSERT_TRUE(reply.Complete) << cut;
            EXPECT_EQ(reply.Malformed, c.Malformed) << cut;
            EXPECT_EQ(taken, c.Taken) << cut;
            // The code of a malformed reply is not compared; the 0 in those rows is a filler.
            if (!c.Malformed) {
                EXPECT_EQ(reply.Code, c.Code) << cut;
            }
            EXPECT_EQ(std::string(reply.LastLine, reply.LastLineLength), c.LastLine) << cut;
        }
    }
}

// Line by line (the transcript's way): the same reply, and every line of it
// seen in LastLine as it ends, however the bytes arrive.
TEST_P(Replies, LineByLineShowsEveryLine)
{
    const ReplyCase& c = GetParam();
    std::vector<std::string> lines;
    std::string text = c.Bytes.substr(0, c.Taken);
    for (std::size_t at = 0; at < text.size();) {
        // The search finds an LF each time, because in each row the bytes that belong to the reply
        // end in one.
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        lines.push_back(!line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
        at = end + 1;
    }
    for (std::size_t cut = 0; cut <= c.Bytes.size(); ++cut) {
        ReplyState reply;
        BeginReply(reply);
        // Makes a call return at the end of a line even when more bytes were offered, so LastLine
        // can be copied before the next line replaces it.
        reply.StopAtEachLine = true;
        std::vector<std::string> seen;
        std::size_t taken = 0;
        while (!reply.Complete && taken < c.Bytes.size()) {
            std::size_t ended = reply.LinesEnded;
            std::size_t size = taken < cut ? cut - taken : c.Bytes.size() - taken;
            taken += TakeReplyBytes(reply, c.Bytes.data() + taken, size);
            // A call that ran out of bytes inside a line leaves the count as it was, and LastLine
            // is not yet worth keeping.
            if (reply.LinesEnded != ended) {
                seen.emplace_back(reply.LastLine, reply.LastLineLength);
            }
        }
        ASSERT_TRUE(reply.Complete) << cut;
        EXPECT_EQ(taken, c.Taken) << cut;
        EXPECT_EQ(reply.Malformed, c.Malformed) << cut;
        EXPECT_EQ(seen, lines) << cut;
    }
}

// A hyphen after the code announces another line; a blank or the line's end closes the reply: in
// MultiLine 15 + 13 + 10 = 38 bytes. A malformed line completes the reply at once, so in
// MalformedInsideMultiLine the last 7 bytes stay untaken.
INSTANTIATE_TEST_SUITE_P(
    ReplyReader, Replies,
    testing::Values(
        ReplyCase{"OneLine", "220 ready\r\n", false, 220, "220 ready", 11},
        ReplyCase{"CodeAlone", "250\r\n", false, 250, "250", 5},
        ReplyCase{"MultiLine", "250-mail.test\r\n250-SIZE 10\r\n250 HELP\r\n", false, 250, "250 HELP", 38},
        ReplyCase{"BareLf", "250-a\n250 b\n", false, 250, "250 b", 12},
        ReplyCase{"KeepsTheRest", "250 ok\r\n354 go\r\n", false, 250, "250 ok", 8},
        ReplyCase{"Refusal", "550 5.1.1 no such user\r\n", false, 550, "550 5.1.1 no such user", 24},
        ReplyCase{"NotSmtp", "hello there\r\n", true, 0, "hello there", 13},
        ReplyCase{"TwoDigits", "25 x\r\n", true, 0, "25 x", 6},
        ReplyCase{"FourDigits", "2500 x\r\n", true, 0, "2500 x", 8},
        ReplyCase{"EmptyLine", "\r\n", true, 0, "", 2},
        ReplyCase{"MalformedInsideMultiLine", "250-a\r\nzzz\r\n250 b\r\n", true, 0, "zzz", 12}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.Name; });

TEST(ReplyReader, IncompleteReplyWaitsForMore)
{
    ReplyState reply;
    BeginReply(reply);
    // The blank after the second code marks the last line, but that line is not over before its
    // LF.
    std::string bytes = "250-a\r\n250 b";
    EXPECT_EQ(TakeReplyBytes(reply, bytes.data(), bytes.size()), bytes.size());
    EXPECT_FALSE(reply.Complete);
}

TEST(ReplyReader, LongLinesAreCutAndShownSafely)
{
    ReplyState reply;
    BeginReply(reply);
    std::string bytes = "550 " + std::string(2000, 'z') + "\r\n";
    EXPECT_EQ(TakeReplyBytes(reply, bytes.data(), bytes.size()), bytes.size());
    EXPECT_TRUE(reply.Complete);
    EXPECT_EQ(reply.Code, 550);
    EXPECT_EQ(ShownReplyLine(reply, NoLogin), "550 " + std::string(196, 'z'));
}

TEST(ReplyReader, ShownLineReplacesBytesOutsidePrintableAscii)
{
    ReplyState reply;
    BeginReply(reply);
    const char raw[] = "550 a\tb\x1b[31m\xc3\xa9\x7f~\0z\r\n";
    std::string bytes(raw, sizeof raw - 1);
    TakeReplyBytes(reply, bytes.data(), bytes.size());
    EXPECT_EQ(ShownReplyLine(reply, NoLogin), "550 a?b?[31m???~?z");
}

struct OffersCase {
    const char* Name;
    std::string Bytes;
    unsigned Offers;
    unsigned long long SizeLimit = 0;  // SIZE's number, 0 where it gives none
};

void PrintTo(const OffersCase& c, std::ostream* os)
{
    *os << c.Name;
}

class EhloReplies : public testing::TestWithParam<OffersCase> {};

TEST_P(EhloReplies, SayWhatTheServerOffers)
{
    ReplyState reply;
    BeginReply(reply);
    const std::string& bytes = GetParam().Bytes;
    // A byte at a time: the keywords must not depend on how the reply arrives.
    for (std::size_t i = 0; i < bytes.size() && !reply.Complete; ++i) {
        TakeReplyBytes(reply, bytes.data() + i, 1);
    }
    ASSERT_TRUE(reply.Complete);
    EXPECT_EQ(reply.Offers, GetParam().Offers);
    EXPECT_EQ(reply.SizeLimit, GetParam().SizeLimit);
}

INSTANTIATE_TEST_SUITE_P(
    ReplyReader, EhloReplies,
    testing::Values(
        OffersCase{"GreetingOnly", "250 mail.example.com starttls\r\n", 0},
        OffersCase{"Common",
                   "250-mail.example.com Hello\r\n250-PIPELINING\r\n250-SIZE 35882577\r\n250-8BITMIME\r\n"
                   "250-STARTTLS\r\n250-SMTPUTF8\r\n250 AUTH PLAIN LOGIN XOAUTH2 OAUTHBEARER\r\n",
                   OffersPipelining | OffersSize | Offers8BitMime | OffersStartTls | OffersSmtpUtf8 | OffersAuth |
                       OffersAuthPlain | OffersAuthLogin | OffersAuthXOAuth2 | OffersAuthOAuthBearer,
                   35882577},
        OffersCase{"AnyCase", "250-h\r\n250-StartTLS\r\n250 auth login\r\n",
                   OffersStartTls | OffersAuth | OffersAuthLogin},
        OffersCase{"OldStyleAuth", "250-h\r\n250-AUTH=PLAIN\r\n250 8bitmime\r\n",
                   OffersAuth | OffersAuthPlain | Offers8BitMime},
        OffersCase{"NoPrefixMatches", "250-h\r\n250-STARTTLSX\r\n250-XSTARTTLS\r\n250 AUTHX PLAIN\r\n", 0},
        OffersCase{"MechanismsOnlyAfterAuth", "250-h\r\n250-SIZE PLAIN\r\n250 X-LOGIN LOGIN\r\n", OffersSize},
        OffersCase{"BareLf", "250-h\n250-STARTTLS\n250 SIZE\n", OffersStartTls | OffersSize},
        OffersCase{"SizeLast", "250-h\r\n250 size 1000\r\n", OffersSize, 1000},
        OffersCase{"SizeLargest", "250-h\r\n250 SIZE 18446744073709551609\r\n", OffersSize, 18446744073709551609ull},
        OffersCase{"SizeTooLarge", "250-h\r\n250 SIZE 18446744073709551610\r\n", OffersSize},
        OffersCase{"SizeNotANumber", "250-h\r\n250 SIZE 10M\r\n", OffersSize},
        OffersCase{"SizeKeptAfterOthers", "250-h\r\n250-SIZE 52428800\r\n250 AUTH PLAIN 123\r\n",
                   OffersSize | OffersAuth | OffersAuthPlain, 52428800}),
    [](const testing::TestParamInfo<OffersCase>& info) { return info.param.Name; });

}  // namespace
