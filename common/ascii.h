// ASCII for the protocols' text: blanks, and comparing words (keywords,
// schemes, host and charset names) without regard to case, ASCII letters
// only, every other byte as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A blank of a header or netrc line: space or tab.
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline char AsciiLower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// The value of a hexadecimal digit, either case; -1 for any other byte.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads text as a decimal number of 1 to maxDigits digits (at most 18)
// and nothing else into value; false for anything else.
inline bool ReadDecimalDigits(std::string_view text, std::size_t maxDigits, long long& value)
{
    if (text.empty() || text.size() > maxDigits) {
        return false;
    }
    value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') {
            return false;
        }
        value = value * 10 + (digit - '0');
    }
    return true;
}

inline bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// The text without the blanks (space, tab) at either end.
inline std::string_view WithoutBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether a byte of text is over 127.
inline bool HoldsEightBit(std::string_view text)
{
    for (char byte : text) {
        if (static_cast<unsigned char>(byte) > 127) {
            return true;
        }
    }
    return false;
}

// Takes the next line off text: the bytes up to a LF, a CR in front of it
// dropped with it; all of text where there is none.
inline std::string_view TakeLfLine(std::string_view& text)
{
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Text as a message shows it: each control byte (C0, DEL) as '?'; bytes of
// the text's characters (0x80 and up) as they are.
inline std::string WithControlsShown(std::string_view text)
{
    std::string shown(text);
    for (char& byte : shown) {
        unsigned char value = static_cast<unsigned char>(byte);
        byte = value < 0x20 || value == 0x7f ? '?' : byte;
    }
    return shown;
}
