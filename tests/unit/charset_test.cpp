/*
 * Checks how the platform's names for character sets become MIME names. Numbers go through
 * CodePageCharset and locale codesets through CodesetCharset; the names they return are then
 * handed to CharacterLength, which must recognise them to measure multibyte characters. The last
 * test sets LC_ALL and expects TextCharset to follow it, with UTF-8 when the locale gives no
 * usable name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "message/encoded_words.h"
#include "platform/charset.h"

namespace {

// A code page without a known name gives an empty string, as 12345 and 0 do, not a guess.
TEST(Charset, CodePagesByTheirMimeNames)
{
    struct {
        unsigned CodePage;
        const char* Name;
    } const cases[] = {
        {1252, "windows-1252"}, {1250, "windows-1250"}, {1258, "windows-1258"}, {874, "windows-874"},
        {65001, "UTF-8"},       {932, "Shift_JIS"},     {936, "GBK"},           {949, "EUC-KR"},
        {950, "Big5"},          {28591, "ISO-8859-1"},  {28599, "ISO-8859-9"},  {28605, "ISO-8859-15"},
        {20866, "KOI8-R"},      {54936, "GB18030"},     {12345, ""},            {0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodePageCharset(c.CodePage), c.Name) << c.CodePage;
    }
}

TEST(Charset, CodesetsByTheirMimeNames)
{
    // Spelling variants meet in one name: iso88591 and ISO-8859-1 give the same result. Unlisted
    // names pass through unchanged if they are well formed, while one with a blank in it gives an
    // empty string. Plain ASCII, which the C locale reports as ANSI_X3.4-1968, is widened to
    // UTF-8.
    struct {
        const char* Codeset;
        const char* Name;
    } const cases[] = {
        {"UTF-8", "UTF-8"},
        {"utf8", "UTF-8"},
        {"ANSI_X3.4-1968", "UTF-8"},
        {"ISO-8859-1", "ISO-8859-1"},
        {"iso88591", "ISO-8859-1"},
        {"ISO-8859-15", "ISO-8859-15"},
        {"ISO_8859-2", "ISO-8859-2"},
        {"ISO-8859-17", "ISO-8859-17"},  // no such set: given as it is
        {"eucJP", "EUC-JP"},
        {"EUC-KR", "EUC-KR"},
        {"GB2312", "GB2312"},
        {"GB18030", "GB18030"},
        {"BIG5-HKSCS", "Big5-HKSCS"},
        {"big5", "Big5"},
        {"SJIS", "Shift_JIS"},
        {"CP1251", "windows-1251"},
        {"KOI8-U", "KOI8-U"},
        {"TIS-620", "TIS-620"},
        {"ARMSCII-8", "ARMSCII-8"},
        {"bad name", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodesetCharset(c.Codeset), c.Name) << c.Codeset;
    }
}

// The names the tables give for double-byte sets are the ones the
// encoded-word splitter knows: a character of each stays whole.
TEST(Charset, DoubleByteNamesAreKnownToTheSplitter)
{
    struct {
        std::string Name;
        const char* Character;
    } const cases[] = {
        {std::string(CodePageCharset(932)), "\x95\x5c"},
        {std::string(CodePageCharset(936)), "\xd6\xd0"},
        {std::string(CodePageCharset(949)), "\x8c\x61"},
        {std::string(CodePageCharset(950)), "\xb3\x5c"},
        {std::string(CodePageCharset(54936)), "\x81\x30\x81\x30"},
        {std::string(CodePageCharset(51932)), "\x8f\xb0\xa1"},
        {CodesetCharset("BIG5-HKSCS"), "\x88\x40"},
        {CodesetCharset("EUC-TW"), "\x8e\xa2\xa1\xa1"},
        {CodesetCharset("SJIS"), "\x93\xfa"},
    };
    for (const auto& c : cases) {
        // The samples run from two to four bytes, and some end in 0x5C, an ASCII backslash when
        // taken alone. An unknown name would make the splitter cut inside such a character. None
        // holds a NUL, so the string's size is the character's length.
        EXPECT_EQ(CharacterLength(c.Character, c.Name), std::string(c.Character).size()) << c.Name;
    }
}

// Sets LC_ALL for one test and puts the old value back.
class LocaleEnvironment : public testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("LC_ALL");
        hadValue = old != nullptr;
        // Copied, because the pointer from getenv may no longer be valid once setenv has run.
        // hadValue keeps an unset variable apart from an empty one, so TearDown can restore either
        // state.
        oldValue = hadValue ? old : "";
    }
    void TearDown() override
    {
        if (hadValue) {
            setenv("LC_ALL", oldValue.c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }

    bool hadValue = false;
    std::string oldValue;
};

// Installed or not (the names that are seldom installed are read from the
// locale name), every locale gives its codeset.
TEST_F(LocaleEnvironment, TextCharsetIsTheLocales)
{
    struct {
        const char* Locale;
        const char* Name;
    } const cases[] = {
        {"C", "UTF-8"},
        {"POSIX", "UTF-8"},
        {"C.UTF-8", "UTF-8"},
        {"de_DE.ISO-8859-15@euro", "ISO-8859-15"},
        {"fr_FR.iso88591", "ISO-8859-1"},
        {"ja_JP.eucJP", "EUC-JP"},
        {"zh_TW.Big5", "Big5"},
        {"xx_YY", "UTF-8"},
        {"xx_YY.bad name", "UTF-8"},
    };
    for (const auto& c : cases) {
        // LC_ALL outranks LC_CTYPE and LANG, so the settings of the machine do not affect the
        // result. TextCharset has to follow the change on each call within the same process.
        setenv("LC_ALL", c.Locale, 1);
        EXPECT_EQ(TextCharset(), c.Name) << c.Locale;
    }
}

}  // namespace
