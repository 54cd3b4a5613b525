// The token store: per login (USER at HOST), the refresh token, the access
// token and when it ends, in a file only its user can read. On Linux under
// $XDG_STATE_HOME/quorlex/ (default ~/.local/state/quorlex/): folder 0700,
// files 0600. On Windows under %LOCALAPPDATA%\quorlex\, the tokens sealed
// with the user's DPAPI key. Written whole or not at all (a new file, then
// renamed over the old), under a lock, so that two runs that renew at once
// leave one valid record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TokenRecord {
    std::string RefreshToken;
    std::string AccessToken;  // empty: none yet
    long long ExpiresAt;      // the access token's end, in seconds since 1970 (UTC); 0: not known
};

// Overwrites both tokens, then empties them.
void WipeTokenRecord(TokenRecord& record);

// The record's path for user at host: the store's folder and a file name
// made of "user@host" with every byte outside A-Z a-z 0-9 . _ - @ written
// as %XX (and a dot at its end, which Windows would drop), so that no login
// can name another path. Empty where the folder cannot be told (no HOME,
// no LOCALAPPDATA).
std::string TokenRecordPath(std::string_view user, std::string_view host);

enum class StoreRead {
    Found,
    Missing,     // no record for this login
    Unsafe,      // the file or its folder is not the user's, or others may read or write it
    Unreadable,  // it cannot be read, or does not unseal
    Malformed,   // it is not a record
};

// Reads the record at path. refusal is the line to show for Unsafe,
// Unreadable and Malformed (it names the path, never a token).
StoreRead ReadTokenRecord(const std::string& path, TokenRecord& record, std::string& refusal);

// Writes record to path whole: the folder made (0700) where it is missing,
// a new file beside it (0600), written, flushed to the disk and renamed
// over path. False with refusal when any of it fails (the old record stays).
bool WriteTokenRecord(const std::string& path, const TokenRecord& record, std::string& refusal);

// An exclusive lock on the record at path (a lock file beside it:
// flock on Linux, LockFileEx on Windows), waited for up to waitMs.
struct TokenLock {
    std::intptr_t Handle;  // -1: not held
};

// False with refusal where it cannot be made or is not had in time.
bool LockTokenRecord(const std::string& path, long waitMs, TokenLock& lock, std::string& refusal);
void UnlockTokenRecord(TokenLock& lock);
