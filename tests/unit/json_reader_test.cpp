/*
 * Runs ReadJsonObject over two tables of JSON texts, one it must accept and one it must refuse, as
 * value-parameterized GoogleTest tests. The members of an accepted text are compared in order with
 * an expected list and then looked up again by name. A refused text is read into a vector that
 * already holds a member, and that vector must come back empty. Two plain tests cover the member
 * limit and WipeJsonMembers. Each test fills a vector of its own, so the order of the tests does
 * not matter.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "oauth/json_reader.h"

namespace {

// What a member is read as: its name, kind and text.
struct Expected {
    std::string Name;
    JsonKind Kind;
    // A string's text after its escapes are decoded, or a number's exactly as written. The table
    // expects it empty for the other kinds, so a nested object or array is known by its Kind
    // alone.
    std::string Value;
};

// Members has to follow the order of the text, since the test compares by index.
struct ReadCase {
    const char* Name;
    std::string Text;
    std::vector<Expected> Members;
};

// GoogleTest finds this overload through the argument's namespace and shows the case's name on a
// failure, where it would otherwise dump the struct's bytes. The names hold blanks and commas, so
// they could not serve as test names.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Arrays one inside the next: Nested(3) is [[[]]].
std::string Nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

const std::vector<ReadCase>& ReadCases()
{
    static const std::vector<ReadCase> cases = {
        {"token reply",
         "{\"token_type\":\"Bearer\",\"scope\":\"https://outlook.office.com/SMTP.Send\",\"expires_in\":3599,"
         "\"ext_expires_in\":3599,\"access_token\":\"at.one-two_three\",\"refresh_token\":\"0.rt-four\"}",
         {{"token_type", JsonKind::String, "Bearer"},
          {"scope", JsonKind::String, "https://outlook.office.com/SMTP.Send"},
          {"expires_in", JsonKind::Number, "3599"},
          {"ext_expires_in", JsonKind::Number, "3599"},
          {"access_token", JsonKind::String, "at.one-two_three"},
          {"refresh_token", JsonKind::String, "0.rt-four"}}},
        {"error reply, pretty-printed",
         "\r\n {\n\t\"error\" : \"invalid_grant\" ,\n  \"error_description\": \"AADSTS70000: the grant is "
         "expired.\\r\\nTrace ID: 1\",\n  \"error_codes\": [70000, 70008],\n  \"interval\": null\n}\n \t",
         {{"error", JsonKind::String, "invalid_grant"},
          {"error_description", JsonKind::String, "AADSTS70000: the grant is expired.\r\nTrace ID: 1"},
          {"error_codes", JsonKind::Array, ""},
          {"interval", JsonKind::Null, ""}}},
        {"empty object", " {} ", {}},
        {"every kind",
         "{\"s\":\"\",\"n\":-0,\"t\":true,\"f\":false,\"z\":null,\"o\":{},\"a\":[]}",
         {{"s", JsonKind::String, ""},
          {"n", JsonKind::Number, "-0"},
          {"t", JsonKind::True, ""},
          {"f", JsonKind::False, ""},
          {"z", JsonKind::Null, ""},
          {"o", JsonKind::Object, ""},
          {"a", JsonKind::Array, ""}}},
        {"numbers as written",
         "{\"a\":0,\"b\":12.50,\"c\":-1E+2,\"d\":3e-07,\"e\":0.0e0,\"f\":123456789012345678901234567890}",
         {{"a", JsonKind::Number, "0"},
          {"b", JsonKind::Number, "12.50"},
          {"c", JsonKind::Number, "-1E+2"},
          {"d", JsonKind::Number, "3e-07"},
          {"e", JsonKind::Number, "0.0e0"},
          {"f", JsonKind::Number, "123456789012345678901234567890"}}},
        {"short escapes", "{\"e\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", {{"e", JsonKind::String, "\"\\/\b\f\n\r\t"}}},
        {"unicode escapes into UTF-8",
         "{\"u\":\"\\u0041\\u00e9\\u20AC\\uFFFF\\ud83d\\ude00\\uDBFF\\uDFFF\"}",
         {{"u", JsonKind::String, "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"}}},
        {"a NUL escape is data", "{\"z\":\"a\\u0000b\"}", {{"z", JsonKind::String, std::string("a\0b", 3)}}},
        {"raw UTF-8 and DEL kept",
         "{\"caf\xC3\xA9\":\"\xE2\x82\xAC \xF0\x90\x80\x80 \xED\x9F\xBF \xEE\x80\x80 \x7F\"}",
         {{"caf\xC3\xA9", JsonKind::String, "\xE2\x82\xAC \xF0\x90\x80\x80 \xED\x9F\xBF \xEE\x80\x80 \x7F"}}},
        {"escaped names differ from raw ones only as written",
         "{\"a\\\"b\":1,\"a\\\\b\":2}",
         {{"a\"b", JsonKind::Number, "1"}, {"a\\b", JsonKind::Number, "2"}}},
        {"nested values passed over",
         "{\"a\":{\"b\":[1,{\"c\":\"\\u00e9\",\"c\":[true,false,null]}],\"d\":[[],{}]},\"e\":\"after\"}",
         {{"a", JsonKind::Object, ""}, {"e", JsonKind::String, "after"}}},
        {"nested to the limit", "{\"d\":" + Nested(JsonDepthLimit - 1) + "}", {{"d", JsonKind::Array, ""}}},
    };
    return cases;
}

class JsonReads : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonReads, GivesTheMembersInOrder)
{
    const ReadCase& c = GetParam();
    std::vector<JsonMember> members;
    ASSERT_TRUE(ReadJsonObject(c.Text, members));
    // This has to stop the test: the loop runs over members and uses the same index on c.Members,
    // which more members than expected would take past its end.
    ASSERT_EQ(members.size(), c.Members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].Name, c.Members[i].Name) << i;
        EXPECT_EQ(members[i].Kind, c.Members[i].Kind) << i;
        EXPECT_EQ(members[i].Value, c.Members[i].Value) << i;
        // Comparing addresses shows that the lookup returns the element in the vector itself. That
        // can hold for all members because a name given twice is refused. Such a pointer is good
        // only until the vector changes.
        EXPECT_EQ(FindJsonMember(members, c.Members[i].Name), &members[i]);
    }
}

// No name generator is given, so the tests are numbered from 0 in table order; the token reply is
// number 0.
INSTANTIATE_TEST_SUITE_P(Json, JsonReads, testing::ValuesIn(ReadCases()));

struct RefusedCase {
    const char* Name;
    std::string Text;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Members(2) is {"m0":0,"m1":1}. The names all differ, so the rule against repeated names cannot
// get in the way of the limit being tested.
std::string Members(std::size_t count)
{
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        // The comma goes in front of all members but the first, because one left before the
        // closing brace would be a reason to refuse.
        text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

const std::vector<RefusedCase>& RefusedCases()
{
    static const std::vector<RefusedCase> cases = {
        {"nothing", ""},
        {"blanks only", " \r\n\t"},
        {"an array", "[]"},
        {"a string", "\"a\""},
        {"unclosed", "{\"a\":1"},
        {"text after", "{}x"},
        {"two objects", "{} {}"},
        {"a NUL after", std::string("{}\0", 3)},
        {"a byte order mark", "\xEF\xBB\xBF{}"},
        {"a form feed is no blank", "\f{}"},
        {"a name without a value", "{\"a\"}"},
        {"no value after the colon", "{\"a\":}"},
        {"a comma at the end", "{\"a\":1,}"},
        {"a lone comma", "{,}"},
        {"no comma", "{\"a\":1 \"b\":2}"},
        {"single quotes", "{'a':1}"},
        {"a bare name", "{a:1}"},
        {"a number as a name", "{1:1}"},
        {"a name given twice", "{\"a\":1,\"b\":2,\"a\":3}"},
        {"a name given twice, once escaped", "{\"a\":1,\"\\u0061\":2}"},
        {"a leading zero", "{\"n\":01}"},
        {"a negative leading zero", "{\"n\":-01}"},
        {"a plus sign", "{\"n\":+1}"},
        {"a bare minus", "{\"n\":-}"},
        {"no digit after the point", "{\"n\":1.}"},
        {"no digit before the point", "{\"n\":.5}"},
        {"no digit in the exponent", "{\"n\":1e}"},
        {"a sign alone in the exponent", "{\"n\":1e+}"},
        {"a point before the exponent", "{\"n\":1.e5}"},
        {"hexadecimal", "{\"n\":0x10}"},
        {"NaN", "{\"n\":NaN}"},
        {"Infinity", "{\"n\":-Infinity}"},
        {"true cut short", "{\"t\":tru}"},
        {"True", "{\"t\":True}"},
        {"nul", "{\"z\":nul}"},
        {"a raw tab", "{\"s\":\"a\tb\"}"},
        {"a raw line feed", "{\"s\":\"a\nb\"}"},
        {"a raw NUL", std::string("{\"s\":\"a\0b\"}", 10)},
        {"a raw control byte in a name", "{\"a\x1F\":1}"},
        {"an unknown escape", "{\"s\":\"\\x41\"}"},
        {"an escaped single quote", "{\"s\":\"\\'\"}"},
        {"a backslash at the end", "{\"s\":\"\\"},
        {"a short unicode escape", "{\"s\":\"\\u12\"}"},
        {"a unicode escape that is not hex", "{\"s\":\"\\u12G4\"}"},
        {"a lone high surrogate", "{\"s\":\"\\ud800\"}"},
        {"a high surrogate before a letter", "{\"s\":\"\\ud800a\"}"},
        {"a high surrogate before another escape", "{\"s\":\"\\ud800\\n\"}"},
        {"two high surrogates", "{\"s\":\"\\ud800\\ud800\"}"},
        {"a high surrogate before a BMP escape", "{\"s\":\"\\uD83D\\u0041\"}"},
        {"a lone low surrogate", "{\"s\":\"\\udc00\"}"},
        {"a pair the wrong way round", "{\"s\":\"\\ude00\\ud83d\"}"},
        {"an overlong NUL", "{\"s\":\"\xC0\x80\"}"},
        {"an overlong two-byte form", "{\"s\":\"\xC1\xBF\"}"},
        {"an overlong three-byte form", "{\"s\":\"\xE0\x9F\xBF\"}"},
        {"an overlong four-byte form", "{\"s\":\"\xF0\x8F\xBF\xBF\"}"},
        {"a raw surrogate", "{\"s\":\"\xED\xA0\x80\"}"},
        {"beyond U+10FFFF", "{\"s\":\"\xF4\x90\x80\x80\"}"},
        {"a lead byte F5", "{\"s\":\"\xF5\x80\x80\x80\"}"},
        {"a stray continuation byte", "{\"s\":\"\x80\"}"},
        {"a character cut short", "{\"s\":\"\xE2\x82\"}"},
        {"a character cut by the quote", "{\"s\":\"\xE2\x82\"\"}"},
        {"FE and FF", "{\"s\":\"\xFE\xFF\"}"},
        {"Latin-1 in a name", "{\"caf\xE9\":1}"},
        {"a nested array unclosed", "{\"a\":[1,2}"},
        {"a nested object's name without a value", "{\"a\":{\"b\"}}"},
        {"a comma at the end of a nested array", "{\"a\":[1,]}"},
        {"a lone comma in a nested object", "{\"a\":{,}}"},
        {"brackets crossed", "{\"a\":[}]}"},
        {"a bad string in a nested value", "{\"a\":[\"\\ud800\"]}"},
        {"a bad number in a nested value", "{\"a\":{\"b\":01}}"},
        {"a nested name that is no string", "{\"a\":{b:1}}"},
        {"nested over the limit", "{\"d\":" + Nested(JsonDepthLimit) + "}"},
        {"nested far over the limit", "{\"d\":" + std::string(100000, '[')},
        {"objects nested over the limit", "{\"d\":" + std::string(JsonDepthLimit, '{')},
        {"more members than the limit", Members(JsonMemberLimit + 1)},
    };
    return cases;
}

class JsonRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(JsonRefuses, AndLeavesNoMember)
{
    std::vector<JsonMember> members;
    // What an earlier read left goes too.
    ASSERT_TRUE(ReadJsonObject("{\"access_token\":\"earlier\"}", members));
    // Texts such as {"a":1,} go wrong only after a good member, so the empty vector also shows
    // that no partial result is handed out.
    EXPECT_FALSE(ReadJsonObject(GetParam().Text, members));
    EXPECT_TRUE(members.empty());
}

INSTANTIATE_TEST_SUITE_P(Json, JsonRefuses, testing::ValuesIn(RefusedCases()));

TEST(Json, TakesMembersUpToTheLimit)
{
    std::vector<JsonMember> members;
    // Exactly the limit must pass; the refused table holds the same kind of text with one member
    // more.
    ASSERT_TRUE(ReadJsonObject(Members(JsonMemberLimit), members));
    EXPECT_EQ(members.size(), JsonMemberLimit);
    // Names count from 0, so m63 is the 64th member and m64 would be the 65th. The two lookups
    // hold together only with a limit of 64 and need changing along with it.
    EXPECT_EQ(FindJsonMember(members, "m63")->Value, "63");
    EXPECT_EQ(FindJsonMember(members, "m64"), nullptr);
}

TEST(Json, WipingEmptiesTheMembers)
{
    std::vector<JsonMember> members;
    // At 33 characters the value is too long for the usual small-string buffer and so lives on the
    // heap.
    ASSERT_TRUE(ReadJsonObject("{\"refresh_token\":\"a longer value than fits in place\"}", members));
    WipeJsonMembers(members);
    EXPECT_TRUE(members.empty());
    // A lookup among no members answers with a null pointer, so callers can search after a wipe or
    // a refusal.
    EXPECT_EQ(FindJsonMember(members, "refresh_token"), nullptr);
}

}  // namespace
