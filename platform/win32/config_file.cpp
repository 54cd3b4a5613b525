// The configuration file on Windows: opened with CreateFileW, its owner and
// DACL looked at on the opened handle (GetSecurityInfo), read with ReadFile.
// The security calls live in ADVAPI32, which the program does not import:
// they are looked up once, at the first trusted file.
#include "platform/config_file.h"

#include "platform/win32/windows_api.h"

#include <cstring>

#include "platform/win32/file_trust.h"
#include "platform/win32/wide_path.h"
#include "platform/wipe.h"

namespace {

using OpenToken = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using TokenInformation = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
// GetSecurityInfo; its SE_OBJECT_TYPE passed as the number it is.
using SecurityInfo = DWORD(WINAPI*)(HANDLE, int, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                                    PSECURITY_DESCRIPTOR*);
constexpr int FileObject = 1;  // SE_FILE_OBJECT

struct SecurityCalls {
    OpenToken Open;
    TokenInformation Information;
    SecurityInfo Security;
};

// Null calls when ADVAPI32 or one of them cannot be had.
const SecurityCalls& Security()
{
    static SecurityCalls calls{};
    static bool looked = false;
    if (!looked) {
        looked = true;
        HMODULE library = LoadLibraryW(L"advapi32.dll");
        if (library != nullptr) {
            calls.Open =
                reinterpret_cast<OpenToken>(reinterpret_cast<void*>(GetProcAddress(library, "OpenProcessToken")));
            calls.Information = reinterpret_cast<TokenInformation>(
                reinterpret_cast<void*>(GetProcAddress(library, "GetTokenInformation")));
            calls.Security =
                reinterpret_cast<SecurityInfo>(reinterpret_cast<void*>(GetProcAddress(library, "GetSecurityInfo")));
        }
    }
    return calls;
}

// A SID's bytes: revision, count of sub-authorities, the 6-byte authority,
// then the sub-authorities (4 bytes each, little-endian).
std::size_t SidLength(const unsigned char* sid)
{
    return 8 + 4 * static_cast<std::size_t>(sid[1]);
}

bool SameSid(const void* a, const unsigned char* b)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(a);
    return bytes[1] == b[1] && std::memcmp(bytes, b, SidLength(b)) == 0;
}

const unsigned char Everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};                    // S-1-1-0
const unsigned char AuthenticatedUsers[] = {1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0};         // S-1-5-11
const unsigned char LocalSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};                // S-1-5-18
const unsigned char Administrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0};  // S-1-5-32-544
const unsigned char Users[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 33, 2, 0, 0};           // S-1-5-32-545
const unsigned char Guests[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 34, 2, 0, 0};          // S-1-5-32-546

bool IsEverybody(const void* sid)
{
    return SameSid(sid, Everyone) || SameSid(sid, AuthenticatedUsers) || SameSid(sid, Users) ||
           SameSid(sid, Guests);
}

// The SID of the process's user, in room of its own.
bool ProcessUser(const SecurityCalls& calls, std::string& sid)
{
    HANDLE token = nullptr;
    if (!calls.Open(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    // A TOKEN_USER and the SID it points into; a SID is at most 68 bytes.
    alignas(8) unsigned char room[256];
    DWORD length = 0;
    bool got = calls.Information(token, TokenUser, room, sizeof room, &length) != 0;
    CloseHandle(token);
    if (!got) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(reinterpret_cast<TOKEN_USER*>(room)->User.Sid);
    sid.assign(reinterpret_cast<const char*>(bytes), SidLength(bytes));
    return true;
}

// Some entry of the DACL gives everybody (one of the groups above) one of
// the rights: an entry that allows, applies to the file itself (not only to
// what would inherit from it), and holds one of them. The entries are
// walked by hand, each inside the list's size.
bool GrantsEverybody(const ACL* dacl, DWORD rights)
{
    const unsigned char* list = reinterpret_cast<const unsigned char*>(dacl);
    std::size_t size = dacl->AclSize;
    std::size_t at = sizeof(ACL);
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        if (at + sizeof(ACE_HEADER) > size) {
            return true;  // a list that lies about itself is not trusted
        }
        const ACE_HEADER* header = reinterpret_cast<const ACE_HEADER*>(list + at);
        if (header->AceSize < sizeof(ACE_HEADER) || at + header->AceSize > size) {
            return true;
        }
        bool allows =
            header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        if (allows && (header->AceFlags & INHERIT_ONLY_ACE) == 0) {
            // Both kinds: the header, the mask, then the SID.
            const std::size_t sidAt = sizeof(ACE_HEADER) + sizeof(DWORD);
            if (header->AceSize < sidAt + 8) {
                return true;
            }
            const ACCESS_ALLOWED_ACE* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
            const unsigned char* sid = list + at + sidAt;
            if (sidAt + SidLength(sid) > header->AceSize) {
                return true;
            }
            if ((entry->Mask & rights) != 0 && IsEverybody(sid)) {
                return true;
            }
        }
        at += header->AceSize;
    }
    return false;
}

}  // namespace

