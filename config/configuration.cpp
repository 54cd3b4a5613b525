#include "config/configuration.h"

#include <cstddef>

#include "common/ascii.h"
#include "common/run_end.h"
#include "config/config_text.h"
#include "platform/config_file.h"
#include "platform/user_files.h"
#include "platform/wipe.h"

namespace {

constexpr std::size_t ConfigurationSizeLimit = 64 * 1024;

// The keys that take a text, and where it goes.
struct TextKey {
    std::string_view Name;
    bool Configuration::*Has;
    std::string Configuration::*Value;
};

const TextKey TextKeys[] = {
    {"server", &Configuration::HasServer, &Configuration::Server},
    {"from", &Configuration::HasFrom, &Configuration::From},
    {"domain", &Configuration::HasDomain, &Configuration::Domain},
    {"aliases", &Configuration::HasAliases, &Configuration::Aliases},
    {"password_command", &Configuration::HasPasswordCommand, &Configuration::PasswordCommand},
    {"token_command", &Configuration::HasTokenCommand, &Configuration::TokenCommand},
    {"proxy", &Configuration::HasProxy, &Configuration::Proxy},
    {"pin", &Configuration::HasPin, &Configuration::Pin},
    {"cert", &Configuration::HasCert, &Configuration::Cert},
    {"key", &Configuration::HasKey, &Configuration::Key},
    {"oauth_token_url", &Configuration::HasOAuthTokenUrl, &Configuration::OAuthTokenUrl},
    {"oauth_authorize_url", &Configuration::HasOAuthAuthorizeUrl, &Configuration::OAuthAuthorizeUrl},
    {"oauth_device_url", &Configuration::HasOAuthDeviceUrl, &Configuration::OAuthDeviceUrl},
    {"oauth_scope", &Configuration::HasOAuthScope, &Configuration::OAuthScope},
    {"oauth_client_id", &Configuration::HasOAuthClientId, &Configuration::OAuthClientId},
    {"oauth_client_secret", &Configuration::HasOAuthClientSecret, &Configuration::OAuthClientSecret},
};

bool FromHeaderRuleOf(std::string_view value, FromHeaderRule& rule)
{
    if (value == "keep") {
        rule = FromHeaderRule::Keep;
    } else if (value == "fill") {
        rule = FromHeaderRule::Fill;
    } else if (value == "account") {
        rule = FromHeaderRule::Account;
    } else {
        return false;
    }
    return true;
}

// Takes one "key = value" line; what is wrong with it otherwise, without
// the "!" (never the value).
bool TakeLine(std::string_view line, Configuration& into, bool& fromHeaderSeen, std::string& wrong)
{
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        wrong = "the line is not \"key = value\"";
        return false;
    }
    std::string_view key = WithoutBlanks(line.substr(0, equals));
    std::string_view value = WithoutBlanks(line.substr(equals + 1));
    std::string named = "\"" + ShownText(key, ShownKeyLimit) + "\"";
    if (key.empty()) {
        wrong = "no key before \"=\"";
        return false;
    }
    const TextKey* text = nullptr;
    for (const TextKey& one : TextKeys) {
        text = one.Name == key ? &one : text;
    }
    if (text == nullptr && key != "from_header") {
        wrong = "unknown key " + named;
        return false;
    }
    if (text != nullptr ? into.*(text->Has) : fromHeaderSeen) {
        wrong = "key " + named + " given twice";
        return false;
    }
    if (value.empty()) {
        wrong = "key " + named + " has an empty value";
        return false;
    }
    if (HoldsControlByte(value)) {
        wrong = "the value of " + named + " holds a control byte";
        return false;
    }
    if (text == nullptr) {
        fromHeaderSeen = true;
        if (!FromHeaderRuleOf(value, into.FromHeader)) {
            wrong = "from_header is not keep, fill or account";
            return false;
        }
        return true;
    }
    into.*(text->Has) = true;
    (into.*(text->Value)).assign(value.data(), value.size());
    return true;
}

}  // namespace

bool ParseConfiguration(std::string_view text, std::string_view shownPath, Configuration& into,
                        std::string& refusal)
{
    into = Configuration{};
    into.FromHeader = FromHeaderRule::Fill;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    bool fromHeaderSeen = false;
    std::size_t number = 0;
    std::size_t keyLine = 0;
    while (!text.empty()) {
        ++number;
        std::string_view line = TakeLfLine(text);
        std::string_view content = WithoutBlanks(line);
        if (IsPassedOver(content)) {
            continue;
        }
        std::string wrong;
        if (!TakeLine(content, into, fromHeaderSeen, wrong)) {
            refusal = ConfigRefusal(std::string(shownPath) + ":" + std::to_string(number), wrong);
            into = Configuration{};
            return false;
        }
        keyLine = into.HasKey && keyLine == 0 ? number : keyLine;
    }
    // A key is the key of a certificate.
    if (into.HasKey && !into.HasCert) {
        refusal = ConfigRefusal(std::string(shownPath) + ":" + std::to_string(keyLine), "key is given without cert");
        into = Configuration{};
        return false;
    }
    into.Found = true;
    into.Path = ShownText(shownPath);
    return true;
}

bool FindConfiguration(Configuration& into, std::string& refusal)
{
    into = Configuration{};
    into.FromHeader = FromHeaderRule::Fill;
    bool named = false;
    for (const std::string& path : ConfigurationPaths(named)) {
        std::string text;
        ConfigFileRead outcome = ReadConfigFile(path, true, ConfigurationSizeLimit, text);
        if (outcome == ConfigFileRead::Missing && !named) {
            continue;
        }
        bool taken = outcome == ConfigFileRead::Read && ParseConfiguration(text, path, into, refusal);
        WipeString(text);
        if (outcome != ConfigFileRead::Read) {
            refusal = ConfigRefusal(path, ConfigFileRefusal(outcome, "64 KiB"));
        }
        return taken;
    }
    return true;
}

const Configuration& LoadConfiguration()
{
    static Configuration configuration{};
    static bool loaded = false;
    if (!loaded) {
        std::string refusal;
        if (!FindConfiguration(configuration, refusal)) {
            FailRun(refusal, ExitConfig);
        }
        loaded = true;
    }
    return configuration;
}
