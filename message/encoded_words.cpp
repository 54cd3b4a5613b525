/*
 * Tells whether header text needs encoded-words and writes it as Base64 words that keep characters
 * whole. RuleFor picks a length function by charset name, and CharacterLength, CharacterRuleFor
 * and AppendEncodedWords all use that lookup, so they agree on where a character ends.
 * AppendEncodedWords works in rounds: BytesThatFit measures what the next word can hold,
 * AppendWord writes it, and the remaining text goes to the next round.
 */
#include "message/encoded_words.h"

#include <initializer_list>

#include "common/ascii.h"
#include "common/base64.h"

namespace {

// Both ends belong to the range, so a single byte is given as Low equal to High.
struct ByteRange {
    unsigned char Low;
    unsigned char High;
};

// Whether text[at] exists and lies in one of ranges.
bool ByteIn(std::string_view text, std::size_t at, std::initializer_list<ByteRange> ranges)
{
    if (at >= text.size()) {
        return false;
    }
    // Where char is signed, bytes from 0x80 up would be negative and miss their ranges without
    // this cast.
    unsigned char byte = static_cast<unsigned char>(text[at]);
    for (ByteRange range : ranges) {
        if (byte >= range.Low && byte <= range.High) {
            return true;
        }
    }
    return false;
}

std::size_t SingleByteLength(std::string_view)
{
    return 1;
}

// Reads text[0] unchecked, so text must not be empty; CharacterLength tests for that before it
// calls a rule.
std::size_t Utf8Length(std::string_view text)
{
    unsigned char lead = static_cast<unsigned char>(text[0]);
    std::size_t wanted = (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                       : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 1;
    std::size_t length = 1;
    // Stops at the first byte that is no continuation byte: E3 81 41 gives 2, and the 41 starts a
    // character of its own.
    while (length < wanted && ByteIn(text, length, {{0x80, 0xBF}})) {
        ++length;
    }
    return length;
}

// Code page 932.
std::size_t ShiftJisLength(std::string_view text)
{
    // A second byte may be an ASCII value such as 0x5C, so a character's end can't be found from
    // the high bit alone. Lead bytes leave out 0xA0 to 0xDF, which count as one byte each.
    return ByteIn(text, 0, {{0x81, 0x9F}, {0xE0, 0xFC}}) && ByteIn(text, 1, {{0x40, 0x7E}, {0x80, 0xFC}}) ? 2 : 1;
}

// Code page 936, with GB2312 inside it and the four-byte sequences of
// GB18030 (a second byte that is a digit).
std::size_t GbkLength(std::string_view text)
{
    if (!ByteIn(text, 0, {{0x81, 0xFE}})) {
        return 1;
    }
    // A digit is outside the two-byte trail ranges below, so the two forms can't be confused: 81
    // 30 81 30 gives 4, while 81 30 followed by anything else gives 1.
    if (ByteIn(text, 1, {{0x30, 0x39}}) && ByteIn(text, 2, {{0x81, 0xFE}}) && ByteIn(text, 3, {{0x30, 0x39}})) {
        return 4;
    }
    return ByteIn(text, 1, {{0x40, 0x7E}, {0x80, 0xFE}}) ? 2 : 1;
}

// Code page 950.
std::size_t Big5Length(std::string_view text)
{
    return ByteIn(text, 0, {{0x81, 0xFE}}) && ByteIn(text, 1, {{0x40, 0x7E}, {0xA1, 0xFE}}) ? 2 : 1;
}

// Code page 949, with EUC-KR inside it.
std::size_t EucKrLength(std::string_view text)
{
    return ByteIn(text, 0, {{0x81, 0xFE}}) && ByteIn(text, 1, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}}) ? 2 : 1;
}

std::size_t EucJpLength(std::string_view text)
{
    if (ByteIn(text, 0, {{0x8E, 0x8E}})) {
        return ByteIn(text, 1, {{0xA1, 0xDF}}) ? 2 : 1;
    }
    if (ByteIn(text, 0, {{0x8F, 0x8F}})) {
        return ByteIn(text, 1, {{0xA1, 0xFE}}) && ByteIn(text, 2, {{0xA1, 0xFE}}) ? 3 : 1;
    }
    return ByteIn(text, 0, {{0xA1, 0xFE}}) && ByteIn(text, 1, {{0xA1, 0xFE}}) ? 2 : 1;
}

