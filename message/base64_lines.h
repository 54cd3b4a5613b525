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

// Writes the lines of data[0..size) into out, which has room for
// Base64LinesLength(size) bytes, and returns that length. Every line but the
// last holds 76 characters; the last one what is left, padded with "=".
// The data is read as one stream: size is a multiple of Base64LineBytes
// wherever the stream goes on behind it.
std::size_t WriteBase64Lines(const unsigned char* data, std::size_t size, char* out);

// How whole lines are encoded: with SSSE3 (chosen where the processor has
// it), or a group at a time. Tests choose each in turn; false when the
// processor or the build has no such way.
enum class Base64Way { OneByOne, Ssse3 };
bool UseBase64Way(Base64Way way);
