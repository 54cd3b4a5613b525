// The device authorization request (RFC 8628 3.1 and 3.2): the client asks
// the provider's device endpoint for a code the user enters elsewhere, and
// a device code it then polls the token endpoint with.
#pragma once

#include <string>

#include "http/https_post.h"
#include "oauth/providers.h"

// The poll interval where the reply gives none (RFC 8628 3.2).
constexpr long long DefaultPollSeconds = 5;

struct DeviceAuthorization {
    std::string DeviceCode;  // a secret: WipeDeviceAuthorization
    std::string UserCode;
    // verification_uri (Google writes verification_url), and
    // verification_uri_complete where the provider gives one.
    std::string VerificationUri;
    std::string VerificationUriComplete;
    long long ExpiresIn;  // seconds
    long long Interval;   // seconds between polls
};

// Posts client_id and scope (and the client's secret where it has one) to
// the provider's device endpoint, url (through proxy where one is given).
// True with into filled; false with
// problem (one line, "OAuth Error: ...!", nothing of a secret) and the exit
// status it goes with. Where transcript is given, the exchange is appended
// to it as -v shows it.
bool RequestDeviceCode(const HttpsUrl& url, const ProxyState* proxy, const OAuthProvider& provider,
                       std::string* transcript, DeviceAuthorization& into, std::string& problem, int& status);

void WipeDeviceAuthorization(DeviceAuthorization& device);

// Text from a provider as a message shows it: every byte outside printable
// ASCII as '?', at most 200 bytes.
std::string ShownFromProvider(std::string_view text);

// A JSON number of whole seconds (digits only, at most 9 of them) into
// seconds; false for anything else.
bool ReadSeconds(std::string_view text, long long& seconds);
