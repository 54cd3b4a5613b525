// Where the user's own files are, and how they are opened.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The netrc files to read, in order; the first that can be opened is the
// one. NETRC, when set, names the only one. Else on Linux ~/.netrc; on
// Windows _netrc, then .netrc, in %HOME%, else in %USERPROFILE%. On Linux
// the paths are the environment's bytes; on Windows they are UTF-8, read
// from the environment as Unicode, so that no name is lost.
std::vector<std::string> NetrcPaths();

// Opens a file that NetrcPaths named for reading, in binary; null when it
// cannot be opened. On Windows through the wide-character call.
std::FILE* OpenUserFile(const std::string& path);
