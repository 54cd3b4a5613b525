// Header lines as RFC 5322 has them: their limits, and folding a long one
// at its blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A header line folds to this many bytes where it has a blank to fold at
// (RFC 5322 2.2.3); one that holds encoded-words to 76 (RFC 2047 2).
constexpr std::size_t HeaderFoldLimit = 78;
constexpr std::size_t EncodedHeaderFoldLimit = 76;
// No header line is longer, folded or not (RFC 5322 2.1.1).
constexpr std::size_t HeaderLineLimit = 998;

// Folds one header line (no CR or LF in it) into lines of at most limit
// bytes where it can: a CR LF goes in before the first blank of a run of
// blanks that has more than blanks after it, so that no line is all blanks
// and none ends in one. Where no such place keeps a line short enough, the
// line is cut at the first place after. Taking every CR LF out gives line
// back.
std::string FoldHeaderLine(std::string_view line, std::size_t limit);
