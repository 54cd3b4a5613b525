/*
 * Runs ParseAddressList over a table of address header bodies and compares both its verdict and
 * the addresses it hands back. Each row of the table becomes one run of the single parameterized
 * test, which shares no state with the others. Rows that are to be taken spell out the expected
 * addresses in order, while rows built by Refused expect false and an empty list. A new rule of
 * the parser is therefore covered by adding a row, with no new test code.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "message/address_list.h"

namespace {

using Addresses = std::vector<std::string>;

struct ListCase {
    // Shown by PrintTo when a case fails. The suite is instantiated without a name generator, so
    // the test names themselves carry the row's index, and a row put in the middle shifts the
    // numbers of those behind it.
    const char* Name;
    // A std::string rather than a C string, since some bodies hold a NUL byte. Those rows pass
    // their length: a@b, the NUL, a comma, a blank and c@d make 9 bytes.
    std::string Body;
    bool Taken;
    Addresses Expected;  // what a taken body gives; a refused one leaves none
};

// GoogleTest finds this by argument lookup and uses it to describe the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The empty Expected is a check of its own: after a refusal the list must hold nothing, not even
// the addresses read before the error, as with a@b in "a@b c@d".
ListCase Refused(const char* name, std::string body)
{
    return ListCase{name, std::move(body), false, {}};
}

class AddressLists : public testing::TestWithParam<ListCase> {};

TEST_P(AddressLists, GiveTheEnvelopeAddresses)
{
    const ListCase& c = GetParam();
    // Starts with an entry no case expects, so a parser that only appended, or that returned early
    // without clearing, would fail even on the empty body.
    Addresses addresses{"left over"};
    // EXPECT rather than ASSERT lets the list be compared too when the verdict is wrong, so one
    // run shows both.
    EXPECT_EQ(ParseAddressList(c.Body, addresses), c.Taken);
    EXPECT_EQ(addresses, c.Expected);
}

// Comments deeper than any stack of calls would hold.
const std::string DeepComment = std::string(100000, '(') + std::string(100000, ')');

// Comments and blanks between the parts vanish while quotes stay: (c) "a b" (c) . c (c) @ d gives
// "a b".c@d. A line break counts as a fold only before a blank or tab; the break goes and the
// blank stays, so a quoted a, CR LF, blank, b becomes "a b", while a@b,\nc@d is refused. Groups
// yield just their members, and an empty group is taken with no addresses. Repeated addresses are
// kept, as root is in BareLocalPartsAmongOthers. The literal before "cher" is split because c is a
// hex digit and would be drawn into the \xbc escape.
INSTANTIATE_TEST_SUITE_P(
    AddressList, AddressLists,
    testing::Values(
        ListCase{"Empty", "", true, {}},
        ListCase{"OnlyCommentsAndBlanks", " (nobody)\t ", true, {}},
        ListCase{"OnlyCommas", " , ,,", true, {}},
        ListCase{"Bare", "jane@example.com", true, {"jane@example.com"}},
        ListCase{"AngleOnly", " <jane@example.com> ", true, {"jane@example.com"}},
        ListCase{"NameOfAtoms", "Jane Doe <jane@example.com>", true, {"jane@example.com"}},
        ListCase{"QuotedNamesHoldingSpecials", "\"Doe, Jane\" <j@example.com>, \"x <y@z>; \\\"q\\\"\"<k@example.com>",
                 true, {"j@example.com", "k@example.com"}},
        ListCase{"PeriodsInTheName", "Joe Q. Public <john.q.public@example.com>", true, {"john.q.public@example.com"}},
        ListCase{"CommentBehind", "a@b (Joe)", true, {"a@b"}},
        ListCase{"CommentsEverywhere", "(c)a(c)@(c)b(c)", true, {"a@b"}},
        ListCase{"CommentsAroundPeriods", "(x) john (y) . (z) doe @ mail (w) . example", true, {"john.doe@mail.example"}},
        ListCase{"NestedCommentWithQuotedPairs", "a@b (outer (inner \\) still) \\( done), c@d", true, {"a@b", "c@d"}},
        ListCase{"CommaInAComment", "(you, me) x@y, Joe (the <boss>) <z@w>", true, {"x@y", "z@w"}},
        ListCase{"DeepComments", DeepComment + "a@b" + DeepComment, true, {"a@b"}},
        ListCase{"Group", "team: a@b, Joe <c@d>;", true, {"a@b", "c@d"}},
        ListCase{"EmptyGroup", "undisclosed-recipients:;", true, {}},
        ListCase{"GroupsAmongMailboxes", "x@y, team: a@b; , (c) \"the others\" : (none) ; , z@w (last)", true,
                 {"x@y", "a@b", "z@w"}},
        ListCase{"GroupWithEmptyMembers", "g: ,a@b,, ; , h:,,;", true, {"a@b"}},
        ListCase{"QuotedLocalPart", "\"john \\\"jj\\\" doe\"@example.com", true, {"\"john \\\"jj\\\" doe\"@example.com"}},
        ListCase{"QuotedLocalPartHoldingAtAndComma", "\"a@b\"@c, \"x,y\"@z", true, {"\"a@b\"@c", "\"x,y\"@z"}},
        ListCase{"QuotedWordsAndCommentsInTheLocalPart", " (c) \"a b\" (c) . c (c) @ d", true, {"\"a b\".c@d"}},
        ListCase{"DomainLiterals", "a@[192.0.2.1], b@ [ IPv6:2001:db8::1 ] (c), c@[\\]\\ x]", true,
                 {"a@[192.0.2.1]", "b@[IPv6:2001:db8::1]", "c@[\\]\\ x]"}},
        ListCase{"FoldedWithLf", "Jane\n <jane@example.com>,\n\tjoe@example.com", true,
                 {"jane@example.com", "joe@example.com"}},
        ListCase{"FoldedWithCrLf", "a@b,\r\n c@d (a\r\n  comment)\r\n \r\n\t, e@f", true, {"a@b", "c@d", "e@f"}},
        ListCase{"FoldInsideQuotes", "\"a\r\n b\"@c, \"d\n\te\"@f", true, {"\"a b\"@c", "\"d\te\"@f"}},
        ListCase{"EncodedWordNames",
                 "=?UTF-8?B?SsO2cmc=?= <j@example.com>, =?iso-8859-1?q?J=F6rg?= =?utf-8?q?_M?= <k@example.com>", true,
                 {"j@example.com", "k@example.com"}},
        ListCase{"Utf8", "J\xc3\xb6rg <j\xc3\xb6rg@b\xc3\xbc" "cher.example>, \"\xc3\xbc \xc3\xb6\"@\xe4\xbe\x8b.jp", true,
                 {"j\xc3\xb6rg@b\xc3\xbc" "cher.example", "\"\xc3\xbc \xc3\xb6\"@\xe4\xbe\x8b.jp"}},
        ListCase{"ObsoleteRoute", "<@a,@b:x@y>, Joe < @a , , @[192.0.2.1] : z@w >, <,@c:v@u>", true,
                 {"x@y", "z@w", "v@u"}},
        ListCase{"EmptyMembers", ",, a@b ,,, c@d ,,", true, {"a@b", "c@d"}},
        ListCase{"BareLocalPart", "root", true, {"root"}},
        ListCase{"BareLocalPartsAmongOthers", "root, jane@example.com, Root <root>, g: first.last;", true,
                 {"root", "jane@example.com", "root", "first.last"}},
        Refused("UnclosedQuotedName", "\"Jane <jane@example.com>"),
        Refused("UnclosedQuotedLocalPart", "\"a@b"),
        Refused("UnclosedComment", "a@b (c"),
        Refused("UnclosedNestedComment", "a@b (c (d)"),
        Refused("UnclosedAngle", "<a@b"),
        Refused("UnclosedAngleBeforeAnother", "Joe <a@b, c@d"),
        Refused("UnclosedDomainLiteral", "a@[192.0.2.1"),
        Refused("UnclosedGroup", "g: a@b"),
        Refused("NoDomain", "a@"),
        Refused("NoLocalPart", "@b"),
        Refused("NoCommaBetween", "a@b c@d"),
        Refused("TwoAngleAddresses", "<a@b> <c@d>"),
        Refused("NameWithoutAddress", "John Smith"),
        Refused("EmptyAngle", "<>"),
        Refused("NestedGroup", "g: h: a@b;;"),
        Refused("GroupWithoutName", ":;"),
        Refused("EmptyWordInLocalPart", "a..b@c"),
        Refused("PeriodAtTheDomainEnd", "a@b."),
        Refused("PeriodOpeningTheName", ". Joe <a@b>"),
        Refused("RouteWithoutColon", "<@a x@y>"),
        Refused("Nul", std::string("a@b\0, c@d", 9)),
        Refused("NulInQuotes", std::string("\"a\0\"@b", 6)),
        Refused("LoneCr", "a@b,\r c@d"),
        Refused("LfNotAFold", "a@b,\nc@d"),
        Refused("LineBreakAtTheEnd", "a@b\r\n"),
        Refused("StraySemicolon", "a@b; c@d"),
        Refused("StrayParenthesis", "a@b)"),
        Refused("StrayBracket", "a@b]"),
        Refused("BackslashOutsideQuotes", "a\\b@c"),
        Refused("ControlByteInAnAtom", "a\x01@b"),
        Refused("LiteralAsALocalPart", "[a]@b")));

}  // namespace
