// The first authorization of a login (quorlex --authorize): the user
// grants the program access at the provider, once, and the tokens it gets
// are kept in the token store for every run after it.
//
//   the device flow (RFC 8628): a code to enter at an address shown; the
//     token endpoint polled at the interval the provider asks for
//   the browser flow (RFC 8252 7.3, with PKCE of RFC 7636, S256): an
//     address to open; the browser sent back to a listener on 127.0.0.1,
//     or (without a browser here) the address it was sent to pasted back
//     on standard input; the code it brings exchanged for the tokens
#pragma once

#include <string>
#include <string_view>

#include "oauth/providers.h"
#include "oauth/token_endpoint.h"

struct AuthorizationRequest {
    const OAuthProvider* Provider;
    std::string_view User;  // the login, as the messages name it
    std::string_view Host;
    bool NoBrowser;           // the browser flow without a listener: the address is pasted back
    std::string* Transcript;  // -v: the exchanges, shown on standard error as they end; null without it
    const ProxyState* Proxy;  // --proxy: every endpoint reached through it; null without one
};

// The provider's flow (AuthorizationFlow) carried out to its end: granted
// is Granted with the tokens, or another outcome with Problem and Status
// (the line that says why, and the exit status it goes with).
void Authorize(const AuthorizationRequest& request, GrantReply& granted);

// Keeps the tokens of granted for user at host in the token store (under
// its lock); true with path (where the record is), else false with problem
// and status. A grant without a refresh token is refused: the renewal
// needs one.
bool StoreAuthorization(const AuthorizationRequest& request, const GrantReply& granted, std::string& path,
                        std::string& problem, int& status);

// The PKCE pieces (RFC 7636 4.1, 4.2): a verifier of 64 unreserved
// characters made of random bytes (false where the system gives none), and
// its S256 challenge, BASE64URL(SHA-256(verifier)) without padding.
bool MakeCodeVerifier(std::string& verifier);
std::string CodeChallenge(std::string_view verifier);

// What the query of the address a browser was sent back to says.
enum class RedirectOutcome {
    Code,        // the state is this run's, and a code came: code
    NotRedirect, // no state, code or error (or a malformed %-escape): another request (a favicon)
    WrongState,  // a state that is not this run's, or none beside a code or error
    Refused,     // an error (access_denied): error, as sent
    NoCode,      // this run's state, but neither a code nor an error
};

RedirectOutcome ReadRedirectQuery(std::string_view query, std::string_view state, std::string& code,
                                  std::string& error);