FileTrust TrustOfFile(HANDLE file, DWORD rights)
{
    const SecurityCalls& calls = Security();
    std::string user;
    if (calls.Open == nullptr || calls.Information == nullptr || calls.Security == nullptr ||
        !ProcessUser(calls, user)) {
        return FileTrust::Unchecked;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (calls.Security(file, FileObject, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                       &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return FileTrust::Unchecked;
    }
    FileTrust outcome = FileTrust::Trusted;
    if (owner == nullptr) {
        outcome = FileTrust::OwnedByOther;
    } else if (!SameSid(owner, reinterpret_cast<const unsigned char*>(user.data())) &&
               !SameSid(owner, Administrators) && !SameSid(owner, LocalSystem)) {
        outcome = FileTrust::OwnedByOther;
    } else if (dacl == nullptr || GrantsEverybody(dacl, rights)) {
        // No DACL at all: everybody may do everything.
        outcome = FileTrust::OpenToOthers;
    }
    LocalFree(descriptor);
    return outcome;
}

bool MakeUserOnlySecurity(UserOnlySecurity& security, bool inherit)
{
    const SecurityCalls& calls = Security();
    std::string user;
    if (calls.Open == nullptr || calls.Information == nullptr || !ProcessUser(calls, user) ||
        user.size() > sizeof security.List - (sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(DWORD))) {
        return false;
    }
    std::memset(&security, 0, sizeof security);
    const std::size_t entrySize = sizeof(ACE_HEADER) + sizeof(DWORD) + user.size();
    ACL* list = reinterpret_cast<ACL*>(security.List);
    list->AclRevision = ACL_REVISION;
    list->AclSize = static_cast<WORD>(sizeof(ACL) + entrySize);
    list->AceCount = 1;
    ACCESS_ALLOWED_ACE* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(security.List + sizeof(ACL));
    entry->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    entry->Header.AceFlags = inherit ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    entry->Header.AceSize = static_cast<WORD>(entrySize);
    entry->Mask = FILE_ALL_ACCESS;
    std::memcpy(security.List + sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(DWORD), user.data(), user.size());
    security.Descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
    security.Descriptor.Control = SE_DACL_PRESENT | SE_DACL_PROTECTED;
    security.Descriptor.Dacl = list;
    security.Attributes.nLength = sizeof security.Attributes;
    security.Attributes.lpSecurityDescriptor = &security.Descriptor;
    security.Attributes.bInheritHandle = FALSE;
    return true;
}

namespace {

ConfigFileRead TrustOf(HANDLE file)
{
    switch (TrustOfFile(file, FileWriteRights)) {
    case FileTrust::Trusted: return ConfigFileRead::Read;
    case FileTrust::OwnedByOther: return ConfigFileRead::OwnedByOther;
    case FileTrust::OpenToOthers: return ConfigFileRead::WritableByOthers;
    case FileTrust::Unchecked: break;
    }
    return ConfigFileRead::Unchecked;
}

ConfigFileRead ReadAll(HANDLE file, std::size_t limit, std::string& text)
{
    char block[4096];
    ConfigFileRead outcome = ConfigFileRead::Read;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
            outcome = ConfigFileRead::Unreadable;
            break;
        }
        if (got == 0) {
            break;
        }
        if (text.size() + got > limit) {
            outcome = ConfigFileRead::TooLarge;
            break;
        }
        text.append(block, got);
    }
    WipeMemory(block, sizeof block);
    return outcome;
}

}  // namespace

ConfigFileRead ReadConfigFile(const std::string& path, bool trusted, std::size_t limit, std::string& text)
{
    text.clear();
    std::wstring wide;
    if (!WidePathOfUtf8(path, wide)) {
        return ConfigFileRead::Missing;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ConfigFileRead::Missing
                                                                               : ConfigFileRead::Unreadable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ConfigFileRead::NotRegular;
    }
    // READ_CONTROL: the owner and the DACL are read on this handle. Opening
    // a named pipe or a device does not wait; only reading one may.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return ConfigFileRead::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION information;
    ConfigFileRead outcome = ConfigFileRead::NotRegular;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        outcome = trusted ? TrustOf(file) : ConfigFileRead::Read;
        if (outcome == ConfigFileRead::Read) {
            outcome = ReadAll(file, limit, text);
        }
    }
    CloseHandle(file);
    return outcome;
}
