// The token store's files (oauth/token_store.h): where they are, read and
// checked on the opened file, written whole, locked, and on Windows the
// tokens sealed with the user's DPAPI key. On Linux the paths are bytes; on
// Windows UTF-8, opened through the wide-character calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Where the folder is: TokenStoreFolder in user_files.h.

enum class TokenFileRead {
    Read,
    Missing,          // no file there (or no folder)
    FolderNotOwn,     // the folder is not the user's
    FolderOpen,       // others may write in the folder
    NotOwn,           // the file is not the user's
    OpenToOthers,     // others may read or write the file
    NotRegular,       // a folder, a link, a device, a pipe
    Unchecked,        // its owner and access cannot be looked at (Windows)
    Unreadable,       // it cannot be opened or read
    TooLarge,         // more than the limit
};

// Reads the whole of the record at path (in the store's folder) into text
// (emptied first), after checking on the opened file that only the user
// may read or write it, and that its folder is the user's and writable by
// no one else. A symbolic link is not followed. The bytes read pass
// through no buffer that is not wiped.
TokenFileRead ReadTokenFile(const std::string& path, std::size_t limit, std::string& text);

enum class TokenFileWrite {
    Written,
    NoFolder,  // the folder cannot be made
    Failed,    // the new file cannot be made, written, flushed or renamed
};

// Writes text to path whole: the folder made where it is missing (the
// store's own folder 0700, those above it as mkdir -p makes them), a new
// file of a name of its own beside path (made exclusively, 0600; on Windows
// its owner and DACL as the folder gives them), written, flushed to the disk
// and renamed over path; on Linux the folder flushed too. The new file is
// removed on any failure; the old record stays.
TokenFileWrite WriteTokenFile(const std::string& path, std::string_view text);

// The lock of the record at path: the file path + ".lock" (made 0600 where
// it is missing, and left there), locked exclusively (flock, LockFileEx),
// waited for up to waitMs. -1 where it cannot be made; -2 where another
// holds it all that time.
constexpr std::intptr_t TokenLockUnmade = -1;
constexpr std::intptr_t TokenLockBusy = -2;
std::intptr_t LockTokenFile(const std::string& path, long waitMs);
void UnlockTokenFile(std::intptr_t handle);

// A token as the file keeps it: on Windows sealed with CryptProtectData
// (the user's key, no prompt), on Linux as it is (the file's mode keeps it).
// False where it cannot be sealed or does not unseal; what failed is wiped.
bool SealToken(std::string_view token, std::string& sealed);
bool UnsealToken(std::string_view sealed, std::string& token);
