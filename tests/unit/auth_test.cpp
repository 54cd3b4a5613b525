/*
 * Checks the raw bytes of the SMTP authentication responses, before Base64, and that the announced
 * line bound covers their encoded length.
 */
#include <gtest/gtest.h>

#include <string>

#include "smtp/auth.h"

namespace {

TEST(Auth, PlainHasAnEmptyAuthorisationIdentity)
{
    // The length is explicit because the text starts with a NUL: 1 + 14 + 1 + 2 = 18 bytes.
    EXPECT_EQ(PlainResponse("me@example.com", "pw"), std::string("\0me@example.com\0pw", 18));
}

TEST(Auth, XOAuth2Layout)
{
    EXPECT_EQ(XOAuth2Response("me@example.com", "ya29.x"), "user=me@example.com\1auth=Bearer ya29.x\1\1");
}

TEST(Auth, OAuthBearerNamesHostAndPortAndEscapesTheUser)
{
    // Comma and equals sign delimit fields here, so in the user name they become =2C and =3D.
    EXPECT_EQ(OAuthBearerResponse("a,b=c", "smtp.example.com", 587, "t"),
              "n,a=a=2Cb=3Dc,\1host=smtp.example.com\1port=587\1auth=Bearer t\1\1");
}

TEST(Auth, LongestResponseLineBoundsEveryMechanism)
{
    std::string user = "someone@example.com";
    std::string host = "smtp.example.com";
    for (std::size_t length : {0u, 1u, 100u, 9000u}) {
        std::string secret(length, 's');
        std::size_t tokenLine = LongestResponseLine(SecretKind::Token, user, host, length);
        // Padded Base64 takes four characters for each three bytes begun: 18 bytes give 20 / 3 * 4
        // = 24.
        EXPECT_GE(tokenLine, (XOAuth2Response(user, secret).size() + 2) / 3 * 4);
        EXPECT_GE(tokenLine, (OAuthBearerResponse(user, host, 587, secret).size() + 2) / 3 * 4);
        EXPECT_GE(LongestResponseLine(SecretKind::Password, user, host, length),
                  (PlainResponse(user, secret).size() + 2) / 3 * 4);
    }
}

}  // namespace
