/*
 * Fetches environment variables and the computer's name through the wide Win32 calls and returns
 * them as UTF-8, so characters outside the ANSI code page survive. A secret gets a buffer sized by
 * a first call and its UTF-16 copy wiped; the user and host names use fixed buffers and come back
 * empty on failure.
 */
#include "platform/environment.h"

#include "platform/win32/windows_api.h"

#include <cstring>
#include <vector>

#include "platform/wipe.h"

bool SecretVariable(const char* name, std::string& value)
{
    std::vector<WCHAR> wideName(name, name + std::strlen(name) + 1);
    DWORD size = GetEnvironmentVariableW(wideName.data(), nullptr, 0);
    // The size counts the terminating null: 0 is an unset variable, 1 an empty one.
    if (size <= 1) {
        return false;
    }
    std::vector<WCHAR> wide(size);
    DWORD length = GetEnvironmentVariableW(wideName.data(), wide.data(), size);
    // On success the length leaves out the null. A value that grew since the first call gives at
    // least size, and is refused.
    int bytes = length > 0 && length < size
                    ? WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), nullptr, 0, nullptr,
                                          nullptr)
                    : 0;
    if (bytes > 0) {
        value.assign(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), &value[0], bytes, nullptr, nullptr);
    }
    WipeMemory(wide.data(), wide.size() * sizeof(WCHAR));
    return bytes > 0;
}

namespace {

std::string Utf8Of(const WCHAR* wide, DWORD length)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &text[0], bytes, nullptr, nullptr);
    return text;
}

}  // namespace

std::string LocalUserName()
{
    WCHAR name[257];
    DWORD length = GetEnvironmentVariableW(L"USERNAME", name, 257);
    return length > 0 && length < 257 ? Utf8Of(name, length) : std::string();
}

std::string LocalHostName()
{
    WCHAR name[256];
    DWORD length = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) {
        return std::string();
    }
    return Utf8Of(name, length);
}
