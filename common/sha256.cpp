/*
 * Computes a SHA-256 digest in one call, with no state kept between calls. Sha256 feeds the full
 * 64-byte blocks straight from the caller's bytes to TakeBlock, then builds the padded end in a
 * buffer of its own and feeds that too. The eight hash words carry the result from block to block,
 * so the blocks must go in order. The working copies of the input are wiped after use.
 */
#include "common/sha256.h"

#include <cstdint>

#include "platform/wipe.h"

namespace {

constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The bits must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value. The calls here use 2 to 25.
std::uint32_t Rotate(std::uint32_t value, int bits)
{
    return (value >> bits) | (value << (32 - bits));
}

// One 64-byte block into the hash value.
void TakeBlock(std::uint32_t (&hash)[8], const unsigned char* block)
{
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) {
        // The words are read high byte first whatever the machine's byte order. Each byte is
        // widened to unsigned before its shift, as a byte of 0x80 or more shifted by 24 would not
        // fit a signed int.
        w[t] = std::uint32_t{block[4 * t]} << 24 | std::uint32_t{block[4 * t + 1]} << 16 |
               std::uint32_t{block[4 * t + 2]} << 8 | std::uint32_t{block[4 * t + 3]};
    }
    // Each further word mixes four earlier ones, the nearest two places back, so the words must be
    // filled in rising order.
    for (int t = 16; t < 64; ++t) {
        std::uint32_t s0 = Rotate(w[t - 15], 7) ^ Rotate(w[t - 15], 18) ^ (w[t - 15] >> 3);
        std::uint32_t s1 = Rotate(w[t - 2], 17) ^ Rotate(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t v[8];
    for (int i = 0; i < 8; ++i) {
        v[i] = hash[i];
    }
    for (int t = 0; t < 64; ++t) {
        std::uint32_t sum1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
        std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        std::uint32_t t1 = v[7] + sum1 + choice + RoundConstants[t] + w[t];
        std::uint32_t sum0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
        std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // Moves run from the top down so that none overwrites a value still to be moved. Both sums
        // are taken before this; afterwards v[4] holds the old v[3], to which t1 is added, and
        // v[0] is replaced.
        for (int i = 7; i > 0; --i) {
            v[i] = v[i - 1];
        }
        v[4] += t1;
        v[0] = t1 + sum0 + majority;
    }
    for (int i = 0; i < 8; ++i) {
        hash[i] += v[i];
    }
    // The schedule holds words of what was hashed: a code verifier.
    WipeMemory(w, sizeof w);
    WipeMemory(v, sizeof v);
}

}  // namespace

void Sha256(std::string_view data, unsigned char (&digest)[Sha256Size])
{
    std::uint32_t hash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The bytes in full blocks: for 150 bytes it is 128, which leaves 22 for the tail; for empty
    // data it is 0 and only the tail is hashed.
    std::size_t whole = data.size() - data.size() % 64;
    for (std::size_t at = 0; at < whole; at += 64) {
        TakeBlock(hash, bytes + at);
    }
    // The rest, the 0x80 byte, zeros and the length in bits: one block or two.
    unsigned char tail[128] = {};
    std::size_t rest = data.size() - whole;
    for (std::size_t i = 0; i < rest; ++i) {
        tail[i] = bytes[whole + i];
    }
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 places: a rest of 55 just fills 64, while 56
    // would need 65 and so takes the second block.
    std::size_t tailSize = rest < 56 ? 64 : 128;
    unsigned long long bits = static_cast<unsigned long long>(data.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        // The lowest byte goes last: three bytes of data are 24 bits, so tail[63] is 0x18 and the
        // seven before it are 0.
        tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    for (std::size_t at = 0; at < tailSize; at += 64) {
        TakeBlock(hash, tail + at);
    }
    WipeMemory(tail, sizeof tail);
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) {
            digest[4 * i + b] = static_cast<unsigned char>(hash[i] >> (24 - 8 * b));
        }
    }
}
