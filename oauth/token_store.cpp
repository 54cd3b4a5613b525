#include "oauth/token_store.h"

#include "common/ascii.h"
#include "common/base64.h"
#include "platform/token_files.h"
#include "platform/user_files.h"
#include "platform/wipe.h"

// The record is four lines of text, the same on every system:
//
//   quorlex-token-record 1
//   expires_at SECONDS
//   access_token BASE64
//   refresh_token BASE64
//
// each ended by LF, the tokens as the platform keeps them (sealed on
// Windows) in base64. Anything else is no record. Every buffer that held a
// token, sealed or not, is wiped; each is reserved to its size first so
// that it never grows into a new one and leaves the old behind.

namespace {

constexpr std::size_t RecordLimit = 64 * 1024;
constexpr std::string_view RecordHeading = "quorlex-token-record 1";

bool IsNameByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '@';
}

void AppendEscaped(std::string& name, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (IsNameByte(byte)) {
            name += c;
        } else {
            name += '%';
            name += hex[byte >> 4];
            name += hex[byte & 15];
        }
    }
}

std::string Shown(std::string_view path)
{
    return WithControlsShown(path);
}

std::string FolderOf(const std::string& path)
{
    std::size_t end = path.find_last_of("/\\");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// "seconds" as written: decimal digits, no leading zero, within 18 digits.
bool ReadSeconds(std::string_view text, long long& seconds)
{
    return ReadDecimalDigits(text, 18, seconds) && (text.size() == 1 || text[0] != '0');
}

// The next line of text from at, without its LF; false where no LF ends it.
bool NextLine(std::string_view text, std::size_t& at, std::string_view& line)
{
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
        return false;
    }
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
}

// The value of the line "key VALUE" that comes next.
bool NextValue(std::string_view text, std::size_t& at, std::string_view key, std::string_view& value)
{
    std::string_view line;
    if (!NextLine(text, at, line) || line.size() <= key.size() || line.substr(0, key.size()) != key ||
        line[key.size()] != ' ') {
        return false;
    }
    value = line.substr(key.size() + 1);
    return true;
}

enum class TokenRead { Read, Malformed, Sealed };

// A token's base64 value, decoded and unsealed into token.
TokenRead ReadToken(std::string_view value, std::string& token)
{
    std::string sealed;
    sealed.reserve(value.size());
    TokenRead outcome = TokenRead::Malformed;
    if (value.empty()) {
        outcome = TokenRead::Read;
    } else if (DecodeBase64(value, sealed)) {
        token.reserve(sealed.size());
        outcome = UnsealToken(sealed, token) ? TokenRead::Read : TokenRead::Sealed;
    }
    WipeString(sealed);
    return outcome;
}

StoreRead ParseRecord(std::string_view text, const std::string& path, TokenRecord& record, std::string& refusal)
{
    std::size_t at = 0;
    std::string_view heading;
    std::string_view expires;
    std::string_view access;
    std::string_view refresh;
    TokenRead tokens = TokenRead::Malformed;
    if (NextLine(text, at, heading) && heading == RecordHeading && NextValue(text, at, "expires_at", expires) &&
        ReadSeconds(expires, record.ExpiresAt) && NextValue(text, at, "access_token", access) &&
        NextValue(text, at, "refresh_token", refresh) && at == text.size()) {
        tokens = ReadToken(access, record.AccessToken);
        if (tokens == TokenRead::Read) {
            tokens = ReadToken(refresh, record.RefreshToken);
        }
    }
    if (tokens == TokenRead::Read) {
        return StoreRead::Found;
    }
    WipeTokenRecord(record);
    record.ExpiresAt = 0;
    if (tokens == TokenRead::Sealed) {
        refusal = "OAuth Error: the token record " + Shown(path) + " does not unseal for this user!";
        return StoreRead::Unreadable;
    }
    refusal = "OAuth Error: the token record " + Shown(path) + " is not a token record!";
    return StoreRead::Malformed;
}

