#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/server_argument.h"

namespace {

// One text that must be taken, and the fields it must give.
struct GoodCase {
    // Becomes part of the test's name, so it must be unique within its table and hold nothing but
    // ASCII letters, digits and underscores, or gtest stops the run.
    const char* Name;
    std::string Text;
    ServerMode Mode;
    std::string Host;
    // The port expected after defaults are filled in, so it is set even where Text names none.
    unsigned short Port;
    // Kept apart from User to tell that no user was given. An empty name before the @ is refused
    // (EmptyUser below), so true goes with a non-empty User.
    bool HasUser;
    std::string User;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of GoodCase.
// Without it a failing case would be printed as the raw bytes of the struct.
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
    // ASSERT, not EXPECT: after a refusal the fields below would only add misleading failures. The
    // message tells why the text was refused.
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
        GoodCase{"EncodedColonAndHex", "smtp://a%3ab%2Fc@h", Starttls, "h", 587, true, "a:b/c"},
        GoodCase{"Ipv6", "smtp://[::1]", Starttls, "::1", 587, false, ""},
        GoodCase{"Ipv6Port", "smtps://[2001:db8::1]:465", Implicit, "2001:db8::1", 465, false, ""},
        GoodCase{"Ipv6User", "smtps://me@[2001:DB8::25]:4650", Implicit, "2001:DB8::25", 4650, true, "me"}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.Name; });

