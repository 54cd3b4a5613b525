/*
 * Checks which password FindNetrcPassword picks from the text of a netrc file for a given host and
 * user. Each case holds a text with the marks @1 to @3, and the test puts fresh random passwords
 * in their place, both in the file and in the expected answer. The cases cover the choice of the
 * entry, quoted tokens, comments, macros and layout. A last test looks for an entry at the end of
 * a large text.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "login/netrc.h"

namespace {

// A file and what it gives alice at mail.example.com. @1, @2 and @3 stand
// for passwords made up at run time, in the file and in the expected answer.
struct FileCase {
    const char* Name;
    std::string Text;
    // Kept apart from Password because an empty password can be a valid find, as in QuotedEmpty.
    // When this is false, Password is not looked at.
    bool Found;
    std::string Password;
    // The defaults let most cases leave out user and host; HostAskedForInAnotherCase gives both in
    // order to change the host.
    std::string User = "alice";
    std::string Host = "mail.example.com";
};

// Prints the name alone, so a failing case does not spill the text of its file into the report.
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Letters and digits only, so a password cannot hold a blank, quote, backslash or "#" that would
// change how the file is read, nor an "@" that looks like a mark.
std::string MadeUpPassword(std::mt19937& random)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Both bounds are included and sizeof counts the closing NUL: 62 characters give a size of 63
    // and a last index of 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string password;
    for (int i = 0; i < 16; ++i) {
        password += letters[pick(random)];
    }
    return password;
}

// Replaces each mark by its password: "@2" takes passwords[1]. The text is taken by value and
// changed in place, and the array reference accepts exactly three passwords.
std::string WithPasswords(std::string text, const std::string (&passwords)[3])
{
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        // At the end of the text there is no next character; the NUL used instead is below "1", so
        // a final "@" stays as it is.
        char which = at + 1 < text.size() ? text[at + 1] : '\0';
        if (which < '1' || which > '3') {
            ++at;
            continue;
        }
        const std::string& password = passwords[which - '1'];
        text.replace(at, 2, password);
        // Goes on behind the inserted password, so the search never looks at text it has put in
        // itself.
        at += password.size();
    }
    return text;
}

// The first machine entry that fits host and user and has a password wins. An entry without a
// login fits any user, so it can win over a later one that names alice. A default entry counts
// only if no machine entry fits, even one further down. Hosts compare without regard to case,
// logins exactly. An entry cannot be judged before it ends, because a login may follow the
// password: "password @1 login bob" is bob's.
class NetrcFiles : public testing::TestWithParam<FileCase> {};

TEST_P(NetrcFiles, GiveThePasswordOfTheEntryThatFits)
{
    const FileCase& c = GetParam();
    // Seeded anew for each case, so no password is known beforehand or written in the source.
    std::mt19937 random{std::random_device{}()};
    const std::string passwords[3] = {MadeUpPassword(random), MadeUpPassword(random), MadeUpPassword(random)};
    // A search that finds nothing must leave the caller's string as it was, so this value is
    // expected back in that case.
    const std::string untouched = "untouched";
    std::string password = untouched;
    bool found = FindNetrcPassword(WithPasswords(c.Text, passwords), c.Host, c.User, password);
    // Stops here if the result is wrong, as the comparison below picks its expected value by
    // found.
    ASSERT_EQ(found, c.Found);
    // Compared, never printed.
    EXPECT_TRUE(password == (found ? WithPasswords(c.Password, passwords) : untouched));
}

// Inside quotes a backslash gives line feed, CR and tab for n, r and t, and otherwise the
// character itself, so \q is "q". A quote that is never closed makes its entry useless and
// swallows the rest, but an entry before it still counts. "#" begins a comment where a keyword
// could stand, but belongs to the value after "password". A macro runs to the next blank line, and
// an entry begun before it goes on afterwards: in MacroInsideAnEntry @1 is skipped and @2 is
// alice's. The word after "account" is a value, even if it reads "login".
INSTANTIATE_TEST_SUITE_P(
    Netrc, NetrcFiles,
    testing::Values(
        // Entries, in file order.
        FileCase{"OneMachine", "machine mail.example.com login alice password @1\n", true, "@1"},
        FileCase{"SeveralMachines",
                 "machine a.example.com login alice password @1\n"
                 "machine mail.example.com login alice password @2\n"
                 "machine b.example.com login alice password @3\n",
                 true, "@2"},
        FileCase{"OnlyAnotherLogin", "machine mail.example.com login bob password @1\n", false, ""},
        FileCase{"AnotherLoginFirst",
                 "machine mail.example.com login bob password @1\n"
                 "machine mail.example.com login alice password @2\n",
                 true, "@2"},
        FileCase{"LoginsCompareExactly", "machine mail.example.com login Alice password @1\n", false, ""},
        FileCase{"PasswordBeforeLogin", "machine mail.example.com password @1 login alice\n", true, "@1"},
        FileCase{"LoginAfterPasswordMakesItAnothersEntry",
                 "machine mail.example.com password @1 login bob\n"
                 "machine mail.example.com login alice password @2\n",
                 true, "@2"},
        FileCase{"EntryWithoutPasswordIsPassedOver",
                 "machine mail.example.com login alice\n"
                 "machine mail.example.com login alice password @1\n",
                 true, "@1"},
        FileCase{"OnlyAnEntryWithoutPassword", "machine mail.example.com login alice\n", false, ""},
        FileCase{"PasswordWithoutValue", "machine mail.example.com login alice password", false, ""},
        // An entry without a login fits every user; the first that fits wins.
        FileCase{"MachineWithoutLogin", "machine mail.example.com password @1\n", true, "@1"},
        FileCase{"MachineWithoutLoginBeforeAlices",
                 "machine mail.example.com login bob password @1\n"
                 "machine mail.example.com password @2\n"
                 "machine mail.example.com login alice password @3\n",
                 true, "@2"},
        FileCase{"AlicesBeforeMachineWithoutLogin",
                 "machine mail.example.com login alice password @1\n"
                 "machine mail.example.com password @2\n",
                 true, "@1"},
        // default: any host, only when no machine entry fits.
        FileCase{"DefaultLast",
                 "machine other.example.com login alice password @1\n"
                 "default login alice password @2\n",
                 true, "@2"},
        FileCase{"DefaultWithoutLogin", "default password @1\n", true, "@1"},
        FileCase{"DefaultForAnotherLogin", "default login bob password @1\n", false, ""},
        FileCase{"DefaultBeforeAMachineThatFits",
                 "default login alice password @1\n"
                 "machine mail.example.com login alice password @2\n",
                 true, "@2"},
        FileCase{"DefaultBeforeMachinesThatDoNotFit",
                 "default login alice password @1\n"
                 "machine mail.example.com login bob password @2\n"
                 "machine other.example.com login alice password @3\n",
                 true, "@1"},
        FileCase{"FirstDefaultThatFits",
                 "default login bob password @1\ndefault login alice password @2\ndefault password @3\n", true,
                 "@2"},
        // Quoted tokens.
        FileCase{"QuotedBlanks", "machine mail.example.com login alice password \"@1 @2\t@3\"\n", true,
                 "@1 @2\t@3"},
        FileCase{"QuotedEscapes", "machine mail.example.com login alice password \"@1\\\"\\\\\\n\\r\\t\\q@2\"\n",
                 true, "@1\"\\\n\r\tq@2"},
        FileCase{"QuotedLineEnd", "machine mail.example.com login alice password \"@1\n@2\"\n", true, "@1\n@2"},
        FileCase{"QuotedEmpty", "machine mail.example.com login alice password \"\"\n", true, ""},
        FileCase{"QuotedHostAndLogin", "machine \"mail.example.com\" login \"alice\" password @1\n", true, "@1"},
        FileCase{"QuotedKeywordIsAValue", "machine mail.example.com login alice password \"machine\"\n", true,
                 "machine"},
        FileCase{"QuoteNeverClosed", "machine mail.example.com login alice password \"@1\n", false, ""},
        FileCase{"QuoteEndsInABackslash", "machine mail.example.com login alice password \"@1\\\"\n", false, ""},
        FileCase{"QuoteNeverClosedTakesTheRest",
                 "machine other.example.com login alice password \"@1\n"
                 "machine mail.example.com login alice password @2\n",
                 false, ""},
        FileCase{"QuoteNeverClosedAfterTheEntry",
                 "machine mail.example.com login alice password @1\n"
                 "machine other.example.com login alice password \"@2\n",
                 true, "@1"},
        // Comments.
        FileCase{"CommentLines",
                 "# machine mail.example.com login alice password @1\n"
                 "  \t# another\n"
                 "machine mail.example.com login alice password @2\n",
                 true, "@2"},
        FileCase{"CommentAfterAnEntry",
                 "machine mail.example.com login alice password @1 # the old password @2\n", true, "@1"},
        FileCase{"CommentLineInsideAnEntry",
                 "machine mail.example.com\nlogin alice\n# login bob\npassword @1\n# login bob\n", true, "@1"},
        FileCase{"HashInsideAValue", "machine mail.example.com login alice password @1#@2\n", true, "@1#@2"},
        FileCase{"HashStartingAValue", "machine mail.example.com login alice password #@1\n", true, "#@1"},
        // macdef: the name's line and the lines up to the next empty one.
        FileCase{"MacroBodyIsSkipped",
                 "macdef init\ncd /\nmachine mail.example.com login alice password @1\n\n"
                 "machine mail.example.com login alice password @2\n",
                 true, "@2"},
        FileCase{"MacroEndsAtABlankLine",
                 "macdef init\ncd /\n \t\r\nmachine mail.example.com login alice password @1\n", true, "@1"},
        FileCase{"MacroInsideAnEntry",
                 "machine mail.example.com login alice\nmacdef m\npassword @1\n\npassword @2\n", true, "@2"},
        FileCase{"MacroToTheEnd", "machine mail.example.com login alice password @1\nmacdef m\nquit\n", true,
                 "@1"},
        // Layout and words.
        FileCase{"TokensSpreadOverLines",
                 "machine\nmail.example.com\n\tlogin\n  alice\r\npassword\n\n@1\r\n", true, "@1"},
        FileCase{"CrLfLineEnds", "machine mail.example.com\r\nlogin alice\r\npassword @1\r\n", true, "@1"},
        FileCase{"KeywordsInAnyCase", "MACHINE mail.example.com Login alice PassWord @1\n", true, "@1"},
        FileCase{"AccountTakesAValue", "machine mail.example.com account login login alice password @1\n", true,
                 "@1"},
        FileCase{"OtherWordsArePassedOver", "machine mail.example.com port 587 login alice password @1\n", true,
                 "@1"},
        FileCase{"EmptyFile", "", false, ""},
        FileCase{"OnlyBlanksAndComments", " \t\r\n# nothing\n\n", false, ""},
        FileCase{"NoEntryForTheHost", "machine other.example.com login alice password @1\n", false, ""},
        FileCase{"HostCase", "machine MAIL.Example.COM login alice password @1\n", true, "@1"},
        FileCase{"HostAskedForInAnotherCase", "machine mail.example.com login alice password @1\n", true, "@1", "alice",
                 "Mail.EXAMPLE.com"},
        FileCase{"HostIsNotAPrefix", "machine mail.example.com.evil login alice password @1\n", false, ""}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.Name; });

// The only entry that fits stands behind 20000 others, about one megabyte of text, so the search
// must get through all of it.
TEST(Netrc, EntryLastInALargeFileIsFound)
{
    std::mt19937 random{std::random_device{}()};
    std::string password = MadeUpPassword(random);
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        // The user is the right one in each of these entries, so only the host can rule them out.
        // The password "x" is shorter than the 16 characters of the real one, and a wrong pick
        // cannot pass.
        text += "machine host" + std::to_string(i) + ".example.com login alice password x\n";
    }
    text += "machine mail.example.com login alice password " + password + "\n";
    std::string found;
    ASSERT_TRUE(FindNetrcPassword(text, "mail.example.com", "alice", found));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both passwords on failure.
    EXPECT_TRUE(found == password);
}

}  // namespace
