#include "message/base64_lines.h"

#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUORLEX_VECTOR_BASE64 1
#include <immintrin.h>
#endif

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
    std::uint32_t group =
        static_cast<std::uint32_t>(data[0]) << 16 | static_cast<std::uint32_t>(data[1]) << 8 | data[2];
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

#if defined(QUORLEX_VECTOR_BASE64)

// With SSSE3 a line is four steps of 12 bytes into 16 characters, and three
// groups as above. Each step reads 16 bytes, the last of them at byte 52 of
// the line's 57: never past the line.
__attribute__((target("ssse3"))) inline __m128i EncodeTwelve(const unsigned char* data)
{
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    // Each 32-bit lane gets the bytes of one group as b1 b0 b2 b1, so that
    // its four 6-bit values stand at bits 10, 4, 22 and 16.
    in = _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    // The first and third values, shifted down by a multiply's high half;
    // the second and fourth, shifted up by its low half.
    __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    __m128i low = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    __m128i values = _mm_or_si128(high, low);
    // Each value 0..63 gets what turns it into its character: 'A' for
    // 0..25, 'a' - 26 for 26..51, '0' - 52 for 52..61, then '+' - 62 and
    // '/' - 63. The table is looked up at 13 for the first range, 0 for the
    // second, 1..10 for the digits and 11, 12 for the last two.
    __m128i index = _mm_subs_epu8(values, _mm_set1_epi8(51));
    __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    index = _mm_or_si128(index, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i shifts = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(values, _mm_shuffle_epi8(shifts, index));
}

__attribute__((target("ssse3"))) void EncodeLinesSsse3(const unsigned char* data, std::size_t lines, char* out)
{
    for (std::size_t line = 0; line < lines; ++line) {
        const unsigned char* from = data + line * Base64LineBytes;
        char* to = out + line * Base64WireLine;
        for (std::size_t step = 0; step < 4; ++step) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * step), EncodeTwelve(from + 12 * step));
        }
        for (std::size_t group = 16; group < Base64LineBytes / 3; ++group) {
            EncodeGroup(from + 3 * group, to + 4 * group);
        }
        to[76] = '\r';
        to[77] = '\n';
    }
}

#endif

void EncodeLinesOneByOne(const unsigned char* data, std::size_t lines, char* out)
{
    for (std::size_t line = 0; line < lines; ++line) {
        EncodeLine(data + line * Base64LineBytes, out + line * Base64WireLine);
    }
}

using LinesProcedure = void (*)(const unsigned char*, std::size_t, char*);

LinesProcedure WayProcedure(Base64Way way)
{
    switch (way) {
    case Base64Way::OneByOne:
        return EncodeLinesOneByOne;
    case Base64Way::Ssse3:
#if defined(QUORLEX_VECTOR_BASE64)
        return __builtin_cpu_supports("ssse3") ? EncodeLinesSsse3 : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

// Chosen at the first call: SSSE3 where the processor has it.
LinesProcedure ChosenWay = nullptr;

// Fills the held bytes up to a line from data; returns how many it took.
std::size_t TopUpHeld(Base64Held& held, const unsigned char* data, std::size_t size)
{
    std::size_t taken = Base64LineBytes - held.Length < size ? Base64LineBytes - held.Length : size;
    std::memcpy(held.Bytes + held.Length, data, taken);
    held.Length += taken;
    return taken;
}

}  // namespace

bool UseBase64Way(Base64Way way)
{
    LinesProcedure procedure = WayProcedure(way);
    if (procedure != nullptr) {
        ChosenWay = procedure;
    }
    return procedure != nullptr;
}

std::size_t WriteBase64Lines(Base64Held& held, const unsigned char* data, std::size_t size, char* out)
{
    if (ChosenWay == nullptr && !UseBase64Way(Base64Way::Ssse3)) {
        UseBase64Way(Base64Way::OneByOne);
    }
    if (size == 0) {
        return 0;
    }
    std::size_t written = 0;
    if (held.Length > 0) {
        std::size_t taken = TopUpHeld(held, data, size);
        data += taken;
        size -= taken;
        if (held.Length < Base64LineBytes) {
            return 0;
        }
        ChosenWay(held.Bytes, 1, out);
        written = Base64WireLine;
    }
    std::size_t lines = size / Base64LineBytes;
    ChosenWay(data, lines, out + written);
    held.Length = size - lines * Base64LineBytes;
    std::memcpy(held.Bytes, data + lines * Base64LineBytes, held.Length);
    return written + lines * Base64WireLine;
}

std::size_t EndBase64Lines(Base64Held& held, char* out)
{
    std::size_t written = held.Length > 0 ? EncodeShortLine(held.Bytes, held.Length, out) : 0;
    held.Length = 0;
    return written;
}

std::size_t WriteBase64Lines(const unsigned char* data, std::size_t size, char* out)
{
    Base64Held held{};
    std::size_t written = WriteBase64Lines(held, data, size, out);
    return written + EndBase64Lines(held, out + written);
}
