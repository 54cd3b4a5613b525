// Stand-in for the configuration file's reader, until it comes: the secret
// commands alone, from QUORLEX_TEST_PASSWORD_COMMAND and
// QUORLEX_TEST_TOKEN_COMMAND; the file's path, as messages name it, from
// QUORLEX_CONFIG. No file is read.
#include "config/configuration.h"

#include <cstdlib>

namespace {

bool FromVariable(const char* name, std::string& value)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    value = text;
    return true;
}

}  // namespace

const Configuration& LoadConfiguration()
{
    static Configuration configuration;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        configuration.FromHeader = FromHeaderRule::Fill;
        configuration.HasPasswordCommand =
            FromVariable("QUORLEX_TEST_PASSWORD_COMMAND", configuration.PasswordCommand);
        configuration.HasTokenCommand = FromVariable("QUORLEX_TEST_TOKEN_COMMAND", configuration.TokenCommand);
        configuration.Found = configuration.HasPasswordCommand || configuration.HasTokenCommand;
        if (configuration.Found) {
            FromVariable("QUORLEX_CONFIG", configuration.Path);
        }
    }
    return configuration;
}
