#include "oauth/providers.h"

#include "common/ascii.h"
#include "config/configuration.h"
#include "http/https_post.h"
#include "platform/environment.h"
#include "platform/wipe.h"

namespace {

struct Preset {
    std::string_view Name;
    std::string_view TokenUrl;
    std::string_view AuthorizeUrl;
    std::string_view DeviceUrl;
    std::string_view Scope;
};

// Google's device flow does not take the mail scope: a browser it is.
constexpr Preset Google{"Google", "https://oauth2.googleapis.com/token",
                        "https://accounts.google.com/o/oauth2/v2/auth", "", "https://mail.google.com/"};
constexpr Preset Microsoft{"Microsoft", "https://login.microsoftonline.com/common/oauth2/v2.0/token",
                           "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
                           "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode",
                           "https://outlook.office.com/SMTP.Send offline_access"};

struct PresetHost {
    std::string_view Host;
    const Preset* Provider;
};

constexpr PresetHost PresetHosts[] = {
    {"smtp.gmail.com", &Google},
    {"smtp.office365.com", &Microsoft},
    {"outlook.office365.com", &Microsoft},
    {"smtp-mail.outlook.com", &Microsoft},
};

bool SameHost(std::string_view host, std::string_view preset)
{
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    if (host.size() != preset.size()) {
        return false;
    }
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (AsciiLower(host[i]) != preset[i]) {
            return false;
        }
    }
    return true;
}

const Preset* PresetOf(std::string_view host)
{
    for (const PresetHost& one : PresetHosts) {
        if (SameHost(host, one.Host)) {
            return one.Provider;
        }
    }
    return nullptr;
}

// The configured value over the preset's.
void Take(std::string& into, std::string_view preset, bool configured, const std::string& value)
{
    into = configured ? value : std::string(preset);
}

// An endpoint that is given must be https://; what is shown is the key
// that names it, never the value.
bool CheckEndpoint(const std::string& url, std::string_view key, std::string& refusal)
{
    HttpsUrl parsed;
    if (url.empty() || ParseHttpsUrl(url, parsed)) {
        return true;
    }
    refusal = "OAuth Error: the " + std::string(key) + " is not an https:// URL!";
    return false;
}

}  // namespace

bool FindOAuthProvider(std::string_view host, OAuthProvider& provider, std::string& refusal)
{
    const Configuration& config = LoadConfiguration();
    const Preset* preset = PresetOf(host);
    Preset none{"", "", "", "", ""};
    const Preset& known = preset != nullptr ? *preset : none;
    Take(provider.TokenUrl, known.TokenUrl, config.HasOAuthTokenUrl, config.OAuthTokenUrl);
    Take(provider.AuthorizeUrl, known.AuthorizeUrl, config.HasOAuthAuthorizeUrl, config.OAuthAuthorizeUrl);
    Take(provider.DeviceUrl, known.DeviceUrl, config.HasOAuthDeviceUrl, config.OAuthDeviceUrl);
    Take(provider.Scope, known.Scope, config.HasOAuthScope, config.OAuthScope);
    provider.Flow = provider.DeviceUrl.empty() ? AuthorizationFlow::Loopback : AuthorizationFlow::Device;
    WipeString(provider.ClientSecret);
    if (!SecretVariable("QUORLEX_OAUTH2_CLIENT_ID", provider.ClientId)) {
        provider.ClientId = config.HasOAuthClientId ? config.OAuthClientId : std::string();
    }
    if (!SecretVariable("QUORLEX_OAUTH2_CLIENT_SECRET", provider.ClientSecret) && config.HasOAuthClientSecret) {
        provider.ClientSecret = config.OAuthClientSecret;
    }
    HttpsUrl token;
    bool tokenParsed = ParseHttpsUrl(provider.TokenUrl, token);
    provider.Name = preset != nullptr ? std::string(preset->Name) : tokenParsed ? token.Host : std::string();
    std::string shownHost = WithControlsShown(host);
    if (provider.TokenUrl.empty()) {
        refusal = "OAuth Error: no token endpoint is known for " + shownHost + ": set oauth_token_url!";
        return false;
    }
    if (!CheckEndpoint(provider.TokenUrl, "oauth_token_url", refusal) ||
        !CheckEndpoint(provider.AuthorizeUrl, "oauth_authorize_url", refusal) ||
        !CheckEndpoint(provider.DeviceUrl, "oauth_device_url", refusal)) {
        return false;
    }
    if (provider.ClientId.empty()) {
        refusal = "OAuth Error: no client id for " + shownHost + ": set QUORLEX_OAUTH2_CLIENT_ID or oauth_client_id!";
        return false;
    }
    return true;
}
