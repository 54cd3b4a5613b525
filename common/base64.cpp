/*
 * Turns bytes into base64 text three at a time, and back one digit at a time through a bit
 * accumulator; no state outlives a call.
 */
#include "common/base64.h"

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of Alphabet's order, so the two must change together; -1 marks any other byte, '='
// included.
int ValueOf(char digit)
{
    if (digit >= 'A' && digit <= 'Z') {
        return digit - 'A';
    }
    if (digit >= 'a' && digit <= 'z') {
        return digit - 'a' + 26;
    }
    if (digit >= '0' && digit <= '9') {
        return digit - '0' + 52;
    }
    if (digit == '+') {
        return 62;
    }
    return digit == '/' ? 63 : -1;
}

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes)
{
    // Four characters for each group of three begun: 4 bytes take (4 + 2) / 3 * 4 = 8.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned long group = static_cast<unsigned char>(bytes[i]) << 16 |
                              static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += Alphabet[group >> 18 & 63];
        out += Alphabet[group >> 12 & 63];
        out += Alphabet[group >> 6 & 63];
        out += Alphabet[group & 63];
    }
    std::size_t left = bytes.size() - i;
    if (left == 0) {
        return;
    }
    // The absent bytes count as zero bits: "M" alone becomes "TQ==".
    unsigned long group = static_cast<unsigned long>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) {
        group |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out += Alphabet[group >> 18 & 63];
    out += Alphabet[group >> 12 & 63];
    out += left == 2 ? Alphabet[group >> 6 & 63] : '=';
    out += '=';
}

bool DecodeBase64(std::string_view text, std::string& out)
{
    out.clear();
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    // A lone last digit carries six bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return false;
    }
    unsigned long group = 0;
    int bits = 0;
    for (char digit : text) {
        int value = ValueOf(digit);
        if (value < 0) {
            return false;
        }
        // At most 12 bits are in use here, so the mask loses none: "TQ" gives 19 << 6 | 16 = 1232,
        // and 1232 >> 4 = 77, 'M'.
        group = (group << 6 | static_cast<unsigned long>(value)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(group >> bits & 0xff);
        }
    }
    return true;
}
