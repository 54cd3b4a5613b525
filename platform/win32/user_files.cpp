#include "platform/user_files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>

namespace {

// The variable's value in UTF-8, read as Unicode: the ANSI forms would give
// '?' for what the code page lacks. Empty when it is not set.
std::string Utf8Variable(const WCHAR* name)
{
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring wide(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, &wide[0], size);
    if (length == 0 || length >= size) {
        return {};
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string value(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), &value[0], bytes, nullptr, nullptr);
    return value;
}

}  // namespace

std::vector<std::string> NetrcPaths()
{
    std::string named = Utf8Variable(L"NETRC");
    if (!named.empty()) {
        return {named};
    }
    std::string folder = Utf8Variable(L"HOME");
    if (folder.empty()) {
        folder = Utf8Variable(L"USERPROFILE");
    }
    if (folder.empty()) {
        return {};
    }
    if (folder.back() != '\\' && folder.back() != '/') {
        folder += '\\';
    }
    return {folder + "_netrc", folder + ".netrc"};
}

std::FILE* OpenUserFile(const std::string& path)
{
    int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                    nullptr, 0);
    if (count <= 0) {
        return nullptr;
    }
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), &wide[0], count);
    return _wfopen(wide.c_str(), L"rb");
}
