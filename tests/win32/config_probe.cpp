// config_probe: the configuration file as the Windows program finds, checks
// and reads it (config/configuration.h), for the Windows tests. No value is
// printed: only which keys were given.
//
//   config_probe.exe
//
// Output, one line: "none" where no file exists; "found PATH KEY..." with
// the keys the file gave; or the refusal as the program prints it. Status
// 0, or ExitConfig (78) for a refusal.
#include <cstdio>
#include <string>

#include "common/run_end.h"
#include "config/configuration.h"

int main()
{
    Configuration configuration{};
    std::string refusal;
    if (!FindConfiguration(configuration, refusal)) {
        std::printf("%s\n", refusal.c_str());
        return ExitConfig;
    }
    if (!configuration.Found) {
        std::printf("none\n");
        return 0;
    }
    std::string keys;
    keys += configuration.HasServer ? " server" : "";
    keys += configuration.HasFrom ? " from" : "";
    keys += configuration.HasDomain ? " domain" : "";
    keys += configuration.HasAliases ? " aliases" : "";
    keys += configuration.HasPasswordCommand ? " password_command" : "";
    keys += configuration.HasTokenCommand ? " token_command" : "";
    std::printf("found %s%s\n", configuration.Path.c_str(), keys.c_str());
    return 0;
}
