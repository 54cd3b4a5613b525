/*
 * Checks the splitting of text into base64 encoded-words and the test for whether text needs them.
 * The main path builds text from a list of whole characters, encodes it, decodes the words with an
 * independent reader and compares the bytes, the word lengths and the places where words end.
 * Since the character list records the permitted cuts, the checks need no knowledge of the
 * charset. Separate tests cover odd first limits, empty text and the choice between plain and
 * encoded.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/base64.h"
#include "message/encoded_words.h"

namespace {

// What a reader makes of the words: each "=?charset?B?...?=" decoded, the
// single spaces between them dropped. Fails the test on any other form.
struct DecodedWords {
    std::string Text;
    std::vector<std::size_t> WordEnds;  // offsets in Text where each word's bytes end
    std::vector<std::size_t> WordSizes;
};

// Walks the words from space to space, strips the prefix and the closing "?=", and joins the
// decoded bytes. WordEnds records the running length of Text after a word, so it can be compared
// directly with offsets in the original.
DecodedWords Decode(const std::string& words, const std::string& charset)
{
    DecodedWords decoded;
    std::string prefix = "=?" + charset + "?B?";
    std::size_t at = 0;
    while (at < words.size()) {
        std::size_t end = words.find(' ', at);
        std::string word = words.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? words.size() : end + 1;
        EXPECT_EQ(word.compare(0, prefix.size(), prefix), 0) << word;
        EXPECT_GE(word.size(), prefix.size() + 2) << word;
        EXPECT_EQ(word.substr(word.size() - 2), "?=") << word;
        std::string bytes;
        EXPECT_TRUE(DecodeBase64(word.substr(prefix.size(), word.size() - prefix.size() - 2), bytes)) << word;
        decoded.Text += bytes;
        decoded.WordEnds.push_back(decoded.Text.size());
        decoded.WordSizes.push_back(word.size());
    }
    return decoded;
}

struct WordsCase {
    const char* Name;
    const char* Charset;
    std::vector<std::string> Characters;  // the text, one character each
    int Times;                            // how often they are repeated
    std::size_t FirstLimit;
};

void PrintTo(const WordsCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Words : public testing::TestWithParam<WordsCase> {};

TEST_P(Words, DecodeBackWithinTheLimitsAndCutNoCharacter)
{
    const WordsCase& c = GetParam();
    // Holds the byte offsets at which a word may end. For characters of 1, 2, 3, 4 and 1 bytes
    // they are 0, 1, 3, 6, 10 and 11; an end at 8 would lie inside the four-byte character.
    std::set<std::size_t> boundaries = {0};
    std::string text;
    for (int i = 0; i < c.Times; ++i) {
        for (const std::string& character : c.Characters) {
            text += character;
            boundaries.insert(text.size());
        }
    }
    std::string words;
    AppendEncodedWords(words, text, c.Charset, c.FirstLimit);
    DecodedWords decoded = Decode(words, c.Charset);
    EXPECT_EQ(decoded.Text, text);
    // Must stop the test here when there are no words, because the next check reads the first
    // size.
    ASSERT_FALSE(decoded.WordSizes.empty());
    EXPECT_LE(decoded.WordSizes[0], c.FirstLimit);
    for (std::size_t size : decoded.WordSizes) {
        EXPECT_LE(size, EncodedWordLimit);
    }
    for (std::size_t end : decoded.WordEnds) {
        EXPECT_TRUE(boundaries.count(end)) << "a word ends inside a character at " << end;
    }
    EXPECT_EQ(words.find("  "), std::string::npos);
}

// With "UTF-8" the frame of a word takes 12 characters, so a limit of 75 leaves room for 60 base64
// characters, or 45 bytes. Four-byte characters must then stop at 44, since a 45th byte would cut
// the twelfth. In the broken UTF-8 case the incomplete pair E2 82 counts as one piece and may not
// be split. Charset names in another spelling or letter case must lead to cuts that are just as
// careful.
INSTANTIATE_TEST_SUITE_P(
    EncodedWords, Words,
    testing::Values(
        WordsCase{"Latin1", "ISO-8859-1", {"C", "a", "f", "\xe9", " ", "c", "r", "\xe8", "m", "e"}, 1, 75},
        WordsCase{"Latin1Long", "ISO-8859-15", {"\xe9", "t", "\xe9", " ", "\xa4"}, 40, 67},
        // Two-, three- and four-byte characters: some word boundary falls
        // where a character would be cut.
        WordsCase{"Utf8AcrossTheLimit", "UTF-8", {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", " "}, 30, 67},
        WordsCase{"Utf8FourByteOnly", "UTF-8", {"\xf0\x9f\x98\x80"}, 50, 75},
        WordsCase{"Utf8BrokenBytes", "UTF-8", {"\xff", "\xc3\xa9", "\xe2\x82", "x", "\x80", "\xe2\x82\xac"}, 20, 75},
        // 0x5C and 0x7B as trail bytes, as ASCII would read them.
        WordsCase{"ShiftJis", "Shift_JIS", {"\x93\xfa", "\x96\x7b", "\x8c\xea", "\x95\x5c", "\xb1", "a"}, 25, 67},
        WordsCase{"Gbk", "GBK", {"\xd6\xd0", "\xce\xc4", "\x81\x40", "z"}, 30, 67},
        WordsCase{"Gb18030FourByte", "GB18030", {"\x81\x30\x81\x30", "\xd6\xd0", "q"}, 25, 75},
        WordsCase{"Big5", "Big5", {"\xa4\xa4", "\xa4\xe5", "\xb3\x5c", "b"}, 30, 67},
        WordsCase{"EucKr", "EUC-KR", {"\xc7\xd1", "\xb1\xb9", "\x81\x41", " "}, 30, 67},
        WordsCase{"EucKrOtherName", "ks_c_5601-1987", {"\xc7\xd1", "\x8c\x61"}, 30, 75},
        WordsCase{"EucJp", "EUC-JP", {"\xc6\xfc", "\x8e\xb1", "\x8f\xb0\xa1", "k"}, 30, 67},
        WordsCase{"NameInOtherCase", "shift_jis", {"\x93\xfa", "\x96\x7b"}, 30, 75}),
    [](const testing::TestParamInfo<WordsCase>& info) { return info.param.Name; });

TEST(EncodedWords, FirstLimitThatHoldsNoCharacterGivesAFullWord)
{
    std::string words;
    // A limit of 5 is shorter than the ten characters of "=?UTF-8?B?", so no word can meet it. The
    // limit is then passed over, and both characters share one word of 10 + 8 + 2 = 20 characters.
    AppendEncodedWords(words, "\xc3\xa9\xc3\xa9", "UTF-8", 5);
    EXPECT_EQ(Decode(words, "UTF-8").Text, "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(words.find(' '), std::string::npos);
}

TEST(EncodedWords, AFirstLimitOverTheWordLimitIsTheWordLimit)
{
    std::string words;
    // The text must be long enough to overrun the limit: with this charset a word of 75 characters
    // carries at most 42 bytes, so 300 bytes need at least eight words. Obeying 200 would make the
    // first one too long.
    std::string text(300, 'x');
    text[0] = '\xe9';
    AppendEncodedWords(words, text, "ISO-8859-1", 200);
    DecodedWords decoded = Decode(words, "ISO-8859-1");
    EXPECT_EQ(decoded.Text, text);
    for (std::size_t size : decoded.WordSizes) {
        EXPECT_LE(size, 75u);
    }
}

TEST(EncodedWords, EmptyTextGivesNothing)
{
    // Starts with content already in place to show that the call appends and leaves earlier text
    // alone.
    std::string words = "x";
    AppendEncodedWords(words, "", "UTF-8", 75);
    EXPECT_EQ(words, "x");
}

TEST(EncodedWords, OnlyTextThatCannotStandIsEncoded)
{
    // A tab may stand, but other control characters, DEL and bytes above 0x7F may not. "=?" is
    // refused even without a complete word behind it, while the two signs apart are harmless.
    struct {
        const char* Text;
        bool Needs;
    } const cases[] = {
        {"", false},
        {"Weekly report", false},
        {"tab\there, ~!@#$%^&*()", false},
        {"a = b ? c", false},
        {"Caf\xc3\xa9", true},
        {"\xe9", true},
        {"bell\x07", true},
        {"del\x7f", true},
        {"looks =?UTF-8?B?eA==?= encoded", true},
        {"=?", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NeedsEncodedWords(c.Text), c.Needs) << c.Text;
    }
    // Kept out of the table because its const char* would end at the NUL; the explicit length of 4
    // keeps that byte in the string.
    EXPECT_TRUE(NeedsEncodedWords(std::string("nul\0", 4)));
}

}  // namespace
