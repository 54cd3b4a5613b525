// The OAuth 2.0 providers: presets chosen by the mail server's host, and
// the endpoints and client any other provider is given in the
// configuration (oauth_token_url, oauth_authorize_url, oauth_device_url,
// oauth_scope, oauth_client_id, oauth_client_secret).
#pragma once

#include <string>
#include <string_view>

enum class AuthorizationFlow {
    Device,    // the device authorization grant (RFC 8628)
    Loopback,  // a browser, redirected to 127.0.0.1 (RFC 8252 7.3), with PKCE (RFC 7636)
};

struct OAuthProvider {
    std::string Name;  // "Google", "Microsoft", or the token URL's host
    std::string TokenUrl;
    std::string AuthorizeUrl;  // empty: none known
    std::string DeviceUrl;     // empty: none known
    std::string Scope;
    AuthorizationFlow Flow;  // Device where a device URL is known, else Loopback
    std::string ClientId;
    std::string ClientSecret;  // empty where the provider issues none
};

// The provider for the mail server host: the preset whose host it is (any
// case, one trailing dot), each configured oauth_* key over it; the client
// from QUORLEX_OAUTH2_CLIENT_ID and QUORLEX_OAUTH2_CLIENT_SECRET, else the
// configuration. False, with the line to show, where no token URL or no
// client id is known, or an endpoint is not https://.
bool FindOAuthProvider(std::string_view host, OAuthProvider& provider, std::string& refusal);
