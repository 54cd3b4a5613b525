#include "message/base64_lines.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits: one table look-up for each half of
// a 3-byte group.
struct PairTable {
    char Pairs[4096][2];
};

constexpr PairTable MakePairTable()
{
    PairTable table{};
    for (int i = 0; i < 4096; ++i) {
        table.Pairs[i][0] = Alphabet[i >> 6];
        table.Pairs[i][1] = Alphabet[i & 63];
    }
    return table;
}

constexpr PairTable Pairs = MakePairTable();

// Four characters for the 3 bytes at data.
inline void EncodeGroup(const unsigned char* data, char* out)
{
    std::uint32_t group = static_cast<std::uint32_t>(data[0]) << 16 | static_cast<std::uint32_t>(data[1]) << 8 | data[2];
    std::memcpy(out, Pairs.Pairs[group >> 12], 2);
    std::memcpy(out + 2, Pairs.Pairs[group & 4095], 2);
}

// One whole line: 57 bytes, 76 characters and CR LF.
inline void EncodeLine(const unsigned char* data, char* out)
{
    for (std::size_t i = 0; i < Base64LineBytes / 3; ++i) {
        EncodeGroup(data + 3 * i, out + 4 * i);
    }
    out[76] = '\r';
    out[77] = '\n';
}

// The last line, of fewer than 57 bytes (at least one).
std::size_t EncodeShortLine(const unsigned char* data, std::size_t size, char* out)
{
    std::size_t written = 0;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, written += 4) {
        EncodeGroup(data + i, out + written);
    }
    std::size_t left = size - i;
    if (left > 0) {
        unsigned char last[3] = {data[i], left == 2 ? data[i + 1] : static_cast<unsigned char>(0), 0};
        EncodeGroup(last, out + written);
        out[written + 3] = '=';
        if (left == 1) {
            out[written + 2] = '=';
        }
        written += 4;
    }
    out[written++] = '\r';
    out[written++] = '\n';
    return written;
}

}  // namespace

std::size_t WriteBase64Lines(const unsigned char* data, std::size_t size, char* out)
{
    std::size_t lines = size / Base64LineBytes;
    for (std::size_t line = 0; line < lines; ++line) {
        EncodeLine(data + line * Base64LineBytes, out + line * Base64WireLine);
    }
    std::size_t written = lines * Base64WireLine;
    std::size_t rest = size - lines * Base64LineBytes;
    if (rest > 0) {
        written += EncodeShortLine(data + lines * Base64LineBytes, rest, out + written);
    }
    return written;
}
