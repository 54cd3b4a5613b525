#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8_input.h"

using namespace std::literals;

namespace {

int CharacterAt(const std::string& bytes)
{
    return Utf8CharacterAt(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

struct CharacterCase {
    const char* Name;
    std::string Bytes;
    int Length;
};

void PrintTo(const CharacterCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Utf8Characters : public testing::TestWithParam<CharacterCase> {};

TEST_P(Utf8Characters, FollowRfc3629)
{
    EXPECT_EQ(CharacterAt(GetParam().Bytes), GetParam().Length);
}

INSTANTIATE_TEST_SUITE_P(
    Utf8Input, Utf8Characters,
    testing::Values(CharacterCase{"Ascii", "a", 1}, CharacterCase{"Nul", std::string(1, '\0'), 1},
                    CharacterCase{"TwoBytes", "\xc3\xa9x", 2}, CharacterCase{"ThreeBytes", "\xe2\x82\xac", 3},
                    CharacterCase{"FourBytes", "\xf0\x9f\x93\xa6", 4},
                    CharacterCase{"HighestCharacter", "\xf4\x8f\xbf\xbf", 4},
                    CharacterCase{"LoneContinuation", "\x80", 0}, CharacterCase{"OverlongTwo", "\xc0\x80", 0},
                    CharacterCase{"OverlongTwoC1", "\xc1\xbf", 0}, CharacterCase{"OverlongThree", "\xe0\x9f\xbf", 0},
                    CharacterCase{"OverlongFour", "\xf0\x8f\xbf\xbf", 0},
                    CharacterCase{"Surrogate", "\xed\xa0\x80", 0},
                    CharacterCase{"LastBeforeSurrogates", "\xed\x9f\xbf", 3},
                    CharacterCase{"PastU10FFFF", "\xf4\x90\x80\x80", 0}, CharacterCase{"F5", "\xf5\x80\x80\x80", 0},
                    CharacterCase{"Windows1252Letter", "\xe9t", 0}, CharacterCase{"CutAfterLead", "\xc3", Utf8Cut},
                    CharacterCase{"CutThree", "\xe2\x82", Utf8Cut}, CharacterCase{"CutFour", "\xf0\x9f\x93", Utf8Cut},
                    CharacterCase{"CutButAlreadyWrong", "\xe0\x80", 0}),
    [](const testing::TestParamInfo<CharacterCase>& info) { return info.param.Name; });

// The other set of these tests: Latin-1, where bytes 0x81 to 0x9f lead a
// pair written "<HHHH>" (3 bytes out for each byte in, as a real set's may
// be); a lead byte alone, at the very end, is "?".
bool IsLead(char byte)
{
    unsigned char value = static_cast<unsigned char>(byte);
    return value >= 0x81 && value <= 0x9f;
}

std::size_t PairsWhole(const char* data, std::size_t size)
{
    std::size_t at = 0;
    std::size_t whole = 0;
    while (at < size) {
        at += IsLead(data[at]) ? 2 : 1;
        if (at <= size) {
            whole = at;
        }
    }
    return whole;
}

std::size_t PairsConvert(const char* data, std::size_t size, char* out)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t at = 0; at < size; ++at) {
        unsigned char value = static_cast<unsigned char>(data[at]);
        if (IsLead(data[at]) && at + 1 < size) {
            unsigned char trail = static_cast<unsigned char>(data[++at]);
            text += {'<', Hex[value >> 4], Hex[value & 15], Hex[trail >> 4], Hex[trail & 15], '>'};
        } else if (IsLead(data[at])) {
            text += '?';
        } else if (value < 0x80) {
            text += static_cast<char>(value);
        } else {
            text += static_cast<char>(0xc0 | value >> 6);
            text += static_cast<char>(0x80 | (value & 0x3f));
        }
    }
    EXPECT_LE(text.size(), 3 * size);
    std::memcpy(out, text.data(), text.size());
    return text.size();
}

// The reads in turn, as the Windows reader gives them: what a conversion
// leaves goes in front of the next read; an empty read ends the input.
std::string Converted(const std::vector<std::string>& reads)
{
    InputConverter converter = {InputText::Undecided, false, {PairsWhole, PairsConvert}};
    std::string held;
    std::string result;
    std::vector<std::string> all = reads;
    all.emplace_back();
    for (const std::string& read : all) {
        std::string data = held + read;
        std::vector<char> out(3 * data.size() + 1);
        std::size_t written = 0;
        std::size_t taken = ConvertInput(converter, data.data(), data.size(), read.empty(), out.data(), written);
        EXPECT_LE(data.size() - taken, InputHeldLimit);
        held = data.substr(taken);
        result.append(out.data(), written);
    }
    EXPECT_EQ(held, "");
    return result;
}

struct ConvertCase {
    const char* Name;
    std::vector<std::string> Reads;
    std::string Expected;
};

void PrintTo(const ConvertCase& c, std::ostream* os)
{
    *os << c.Name;
}

class InputConversion : public testing::TestWithParam<ConvertCase> {};

TEST_P(InputConversion, GivesUtf8)
{
    EXPECT_EQ(Converted(GetParam().Reads), GetParam().Expected);
}

const std::string Controls = std::string("\r\n\x1a\0\t", 5);

// Text as the bytes of UTF-16, little- or big-endian.
std::string Utf16(std::u16string_view text, bool bigEndian)
{
    std::string bytes;
    for (char16_t unit : text) {
        char low = static_cast<char>(unit & 0xff);
        char high = static_cast<char>(unit >> 8);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Utf8Input, InputConversion,
    testing::Values(
        ConvertCase{"Empty", {}, ""},
        ConvertCase{"AsciiAsItIs", {"one\r\ntwo\n", Controls}, "one\r\ntwo\n" + Controls},
        ConvertCase{"Utf8AsItIs", {"caf\xc3\xa9 \xe2\x82\xac\r\n\xf0\x9f\x93\xa6"}, "caf\xc3\xa9 \xe2\x82\xac\r\n\xf0\x9f\x93\xa6"},
        ConvertCase{"OtherSetConverted", {"caf\xe9 \xd7\r\n"}, "caf\xc3\xa9 \xc3\x97\r\n"},
        ConvertCase{"ControlsUnchangedInTheOtherSet", {"\xe9" + Controls}, "\xc3\xa9" + Controls},
        ConvertCase{"ByteOrderMarkDropped", {"\xef\xbb\xbfZ\xc3\xa9"}, "Z\xc3\xa9"},
        ConvertCase{"ByteOrderMarkCutByReads", {"\xef", "\xbb", "\xbfZ"}, "Z"},
        ConvertCase{"ByteOrderMarkAlone", {"\xef\xbb\xbf"}, ""},
        ConvertCase{"ByteOrderMarkBegunAtTheEnd", {"\xef\xbb"}, "\xc3\xaf\xc2\xbb"},
        ConvertCase{"NotAByteOrderMark", {"\xef\xbbx"}, "\xc3\xaf\xc2\xbbx"},
        ConvertCase{"ByteOrderMarkOnlyAtTheStart", {"a\xef\xbb\xbf"}, "a\xef\xbb\xbf"},
        // ASCII first says nothing: the first byte above 127 chooses.
        ConvertCase{"ChosenAtTheFirstHighByte", {"ascii\r\n", "more\r\n", "\xe9t\xe9"}, "ascii\r\nmore\r\n\xc3\xa9t\xc3\xa9"},
        ConvertCase{"FirstCharacterCutWaits", {"caf\xc3", "\xa9!"}, "caf\xc3\xa9!"},
        ConvertCase{"FirstCharacterCutThenWrong", {"caf\xe9", "\r\n"}, "caf\xc3\xa9\r\n"},
        ConvertCase{"FourBytesCutTwice", {"\xf0", "\x9f\x93", "\xa6"}, "\xf0\x9f\x93\xa6"},
        ConvertCase{"LaterCharacterCut", {"\xc3\xa9\xe2", "\x82\xac"}, "\xc3\xa9\xe2\x82\xac"},
        // Taken as UTF-8, a later byte that is no UTF-8 is a character of
        // the other set on its own: what comes out is still UTF-8.
        ConvertCase{"StrayByteLater", {"\xd0\x96", "x\xe9y"}, "\xd0\x96x\xc3\xa9y"},
        ConvertCase{"CutAtTheEndOfTheInput", {"\xd0\x96\xd0"}, "\xd0\x96\xc3\x90"},
        ConvertCase{"SurrogateIsNoUtf8", {"\xd0\x96", "\xed\xa0\x80"}, "\xd0\x96\xc3\xad\xc2\xa0\xc2\x80"},
        // The choice looks at all the read holds from the first high byte.
        ConvertCase{"NoUtf8FurtherInTheSameRead", {"\xd0\xb6 \xe9x"}, "\xc3\x90\xc2\xb6 \xc3\xa9x"},
        ConvertCase{"Utf8AfterTheOtherSetIsTheOtherSet", {"\xe9", "\xc3\xa9"}, "\xc3\xa9\xc3\x83\xc2\xa9"},
        // A double-byte set: a lead byte at the end of a read waits for its
        // trail byte, which may be ASCII.
        ConvertCase{"PairCutByReads", {"\x81", "@z"}, "<8140>z"},
        ConvertCase{"PairsAndSingles", {"a\x81\x40\xe9\x9f", "\x41"}, "a<8140>\xc3\xa9<9F41>"},
        ConvertCase{"LeadByteAtTheEnd", {"\x81\x40\x81"}, "<8140>?"},
        // UTF-16 with its byte order mark, in either order: its characters
        // as UTF-8, the mark dropped, control characters one byte each.
        ConvertCase{"Utf16LittleEndian", {Utf16(u"\ufeffH\u00e4\u2603\U0001f4c8\r\n"sv, false)},
                    "H\xc3\xa4\xe2\x98\x83\xf0\x9f\x93\x88\r\n"},
        ConvertCase{"Utf16BigEndian", {Utf16(u"\ufeffH\u00e4\u2603\U0001f4c8\r\n"sv, true)},
                    "H\xc3\xa4\xe2\x98\x83\xf0\x9f\x93\x88\r\n"},
        ConvertCase{"Utf16ControlsOneByteEach", {Utf16(u"\ufeff\r\n\x1a\0\t"sv, false)}, Controls},
        ConvertCase{"Utf16MarkAlone", {"\xff\xfe"}, ""},
        ConvertCase{"Utf16MarkOnlyAtTheStart", {"a\xff\xfe"}, "a\xc3\xbf\xc3\xbe"},
        ConvertCase{"Utf16MarkBegunAtTheEnd", {"\xfe"}, "\xc3\xbe"},
        ConvertCase{"NotAUtf16Mark", {"\xff\xfdx"}, "\xc3\xbf\xc3\xbdx"},
        ConvertCase{"Utf16LaterMarkIsACharacter", {Utf16(u"\ufeffa\ufeff"sv, true)}, "a\xef\xbb\xbf"},
        // A surrogate without its other half is U+FFFD; so is a byte left
        // over at the end.
        ConvertCase{"LoneHighSurrogate", {Utf16(u"\ufeff"sv, false) + "\x3d\xd8x\0"s}, "\xef\xbf\xbdx"},
        ConvertCase{"LoneLowSurrogate", {Utf16(u"\ufeff"sv, true) + "\xdc\x00\x00x"s}, "\xef\xbf\xbdx"},
        ConvertCase{"HighSurrogatesInARow", {Utf16(u"\ufeff"sv, false) + "\x3d\xd8\x3d\xd8\xc8\xdc"},
                    "\xef\xbf\xbd\xf0\x9f\x93\x88"},
        ConvertCase{"HighSurrogateAtTheEnd", {Utf16(u"\ufeffa"sv, false) + "\x3d\xd8"}, "a\xef\xbf\xbd"},
        ConvertCase{"OddByteAtTheEnd", {Utf16(u"\ufeffa"sv, false) + "b"}, "a\xef\xbf\xbd"},
        ConvertCase{"HighSurrogateAndOddByteAtTheEnd", {Utf16(u"\ufeffa"sv, false) + "\x3d\xd8\xc8"},
                    "a\xef\xbf\xbd\xef\xbf\xbd"},
        // A read may end inside a unit or between the halves of a pair.
        ConvertCase{"Utf16CutInsideUnits", {"\xff", "\xfe\x48", "\x00\xe4"s, "\x00"s}, "H\xc3\xa4"},
        ConvertCase{"SurrogatePairCutByReads", {"\xfe\xff\xd8", "\x3d", "\xdc", "\xc8"}, "\xf0\x9f\x93\x88"}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return info.param.Name; });

TEST(Utf8Input, WhereReadsAreCutChangesNothing)
{
    // Inputs whose choice any read that holds their first high byte shows
    // (a byte order mark; all UTF-8; a byte that is no UTF-8 right behind
    // the first): every way of cutting them into two reads gives what one
    // read gives, characters, pairs and the mark cut in two included.
    const std::vector<std::string> inputs = {"\xef\xbb\xbf\xd0\x96\xe2\x82\xac\xf0\x9f\x93\xa6 x\xe9",
                                             "ab\xe9\x81\x40\xc3\xa9", "ab\xc3\xa9\xf0\x9f\x93\xa6\r\n"};
    for (const std::string& input : inputs) {
        std::string whole = Converted({input});
        for (std::size_t cut = 1; cut < input.size(); ++cut) {
            EXPECT_EQ(Converted({input.substr(0, cut), input.substr(cut)}), whole) << cut;
        }
    }
}

TEST(Utf8Input, WhereUtf16IsCutChangesNothing)
{
    // Units and surrogate pairs cut anywhere, in two reads or in reads of
    // one byte each, give what one read gives.
    for (bool bigEndian : {false, true}) {
        const std::string input = Utf16(u"\ufeffH\u00e4llo \u2603 \U0001f4c8\U0001f4c8\r\nline two\r\n"sv, bigEndian);
        const std::string whole = "H\xc3\xa4llo \xe2\x98\x83 \xf0\x9f\x93\x88\xf0\x9f\x93\x88\r\nline two\r\n";
        EXPECT_EQ(Converted({input}), whole);
        std::vector<std::string> bytes;
        for (char byte : input) {
            bytes.emplace_back(1, byte);
        }
        EXPECT_EQ(Converted(bytes), whole);
        for (std::size_t cut = 1; cut < input.size(); ++cut) {
            EXPECT_EQ(Converted({input.substr(0, cut), input.substr(cut)}), whole) << cut << " " << bigEndian;
        }
    }
}

}  // namespace
