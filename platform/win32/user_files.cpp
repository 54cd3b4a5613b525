#include "platform/user_files.h"

#include "platform/win32/windows_api.h"

#include <cwchar>
#include <string>

#include "platform/win32/wide_path.h"
#include "platform/wipe.h"

namespace {

std::string Utf8OfWide(const WCHAR* wide, DWORD length)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string value(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &value[0], bytes, nullptr, nullptr);
    return value;
}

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
    return Utf8OfWide(wide.data(), length);
}

// The folder the program's .exe is in, with its separator at the end; empty
// when it cannot be told.
std::string ProgramFolder()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &name[0], static_cast<DWORD>(name.size()));
        if (length == 0) {
            return {};
        }
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        if (name.size() >= 32768) {
            return {};
        }
        name.resize(name.size() * 2);
    }
    std::size_t end = name.find_last_of(L"\\/");
    if (end == std::wstring::npos) {
        return {};
    }
    return Utf8OfWide(name.data(), static_cast<DWORD>(end + 1));
}

// The folder as a path's beginning: with a separator at its end.
std::string WithSeparator(std::string folder)
{
    if (folder.back() != '\\' && folder.back() != '/') {
        folder += '\\';
    }
    return folder;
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
    folder = WithSeparator(folder);
    return {folder + "_netrc", folder + ".netrc"};
}

std::vector<std::string> ConfigurationPaths(bool& named)
{
    std::string given = Utf8Variable(L"QUORLEX_CONFIG");
    named = !given.empty();
    if (named) {
        return {given};
    }
    std::vector<std::string> paths;
    std::string roaming = Utf8Variable(L"APPDATA");
    if (!roaming.empty()) {
        paths.push_back(WithSeparator(roaming) + "quorlex\\config");
    }
    std::string program = ProgramFolder();
    if (!program.empty()) {
        paths.push_back(program + "quorlex.conf");
    }
    return paths;
}

std::string TokenStoreFolder()
{
    std::string local = Utf8Variable(L"LOCALAPPDATA");
    return local.empty() ? std::string() : WithSeparator(local) + "quorlex\\";
}

namespace {

// A file on a disk, not a folder: a named pipe, the console (CON, CONIN$),
// a serial port and the like are something else, and a read from them may
// wait for good.
bool IsRegularFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ReadAll(HANDLE file, std::size_t limit, std::string& text)
{
    char block[4096];
    bool fits = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
            fits = false;
            break;
        }
        if (got == 0) {
            break;
        }
        if (text.size() + got > limit) {
            fits = false;
            break;
        }
        text.append(block, got);
    }
    WipeMemory(block, sizeof block);
    return fits;
}

}  // namespace

bool WidePathOfUtf8(const std::string& path, std::wstring& wide)
{
    int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                    nullptr, 0);
    if (count <= 0) {
        return false;
    }
    wide.assign(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), &wide[0], count);
    return true;
}

bool ReadUserFile(const std::string& path, std::size_t limit, std::string& text)
{
    std::wstring wide;
    if (!WidePathOfUtf8(path, wide)) {
        return false;
    }
    // Opening a named pipe or a device does not wait; only reading one may.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool read = IsRegularFile(file) && ReadAll(file, limit, text);
    CloseHandle(file);
    return read;
}
