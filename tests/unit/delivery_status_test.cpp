/*
 * Runs the xtext encoder and the three readers of delivery status settings over fixed inputs. A
 * reader reports acceptance as its result and hands the value over through a reference, already in
 * the form the tests expect, such as upper case or xtext.
 */
#include <gtest/gtest.h>

#include <string>

#include "smtp/delivery_status.h"

namespace {

TEST(Xtext, EncodesWhatIsNotPlainGraphicAscii)
{
    // Xtext works on bytes: "\xc3\xa9" becomes "+C3+A9". '+' and '=' are escaped although they are
    // printable, since '+' opens an escape. The two-byte string has its length given so that the
    // NUL is kept.
    struct Case {
        std::string Bytes;
        std::string Text;
    } cases[] = {
        {"", ""},
        {"a@example.org", "a@example.org"},
        {"a+b=c@example.org", "a+2Bb+3Dc@example.org"},
        {"!~", "!~"},
        {" ", "+20"},
        {"\x7f", "+7F"},
        {std::string("\0\n", 2), "+00+0A"},
        {"\xc3\xa9", "+C3+A9"},
        {"++", "+2B+2B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Xtext(c.Bytes), c.Text) << c.Bytes;
    }
}

TEST(DeliveryStatus, NotifyIsNeverOrAListOfEachWordOnce)
{
    struct Case {
        std::string Given;
        bool Taken;
        std::string Value;
    } cases[] = {
        {"never", true, "NEVER"},
        {"NEVER", true, "NEVER"},
        {"success", true, "SUCCESS"},
        {"failure,Delay", true, "FAILURE,DELAY"},
        {"delay,success,failure", true, "DELAY,SUCCESS,FAILURE"},
        {"", false, ""},
        {"never,success", false, ""},
        {"success,never", false, ""},
        {"success,", false, ""},
        {",success", false, ""},
        {"success,,failure", false, ""},
        {"success,success", false, ""},
        {"success failure", false, ""},
        {"sometimes", false, ""},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(ReadNotify(c.Given, value), c.Taken) << c.Given;
        // The value is compared for accepted words only, so the test leaves open what a refusal
        // does to it.
        if (c.Taken) {
            EXPECT_EQ(value, c.Value) << c.Given;
        }
    }
}

TEST(DeliveryStatus, ReturnIsFullOrHdrs)
{
    std::string value;
    EXPECT_TRUE(ReadReturn("full", value));
    EXPECT_EQ(value, "FULL");
    EXPECT_TRUE(ReadReturn("HDRS", value));
    EXPECT_EQ(value, "HDRS");
    EXPECT_FALSE(ReadReturn("headers", value));
    EXPECT_FALSE(ReadReturn("", value));
}

TEST(DeliveryStatus, EnvelopeIdIsPrintableAndAtMostAHundredBytesAsXtext)
{
    std::string value;
    EXPECT_TRUE(ReadEnvelopeId("id 1+2", value));
    EXPECT_EQ(value, "id+201+2B2");
    EXPECT_TRUE(ReadEnvelopeId(std::string(100, 'x'), value));
    EXPECT_FALSE(ReadEnvelopeId(std::string(101, 'x'), value));
    // The limit applies to the encoded form: 33 '=' take three characters each, and 99 plus the
    // 'x' just fits.
    EXPECT_TRUE(ReadEnvelopeId(std::string(33, '=') + "x", value));  // 100 as xtext
    EXPECT_FALSE(ReadEnvelopeId(std::string(34, '='), value));       // 102
    EXPECT_FALSE(ReadEnvelopeId("", value));
    EXPECT_FALSE(ReadEnvelopeId("a\tb", value));
    EXPECT_FALSE(ReadEnvelopeId("\xc3\xa9", value));
}

}  // namespace
