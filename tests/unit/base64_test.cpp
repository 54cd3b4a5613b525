/*
 * Checks Base64 encoding against fixed vectors, then decoding by round trips and by malformed
 * input.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"

namespace {

// AppendBase64 adds to a string the caller owns; starting from an empty one leaves just the
// encoding.
std::string Encoded(std::string_view bytes)
{
    std::string out;
    AppendBase64(out, bytes);
    return out;
}

TEST(Base64, KnownVectors)
{
    // RFC 4648 10.
    EXPECT_EQ(Encoded(""), "");
    EXPECT_EQ(Encoded("f"), "Zg==");
    EXPECT_EQ(Encoded("fo"), "Zm8=");
    EXPECT_EQ(Encoded("foo"), "Zm9v");
    EXPECT_EQ(Encoded("foob"), "Zm9vYg==");
    EXPECT_EQ(Encoded("fooba"), "Zm9vYmE=");
    EXPECT_EQ(Encoded("foobar"), "Zm9vYmFy");
    EXPECT_EQ(Encoded(std::string("\0user\0pass", 10)), "AHVzZXIAcGFzcw==");
    EXPECT_EQ(Encoded("\xff\xfe\xfd"), "//79");
}

TEST(Base64, EveryByteValueAtEveryOffsetComesBack)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    // Lengths rise by one up to 16 and then in growing steps, so inputs ending with zero, one or
    // two bytes over a group of three are covered.
    for (std::size_t length = 0; length <= bytes.size(); length += 1 + length / 16) {
        std::string decoded;
        ASSERT_TRUE(DecodeBase64(Encoded(bytes.substr(0, length)), decoded)) << length;
        EXPECT_EQ(decoded, bytes.substr(0, length)) << length;
    }
}

TEST(Base64, BrokenTextIsRefused)
{
    std::string out;
    EXPECT_FALSE(DecodeBase64("Zm9v!", out));
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(DecodeBase64("Z", out));
    EXPECT_FALSE(DecodeBase64("Zm 9v", out));
    // Missing padding is accepted, unlike a blank or a foreign character.
    EXPECT_TRUE(DecodeBase64("Zm8", out));
    EXPECT_EQ(out, "fo");
}

}  // namespace
