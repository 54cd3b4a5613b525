// ASCII for the protocols' text: blanks, and comparing words (keywords,
// schemes, host and charset names) without regard to case, ASCII letters
// only, every other byte as it is.
#pragma once

#include <cstddef>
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
