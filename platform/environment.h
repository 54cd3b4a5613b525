// Environment variables that hold a secret.
#pragma once

#include <string>

// The variable's value in UTF-8, which the login mechanisms take: on Linux
// as it stands, on Windows read as wide text (the ANSI code page would lose
// what it cannot show). False when the variable is not set or empty.
bool SecretVariable(const char* name, std::string& value);
