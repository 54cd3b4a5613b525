/*
 * Reads a secret from the environment, counting an empty variable as unset.
 */
#include "platform/environment.h"

#include <cstdlib>

bool SecretVariable(const char* name, std::string& value)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    value.assign(text);
    return true;
}
