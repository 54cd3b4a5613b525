#include "platform/environment.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

bool SecretVariable(const char* name, std::string& value)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    value.assign(text);
    return true;
}

std::string LocalUserName()
{
    const passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    const char* name = std::getenv("LOGNAME");
    return name != nullptr ? name : "";
}

std::string LocalHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    return name;
}
