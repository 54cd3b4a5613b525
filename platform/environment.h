// Environment variables that hold a secret, and who and where the user is.
#pragma once

#include <string>

// The variable's value in UTF-8, which the login mechanisms take: on Linux
// as it stands, on Windows read as wide text (the ANSI code page would lose
// what it cannot show). False when the variable is not set or empty.
bool SecretVariable(const char* name, std::string& value);

// The user's login name, and the machine's host name (in UTF-8 on
// Windows); empty where the system tells none.
std::string LocalUserName();
std::string LocalHostName();
