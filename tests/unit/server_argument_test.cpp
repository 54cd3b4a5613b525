#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/server_argument.h"

namespace {

struct GoodCase {
    const char* Name;
    std::string Text;
    ServerMode Mode;
    std::string Host;
    unsigned short Port;
    bool HasUser;
    std::string User;
};

void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << c.Name;
}

class GoodServers : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodServers, AreTaken)
{
    const GoodCase& c = GetParam();
    ServerArgument server;
    std::string refusal;
    ASSERT_TRUE(ParseServerArgument(c.Text, server, refusal)) << refusal;
    EXPECT_EQ(server.Mode, c.Mode);
    EXPECT_EQ(server.Host, c.Host);
    EXPECT_EQ(server.Port, c.Port);
    EXPECT_EQ(server.HasUser, c.HasUser);
    EXPECT_EQ(server.User, c.User);
    // The scheme alone tells the forms apart, as the command line is taken.
    EXPECT_EQ(HasSubmissionScheme(c.Text), c.Mode != ServerMode::Classic);
}

constexpr ServerMode Classic = ServerMode::Classic;
constexpr ServerMode Starttls = ServerMode::StartTls;
constexpr ServerMode Implicit = ServerMode::ImplicitTls;

INSTANTIATE_TEST_SUITE_P(
    ServerArgument, GoodServers,
    testing::Values(
        GoodCase{"Name", "mail.example.com", Classic, "mail.example.com", 25, false, ""},
        GoodCase{"Address", "192.0.2.25", Classic, "192.0.2.25", 25, false, ""},
        GoodCase{"NameAndPort", "localhost:1025", Classic, "localhost", 1025, false, ""},
        GoodCase{"HighestPort", "h:65535", Classic, "h", 65535, false, ""},
        GoodCase{"LeadingZeros", "h:0025", Classic, "h", 25, false, ""},
        GoodCase{"SlashIsAClassicName", "h/x", Classic, "h/x", 25, false, ""},
        GoodCase{"Submission", "smtp://mail.example.com", Starttls, "mail.example.com", 587, false, ""},
        GoodCase{"Submissions", "smtps://mail.example.com", Implicit, "mail.example.com", 465, false, ""},
        GoodCase{"SchemeInCapitals", "SMTPS://h", Implicit, "h", 465, false, ""},
        GoodCase{"MixedCase", "SmTp://h:2525", Starttls, "h", 2525, false, ""},
        GoodCase{"AddressAndPort", "smtps://127.0.0.1:4650", Implicit, "127.0.0.1", 4650, false, ""},
        GoodCase{"User", "smtp://me@h", Starttls, "h", 587, true, "me"},
        GoodCase{"EncodedAt", "smtps://me%40example.com@h:465", Implicit, "h", 465, true, "me@example.com"},
        GoodCase{"LastAtEndsTheUser", "smtps://me@example.com@h", Implicit, "h", 465, true, "me@example.com"},
        GoodCase{"EncodedColonAndHex", "smtp://a%3ab%2Fc@h", Starttls, "h", 587, true, "a:b/c"}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.Name; });

struct BadCase {
    const char* Name;
    std::string Text;
    std::string Refusal;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BadServers : public testing::TestWithParam<BadCase> {};

TEST_P(BadServers, AreRefusedWithTheirReason)
{
    ServerArgument server;
    std::string refusal;
    EXPECT_FALSE(ParseServerArgument(GetParam().Text, server, refusal));
    EXPECT_EQ(refusal, GetParam().Refusal);
}

const std::string Port = "Server port is not a number from 1 to 65535!";
const std::string Scheme = "Server scheme is not smtp:// or smtps://!";
const std::string Empty = "Server host name is empty!";
const std::string Extra = "Server address holds more than a host and a port!";
const std::string Ipv6 = "IPv6 addresses are not supported!";
const std::string Password = "Put the password in QUORLEX_PASSWORD, not on the command line!";

INSTANTIATE_TEST_SUITE_P(
    ServerArgument, BadServers,
    testing::Values(
        BadCase{"PortZero", "h:0", Port}, BadCase{"PortTooHigh", "h:65536", Port},
        BadCase{"PortHuge", "h:99999999999999999999", Port}, BadCase{"PortEmpty", "h:", Port},
        BadCase{"PortLetters", "h:smtp", Port}, BadCase{"PortSigned", "h:+25", Port},
        BadCase{"PortBlank", "h: 25", Port}, BadCase{"UrlPortTooHigh", "smtp://h:99999", Port},
        BadCase{"UrlPortEmpty", "smtps://h:", Port},
        BadCase{"OtherScheme", "imap://h", Scheme}, BadCase{"NoScheme", "://h", Scheme},
        BadCase{"SchemeLookalike", "smtpx://h", Scheme},
        BadCase{"EmptyUrlHost", "smtp://", Empty}, BadCase{"OnlyPort", "smtps://:465", Empty},
        BadCase{"ClassicOnlyPort", ":25", Empty}, BadCase{"UserButNoHost", "smtp://me@", Empty},
        BadCase{"Path", "smtp://h/path", Extra}, BadCase{"TrailingSlash", "smtp://h:587/", Extra},
        BadCase{"Query", "smtp://h?x=1", Extra}, BadCase{"Fragment", "smtps://h#x", Extra},
        BadCase{"UrlIpv6", "smtp://[::1]", Ipv6}, BadCase{"UrlIpv6Port", "smtps://[::1]:465", Ipv6},
        BadCase{"ClassicIpv6", "::1", Ipv6}, BadCase{"ClassicBracketed", "[::1]:25", Ipv6},
        BadCase{"BracketInHost", "smtps://mail.example.c[om:465", "Server host name is not a name or an IPv4 address!"},
        BadCase{"BlankInHost", "smtp://mail example.com", "Server host name is not a name or an IPv4 address!"},
        BadCase{"EightBitHost", "smtp://b\xc3\xb6x.example", "Server host name is not a name or an IPv4 address!"},
        BadCase{"PasswordInUrl", "smtps://me:secret@h", Password},
        BadCase{"EmptyPassword", "smtp://me:@h", Password},
        BadCase{"EmptyUser", "smtp://@h", "Server user name is empty!"},
        BadCase{"NulInUser", "smtp://a%00b@h", "Server user name holds a control byte!"},
        BadCase{"LineBreakInUser", "smtp://a%0d%0aRSET@h", "Server user name holds a control byte!"},
        BadCase{"BrokenEscape", "smtp://me%4@h", "Server user name holds a broken %-escape!"},
        BadCase{"NotHexEscape", "smtp://me%zz@h", "Server user name holds a broken %-escape!"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.Name; });

}  // namespace
