// The media type of an extension from the registry: HKEY_CLASSES_ROOT\.EXT,
// its "Content Type" value. The registry's calls live in ADVAPI32, which the
// program does not import (it keeps to KERNEL32, msvcrt, WSOCK32, Secur32
// and CRYPT32): they are looked up once, at the first attachment.
#include "platform/media_types.h"

#include "platform/win32/windows_api.h"

#include "platform/win32/wide_path.h"

namespace {

using OpenKey = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
using QueryValue = LONG(WINAPI*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
using CloseKey = LONG(WINAPI*)(HKEY);

struct RegistryCalls {
    OpenKey Open;
    QueryValue Query;
    CloseKey Close;
};

// Null calls when ADVAPI32 or one of them cannot be had.
const RegistryCalls& Registry()
{
    static RegistryCalls calls{};
    static bool looked = false;
    if (!looked) {
        looked = true;
        HMODULE library = LoadLibraryW(L"advapi32.dll");
        if (library != nullptr) {
            calls.Open = reinterpret_cast<OpenKey>(reinterpret_cast<void*>(GetProcAddress(library, "RegOpenKeyExW")));
            calls.Query =
                reinterpret_cast<QueryValue>(reinterpret_cast<void*>(GetProcAddress(library, "RegQueryValueExW")));
            calls.Close = reinterpret_cast<CloseKey>(reinterpret_cast<void*>(GetProcAddress(library, "RegCloseKey")));
        }
    }
    return calls;
}

// A string value of up to 255 characters, ASCII only (a media type is).
bool AsciiValue(const WCHAR* value, DWORD bytes, std::string& text)
{
    text.clear();
    for (DWORD i = 0; i < bytes / sizeof(WCHAR) && value[i] != 0; ++i) {
        if (value[i] > 0x7e) {
            return false;
        }
        text += static_cast<char>(value[i]);
    }
    return !text.empty();
}

}  // namespace

bool SystemMediaType(std::string_view extension, std::string& type)
{
    const RegistryCalls& calls = Registry();
    std::wstring key;
    if (calls.Open == nullptr || calls.Query == nullptr || calls.Close == nullptr ||
        !WideText("." + std::string(extension), key)) {
        return false;
    }
    HKEY opened = nullptr;
    if (calls.Open(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
        return false;
    }
    WCHAR value[256];
    DWORD kind = 0;
    DWORD bytes = sizeof value - sizeof(WCHAR);
    LONG queried = calls.Query(opened, L"Content Type", nullptr, &kind, reinterpret_cast<BYTE*>(value), &bytes);
    calls.Close(opened);
    if (queried != ERROR_SUCCESS || kind != REG_SZ) {
        return false;
    }
    value[bytes / sizeof(WCHAR)] = 0;
    return AsciiValue(value, bytes, type);
}