// One text that must be refused, and the exact message for it.
struct BadCase {
    const char* Name;
    std::string Text;
    // Compared as a whole, so a reworded message in the parser must be changed here too. It also
    // pins which reason wins when a text could be refused for several.
    std::string Refusal;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BadServers : public testing::TestWithParam<BadCase> {};

// The fields of server are not looked at after a refusal, so the test promises nothing about what
// they hold.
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
// Covers what may follow a URL's host and port: a path, even a lone slash, a query, a fragment, or
// anything but a port after the closing bracket.
const std::string Extra = "Server address holds more than a host and a port!";
const std::string ClassicIpv6 = "IPv6 addresses need smtp:// or smtps://!";
const std::string Unbracketed = "Server IPv6 address is not in brackets!";
const std::string Unclosed = "Server IPv6 address has no closing bracket!";
const std::string Zone = "Server IPv6 address holds a zone index!";
// Stands both for other things in brackets, such as a name or an IPv4 address, and for IPv6 text
// that is malformed.
const std::string NotIpv6 = "Server address in brackets is not an IPv6 address!";
const std::string Password = "Put the password in QUORLEX_PASSWORD, not on the command line!";
// For hosts that look like numbers but are not plain dotted decimal. inet_addr would take
// 2130706433 (127 * 16777216 + 1) or 0177.0.0.1 (octal 177 is 127) as 127.0.0.1.
const std::string Numbers = "Server IPv4 address is not four decimal numbers from 0 to 255!";

// PortHuge has twenty digits, more than 64 bits hold, so a port read without an overflow check
// could wrap into range. In 2001:db8::1:465 the last part could be a group or a port, hence the
// brackets. Eight groups leave nothing for a :: to stand for, and an IPv4 tail counts as two
// groups, so seven groups before it make nine. In EightBitHost the x ends the escape \xb6 because
// it is no hex digit; a letter from a to f there would be swallowed by the escape.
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
        // IPv6: the classic form has none; the URL forms take it in brackets
        // (RFC 3986 3.2.2), without a zone (RFC 6874).
        BadCase{"ClassicIpv6", "::1", ClassicIpv6}, BadCase{"ClassicBracketed", "[::1]:25", ClassicIpv6},
        BadCase{"UrlIpv6WithoutBrackets", "smtp://::1", Unbracketed},
        BadCase{"UrlIpv6WithoutBracketsAndPort", "smtps://2001:db8::1:465", Unbracketed},
        BadCase{"Unclosed", "smtps://[::1", Unclosed}, BadCase{"UnclosedWithPort", "smtp://[::1:587", Unclosed},
        BadCase{"ZoneEncoded", "smtps://[fe80::1%25eth0]", Zone}, BadCase{"ZoneRaw", "smtp://[fe80::1%eth0]:587", Zone},
        BadCase{"ZoneEmpty", "smtps://[fe80::1%25]", Zone},
        BadCase{"EmptyBrackets", "smtps://[]", NotIpv6}, BadCase{"Ipv4InBrackets", "smtps://[127.0.0.1]", NotIpv6},
        BadCase{"NameInBrackets", "smtp://[localhost]", NotIpv6}, BadCase{"IpvFuture", "smtps://[v1.fe]", NotIpv6},
        BadCase{"TooFewGroups", "smtps://[1:2:3:4:5:6:7]", NotIpv6},
        BadCase{"TooManyGroups", "smtps://[1:2:3:4:5:6:7:8:9]", NotIpv6},
        BadCase{"GapWithEightGroups", "smtps://[1:2:3:4::5:6:7:8]", NotIpv6},
        BadCase{"TwoGaps", "smtps://[1::2::3]", NotIpv6}, BadCase{"TripleColon", "smtps://[1:::2]", NotIpv6},
        BadCase{"LeadingColon", "smtps://[:1:2:3:4:5:6:7]", NotIpv6},
        BadCase{"TrailingColon", "smtps://[1:2:3:4:5:6:7:]", NotIpv6},
        BadCase{"FiveDigitGroup", "smtps://[::12345]", NotIpv6}, BadCase{"NotHex", "smtps://[::g]", NotIpv6},
        BadCase{"BlankInside", "smtps://[:: 1]", NotIpv6},
        BadCase{"Ipv4NotLast", "smtps://[::1.2.3.4:5]", NotIpv6},
        BadCase{"Ipv4TooMany", "smtps://[1:2:3:4:5:6:7:1.2.3.4]", NotIpv6},
        BadCase{"Ipv4Octal", "smtps://[::ffff:127.0.0.01]", NotIpv6},
        BadCase{"BracketsTwice", "smtps://[::1][::2]", Extra}, BadCase{"JunkAfterBracket", "smtps://[::1]x", Extra},
        BadCase{"BracketPortEmpty", "smtps://[::1]:", Port}, BadCase{"BracketPortZero", "smtp://[::1]:0", Port},
        BadCase{"BracketPathAfter", "smtp://[::1]/", Extra},
        BadCase{"BracketInHost", "smtps://mail.example.c[om:465", "Server host name is not a name or an IPv4 address!"},
        BadCase{"BlankInHost", "smtp://mail example.com", "Server host name is not a name or an IPv4 address!"},
        BadCase{"EightBitHost", "smtp://b\xc3\xb6x.example", "Server host name is not a name or an IPv4 address!"},
        BadCase{"PasswordInUrl", "smtps://me:secret@h", Password},
        BadCase{"EmptyPassword", "smtp://me:@h", Password},
        BadCase{"EmptyUser", "smtp://@h", "Server user name is empty!"},
        BadCase{"NulInUser", "smtp://a%00b@h", "Server user name holds a control byte!"},
        BadCase{"LineBreakInUser", "smtp://a%0d%0aRSET@h", "Server user name holds a control byte!"},
        BadCase{"BrokenEscape", "smtp://me%4@h", "Server user name holds a broken %-escape!"},
        BadCase{"NotHexEscape", "smtp://me%zz@h", "Server user name holds a broken %-escape!"},
        // A host of numbers that inet_addr would read its own way.
        BadCase{"Octal", "smtps://0177.0.0.1", Numbers}, BadCase{"LeadingZero", "smtps://127.0.0.01", Numbers},
        BadCase{"ZeroZero", "smtp://00.0.0.0", Numbers}, BadCase{"TwoParts", "smtps://127.1", Numbers},
        BadCase{"ThreeParts", "smtp://10.0.258", Numbers}, BadCase{"OnePart", "smtps://2130706433", Numbers},
        BadCase{"FiveParts", "smtp://1.2.3.4.5", Numbers}, BadCase{"Hex", "smtps://0x7f.0.0.1", Numbers},
        BadCase{"HexTwoParts", "smtp://0x7f.1", Numbers}, BadCase{"HexCapital", "smtps://0X7F000001:465", Numbers},
        BadCase{"HexPrefixOnly", "smtp://0x", Numbers}, BadCase{"PartTooBig", "smtps://256.0.0.1", Numbers},
        BadCase{"FourDigits", "smtps://1.2.3.0004", Numbers}, BadCase{"EmptyPart", "smtp://127..0.1", Numbers},
        BadCase{"TrailingDot", "smtps://127.0.0.1.", Numbers}, BadCase{"LeadingDot", "smtps://.127.0.0.1", Numbers},
        BadCase{"DotsOnly", "smtp://...", Numbers}, BadCase{"WithUser", "smtps://me@0177.1:465", Numbers}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.Name; });