StoreRead RefusalOfFile(TokenFileRead read, const std::string& path, std::string& refusal)
{
    std::string record = "OAuth Error: the token record " + Shown(path);
    std::string folder = "OAuth Error: the token folder " + Shown(FolderOf(path));
    switch (read) {
    case TokenFileRead::Read:
        return StoreRead::Found;
    case TokenFileRead::Missing:
        return StoreRead::Missing;
    case TokenFileRead::FolderNotOwn:
        refusal = folder + " is not the user's own!";
        return StoreRead::Unsafe;
    case TokenFileRead::FolderOpen:
        refusal = folder + " is writable by others!";
        return StoreRead::Unsafe;
    case TokenFileRead::NotOwn:
        refusal = record + " is not the user's own!";
        return StoreRead::Unsafe;
    case TokenFileRead::OpenToOthers:
        refusal = record + " may be read or written by others!";
        return StoreRead::Unsafe;
    case TokenFileRead::NotRegular:
        refusal = record + " is not a regular file!";
        return StoreRead::Unsafe;
    case TokenFileRead::Unchecked:
        refusal = record + ": its owner and access cannot be checked!";
        return StoreRead::Unsafe;
    case TokenFileRead::TooLarge:
        refusal = record + " is larger than 64 KiB!";
        return StoreRead::Malformed;
    case TokenFileRead::Unreadable:
        break;
    }
    refusal = record + " cannot be read!";
    return StoreRead::Unreadable;
}

// A token sealed and in base64 at the end of text.
bool AppendToken(std::string& text, const std::string& token)
{
    std::string sealed;
    bool made = SealToken(token, sealed);
    if (made) {
        AppendBase64(text, sealed);
    }
    WipeString(sealed);
    return made;
}

}  // namespace

void WipeTokenRecord(TokenRecord& record)
{
    WipeString(record.RefreshToken);
    WipeString(record.AccessToken);
}

std::string TokenRecordPath(std::string_view user, std::string_view host)
{
    std::string folder = TokenStoreFolder();
    if (folder.empty()) {
        return {};
    }
    std::string name;
    AppendEscaped(name, user);
    name += '@';
    AppendEscaped(name, host);
    // Windows drops a dot at the end of a file's name: "a@b." would be
    // "a@b"'s file.
    if (name.back() == '.') {
        name.back() = '%';
        name += "2E";
    }
    return folder + name;
}

StoreRead ReadTokenRecord(const std::string& path, TokenRecord& record, std::string& refusal)
{
    WipeTokenRecord(record);
    record.ExpiresAt = 0;
    refusal.clear();
    std::string text;
    StoreRead outcome = RefusalOfFile(ReadTokenFile(path, RecordLimit, text), path, refusal);
    if (outcome == StoreRead::Found) {
        outcome = ParseRecord(text, path, record, refusal);
    }
    WipeString(text);
    return outcome;
}

bool WriteTokenRecord(const std::string& path, const TokenRecord& record, std::string& refusal)
{
    refusal.clear();
    // Room for both tokens sealed (DPAPI adds some hundreds of bytes) and
    // in base64, and the rest.
    std::string text;
    text.reserve(256 + (record.AccessToken.size() + record.RefreshToken.size() + 2048) * 4 / 3);
    text += RecordHeading;
    text += "\nexpires_at ";
    text += std::to_string(record.ExpiresAt > 0 ? record.ExpiresAt : 0);
    text += "\naccess_token ";
    bool sealed = AppendToken(text, record.AccessToken);
    text += "\nrefresh_token ";
    sealed = sealed && AppendToken(text, record.RefreshToken);
    text += '\n';
    TokenFileWrite written = TokenFileWrite::Failed;
    if (!sealed) {
        refusal = "OAuth Error: the tokens cannot be sealed for " + Shown(path) + "!";
    } else if (text.size() > RecordLimit) {
        refusal = "OAuth Error: the tokens are too long for the token record " + Shown(path) + "!";
    } else {
        written = WriteTokenFile(path, text);
        if (written == TokenFileWrite::NoFolder) {
            refusal = "OAuth Error: the token folder " + Shown(FolderOf(path)) + " cannot be made!";
        } else if (written == TokenFileWrite::Failed) {
            refusal = "OAuth Error: the token record " + Shown(path) + " cannot be written!";
        }
    }
    WipeString(text);
    return written == TokenFileWrite::Written;
}

bool LockTokenRecord(const std::string& path, long waitMs, TokenLock& lock, std::string& refusal)
{
    refusal.clear();
    lock.Handle = LockTokenFile(path, waitMs);
    if (lock.Handle == TokenLockBusy) {
        refusal = "OAuth Error: the token record " + Shown(path) + " is locked by another run!";
    } else if (lock.Handle < 0) {
        refusal = "OAuth Error: the lock file " + Shown(path) + ".lock cannot be made!";
    }
    if (lock.Handle < 0) {
        lock.Handle = -1;
        return false;
    }
    return true;
}

void UnlockTokenRecord(TokenLock& lock)
{
    UnlockTokenFile(lock.Handle);
    lock.Handle = -1;
}
