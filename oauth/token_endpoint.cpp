#include "oauth/token_endpoint.h"

// Not yet built: each call reports a failure.

void RequestToken(const HttpsUrl&, const FormField*, std::size_t, std::string*, GrantReply& reply)
{
    reply.Outcome = GrantOutcome::Unavailable;
    reply.Problem = "OAuth Error: no HTTPS client!";
    reply.Status = 75;
}

void WipeGrantReply(GrantReply& reply)
{
    reply.AccessToken.clear();
    reply.RefreshToken.clear();
}
