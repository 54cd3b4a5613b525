// spawn_raw: starts a program from an exact command line through
// CreateProcessA (or CreateProcessW), with this process's standard handles,
// waits for it and ends with its exit code. The tests use it to hand
// quorlex.exe command lines that no shell or launcher re-quotes on the way.
//
//   spawn_raw.exe -x HEX     the command line is the bytes written in HEX
//                            (two hex digits a byte), taken exactly
//   spawn_raw.exe -w HEX     the command line is UTF-16LE written in HEX
//                            (four hex digits a code unit, lone surrogates
//                            too), handed to CreateProcessW exactly
//   spawn_raw.exe LINE...    the command line is the rest of this program's
//                            own command line, after its name and the
//                            blanks behind it, taken exactly
//
// Its own failures end it with status 125 and a message on standard error.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int SpawnFailed = 125;

int Fail(const char* what)
{
    std::fprintf(stderr, "spawn_raw: %s (error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
    return SpawnFailed;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool DecodeHex(const char* hex, std::string& bytes)
{
    std::size_t length = std::strlen(hex);
    if (length % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < length; i += 2) {
        int high = HexDigit(hex[i]);
        int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// The rest of our own command line behind the program name, as Windows
// itself finds the name: to the closing quote, or to the first blank.
std::string RestOfOwnCommandLine()
{
    const char* at = GetCommandLineA();
    if (*at == '"') {
        ++at;
        while (*at != '\0' && *at != '"') ++at;
        if (*at == '"') ++at;
    } else {
        while (*at != '\0' && *at != ' ' && *at != '\t') ++at;
    }
    while (*at == ' ' || *at == '\t') ++at;
    return at;
}

HANDLE InheritableStandardHandle(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        // Console handles of older systems refuse this and are inherited anyway.
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

// The command line as wide characters, from its UTF-16LE bytes.
bool WideLine(const std::string& bytes, std::wstring& line)
{
    if (bytes.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        line += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return line.find(L'\0') == std::wstring::npos;
}

// The start-up record of the child (STARTUPINFOA or STARTUPINFOW): this
// process's standard handles, made inheritable, as its own.
template <typename StartupInfo>
void InheritStandardHandles(StartupInfo& startup)
{
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = InheritableStandardHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = InheritableStandardHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = InheritableStandardHandle(STD_ERROR_HANDLE);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string line;
    bool wide = argc == 3 && std::strcmp(argv[1], "-w") == 0;
    if (argc == 3 && (wide || std::strcmp(argv[1], "-x") == 0)) {
        if (!DecodeHex(argv[2], line)) {
            std::fprintf(stderr, "spawn_raw: %s wants an even number of hex digits\n", argv[1]);
            return SpawnFailed;
        }
    } else if (argc >= 2) {
        line = RestOfOwnCommandLine();
    } else {
        std::fprintf(stderr, "usage: spawn_raw.exe -x HEX | spawn_raw.exe -w HEX | spawn_raw.exe COMMAND LINE\n");
        return SpawnFailed;
    }
    if (!wide && line.find('\0') != std::string::npos) {
        std::fprintf(stderr, "spawn_raw: a command line cannot hold a NUL byte\n");
        return SpawnFailed;
    }

    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    if (wide) {
        std::wstring writable;
        if (!WideLine(line, writable)) {
            std::fprintf(stderr, "spawn_raw: -w wants whole UTF-16 code units, none of them NUL\n");
            return SpawnFailed;
        }
        STARTUPINFOW startup;
        InheritStandardHandles(startup);
        // CreateProcessW may write into the command line it is given.
        if (!CreateProcessW(nullptr, &writable[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &process)) {
            return Fail("CreateProcessW failed");
        }
    } else {
        STARTUPINFOA startup;
        InheritStandardHandles(startup);
        // CreateProcessA may write into the command line it is given.
        std::string writable = line;
        if (!CreateProcessA(nullptr, &writable[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &process)) {
            return Fail("CreateProcessA failed");
        }
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
        return Fail("waiting for the program failed");
    }
    DWORD status = 0;
    if (!GetExitCodeProcess(process.hProcess, &status)) {
        return Fail("GetExitCodeProcess failed");
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
