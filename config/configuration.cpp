// Stand-in until the configuration reader lands: QUORLEX_TEST_SERVER and
// QUORLEX_TEST_DOMAIN only.
#include "config/configuration.h"
#include "config/aliases.h"

#include <cstdlib>

const Configuration& LoadConfiguration()
{
    static Configuration config{};
    const char* server = std::getenv("QUORLEX_TEST_SERVER");
    if (server != nullptr) {
        config.Found = true;
        config.HasServer = true;
        config.Server = server;
    }
    const char* domain = std::getenv("QUORLEX_TEST_DOMAIN");
    if (domain != nullptr) {
        config.HasDomain = true;
        config.Domain = domain;
    }
    return config;
}

bool ResolveBareName(std::string_view name, const Configuration& config, std::vector<std::string>& addresses,
                     std::string&)
{
    if (!config.HasDomain) {
        return false;
    }
    addresses = {std::string(name) + "@" + config.Domain};
    return true;
}