// One text that is taken, and the address that must be read from its host.
struct AddressCase {
    const char* Name;
    std::string Text;
    AddressFamily Family;
    // In network order, highest byte first; empty where no address is read.
    std::vector<unsigned char> Bytes;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.Name;
}

class HostAddresses : public testing::TestWithParam<AddressCase> {};

// The address is read once, here: what is connected to and what the
// certificate must hold.
TEST_P(HostAddresses, AreReadAsWritten)
{
    const AddressCase& c = GetParam();
    ServerArgument server;
    std::string refusal;
    ASSERT_TRUE(ParseServerArgument(c.Text, server, refusal)) << refusal;
    EXPECT_EQ(server.Address.Family, c.Family);
    // Must hold before the next line, which reads as many bytes as the row has, whatever the
    // length of the parsed address.
    ASSERT_EQ(AddressLength(server.Address), c.Bytes.size());
    // Copied into a vector so that contents are compared, not pointers, and a failure prints both
    // lists.
    EXPECT_EQ(std::vector<unsigned char>(server.Address.Bytes, server.Address.Bytes + c.Bytes.size()), c.Bytes);
}

// Expected for host names and for any host in the classic form, even 127.0.0.1.
constexpr AddressFamily Name = AddressFamily::None;
constexpr AddressFamily Ipv4 = AddressFamily::Ipv4;
constexpr AddressFamily Ipv6 = AddressFamily::Ipv6;

// Turns 16-bit groups into bytes, high byte first: 0x2001 gives 0x20, 0x01. The count is not
// checked here, so rows must spell out all eight groups, zeros included; a row with fewer would
// fail the length check in the test.
std::vector<unsigned char> V6(std::initializer_list<unsigned> groups)
{
    std::vector<unsigned char> bytes;
    for (unsigned group : groups) {
        bytes.push_back(static_cast<unsigned char>(group >> 8));
        bytes.push_back(static_cast<unsigned char>(group & 0xff));
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    ServerArgument, HostAddresses,
    testing::Values(
        AddressCase{"Loopback", "smtps://127.0.0.1", Ipv4, {127, 0, 0, 1}},
        AddressCase{"Zeros", "smtp://0.0.0.0:2525", Ipv4, {0, 0, 0, 0}},
        AddressCase{"Highest", "smtps://255.255.255.255", Ipv4, {255, 255, 255, 255}},
        AddressCase{"ThreeDigits", "smtp://me@192.168.100.200", Ipv4, {192, 168, 100, 200}},
        AddressCase{"Ipv6Loopback", "smtp://[::1]", Ipv6, V6({0, 0, 0, 0, 0, 0, 0, 1})},
        AddressCase{"Ipv6Unspecified", "smtp://[::]", Ipv6, V6({0, 0, 0, 0, 0, 0, 0, 0})},
        AddressCase{"Ipv6Full", "smtps://[2001:db8:0:1:2:3:4:5]", Ipv6, V6({0x2001, 0xdb8, 0, 1, 2, 3, 4, 5})},
        AddressCase{"Ipv6GapInside", "smtps://[2001:DB8::abcd:1]", Ipv6, V6({0x2001, 0xdb8, 0, 0, 0, 0, 0xabcd, 1})},
        AddressCase{"Ipv6GapAtEnd", "smtps://[fe80::]", Ipv6, V6({0xfe80, 0, 0, 0, 0, 0, 0, 0})},
        AddressCase{"Ipv6GapOfOneGroup", "smtps://[1:2:3::5:6:7:8]", Ipv6, V6({1, 2, 3, 0, 5, 6, 7, 8})},
        AddressCase{"Ipv6LeadingZeros", "smtps://[0001:00aB:0::]", Ipv6, V6({1, 0xab, 0, 0, 0, 0, 0, 0})},
        AddressCase{"Ipv6MappedIpv4", "smtps://[::ffff:192.0.2.1]", Ipv6, V6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201})},
        AddressCase{"Ipv6Ipv4Full", "smtps://[1:2:3:4:5:6:1.2.3.4]:465", Ipv6, V6({1, 2, 3, 4, 5, 6, 0x102, 0x304})},
        AddressCase{"Name", "smtps://mail.example.com", Name, {}},
        AddressCase{"NameWithItsDot", "smtps://mail.example.com.", Name, {}},
        AddressCase{"DigitsThenName", "smtp://127.0.0.1.example", Name, {}},
        AddressCase{"HexLookalike", "smtps://0x7g.example", Name, {}},
        AddressCase{"DigitsAndLetters", "smtps://1e100.net", Name, {}},
        // The classic form leaves the host to inet_addr and gethostbyname.
        AddressCase{"ClassicAddress", "127.0.0.1", Name, {}},
        AddressCase{"ClassicOctal", "0177.0.0.1:25", Name, {}},
        AddressCase{"ClassicTwoParts", "127.1", Name, {}}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.Name; });

