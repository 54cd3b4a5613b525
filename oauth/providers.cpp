#include "oauth/providers.h"

// Not yet built: each call reports a failure.

bool FindOAuthProvider(std::string_view, OAuthProvider&, std::string& refusal)
{
    refusal = "OAuth Error: no provider is known!";
    return false;
}
