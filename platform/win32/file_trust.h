// Who owns an opened file and who else may use it, from its owner and DACL
// (GetSecurityInfo, ADVAPI32 loaded at the first call): the configuration's
// files and the token store's. In config_file.cpp.
#pragma once

#include "platform/win32/windows_api.h"

enum class FileTrust {
    Trusted,
    OwnedByOther,  // neither the user, the Administrators group nor SYSTEM owns it
    OpenToOthers,  // the DACL gives Everyone, Authenticated Users, Users or Guests one of the rights (or there is none)
    Unchecked,     // its owner and access cannot be looked at
};

constexpr DWORD FileWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr DWORD FileReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// file was opened with READ_CONTROL; rights are those nobody else may have.
FileTrust TrustOfFile(HANDLE file, DWORD rights);

// A security descriptor that gives the user alone every right to what is
// made with it, not taken from the folder above (a protected DACL of one
// entry): for the token store's folder and files, which Wine turns into
// the Unix modes 0700 and 0600. Attributes points into the record, which
// is not to be copied.
struct UserOnlySecurity {
    SECURITY_DESCRIPTOR Descriptor;
    alignas(8) unsigned char List[sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(DWORD) + 68];
    SECURITY_ATTRIBUTES Attributes;
};

// False where the user's SID cannot be had. inherit: entries that what is
// made inside (a folder's files) takes too.
bool MakeUserOnlySecurity(UserOnlySecurity& security, bool inherit);