// One text that is taken, and how its address must be written out again.
struct TextCase {
    const char* Name;
    std::string Text;
    std::string Shown;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.Name;
}

class AddressTexts : public testing::TestWithParam<TextCase> {};

// An address as the EHLO literal shows it: RFC 5952's form for IPv6.
TEST_P(AddressTexts, AreWrittenInTheirShortestForm)
{
    ServerArgument server;
    std::string refusal;
    // A refused text leaves no address to write, so the case stops here.
    ASSERT_TRUE(ParseServerArgument(GetParam().Text, server, refusal)) << refusal;
    EXPECT_EQ(AddressText(server.Address), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    ServerArgument, AddressTexts,
    testing::Values(TextCase{"Ipv4", "smtps://192.0.2.1", "192.0.2.1"}, TextCase{"Loopback", "smtps://[::1]", "::1"},
                    TextCase{"Unspecified", "smtps://[0:0:0:0:0:0:0:0]", "::"},
                    TextCase{"LowerCaseNoLeadingZeros", "smtps://[2001:0DB8:0:0:0:0:0:00A1]", "2001:db8::a1"},
                    TextCase{"LongestRunWins", "smtps://[1:0:0:2:0:0:0:3]", "1:0:0:2::3"},
                    TextCase{"FirstOfEqualRuns", "smtps://[1:0:0:2:3:0:0:4]", "1::2:3:0:0:4"},
                    TextCase{"OneZeroGroupStays", "smtps://[1:2:3:4:5:6:0:8]", "1:2:3:4:5:6:0:8"},
                    TextCase{"RunAtTheEnd", "smtps://[fe80:1::]", "fe80:1::"},
                    // RFC 5952 5: an IPv4-mapped address ends in dotted decimal,
                    // however it was written; no other address does.
                    TextCase{"MappedIpv4", "smtps://[::ffff:192.0.2.1]", "::ffff:192.0.2.1"},
                    TextCase{"MappedLoopbackInHex", "smtps://[0:0:0:0:0:FFFF:7f00:1]", "::ffff:127.0.0.1"},
                    TextCase{"MappedUnspecified", "smtps://[::ffff:0:0]", "::ffff:0.0.0.0"},
                    TextCase{"NotMappedFfffElsewhere", "smtps://[::1:ffff:c000:201]", "::1:ffff:c000:201"},
                    TextCase{"NotMappedFffe", "smtps://[::fffe:c000:201]", "::fffe:c000:201"},
                    TextCase{"NotMappedOnlyLastGroups", "smtps://[::c000:201]", "::c000:201"},
                    TextCase{"NotMappedFfffAtTheEnd", "smtps://[::ffff]", "::ffff"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.Name; });

// --proxy: the scheme chooses the kind, the rest is read as the submission
// form's URL, its refusals naming the proxy.
struct ProxyCase {
    const char* Name;
    std::string Text;
    ProxyKind Kind;     // None: refused
    std::string Host;   // the refusal where refused
    unsigned short Port;
    std::string User;
};

void PrintTo(const ProxyCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ProxyArguments : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyArguments, AreTakenOrRefused)
{
    const ProxyCase& c = GetParam();
    ServerArgument proxy;
    ProxyKind kind = ProxyKind::None;
    std::string refusal;
    bool taken = ParseProxyArgument(c.Text, kind, proxy, refusal);
    if (c.Kind == ProxyKind::None) {
        ASSERT_FALSE(taken);
        EXPECT_EQ(refusal, c.Host);
        return;
    }
    ASSERT_TRUE(taken) << refusal;
    EXPECT_EQ(kind, c.Kind);
    EXPECT_EQ(proxy.Host, c.Host);
    EXPECT_EQ(proxy.Port, c.Port);
    EXPECT_EQ(proxy.HasUser, !c.User.empty());
    EXPECT_EQ(proxy.User, c.User);
}

constexpr ProxyKind Remote = ProxyKind::Socks5Remote;
constexpr ProxyKind Local = ProxyKind::Socks5Local;
constexpr ProxyKind Http = ProxyKind::HttpConnect;
constexpr ProxyKind Refused = ProxyKind::None;

INSTANTIATE_TEST_SUITE_P(
    ServerArgument, ProxyArguments,
    testing::Values(
        ProxyCase{"Socks5h", "socks5h://127.0.0.1:9050", Remote, "127.0.0.1", 9050, ""},
        ProxyCase{"Socks5", "socks5://proxy.example:1081", Local, "proxy.example", 1081, ""},
        ProxyCase{"SchemeInCapitals", "SOCKS5H://p", Remote, "p", 1080, ""},
        ProxyCase{"PortOf1080", "socks5://p", Local, "p", 1080, ""},
        ProxyCase{"Http", "http://proxy.example:3128", Http, "proxy.example", 3128, ""},
        ProxyCase{"HttpPortOf1080", "HTTP://p", Http, "p", 1080, ""},
        ProxyCase{"Ipv6", "socks5://[::1]:1080", Local, "::1", 1080, ""},
        ProxyCase{"UserDecoded", "socks5h://me%40corp@p", Remote, "p", 1080, "me@corp"},
        ProxyCase{"NoScheme", "proxy.example:1080", Refused, "Proxy scheme is not socks5h://, socks5:// or http://!", 0, ""},
        ProxyCase{"Https", "https://p", Refused, "Proxy scheme is not socks5h://, socks5:// or http://!", 0, ""},
        ProxyCase{"Socks4", "socks4://p", Refused, "Proxy scheme is not socks5h://, socks5:// or http://!", 0, ""},
        ProxyCase{"PasswordInUrl", "socks5://me:secret@p", Refused,
                  "Put the proxy's password in QUORLEX_PROXY_PASSWORD, not on the command line!", 0, ""},
        ProxyCase{"PortZero", "socks5h://p:0", Refused, "Proxy port is not a number from 1 to 65535!", 0, ""},
        ProxyCase{"Path", "socks5h://p/", Refused, "Proxy address holds more than a host and a port!", 0, ""},
        ProxyCase{"EmptyHost", "socks5h://:1080", Refused, "Proxy host name is empty!", 0, ""},
        ProxyCase{"EmptyUser", "socks5h://@p", Refused, "Proxy user name is empty!", 0, ""},
        ProxyCase{"UserControlByte", "socks5h://a%0ab@p", Refused, "Proxy user name holds a control byte!", 0, ""},
        ProxyCase{"NumericHost", "socks5h://127.1", Refused,
                  "Proxy IPv4 address is not four decimal numbers from 0 to 255!", 0, ""},
        ProxyCase{"User255", "socks5h://" + std::string(255, 'u') + "@p", Remote, "p", 1080, std::string(255, 'u')},
        ProxyCase{"User256", "socks5h://" + std::string(256, 'u') + "@p", Refused,
                  "Proxy user name is longer than 255 bytes!", 0, ""}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return info.param.Name; });

}  // namespace