std::size_t EucTwLength(std::string_view text)
{
    if (ByteIn(text, 0, {{0x8E, 0x8E}})) {
        // The second byte has a narrower range than the two after it; if one of the three is
        // missing or out of range, the lead byte counts alone.
        bool whole = ByteIn(text, 1, {{0xA1, 0xB0}}) && ByteIn(text, 2, {{0xA1, 0xFE}}) &&
                     ByteIn(text, 3, {{0xA1, 0xFE}});
        return whole ? 4 : 1;
    }
    return ByteIn(text, 0, {{0xA1, 0xFE}}) && ByteIn(text, 1, {{0xA1, 0xFE}}) ? 2 : 1;
}

using LengthRule = CharacterRule;

struct CharsetRule {
    const char* Name;
    LengthRule Length;
};

constexpr CharsetRule MultiByteSets[] = {
    {"UTF-8", Utf8Length},      {"Shift_JIS", ShiftJisLength}, {"GBK", GbkLength},
    {"GB2312", GbkLength},      {"GB18030", GbkLength},        {"Big5", Big5Length},
    {"Big5-HKSCS", Big5Length}, {"EUC-KR", EucKrLength},       {"ks_c_5601-1987", EucKrLength},
    {"EUC-JP", EucJpLength},    {"EUC-TW", EucTwLength},
};

LengthRule RuleFor(std::string_view charset)
{
    for (const CharsetRule& rule : MultiByteSets) {
        if (SameIgnoringCase(charset, rule.Name)) {
            return rule.Length;
        }
    }
    return SingleByteLength;
}

// The bytes of text an encoded-word of at most limit bytes holds: whole
// characters only, possibly none.
std::size_t BytesThatFit(std::string_view text, LengthRule rule, std::size_t charsetLength, std::size_t limit)
{
    // For UTF-8 the frame is 5 + 7 = 12 bytes.
    std::size_t frame = charsetLength + 7;  // "=?" charset "?B?" ... "?="
    // Base64 writes 4 characters for each 3 bytes begun, so only whole groups count: limit 75
    // leaves 63, which is 15 groups or 45 bytes. The comparison keeps the unsigned subtraction
    // from wrapping when the frame alone fills the limit.
    std::size_t room = limit > frame ? (limit - frame) / 4 * 3 : 0;
    std::size_t taken = 0;
    while (taken < text.size()) {
        std::size_t next = rule(text.substr(taken));
        if (taken + next > room) {
            break;
        }
        taken += next;
    }
    return taken;
}

void AppendWord(std::string& out, std::string_view bytes, std::string_view charset)
{
    out += "=?";
    out += charset;
    out += "?B?";
    AppendBase64(out, bytes);
    out += "?=";
}

}  // namespace

bool NeedsEncodedWords(std::string_view text)
{
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte > 0x7E) {
            return true;
        }
    }
    return text.find("=?") != std::string_view::npos;
}

std::size_t CharacterLength(std::string_view text, std::string_view charset)
{
    return text.empty() ? 0 : RuleFor(charset)(text);
}

CharacterRule CharacterRuleFor(std::string_view charset)
{
    LengthRule rule = RuleFor(charset);
    // RuleFor gives a callable function for unlisted names too, so the nullptr that stands for
    // single-byte sets is made here.
    return rule == SingleByteLength ? nullptr : rule;
}

void AppendEncodedWords(std::string& out, std::string_view text, std::string_view charset, std::size_t firstLimit)
{
    LengthRule rule = RuleFor(charset);
    // No word is longer than RFC 2047 allows, the first one included.
    std::size_t limit = firstLimit < EncodedWordLimit ? firstLimit : EncodedWordLimit;
    bool first = true;
    while (!text.empty()) {
        std::size_t take = BytesThatFit(text, rule, charset.size(), limit);
        // Nothing fits behind a long field name, so the first word is measured again at full
        // length; the line is then left to folding.
        if (take == 0 && first) {
            take = BytesThatFit(text, rule, charset.size(), EncodedWordLimit);
        }
        // Even a full word has no room when the charset name is very long. Taking one character
        // regardless keeps the loop moving, at the cost of a word over the limit.
        if (take == 0) {
            take = rule(text);
        }
        if (!first) {
            out += ' ';
        }
        AppendWord(out, text.substr(0, take), charset);
        // Length rules count only bytes that are there, so take is at most text.size(), as
        // remove_prefix requires.
        text.remove_prefix(take);
        first = false;
        limit = EncodedWordLimit;
    }
}
