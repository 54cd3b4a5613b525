/*
 * Checks the making of message identifiers and the random bytes they rest on. FormatMessageId is
 * given fixed input and compared in full, MessageIdDomain is run through a table of senders, and
 * NewMessageId, whose random part cannot be foretold, is checked only for its shape and for two
 * results that differ.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "message/message_id.h"
#include "platform/random.h"

namespace {

TEST(MessageId, TimeRandomAndDomain)
{
    unsigned char random[MessageIdRandomBytes];
    for (std::size_t i = 0; i < sizeof random; ++i) {
        // Gives 0x00, 0x11 up to 0xff, so a swapped byte or half byte shows in the expected hex
        // digits.
        random[i] = static_cast<unsigned char>(i * 17);
    }
    // 2026-12-22 15:05:09 UTC.
    EXPECT_EQ(FormatMessageId(1797951909, random, "example.com"),
              "<20261222150509.00112233445566778899aabbccddeeff@example.com>");
}

TEST(MessageId, DomainFromTheSenderElseTheFallback)
{
    // The domain follows the last "@", without a closing ">". If it is missing or malformed the
    // fallback is used, and if that is unusable too, "localhost".
    struct {
        const char* Sender;
        const char* Fallback;
        const char* Domain;
    } const cases[] = {
        {"jane@example.com", "host.local", "example.com"},
        {"<jane@example.com>", "host.local", "example.com"},
        {"\"a@b\"@mail.example.org", "host.local", "mail.example.org"},
        {"jane@[192.0.2.1]", "host.local", "[192.0.2.1]"},
        {"<>", "host.local", "host.local"},
        {"", "host.local", "host.local"},
        {"jane", "host.local", "host.local"},
        {"jane@", "host.local", "host.local"},
        {"jane@exa mple.com", "host.local", "host.local"},
        {"jane@example..com", "host.local", "host.local"},
        {"jane@.example.com", "host.local", "host.local"},
        {"jane@example.com.", "host.local", "host.local"},
        {"jane@b\xc3\xa9.example", "host.local", "host.local"},
        {"jane@[1.2.3.4", "host.local", "host.local"},
        {"jane@", "[192.0.2.7]", "[192.0.2.7]"},
        {"jane@", "bad host", "localhost"},
        {"jane@", "", "localhost"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageIdDomain(c.Sender, c.Fallback), c.Domain) << c.Sender << " / " << c.Fallback;
    }
    std::string longest = "jane@" + std::string(251, 'a') + ".com";
    EXPECT_EQ(MessageIdDomain(longest, "h"), std::string(251, 'a') + ".com");
    // The domain above has 255 bytes and is still taken; one more "a" makes 256 and brings the
    // fallback.
    EXPECT_EQ(MessageIdDomain("jane@a" + longest.substr(5), "h"), "h");
}

TEST(MessageId, NewOnesNeverRepeat)
{
    std::string first;
    std::string second;
    ASSERT_TRUE(NewMessageId(1797951909, "<jane@example.com>", "h", first));
    // Same second and same domain, with the angle brackets dropped, so only the random part can
    // differ and the lengths must agree.
    ASSERT_TRUE(NewMessageId(1797951909, "jane@example.com", "h", second));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), second.size());
    EXPECT_EQ(first.rfind("<20261222150509.", 0), 0u) << first;
    EXPECT_EQ(second.substr(second.size() - 13), "@example.com>");
}

TEST(Random, FillsWithBytesThatDiffer)
{
    unsigned char a[4096];
    unsigned char b[4096];
    ASSERT_TRUE(FillRandom(a, sizeof a));
    ASSERT_TRUE(FillRandom(b, sizeof b));
    // Two fills of 4096 random bytes are equal only with a vanishing chance.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    int seen[256] = {};
    for (unsigned char byte : a) {
        ++seen[byte];
    }
    for (int count : seen) {
        EXPECT_LT(count, 64);  // about 16 each
    }
    EXPECT_TRUE(FillRandom(a, 0));
}

}  // namespace
