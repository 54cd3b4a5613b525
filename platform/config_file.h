// The configuration file and the files it names, opened, checked on the
// opened file (no path looked at twice) and read whole.
#pragma once

#include <cstddef>
#include <string>

enum class ConfigFileRead {
    Read,
    Missing,           // the path names nothing
    NotRegular,        // a directory, a device, a pipe
    Unreadable,        // there, but it cannot be opened or read
    TooLarge,          // more than the limit
    OwnedByOther,      // trusted only: its owner is another user
    WritableByOthers,  // trusted only: others than its owner may write it
    Unchecked,         // trusted only: its owner and access cannot be looked at (Windows)
};

// Reads the whole of the file at path into text (emptied first). With
// trusted the file must be one that only the user (or the system) can have
// written, because the configuration names commands that the program runs:
// on Linux owned by the user (the effective user id) or by root, and not
// writable by group or others; on Windows owned by the user, the
// Administrators group or SYSTEM, and granting no write to Everyone,
// Authenticated Users, Users or Guests (a file without a DACL grants all).
// The checks are made on the opened file, so the file checked is the file
// read. A symbolic link is followed: its target is checked. Nothing waits:
// a pipe or device is refused before it is read. On Linux the path is
// bytes; on Windows UTF-8, opened through the wide-character calls.
ConfigFileRead ReadConfigFile(const std::string& path, bool trusted, std::size_t limit, std::string& text);
