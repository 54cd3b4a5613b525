// Where the user's own files are, and how they are opened.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The netrc files to read, in order; the first that ReadUserFile reads is
// the one. NETRC, when set, names the only one. Else on Linux ~/.netrc; on
// Windows _netrc, then .netrc, in %HOME%, else in %USERPROFILE%. On Linux
// the paths are the environment's bytes; on Windows they are UTF-8, read
// from the environment as Unicode, so that no name is lost.
std::vector<std::string> NetrcPaths();

// Appends the whole of the file at path (a path NetrcPaths named) to text.
// False where it cannot be opened, is not a regular file (a FIFO, a
// directory, a device, a named pipe: such a path is passed over as if
// nothing were there, and opening it never waits), cannot be read, or holds
// more than limit bytes. The bytes read pass through no buffer that is not
// wiped. On Windows the path is opened through the wide-character call.
bool ReadUserFile(const std::string& path, std::size_t limit, std::string& text);

// The configuration files to look for, in order; the first that exists is
// the one. QUORLEX_CONFIG, when set and not empty, names the only one, and
// named is set. Else on Linux $XDG_CONFIG_HOME/quorlex/config (where
// XDG_CONFIG_HOME is unset, empty or not an absolute path,
// $HOME/.config/quorlex/config), then /etc/quorlex.conf; on Windows
// %APPDATA%\quorlex\config, then quorlex.conf in the program's folder. On
// Linux the paths are the environment's bytes; on Windows UTF-8, read from
// the environment as Unicode.
std::vector<std::string> ConfigurationPaths(bool& named);

// The token store's folder (oauth/token_store.h) with its separator at the
// end: on Linux $XDG_STATE_HOME/quorlex/ (where XDG_STATE_HOME is unset,
// empty or not an absolute path, $HOME/.local/state/quorlex/); on Windows
// %LOCALAPPDATA%\quorlex\. Empty where it cannot be told.
std::string TokenStoreFolder();
