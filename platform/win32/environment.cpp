/*
 * Reads one environment variable as UTF-8, by way of a UTF-16 copy that is wiped before returning;
 * the caller's string changes only when the conversion gives bytes.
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
    // This size counts the terminating NUL: 0 means not set, 1 set but empty.
    if (size <= 1) {
        return false;
    }
    std::vector<WCHAR> wide(size);
    DWORD length = GetEnvironmentVariableW(wideName.data(), wide.data(), size);
    // Here a success leaves the NUL out; a value grown since the first call gives length >= size.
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
