#include "http/https_post.h"

// Not yet built: each call reports a failure.

bool ParseHttpsUrl(std::string_view, HttpsUrl&)
{
    return false;
}

void PostForm(const HttpsUrl&, std::string_view, std::string_view, std::string*, HttpsReply& reply)
{
    reply.Outcome = HttpsOutcome::Failed;
}

std::string HttpsFailureLine(const HttpsUrl&, const HttpsReply&, int& status)
{
    status = 75;
    return "OAuth Error: no HTTPS client!";
}
