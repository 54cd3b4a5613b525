// RFC 2047 encoded-words: every word is "=?CHARSET?B?...?=" of at most 75
// bytes (the first within its own limit where its first character fits),
// the words decode back to the text, and no word cuts a character in two.
// The first byte chooses the character set, the second the first word's
// limit; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "message/encoded_words.h"

namespace {

constexpr std::string_view Charsets[] = {"UTF-8", "ISO-8859-1", "Shift_JIS", "GBK"};

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    return c == '/' ? 63 : -1;
}

// Padded base64 as an encoder writes it: groups of four, '=' only at the end.
bool DecodePadded(std::string_view text, std::string& out)
{
    out.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    for (std::size_t at = 0; at < text.size(); at += 4) {
        bool last = at + 4 == text.size();
        std::size_t padding = 0;
        if (last && text[at + 3] == '=') {
            padding = text[at + 2] == '=' ? 2 : 1;
        }
        unsigned long group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            int value = i < 4 - padding ? Base64Value(text[at + i]) : 0;
            if (value < 0) {
                return false;
            }
            group = group << 6 | static_cast<unsigned long>(value);
        }
        out += static_cast<char>(group >> 16 & 0xff);
        if (padding < 2) {
            out += static_cast<char>(group >> 8 & 0xff);
        }
        if (padding < 1) {
            out += static_cast<char>(group & 0xff);
        }
    }
    return true;
}

bool InRange(std::string_view text, std::size_t at, unsigned low, unsigned high)
{
    if (at >= text.size()) {
        return false;
    }
    unsigned byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

// The length of a well-formed UTF-8 sequence at the start of text (RFC 3629:
// no overlong forms, no surrogates, nothing past U+10FFFF); 0 for none.
std::size_t WellFormedUtf8(std::string_view text)
{
    unsigned lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return InRange(text, 1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return InRange(text, 1, low, high) && InRange(text, 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return InRange(text, 1, low, high) && InRange(text, 2, 0x80, 0xBF) && InRange(text, 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The bytes of the character text begins with, by the lead and trail bytes
// of the set (a byte that starts none is one; in UTF-8, text that is
// well-formed).
std::size_t Character(std::string_view text, std::string_view charset)
{
    if (charset == "UTF-8") {
        std::size_t length = WellFormedUtf8(text);
        return length == 0 ? 1 : length;
    }
    if (charset == "Shift_JIS") {
        bool lead = InRange(text, 0, 0x81, 0x9F) || InRange(text, 0, 0xE0, 0xFC);
        bool trail = InRange(text, 1, 0x40, 0x7E) || InRange(text, 1, 0x80, 0xFC);
        return lead && trail ? 2 : 1;
    }
    if (charset == "GBK") {
        if (!InRange(text, 0, 0x81, 0xFE)) {
            return 1;
        }
        if (InRange(text, 1, 0x30, 0x39) && InRange(text, 2, 0x81, 0xFE) && InRange(text, 3, 0x30, 0x39)) {
            return 4;
        }
        return InRange(text, 1, 0x40, 0x7E) || InRange(text, 1, 0x80, 0xFE) ? 2 : 1;
    }
    return 1;
}

bool WellFormed(std::string_view text)
{
    while (!text.empty()) {
        std::size_t length = WellFormedUtf8(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

// The length of a word that holds these many bytes of text.
std::size_t WordLength(std::size_t bytes, std::string_view charset)
{
    return charset.size() + 7 + (bytes + 2) / 3 * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    std::string_view charset = Charsets[data[0] % (sizeof Charsets / sizeof Charsets[0])];
    std::size_t firstLimit = data[1];
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::string prefix = "Subject: ";
    std::string out = prefix;
    AppendEncodedWords(out, text, charset, firstLimit);
    FUZZ_CHECK(out.compare(0, prefix.size(), prefix) == 0);
    std::string_view words = std::string_view(out).substr(prefix.size());
    if (text.empty()) {
        FUZZ_CHECK(words.empty());
        FUZZ_CHECK(CharacterLength(text, charset) == 0);
        return 0;
    }

    // Where the characters of the text begin. A text that is not UTF-8 in
    // the UTF-8 set has no characters to keep whole.
    bool checkCuts = charset != "UTF-8" || WellFormed(text);
    std::vector<bool> starts(text.size() + 1, false);
    for (std::size_t at = 0; checkCuts && at < text.size();) {
        starts[at] = true;
        std::size_t length = Character(text.substr(at), charset);
        FUZZ_CHECK(CharacterLength(text.substr(at), charset) == length);
        at += length;
    }
    starts[text.size()] = true;

    std::string decoded;
    std::string bytes;
    std::string opening = "=?" + std::string(charset) + "?B?";
    bool first = true;
    std::size_t start = 0;
    for (;;) {
        std::size_t space = words.find(' ', start);
        std::string_view word = words.substr(start, space == std::string_view::npos ? space : space - start);
        FUZZ_CHECK(word.size() > opening.size() + 2);
        FUZZ_CHECK(word.compare(0, opening.size(), opening) == 0);
        FUZZ_CHECK(word.substr(word.size() - 2) == "?=");
        FUZZ_CHECK(DecodePadded(word.substr(opening.size(), word.size() - opening.size() - 2), bytes));
        FUZZ_CHECK(!bytes.empty());
        FUZZ_CHECK(word.size() <= EncodedWordLimit);
        if (first && word.size() > firstLimit) {
            // Only where the first character alone does not fit the limit.
            FUZZ_CHECK(WordLength(CharacterLength(text, charset), charset) > firstLimit);
        }
        if (checkCuts) {
            FUZZ_CHECK(starts[decoded.size()]);
            FUZZ_CHECK(decoded.size() + bytes.size() <= text.size() && starts[decoded.size() + bytes.size()]);
        }
        decoded += bytes;
        first = false;
        if (space == std::string_view::npos) {
            break;
        }
        start = space + 1;
    }
    FUZZ_CHECK(decoded == text);
    return 0;
}
