// Standard input turned into UTF-8, for a platform whose text is UTF-8 while
// a redirected file or pipe may hold another character set (Windows: the
// ANSI code page). The same on every platform, so that the rules can be
// checked anywhere.
//
// An input that begins with the byte order mark of UTF-16 (FF FE, or FE FF
// for big-endian) is taken as UTF-16 to its end, the mark dropped: a unit
// or a surrogate pair cut by the end of a read is held until it comes
// whole; a surrogate without its other half, or a byte left over at the
// end, becomes U+FFFD.
//
// Any other input is taken as UTF-8 when it is UTF-8 (a byte order mark at
// its start is dropped), else as the other set, converted. ASCII is the same in
// both, so the choice is made at the first byte above 127, on what has been
// read from there on: the bytes of that read, up to its end. A character
// cut by the end of the read is held until it comes whole; when the very
// first one is cut, the choice waits for it too.
//
// What comes out is always UTF-8: once the input is taken as UTF-8, a
// byte further on that is no part of a UTF-8 character is taken as a
// character of the other set, on its own. Control bytes (CR, LF, Ctrl-Z,
// NUL) are never changed or moved, whatever the set; in UTF-16 each such
// unit becomes that one byte.
#pragma once

#include <cstddef>

// The length of the UTF-8 character at data (RFC 3629: no overlong form, no
// surrogate, nothing past U+10FFFF): 1 to 4; 0 when the bytes there are no
// UTF-8 character; Utf8Cut when they begin one that size cuts short.
constexpr int Utf8Cut = -1;
int Utf8CharacterAt(const unsigned char* data, std::size_t size);

// Whether the bytes are all UTF-8 characters; the last one may be cut short
// by the end unless ended (nothing comes after them).
bool IsUtf8Text(const unsigned char* data, std::size_t size, bool ended);

enum class InputText {
    Undecided,  // nothing above 127 yet
    Utf8,       // UTF-8
    Other,      // the other set, converted
    Utf16Le,    // UTF-16, little-endian (begun with FF FE)
    Utf16Be,    // UTF-16, big-endian (begun with FE FF)
};

// The other character set. Whole: how many of the bytes at data are whole
// characters (a lead byte at the end of a double-byte set's text is not).
// Convert: that many bytes as UTF-8 at out, which has room for 3 bytes of
// each; returns the bytes written.
struct OtherCharset {
    std::size_t (*Whole)(const char* data, std::size_t size);
    std::size_t (*Convert)(const char* data, std::size_t size, char* out);
};

struct InputConverter {
    InputText Text;
    bool Begun;  // a byte has been taken: no byte order mark any more
    OtherCharset Other;
};

// The most bytes ConvertInput leaves for the next read: a character cut
// short, a mark begun, a high surrogate and a byte of the next unit.
constexpr std::size_t InputHeldLimit = 3;

// Converts size bytes of input at data to UTF-8 at out, which has room for
// 3 bytes of each; written: the bytes written. Returns the bytes taken. The
// rest (a character cut short, a byte order mark begun: at most
// InputHeldLimit bytes) is to be given again in front of the next read.
// ended: nothing comes after these bytes, and every one is taken.
std::size_t ConvertInput(InputConverter& converter, const char* data, std::size_t size, bool ended, char* out,
                         std::size_t& written);
