/*
 * Checks how sender and recipient text is split into mailboxes and written back as header text. A
 * table of cases runs through ParseMailbox, whose result goes to HeaderMailbox, and a header
 * without encoded words is parsed once more to show that writing loses nothing. Separate tests
 * cover the form that encodes a name even when it is plain ASCII, and SplitAddressList, which cuts
 * a recipient list into entries before anything is parsed.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "message/addresses.h"
#include "message/encoded_words.h"

namespace {

struct MailboxCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char* Name;
    std::string Text;
    std::string DisplayName;
    std::string Address;  // for the envelope
    std::string Header;   // for From / To
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MailboxCase. Without it a failure would dump the bytes of the struct.
void PrintTo(const MailboxCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Mailboxes : public testing::TestWithParam<MailboxCase> {};

TEST_P(Mailboxes, ReadAndWriteBack)
{
    const MailboxCase& c = GetParam();
    Mailbox mailbox = ParseMailbox(c.Text);
    EXPECT_EQ(mailbox.Name, c.DisplayName);
    EXPECT_EQ(mailbox.Address, c.Address);
    // AsNeeded picks the lightest form that keeps the name: Jane Doe stays bare, J. Doe is quoted
    // for its period, and a name with non-ASCII bytes becomes an encoded word.
    std::string header = HeaderMailbox(mailbox, "UTF-8", NameForm::AsNeeded, EncodedWordLimit);
    EXPECT_EQ(header, c.Header);
    // What the header holds reads back as the same mailbox, encoded names aside.
    if (header.find("=?") == std::string::npos) {
        // ParseMailbox does not decode encoded words, so the NonAscii case would come back with
        // the literal =?UTF-8?B?Sm9zw6k=?= as its name. That is why such headers skip this step.
        Mailbox again = ParseMailbox(header);
        EXPECT_EQ(again.Name, mailbox.Name);
        EXPECT_EQ(again.Address, mailbox.Address);
    }
}

// Brackets are dropped from the address when a name part stands before them, even an empty quoted
// one, but kept when they are the whole text. An angle bracket inside quotes, or behind a quote
// that never closes, does not count, and the whole text is then the address. A name that already
// looks like an encoded word is encoded again, so that a mail reader shows its literal text
// instead of decoding it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Mailboxes,
    testing::Values(
        MailboxCase{"Bare", "jane@example.com", "", "jane@example.com", "jane@example.com"},
        MailboxCase{"BareWithBlanks", " \tjane@example.com  ", "", "jane@example.com", "jane@example.com"},
        MailboxCase{"AngleOnly", "<jane@example.com>", "", "<jane@example.com>", "<jane@example.com>"},
        MailboxCase{"NullAddress", "<>", "", "<>", "<>"},
        MailboxCase{"Named", "Jane Doe <jane@example.com>", "Jane Doe", "jane@example.com",
                    "Jane Doe <jane@example.com>"},
        MailboxCase{"NamedNoBlank", "Jane Doe<jane@example.com>", "Jane Doe", "jane@example.com",
                    "Jane Doe <jane@example.com>"},
        MailboxCase{"BlanksInTheAngle", "Jane < jane@example.com >", "Jane", "jane@example.com",
                    "Jane <jane@example.com>"},
        MailboxCase{"Apostrophe", "Pat O'Brien <pat@example.com>", "Pat O'Brien", "pat@example.com",
                    "Pat O'Brien <pat@example.com>"},
        MailboxCase{"QuotedComma", "\"Doe, Jane\" <j@example.com>", "Doe, Jane", "j@example.com",
                    "\"Doe, Jane\" <j@example.com>"},
        MailboxCase{"PeriodNeedsQuotes", "J. Doe <j@example.com>", "J. Doe", "j@example.com",
                    "\"J. Doe\" <j@example.com>"},
        MailboxCase{"DoubleBlankKept", "Jane  Doe <j@example.com>", "Jane  Doe", "j@example.com",
                    "\"Jane  Doe\" <j@example.com>"},
        MailboxCase{"TabKept", "Jane\tDoe <j@example.com>", "Jane\tDoe", "j@example.com",
                    "\"Jane\tDoe\" <j@example.com>"},
        MailboxCase{"EscapesInside", "\"Jane \\\"JD\\\" \\\\ Doe\" <j@example.com>", "Jane \"JD\" \\ Doe",
                    "j@example.com", "\"Jane \\\"JD\\\" \\\\ Doe\" <j@example.com>"},
        MailboxCase{"QuotedWordAmongAtoms", "Jane \"JD\" Doe <j@example.com>", "Jane JD Doe", "j@example.com",
                    "Jane JD Doe <j@example.com>"},
        MailboxCase{"AngleInsideQuotes", "\"a <b> c\" <j@example.com>", "a <b> c", "j@example.com",
                    "\"a <b> c\" <j@example.com>"},
        MailboxCase{"AddressAsName", "boss@example.com <j@example.com>", "boss@example.com", "j@example.com",
                    "\"boss@example.com\" <j@example.com>"},
        MailboxCase{"EmptyQuotedName", "\"\" <j@example.com>", "", "j@example.com", "j@example.com"},
        MailboxCase{"NonAscii", "Jos\xc3\xa9 <j@example.com>", "Jos\xc3\xa9", "j@example.com",
                    "=?UTF-8?B?Sm9zw6k=?= <j@example.com>"},
        MailboxCase{"LooksEncoded", "=?UTF-8?B?eA==?= <j@example.com>", "=?UTF-8?B?eA==?=", "j@example.com",
                    "=?UTF-8?B?PT9VVEYtOD9CP2VBPT0/PQ==?= <j@example.com>"},
        MailboxCase{"UnclosedQuoteIsBare", "\"Jane <j@example.com>", "", "\"Jane <j@example.com>",
                    "\"Jane <j@example.com>"},
        MailboxCase{"QuotedAngleIsBare", "\"<j@example.com>\"", "", "\"<j@example.com>\"", "\"<j@example.com>\""},
        MailboxCase{"QuotedBeforeTheAt", "Jane <\"j d\"@example.com>", "Jane", "\"j d\"@example.com",
                    "Jane <\"j d\"@example.com>"}),
    [](const testing::TestParamInfo<MailboxCase>& info) { return info.param.Name; });

TEST(Addresses, EncodedFormAlwaysEncodesTheName)
{
    Mailbox mailbox = ParseMailbox("Jane Doe <j@example.com>");
    EXPECT_EQ(HeaderMailbox(mailbox, "ISO-8859-1", NameForm::Encoded, EncodedWordLimit), "=?ISO-8859-1?B?SmFuZSBEb2U=?= <j@example.com>");
    // With no name there is nothing to encode, so the address goes out as it was given, brackets
    // included.
    EXPECT_EQ(HeaderMailbox(ParseMailbox("<j@example.com>"), "UTF-8", NameForm::Encoded, EncodedWordLimit), "<j@example.com>");
}

// A comma inside quotes or angle brackets belongs to its entry: <@r1,@r2:j@x> stays whole. An
// escaped quote does not close the quoted part, and an unclosed one takes the rest of the list.
// Blanks around entries are trimmed and empty entries dropped, while <> counts as an entry.
TEST(Addresses, RecipientListsSplitAtTheirCommasOnly)
{
    using Entries = std::vector<std::string_view>;
    struct {
        const char* List;
        Entries Expected;
    } const cases[] = {
        {"", {}},
        {"a@example.com", {"a@example.com"}},
        {"a@example.com, Bob <b@example.com>", {"a@example.com", "Bob <b@example.com>"}},
        {"\"Doe, Jane\" <j@x>, k@x", {"\"Doe, Jane\" <j@x>", "k@x"}},
        {"\"a\\\"b, c\" <j@x>,k@x", {"\"a\\\"b, c\" <j@x>", "k@x"}},
        {"  a@x ,\tb@x\t,c@x", {"a@x", "b@x", "c@x"}},
        {" , a@x,, ,b@x , ", {"a@x", "b@x"}},
        {",,,", {}},
        {"<a@x>,<>", {"<a@x>", "<>"}},
        {"<@r1,@r2:j@x>, k@x", {"<@r1,@r2:j@x>", "k@x"}},
        {"\"unclosed, a@x", {"\"unclosed, a@x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitAddressList(c.List), c.Expected) << c.List;
    }
}

}  // namespace
