#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "message/prepared_header.h"

namespace {

struct EndCase {
    const char* Name;
    std::string Bytes;
    std::size_t End;  // npos: no empty line yet
};

class HeaderEnds : public testing::TestWithParam<EndCase> {};

TEST_P(HeaderEnds, AtTheEmptyLine)
{
    EXPECT_EQ(PreparedHeaderEnd(GetParam().Bytes), GetParam().End);
}

INSTANTIATE_TEST_SUITE_P(
    Prepared, HeaderEnds,
    testing::Values(EndCase{"Lf", "A: 1\nB: 2\n\nbody", 11}, EndCase{"CrLf", "A: 1\r\n\r\nbody", 8},
                    EndCase{"BodyAlone", "\nbody", 1}, EndCase{"BodyAloneCrLf", "\r\nbody", 2},
                    EndCase{"NotYet", "A: 1\nB: 2\n", std::string::npos},
                    EndCase{"CrAtTheEndOfARead", "A: 1\n\r", std::string::npos},
                    EndCase{"BlankLineIsNoEnd", "A: 1\n \nB: 2\n\n", 13}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.Name; });

struct ReadCase {
    const char* Name;
    std::string Header;
    bool Taken;
    std::string Refusal;
    std::vector<std::string> Names;
};

class HeaderReads : public testing::TestWithParam<ReadCase> {};

TEST_P(HeaderReads, FieldsOrTheFault)
{
    const ReadCase& c = GetParam();
    PreparedHeader header;
    std::string refusal;
    EXPECT_EQ(ReadPreparedHeader(c.Header, 20, true, header, refusal), c.Taken);
    EXPECT_EQ(refusal, c.Refusal);
    std::vector<std::string> names;
    for (const PreparedField& field : header.Fields) {
        names.emplace_back(field.Name);
    }
    EXPECT_EQ(names, c.Names);
}

const std::string NoField = "The message's header holds a line that is no field!";

INSTANTIATE_TEST_SUITE_P(
    Prepared, HeaderReads,
    testing::Values(ReadCase{"Folded", "To: a,\n b\nSubject: s\n\n", true, "", {"To", "Subject"}},
                    ReadCase{"BlanksBeforeTheColon", "Subject : s\r\n\r\n", true, "", {"Subject"}},
                    ReadCase{"FirstLineFolded", " x: 1\n\n", false, NoField, {}},
                    ReadCase{"NoColon", "Subject s\n\n", false, NoField, {}},
                    ReadCase{"BlankInTheName", "Sub ject: s\n\n", false, NoField, {}},
                    ReadCase{"MboxFromLine", "From a@b Thu Dec\n\n", false, NoField, {}},
                    ReadCase{"LineOverTheLimit", "X: 123456789012345678\n\n", false,
                             "The message's header holds a line longer than 20 bytes!", {}},
                    ReadCase{"LineAtTheLimit", "X: 12345678901234567\r\n\r\n", true, "", {"X"}},
                    ReadCase{"Nul", std::string("X: a\0b\n\n", 8), false, "The message's header holds a NUL byte!",
                             {}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.Name; });

// The fields view the header's text: it is kept for the whole test run.
PreparedHeader Read(std::string text)
{
    static std::deque<std::string> texts;
    texts.push_back(std::move(text));
    PreparedHeader header;
    std::string refusal;
    EXPECT_TRUE(ReadPreparedHeader(texts.back(), 998, true, header, refusal)) << refusal;
    return header;
}

TEST(PreparedHeaderText, WithoutBlindCopiesAndWithWhatIsAdded)
{
    std::string text = "To: a@b\nBCC: x@y,\n z@w\nSubject: s\nResent-Bcc: q@r\n\n";
    PreparedHeader header = Read(text);
    EXPECT_EQ(PreparedHeaderText(header, {"Date: d", "Message-ID: <m@x>"}),
              "To: a@b\r\nSubject: s\r\nDate: d\r\nMessage-ID: <m@x>\r\n\r\n");
}

TEST(PreparedHeaderText, AFieldBehindALoneCrIsAFieldOfItsOwn)
{
    // The wire would break the line at the CR: the Bcc behind it must go.
    PreparedHeader header = Read("Subject: s\rBcc: x@y\nTo: a@b\n\n");
    EXPECT_EQ(PreparedHeaderText(header, {}), "Subject: s\r\nTo: a@b\r\n\r\n");
}

TEST(PreparedHeaderText, OneFromWhereTheFirstStood)
{
    std::string text = "Subject: s\nFrom: root\nTo: a@b\nFrom: other\n\n";
    PreparedHeader header = Read(text);
    EXPECT_EQ(PreparedHeaderText(header, {}, "From: Me <me@x>"),
              "Subject: s\r\nFrom: Me <me@x>\r\nTo: a@b\r\n\r\n");
}

TEST(ReadFromField, NameAndAddressInEitherForm)
{
    struct Case {
        std::string Line;
        std::string Name;
        std::string Address;
    };
    for (const Case& c : {Case{"From: root (Cron Daemon)\n\n", "Cron Daemon", "root"},
                          Case{"From: \"Doe, Jane\" <jane@x>\n\n", "Doe, Jane", "jane@x"},
                          Case{"From: Ann\n <ann@x>\n\n", "Ann", "ann@x"},
                          Case{"From: bare@x\n\n", "", "bare@x"}}) {
        PreparedHeader header = Read(c.Line);
        std::string name;
        std::string address;
        ReadFromField(header.Fields.at(0), name, address);
        EXPECT_EQ(name, c.Name) << c.Line;
        EXPECT_EQ(address, c.Address) << c.Line;
    }
}

TEST(PreparedHeaderNeedsUtf8, OnlyForAnAddressOutsideAscii)
{
    EXPECT_FALSE(PreparedHeaderNeedsUtf8(Read("From: J\xc3\xb6rg <j@x>\nSubject: Gr\xc3\xbc\xc3\x9f" "e\n\n")));
    EXPECT_TRUE(PreparedHeaderNeedsUtf8(Read("To: J <j\xc3\xb6rg@x>\n\n")));
    EXPECT_TRUE(PreparedHeaderNeedsUtf8(Read("Resent-Cc: x@b\xc3\xbc.example\n\n")));
}

}  // namespace
