/*
 * Feeds lists of command-line words to ParseOptions and checks how many it takes off the front,
 * what it stores, or the text with which it refuses. Stored options are flattened by Summary into
 * one line, so a case is a single string to compare and an option set by mistake shows up as extra
 * text. The helpers Taken and Refused build the two kinds of case, and one parameterized test runs
 * both. Two further tests check IsComposedHeaderName and IsFieldName directly, the rules for names
 * that a header option may carry.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "message/headers.h"

namespace {

// The options as one line: each list, then the flags and the first option
// of the submission form only.
std::string Summary(const CommandOptions& options)
{
    // Items are joined by "|", so a@x and b@x for cc come out as "cc[a@x|b@x] ". The trailing
    // blank parts it from the next list.
    auto list = [](const char* name, const std::vector<std::string>& items) {
        std::string text = std::string(name) + "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            text += (i == 0 ? "" : "|") + items[i];
        }
        return text + "] ";
    };
    // Attachments appear only when there are some, so cases without them can build on None. It
    // also tells no attachment from one with an empty name: the first prints nothing, the second
    // "attach[]". The other lists print "[]" in both situations.
    std::string text = (options.Attachments.empty() ? "" : list("attach", options.Attachments)) + list("cc", options.Cc) + list("bcc", options.Bcc) + list("reply-to", options.ReplyTo);
    text += "headers[";
    for (std::size_t i = 0; i < options.Headers.size(); ++i) {
        text += (i == 0 ? "" : "|") + options.Headers[i].Name + "=" + options.Headers[i].Value;
    }
    text += "]";
    text += options.Verbose ? " verbose" : "";
    text += options.Quiet ? " quiet" : "";
    text += options.Help ? " help" : "";
    text += options.Version ? " version" : "";
    // Guarded by the flag and not by the text being empty, so a value given as empty would still
    // show, as "message[]". The proxy, pins, certificate and key below work the same way.
    text += options.HasMessage ? " message[" + options.Message + "]" : "";
    text += options.ReadRecipients ? " read-recipients" : "";
    text += options.Print ? " print" : "";
    text += options.HasProxy ? " proxy[" + options.Proxy + "]" : "";
    text += options.HasPins ? " pins[" + options.Pins + "]" : "";
    text += options.HasClientCertificate ? " cert[" + options.ClientCertificate + "]" : "";
    text += options.HasClientKey ? " key[" + options.ClientKey + "]" : "";
    text += options.Composing ? " composing" : "";
    // Holds the option as the user wrote it, -H or --header. The cases expect it after
    // attachments, headers and reply-to, but not after --cc or --bcc, which set Composing alone.
    text += options.NotWithMessage.empty() ? "" : " first-not-with-message:" + options.NotWithMessage;
    return text;
}

// What Summary gives for options left at their defaults; cases add their flags behind it or an
// attach list in front.
const std::string None = "cc[] bcc[] reply-to[] headers[]";

// Name also becomes part of the test's name, so it must be unique and free of blanks and
// punctuation.
struct ParseCase {
    const char* Name;
    std::vector<std::string> Words;
    std::size_t Taken;     // when taken
    std::string Expected;  // the summary when taken, else the refusal
    bool Refused;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Words are taken by value and moved on, so the case owns its strings. The test needs that, as it
// hands out views into them.
ParseCase Taken(const char* name, std::vector<std::string> words, std::size_t taken, std::string summary)
{
    return {name, std::move(words), taken, std::move(summary), false};
}

// The count of 0 is only a filler; the test does not look at the count after a refusal.
ParseCase Refused(const char* name, std::vector<std::string> words, std::string refusal)
{
    return {name, std::move(words), 0, std::move(refusal), true};
}

class Options : public testing::TestWithParam<ParseCase> {};

TEST_P(Options, AreTakenOffTheFront)
{
    const ParseCase& c = GetParam();
    // The views point into the case's own strings, which outlive the call because the parameter
    // lives as long as the test.
    std::vector<std::string_view> words(c.Words.begin(), c.Words.end());
    CommandOptions options;
    // Starts at a number that no case expects, so a count that was never set fails even where 0 is
    // right.
    std::size_t taken = 99;
    std::string refusal;
    bool parsed = ParseOptions(words, options, taken, refusal);
    if (c.Refused) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(refusal, c.Expected);
    } else {
        // Stops on a refusal and prints its text, as the count and the options mean nothing then.
        ASSERT_TRUE(parsed) << refusal;
        EXPECT_EQ(taken, c.Taken);
        EXPECT_EQ(Summary(options), c.Expected);
    }
}

// Ends the refusals about an option itself. Those about a header's name or value have a text of
// their own without it.
const std::string Unknown = ": see quorlex --help!";

// A "--" is counted among the words taken: {"-q", "--", "--help"} gives 2 and leaves --help as an
// ordinary word. An option that needs a value takes the next word whatever it looks like, so
// "--cc", "--" stores "--". Lists grow when repeated, while for proxy, pins and message the last
// value wins. An unknown long option is named only up to its "=", which keeps a value such as a
// password out of the message. A header's name runs to the first colon, so "X\r\nBcc: x" is
// refused for its name and not its value.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    testing::Values(
        Taken("NoOption", {"a@example.com", "smtps://h", "b@example.org", "s", "-x"}, 0, None),
        Taken("NoWordsAtAll", {}, 0, None),
        Taken("EmptyFirstWordIsTheSender", {"", "-q"}, 0, None),
        Taken("DoubleDashEndsThem", {"--", "-a@example.com", "h"}, 1, None),
        Taken("DoubleDashAfterOptions", {"-q", "--", "--help"}, 2, None + " quiet"),
        Taken("FirstNonOptionEndsThem", {"-q", "a@example.com", "--help"}, 1, None + " quiet"),
        Taken("VerboseInBothForms", {"-v", "--verbose", "-q", "a"}, 3, None + " verbose quiet"),
        Taken("ShortValueIsTheNextWord", {"-H", "X-Tag: one two", "a"}, 2, "cc[] bcc[] reply-to[] headers[X-Tag=one two] composing first-not-with-message:-H"),
        Taken("LongValueIsTheNextWord", {"--cc", "c@example.com, D <d@example.com>", "a"}, 2,
              "cc[c@example.com, D <d@example.com>] bcc[] reply-to[] headers[] composing"),
        Taken("LongValueAfterEquals", {"--bcc=e@example.com", "a"}, 1, "cc[] bcc[e@example.com] reply-to[] headers[] composing"),
        Taken("EqualsInsideTheValue", {"--header=X-Sum: a=b", "a"}, 1, "cc[] bcc[] reply-to[] headers[X-Sum=a=b] composing first-not-with-message:--header"),
        Taken("EmptyValueAfterEquals", {"--reply-to=", "a"}, 1, "cc[] bcc[] reply-to[] headers[] composing first-not-with-message:--reply-to"),
        Taken("ValueMayBeginWithADash", {"--cc", "-c@example.com", "-q"}, 3, "cc[-c@example.com] bcc[] reply-to[] headers[] quiet composing"),
        Taken("ValueMayBeDoubleDash", {"--cc", "--", "a"}, 2, "cc[--] bcc[] reply-to[] headers[] composing"),
        Taken("Repeated", {"--cc", "a@x", "--cc=b@x", "--bcc", "c@x", "--reply-to", "r@x", "-H", "X-A: 1", "--header", "X-A: 2"},
              11, "cc[a@x|b@x] bcc[c@x] reply-to[r@x] headers[X-A=1|X-A=2] composing first-not-with-message:--reply-to"),
        Taken("AttachShortLongAndEquals", {"-a", "r.pdf", "--attach", "-dashed", "--attach=x=y.csv", "a"}, 5,
              "attach[r.pdf|-dashed|x=y.csv] " + None + " composing first-not-with-message:-a"),
        Taken("AttachMayNameAnEmptyFile", {"--attach=", "a"}, 1, "attach[] " + None + " composing first-not-with-message:--attach"),
        Taken("FirstNotWithMessageAsWritten", {"-q", "-H", "X: y", "--cc", "a@x"}, 5,
              "cc[a@x] bcc[] reply-to[] headers[X=y] quiet composing first-not-with-message:-H"),
        Taken("Flags", {"-q", "--quiet", "-h", "--help", "--version"}, 5, None + " quiet help version"),
        Taken("Proxy", {"--proxy", "socks5h://p:9050", "--proxy=http://q", "a"}, 3, None + " proxy[http://q]"),
        Taken("ClientCertificate", {"--cert", "me.pem", "--key=me.key", "a"}, 3, None + " cert[me.pem] key[me.key]"),
        Taken("Pins", {"--pin", "sha256//x", "--pin=sha256//y;sha256//z", "a"}, 3, None + " pins[sha256//y;sha256//z]"),
        Taken("PreparedMessage", {"-t", "--message", "-", "--print", "a"}, 4, None + " message[-] read-recipients print"),
        Taken("PreparedMessageShortAndEquals", {"-m", "mail.eml", "--message=other.eml", "a"}, 3,
              None + " message[other.eml]"),
        Taken("HeaderValueLosesItsBlanks", {"-H", "X-A: \t spaced  out \t"}, 2, "cc[] bcc[] reply-to[] headers[X-A=spaced  out] composing first-not-with-message:-H"),
        Taken("HeaderWithoutBlank", {"-H", "X-A:tight"}, 2, "cc[] bcc[] reply-to[] headers[X-A=tight] composing first-not-with-message:-H"),
        Taken("HeaderValueEmpty", {"-H", "X-A:"}, 2, "cc[] bcc[] reply-to[] headers[X-A=] composing first-not-with-message:-H"),
        Taken("HeaderValueWithColons", {"-H", "X-Time: 12:30:00"}, 2, "cc[] bcc[] reply-to[] headers[X-Time=12:30:00] composing first-not-with-message:-H"),
        Taken("HeaderNamesNearTheWrittenOnes", {"-H", "Contentious: a", "-H", "X-Content-Type: b", "-H", "Dates: c",
                                                "-H", "Resent-To: d", "-H", "Sender: e"},
              10, "cc[] bcc[] reply-to[] headers[Contentious=a|X-Content-Type=b|Dates=c|Resent-To=d|Sender=e] composing first-not-with-message:-H"),
        Taken("HeaderNameOfEveryPrintableByte", {"-H", "!#$%&'*+-.^_`|~09AZaz\"(),/;<=>?@[\\]{}: v"}, 2,
              "cc[] bcc[] reply-to[] headers[!#$%&'*+-.^_`|~09AZaz\"(),/;<=>?@[\\]{}=v] composing first-not-with-message:-H"),

        Refused("UnknownLong", {"--bogus", "a"}, "Unknown option --bogus" + Unknown),
        Refused("UnknownLongHidesItsValue", {"--password=secret", "a"}, "Unknown option --password" + Unknown),
        Refused("UnknownShort", {"-x", "a"}, "Unknown option -x" + Unknown),
        Refused("ShortWithItsValueAttached", {"-HX-A: 1", "a"}, "Unknown option -HX-A: 1" + Unknown),
        Refused("ShortOnesTogether", {"-qh"}, "Unknown option -qh" + Unknown),
        Refused("LoneDash", {"-", "a"}, "Unknown option -" + Unknown),
        Refused("NoAbbreviation", {"--vers"}, "Unknown option --vers" + Unknown),
        Refused("LongInCapitals", {"--CC", "a"}, "Unknown option --CC" + Unknown),
        Refused("VerboseWithValue", {"--verbose=1", "a"}, "Option --verbose takes no value" + Unknown),
        Refused("UnknownAfterGoodOnes", {"-q", "--cc", "a@x", "--nope"}, "Unknown option --nope" + Unknown),
        Refused("UnprintableBytesShownAsQuestionMarks", {"--b\x01\xc3\xa9"}, "Unknown option --b???" + Unknown),
        Refused("ShortWithoutValue", {"-H"}, "Option -H needs a value" + Unknown),
        Refused("AttachWithoutValue", {"-q", "-a"}, "Option -a needs a value" + Unknown),
        Refused("LongWithoutValue", {"-q", "--cc"}, "Option --cc needs a value" + Unknown),
        Refused("FlagWithValue", {"--quiet=yes", "a"}, "Option --quiet takes no value" + Unknown),
        Refused("HelpWithValue", {"--help=", "a"}, "Option --help takes no value" + Unknown),
        Refused("HeaderWithoutColon", {"-H", "X-A 1"}, "Header holds no colon after its name!"),
        Refused("HeaderNameEmpty", {"-H", ": x"}, "Header name is empty!"),
        Refused("HeaderNameWithBlank", {"-H", "X A: x"}, "Header name holds a blank or a byte outside printable ASCII!"),
        Refused("HeaderNameBlankBeforeColon", {"-H", "X-A : x"}, "Header name holds a blank or a byte outside printable ASCII!"),
        Refused("HeaderNameNonAscii", {"-H", "X-Gr\xc3\xbc\xc3\x9f" "e: x"}, "Header name holds a blank or a byte outside printable ASCII!"),
        Refused("HeaderNameControlByte", {"-H", "X\x7f: x"}, "Header name holds a blank or a byte outside printable ASCII!"),
        Refused("HeaderNameLineBreak", {"-H", "X\r\nBcc: x"}, "Header name holds a blank or a byte outside printable ASCII!"),
        Refused("HeaderValueCrLf", {"-H", "X-A: a\r\nBcc: e@x"}, "Header X-A holds a line break!"),
        Refused("HeaderValueLf", {"-H", "X-A: a\nb"}, "Header X-A holds a line break!"),
        Refused("HeaderValueCr", {"--header=X-A: a\r"}, "Header X-A holds a line break!"),
        Refused("HeaderSubject", {"-H", "subject: x"}, "Header subject is one the program writes itself!"),
        Refused("HeaderContentAny", {"-H", "CONTENT-DISPOSITION: attachment"},
                "Header CONTENT-DISPOSITION is one the program writes itself!"),
        Refused("HeaderReplyTo", {"--reply-to", "r@x", "-H", "Reply-To: s@x"}, "Header Reply-To is one the program writes itself!"),
        Refused("HeaderBcc", {"-H", "Bcc: x@y"}, "Header Bcc is one the program writes itself!")),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.Name; });

TEST(HeaderNames, TheProgramsOwnInAnyCase)
{
    // Matching ignores case, and "Content-" is a prefix: any name that begins with it belongs to
    // the program, even the bare prefix itself.
    for (const char* name : {"Date", "FROM", "reply-to", "To", "cc", "Bcc", "Subject", "Message-Id", "MIME-Version",
                             "Content-Type", "content-transfer-encoding", "Content-"}) {
        EXPECT_TRUE(IsComposedHeaderName(name)) << name;
    }
    // Near misses that must stay free for users. The other names match as a whole, so "Tos" is not
    // To and "Message-IDs" is not Message-Id, and "Content" lacks the hyphen of the prefix.
    for (const char* name : {"X-Date", "Tos", "Content", "Sender", "Resent-From", "Message-IDs", "In-Reply-To"}) {
        EXPECT_FALSE(IsComposedHeaderName(name)) << name;
    }
}

TEST(HeaderNames, FieldNamesArePrintableAsciiWithoutColon)
{
    EXPECT_TRUE(IsFieldName("X-A"));
    // The first and last printable characters other than the blank, 0x21 and 0x7E, so both ends of
    // the range count as allowed.
    EXPECT_TRUE(IsFieldName("!~"));
    // 0x7F lies just past the upper end. The last name is built with a length so that its NUL is
    // really part of it; from the bare literal it would be a plain "a", which is a valid name.
    for (std::string name : {std::string(), std::string("a:b"), std::string("a b"), std::string("a\tb"),
                             std::string("a\x7f"), std::string("\xc3\xa9"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsFieldName(name)) << name;
    }
}

}  // namespace
