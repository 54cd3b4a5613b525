#include "platform/user_files.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::vector<std::string> NetrcPaths()
{
    const char* named = std::getenv("NETRC");
    if (named != nullptr && named[0] != '\0') {
        return {named};
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') {
        return {};
    }
    return {std::string(home) + "/.netrc"};
}

std::FILE* OpenUserFile(const std::string& path)
{
    return std::fopen(path.c_str(), "rb");
}
