// Where the user's own files are.
#pragma once

#include <string>
#include <vector>

// The netrc files to read, in order; the first that can be opened is the
// one. NETRC, when set, names the only one. Else on Linux ~/.netrc; on
// Windows _netrc, then .netrc, in %HOME%, else in %USERPROFILE%.
std::vector<std::string> NetrcPaths();
