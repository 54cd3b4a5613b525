#include "platform/user_files.h"

#include <cstdlib>

std::vector<std::string> NetrcPaths()
{
    const char* named = std::getenv("NETRC");
    if (named != nullptr && named[0] != '\0') {
        return {named};
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        home = std::getenv("USERPROFILE");
    }
    if (home == nullptr || home[0] == '\0') {
        return {};
    }
    std::string folder(home);
    if (folder.back() != '\\' && folder.back() != '/') {
        folder += '\\';
    }
    return {folder + "_netrc", folder + ".netrc"};
}
