/*
 * Checks the PKCE values of an OAuth authorization and the reading of the query that the redirect
 * brings back, where the state decides whether a code is handed over.
 */
#include "oauth/authorize.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// RFC 7636 appendix B: the verifier and its S256 challenge.
TEST(Authorize, ChallengeOfTheRfcExample)
{
    EXPECT_EQ(CodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Authorize, VerifiersAreUnreservedAndDiffer)
{
    std::string first;
    std::string second;
    ASSERT_TRUE(MakeCodeVerifier(first) && MakeCodeVerifier(second));
    // RFC 7636 allows 43 to 128 characters, from the unreserved set that the next check spells
    // out.
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
              std::string::npos);
    EXPECT_NE(first, second);
}

struct RedirectCase {
    const char* Query;
    RedirectOutcome Outcome;
    const char* Code;
    const char* Error;
};

// The state is checked before anything else the query says.
TEST(Authorize, RedirectQueries)
{
    // The expected state is "s1" throughout; "s1x" shows that a matching beginning is not enough.
    // With a wrong state the code stays empty, but the error text is still handed over. "c%2F1"
    // comes out percent-decoded as "c/1". A query with no code, state or error is not taken for a
    // redirect at all.
    const RedirectCase cases[] = {
        {"code=c%2F1&state=s1", RedirectOutcome::Code, "c/1", ""},
        {"state=s1&code=c1&scope=x", RedirectOutcome::Code, "c1", ""},
        {"code=c1&state=s2", RedirectOutcome::WrongState, "", ""},
        {"code=c1", RedirectOutcome::WrongState, "", ""},
        {"code=c1&state=s1x", RedirectOutcome::WrongState, "", ""},
        {"error=access_denied&state=s2", RedirectOutcome::WrongState, "", "access_denied"},
        {"error=access_denied&state=s1", RedirectOutcome::Refused, "", "access_denied"},
        {"state=s1", RedirectOutcome::NoCode, "", ""},
        {"state=s1&code=", RedirectOutcome::NoCode, "", ""},
        {"", RedirectOutcome::NotRedirect, "", ""},
        {"v=1", RedirectOutcome::NotRedirect, "", ""},
    };
    for (const RedirectCase& c : cases) {
        std::string code;
        std::string error;
        EXPECT_EQ(ReadRedirectQuery(c.Query, "s1", code, error), c.Outcome) << c.Query;
        EXPECT_EQ(code, c.Code) << c.Query;
        EXPECT_EQ(error, c.Error) << c.Query;
    }
}

}  // namespace
