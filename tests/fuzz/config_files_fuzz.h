// What the fuzz targets of the configuration's files share: the line a
// refusal names, and a text with CR LF line ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz_check.h"

// The line number of a refusal "Configuration error: PATH:LINE: WHAT!",
// checked to be one line of printable ASCII.
inline std::size_t RefusedLine(const std::string& refusal, std::string_view path)
{
    const std::string head = "Configuration error: " + std::string(path) + ":";
    FUZZ_CHECK(refusal.compare(0, head.size(), head) == 0 && refusal.back() == '!');
    for (char c : refusal) {
        FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    }
    std::size_t at = head.size();
    std::size_t number = 0;
    while (at < refusal.size() && refusal[at] >= '0' && refusal[at] <= '9') {
        number = number * 10 + static_cast<std::size_t>(refusal[at++] - '0');
    }
    FUZZ_CHECK(at > head.size() && refusal.compare(at, 2, ": ") == 0);
    return number;
}

// How many lines the text has (a last one without LF counted).
inline std::size_t LinesIn(std::string_view text)
{
    std::size_t lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

inline std::string WithCrLf(std::string_view text)
{
    std::string crlf;
    for (char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return crlf;
}
