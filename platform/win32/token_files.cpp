// The token store's files on Windows: CreateFileW, the owner and DACL
// checked on the opened handle (file_trust.h), MoveFileExW over the record,
// LockFileEx on the lock file; the tokens sealed with CryptProtectData from
// crypt32.dll, which is looked up at the first seal or unseal.
#include "platform/token_files.h"

#include "platform/win32/windows_api.h"

#include <wincrypt.h>

#include "platform/random.h"
#include "platform/win32/file_trust.h"
#include "platform/win32/wide_path.h"
#include "platform/wipe.h"

namespace {

std::string FolderOf(const std::string& path)
{
    std::size_t end = path.find_last_of("\\/");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

TokenFileRead ReadAll(HANDLE file, std::size_t limit, std::string& text)
{
    char block[4096];
    TokenFileRead outcome = TokenFileRead::Read;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
            outcome = TokenFileRead::Unreadable;
            break;
        }
        if (got == 0) {
            break;
        }
        if (text.size() + got > limit) {
            outcome = TokenFileRead::TooLarge;
            break;
        }
        text.append(block, got);
    }
    WipeMemory(block, sizeof block);
    return outcome;
}

TokenFileRead TrustOfRecord(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return TokenFileRead::NotRegular;
    }
    switch (TrustOfFile(file, FileReadRights | FileWriteRights)) {
    case FileTrust::Trusted: return TokenFileRead::Read;
    case FileTrust::OwnedByOther: return TokenFileRead::NotOwn;
    case FileTrust::OpenToOthers: return TokenFileRead::OpenToOthers;
    case FileTrust::Unchecked: break;
    }
    return TokenFileRead::Unchecked;
}

