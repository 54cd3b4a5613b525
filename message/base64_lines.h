// Base64 in the lines of a MIME body (RFC 2045 6.8): 76 characters, 57 bytes
// of data, to a line, each ended by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t Base64LineBytes = 57;
// A whole line on the wire: 76 characters and CR LF.
constexpr std::size_t Base64WireLine = 78;

// The bytes the lines of size bytes of data take, line ends included; in
// 64 bits, for files larger than a 32-bit size.
constexpr std::uint64_t Base64LinesLength(std::uint64_t size)
{
    std::uint64_t whole = size / Base64LineBytes;
    std::uint64_t rest = size % Base64LineBytes;
    return whole * Base64WireLine + (rest == 0 ? 0 : (rest + 2) / 3 * 4 + 2);
}

// The bytes of a stream that do not fill a line yet, held for the next
// piece: fewer than Base64LineBytes.
struct Base64Held {
    unsigned char Bytes[Base64LineBytes];
    std::size_t Length;
};

// Writes the whole lines of the held bytes and data[0..size) behind them
// into out, which has room for (held.Length + size) / Base64LineBytes
// lines of Base64WireLine bytes, and returns their length; the bytes behind
// the last whole line are held for the next piece. Each line holds 76
// characters: a stream given in pieces comes out as it would whole.
std::size_t WriteBase64Lines(Base64Held& held, const unsigned char* data, std::size_t size, char* out);

// The stream's last line: the held bytes, padded with "="; nothing when
// none is held. out has room for Base64WireLine bytes.
std::size_t EndBase64Lines(Base64Held& held, char* out);

// Writes the lines of data[0..size), a whole stream, into out, which has
// room for Base64LinesLength(size) bytes, and returns that length.
std::size_t WriteBase64Lines(const unsigned char* data, std::size_t size, char* out);

// How whole lines are encoded: with SSSE3 (chosen where the processor has
// it), or a group at a time. Tests choose each in turn; false when the
// processor or the build has no such way.
enum class Base64Way { OneByOne, Ssse3 };
bool UseBase64Way(Base64Way way);
