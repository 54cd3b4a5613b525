// The token endpoint of an OAuth 2.0 provider (RFC 6749 3.2): a grant
// posted, the tokens or the error of its JSON reply taken.
#pragma once

#include <cstddef>
#include <string>

#include "http/form_body.h"
#include "http/https_post.h"

enum class GrantOutcome {
    Granted,      // AccessToken (and RefreshToken where one came), ExpiresIn
    InvalidGrant, // "invalid_grant": the refresh token or the code is revoked or expired
    Pending,      // "authorization_pending" (RFC 8628 3.5)
    SlowDown,     // "slow_down"
    Denied,       // "access_denied"
    Expired,      // "expired_token": the device code ran out
    Refused,      // any other error, or a 4xx without one: Problem says what
    Unavailable,  // no reply (network, time-out), or a 5xx: Problem says what
    Malformed,    // a reply that is not the JSON object it should be
};

struct GrantReply {
    GrantOutcome Outcome;
    std::string AccessToken;   // secrets: WipeGrantReply
    std::string RefreshToken;  // empty when the provider did not send one
    long long ExpiresIn;       // seconds; 0 when not given
    std::string Error;         // the error code, and its description, as sent (not yet safe to show)
    std::string ErrorDescription;
    std::string Problem;       // the one line that tells what went wrong, safe to show
    int Status;                // the exit status Problem goes with
};

// Posts the fields to url (through proxy where one is given: PostForm) and
// reads the reply. Where transcript is given,
// the exchange is appended to it as -v shows it: every secret field and
// every token of the reply as "***".
void RequestToken(const HttpsUrl& url, const ProxyState* proxy, const FormField* fields, std::size_t count,
                  std::string* transcript, GrantReply& reply);

void WipeGrantReply(GrantReply& reply);