// mkdir -p of the folder (UTF-8, its separator at the end): each part made
// where it is missing, with the access its parent gives. The parts above
// may refuse (a drive, a share's server): what counts is the folder there
// at the end.
bool MakeFolders(const std::string& folder)
{
    std::wstring wide;
    UserOnlySecurity own;
    bool secured = MakeUserOnlySecurity(own, true);
    for (std::size_t at = folder.find_first_of("\\/", 1); at != std::string::npos;
         at = folder.find_first_of("\\/", at + 1)) {
        bool last = at + 1 == folder.size();
        if (last && !secured) {
            return false;
        }
        if (WidePathOfUtf8(folder.substr(0, at), wide)) {
            CreateDirectoryW(wide.c_str(), last ? &own.Attributes : nullptr);
        }
    }
    if (!WidePathOfUtf8(folder, wide)) {
        return false;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool WriteAll(HANDLE file, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        DWORD piece = static_cast<DWORD>(text.size() - done > 65536 ? 65536 : text.size() - done);
        if (!WriteFile(file, text.data() + done, piece, &wrote, nullptr) || wrote == 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

// A new file beside path, of a name no other has: CREATE_NEW fails where
// one is there, and another name is tried.
HANDLE MakeFresh(const std::string& path, std::wstring& fresh)
{
    static const char hex[] = "0123456789abcdef";
    UserOnlySecurity own;
    if (!MakeUserOnlySecurity(own, false)) {
        return INVALID_HANDLE_VALUE;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char bytes[8];
        if (!FillRandom(bytes, sizeof bytes)) {
            return INVALID_HANDLE_VALUE;
        }
        std::string name = path + ".new-";
        for (unsigned char byte : bytes) {
            name += hex[byte >> 4];
            name += hex[byte & 15];
        }
        if (!WidePathOfUtf8(name, fresh)) {
            return INVALID_HANDLE_VALUE;
        }
        HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, &own.Attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// The new file renamed over the record. A reader that has the record open
// keeps it from being replaced (access denied, or a sharing violation,
// whatever its sharing allows): a reader holds it only while it reads 64 KiB
// at most, so the rename is tried again for a while.
bool RenameOver(const std::wstring& fresh, const std::wstring& target)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            return false;
        }
        Sleep(10);
    }
    return false;
}

using Protect = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using Unprotect = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                DATA_BLOB*);

struct SealCalls {
    Protect Seal;
    Unprotect Unseal;
};

// Null calls when crypt32.dll or one of them cannot be had.
const SealCalls& Sealing()
{
    static SealCalls calls{};
    static bool looked = false;
    if (!looked) {
        looked = true;
        HMODULE library = LoadLibraryW(L"crypt32.dll");
        if (library != nullptr) {
            calls.Seal =
                reinterpret_cast<Protect>(reinterpret_cast<void*>(GetProcAddress(library, "CryptProtectData")));
            calls.Unseal =
                reinterpret_cast<Unprotect>(reinterpret_cast<void*>(GetProcAddress(library, "CryptUnprotectData")));
        }
    }
    return calls;
}

// What DPAPI gave, copied into out (reserved first), then wiped and freed.
void TakeBlob(DATA_BLOB& blob, std::string& out)
{
    out.reserve(blob.cbData);
    out.assign(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
}

}  // namespace

TokenFileRead ReadTokenFile(const std::string& path, std::size_t limit, std::string& text)
{
    WipeString(text);
    std::wstring wide;
    if (!WidePathOfUtf8(path, wide)) {
        return TokenFileRead::Missing;
    }
    // READ_CONTROL: the owner and DACL are read on this handle.
    // FILE_FLAG_OPEN_REPARSE_POINT: a link in place of the record is opened
    // as itself, and refused. FILE_SHARE_DELETE: another run's new record
    // may be renamed over this one while it is read.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TokenFileRead::Missing
                                                                               : TokenFileRead::Unreadable;
    }
    TokenFileRead outcome = TrustOfRecord(file);
    if (outcome == TokenFileRead::Read) {
        text.reserve(limit + 4096);
        outcome = ReadAll(file, limit, text);
    }
    CloseHandle(file);
    if (outcome != TokenFileRead::Read) {
        WipeString(text);
    }
    return outcome;
}

TokenFileWrite WriteTokenFile(const std::string& path, std::string_view text)
{
    std::string folder = FolderOf(path);
    std::wstring target;
    if (!WidePathOfUtf8(path, target)) {
        return TokenFileWrite::Failed;
    }
    if (!folder.empty() && !MakeFolders(folder)) {
        return TokenFileWrite::NoFolder;
    }
    std::wstring fresh;
    HANDLE file = MakeFresh(path, fresh);
    if (file == INVALID_HANDLE_VALUE) {
        return TokenFileWrite::Failed;
    }
    bool written = WriteAll(file, text) && FlushFileBuffers(file);
    written = CloseHandle(file) && written;
    written = written && RenameOver(fresh, target);
    if (!written) {
        DeleteFileW(fresh.c_str());
        return TokenFileWrite::Failed;
    }
    return TokenFileWrite::Written;
}

std::intptr_t LockTokenFile(const std::string& path, long waitMs)
{
    std::string folder = FolderOf(path);
    std::wstring name;
    if (!WidePathOfUtf8(path + ".lock", name) || (!folder.empty() && !MakeFolders(folder))) {
        return TokenLockUnmade;
    }
    UserOnlySecurity own;
    if (!MakeUserOnlySecurity(own, false)) {
        return TokenLockUnmade;
    }
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &own.Attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return TokenLockUnmade;
    }
    // Polled, so that the wait has an end.
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(waitMs > 0 ? waitMs : 0);
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            return reinterpret_cast<std::intptr_t>(file);
        }
        DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION || GetTickCount64() >= until) {
            CloseHandle(file);
            return error == ERROR_LOCK_VIOLATION ? TokenLockBusy : TokenLockUnmade;
        }
        Sleep(10);
    }
}

void UnlockTokenFile(std::intptr_t handle)
{
    if (handle >= 0) {
        HANDLE file = reinterpret_cast<HANDLE>(handle);
        OVERLAPPED at{};
        UnlockFileEx(file, 0, 1, 0, &at);
        CloseHandle(file);
    }
}

bool SealToken(std::string_view token, std::string& sealed)
{
    WipeString(sealed);
    const SealCalls& calls = Sealing();
    if (calls.Seal == nullptr) {
        return false;
    }
    DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
    DATA_BLOB out{};
    if (!calls.Seal(&in, L"quorlex token", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return false;
    }
    TakeBlob(out, sealed);
    return true;
}

bool UnsealToken(std::string_view sealed, std::string& token)
{
    WipeString(token);
    const SealCalls& calls = Sealing();
    if (calls.Unseal == nullptr) {
        return false;
    }
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out{};
    if (!calls.Unseal(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return false;
    }
    TakeBlob(out, token);
    return true;
}
