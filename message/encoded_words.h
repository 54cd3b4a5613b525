// RFC 2047 encoded-words for header text that cannot stand as it is:
// "=?UTF-8?B?Q2Fmw6k=?=". Always the B encoding: one rule for a Subject and
// a display name alike (Q would allow fewer bytes in a name than in a
// Subject), and the length of a word is known from its byte count alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest encoded-word (RFC 2047 2).
constexpr std::size_t EncodedWordLimit = 75;

// True when text cannot go into a header as it is: it holds a byte outside
// printable ASCII other than a space or tab, or "=?", which a reader would
// take for the start of an encoded-word.
bool NeedsEncodedWords(std::string_view text);

// Bytes of the character that text begins with, in charset (a MIME name,
// any case): UTF-8, the double-byte sets (Shift_JIS, GBK, GB2312, GB18030,
// Big5, Big5-HKSCS, EUC-KR, ks_c_5601-1987, EUC-JP, EUC-TW) by their lead
// and trail bytes, every other set one byte a character. A byte that starts
// no character is one; a cut-off UTF-8 sequence is the bytes it has. 0 only
// for empty text.
std::size_t CharacterLength(std::string_view text, std::string_view charset);

// The rule CharacterLength follows for charset: the bytes of the character
// that text (not empty) begins with. It looks at no more than the first
// CharacterLookahead bytes: once that many are known, so is the character.
// nullptr for a set of one byte a character.
using CharacterRule = std::size_t (*)(std::string_view text);
constexpr std::size_t CharacterLookahead = 4;
CharacterRule CharacterRuleFor(std::string_view charset);

// Appends text as encoded-words in charset, separated by single spaces
// (which a reader drops between encoded-words): each word holds whole
// characters, the first at most firstLimit bytes, every other at most
// EncodedWordLimit. A first word too short for the first character is made
// as long as the others; a word always takes at least one character.
// Appends nothing for empty text.
void AppendEncodedWords(std::string& out, std::string_view text, std::string_view charset,
                        std::size_t firstLimit);
