/*
 * Checks how a command line is split into words, how the stored arguments are counted and fetched,
 * and how an address is put into an SMTP command. The splitter is run over a table of lines; the
 * argument tests fill a store shared by the process through SetArguments or LoadArguments and then
 * read it back, so each sets it before looking.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "common/arguments.h"
#include "smtp/dialogue.h"

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    const char* Name;
    std::string Line;
    Words Expected;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Splitter : public testing::TestWithParam<SplitCase> {};

TEST_P(Splitter, FollowsTheConsoleRules)
{
    EXPECT_EQ(SplitCommandLine(GetParam().Line), GetParam().Expected);
}

// Quotes group but are not kept, and a backslash does not escape them: a\"b c" gives a\b c. A pair
// with nothing beside it yields no word, so an empty argument cannot be passed this way. The
// literal "\x01" "b" is in two pieces because a hex escape would otherwise take the b as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Splitter,
    testing::Values(
        SplitCase{"Plain", "q a b  c", {"q", "a", "b", "c"}},
        SplitCase{"LeadingAndTrailingBlanks", "  q a  ", {"q", "a"}},
        SplitCase{"ControlBytesSeparate", "q\ta\x01" "b\x1f" "c\rd\ne", {"q", "a", "b", "c", "d", "e"}},
        SplitCase{"HighBytesBelongToWords", "q \x7f\xe9t\xff", {"q", "\x7f\xe9t\xff"}},
        // The UTF-8 form of a Unicode line splits as the wide one does: no
        // byte of a UTF-8 character is a separator or a quote (U+00A0 is
        // C2 A0, U+3000 is E3 80 80).
        SplitCase{"Utf8CharactersBelongToWords", "q \"Привет, мир\" ж\xc2\xa0ю x\xe3\x80\x80y",
                  {"q", "Привет, мир", "ж\xc2\xa0ю", "x\xe3\x80\x80y"}},
        SplitCase{"QuotedBlanks", "q \"a subject\" x", {"q", "a subject", "x"}},
        SplitCase{"QuotesInsideAWord", "q a\"b c\"d e", {"q", "ab cd", "e"}},
        SplitCase{"QuotedControlBytes", "q \"a\tb\"", {"q", "a\tb"}},
        SplitCase{"UnpairedQuoteTakesTheRest", "q a \"b  c d", {"q", "a", "b  c d"}},
        SplitCase{"BackslashIsOrdinary", "q a\\\"b c\"", {"q", "a\\b c"}},
        SplitCase{"TrailingBackslashes", "q \"C:\\dir\\\\\" x", {"q", "C:\\dir\\\\", "x"}},
        SplitCase{"PairAloneIsNoArgument", "q a \"\" b", {"q", "a", "b"}},
        SplitCase{"TwoPairsAlone", "q s \"\" \"\"", {"q", "s"}},
        SplitCase{"PairBeforeAWord", "q \"\"x", {"q", "x"}},
        SplitCase{"PairAfterAWord", "q x\"\" y", {"q", "x", "y"}},
        SplitCase{"QuotedProgramName", "\"C:\\Program Files\\q.exe\" a", {"C:\\Program Files\\q.exe", "a"}},
        SplitCase{"LoneQuoteAtTheEnd", "q a \"", {"q", "a"}},
        SplitCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.Name; });

TEST(CommandLine, LongWordsAreTakenWhole)
{
    std::string word(1000, 'w');
    EXPECT_EQ(SplitCommandLine("q " + word + " x"), (Words{"q", word, "x"}));
}

TEST(CommandLine, ArgumentsCountFromOneAndPastTheEndAreEmpty)
{
    SetArguments({"a", "b"});
    EXPECT_EQ(ArgumentCount(), 2);
    EXPECT_EQ(Argument(1), "a");
    EXPECT_EQ(Argument(2), "b");
    EXPECT_EQ(Argument(3), "");
    EXPECT_EQ(Argument(400), "");
}

TEST(CommandLine, LoadDropsTheProgramName)
{
    char program[] = "quorlex";
    char first[] = "a b";
    char* argv[] = {program, first, nullptr};
    // The count 2 includes the program name, which leaves one argument. "a b" stays whole, as argv
    // is already split.
    LoadArguments(2, argv);
    EXPECT_EQ(ArgumentCount(), 1);
    EXPECT_EQ(Argument(1), "a b");
}

// Brackets count as present only when both ends have them and they are two characters: "<" alone
// is wrapped again and gives "<<>", while "<>" is left as it is.
TEST(AddressCommand, AddsAngleBracketsUnlessTheAddressHasThem)
{
    EXPECT_EQ(AddressCommand("MAIL FROM:", "a@b"), "MAIL FROM:<a@b>");
    EXPECT_EQ(AddressCommand("MAIL FROM:", ""), "MAIL FROM:<>");
    EXPECT_EQ(AddressCommand("MAIL FROM:", "<>"), "MAIL FROM:<>");
    EXPECT_EQ(AddressCommand("RCPT TO:", "<a@b>"), "RCPT TO:<a@b>");
    EXPECT_EQ(AddressCommand("RCPT TO:", "<a@b"), "RCPT TO:<<a@b>");
    EXPECT_EQ(AddressCommand("RCPT TO:", "a@b>"), "RCPT TO:<a@b>>");
    EXPECT_EQ(AddressCommand("RCPT TO:", "<"), "RCPT TO:<<>");
}

}  // namespace
