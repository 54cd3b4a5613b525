// The command through CreateProcessW of cmd.exe /d /c (no AutoRun commands
// of the registry), from the system folder, not the search path; no window
// of its own. The handles it gets are made inheritable one by one: the
// pipe's write end, the null device, a copy of standard error. Nothing else
// the program holds then is inheritable, and the program runs one thread.
#include "platform/command_output.h"

#include "platform/win32/windows_api.h"

#include <string>

namespace {

// The configuration's UTF-8 as UTF-16; false for what is not UTF-8.
bool WideFromUtf8(const std::string& text, std::wstring& wide)
{
    int count =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (count <= 0) {
        return false;
    }
    wide.assign(static_cast<std::size_t>(count), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0],
                               count) == count;
}

bool ShellPath(std::wstring& path)
{
    WCHAR folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    path.assign(folder, length);
    path += L"\\cmd.exe";
    return true;
}

// An inheritable copy of standard error; null where there is none.
HANDLE InheritableError()
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copy = nullptr;
    if (error == nullptr || error == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

bool Spawn(const std::wstring& shell, std::wstring& line, HANDLE output, PROCESS_INFORMATION& process)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return false;
    }
    HANDLE error = InheritableError();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    bool started = CreateProcessW(shell.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &startup, &process) != 0;
    CloseHandle(input);
    if (error != nullptr) {
        CloseHandle(error);
    }
    return started;
}

}  // namespace

bool StartCommand(const std::string& command, CommandRun& run)
{
    std::wstring wide;
    std::wstring shell;
    if (!WideFromUtf8(command, wide) || !ShellPath(shell)) {
        return false;
    }
    std::wstring line = L"cmd.exe /d /c " + wide;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        return false;
    }
    PROCESS_INFORMATION process = {};
    bool started = SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
                   Spawn(shell, line, writeEnd, process);
    // Only the command holds the write end now: its end is the pipe's.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    CloseHandle(process.hThread);
    run.Process = reinterpret_cast<std::intptr_t>(process.hProcess);
    run.Output = reinterpret_cast<std::intptr_t>(readEnd);
    return true;
}

long ReadCommandOutput(const CommandRun& run, char* into, std::size_t size)
{
    DWORD asked = size > 65536 ? 65536 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(run.Output), into, asked, &got, nullptr)) {
        return static_cast<long>(got);
    }
    // Every write end closed: the command's output has ended.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

CommandEnd WaitForCommand(const CommandRun& run)
{
    HANDLE process = reinterpret_cast<HANDLE>(run.Process);
    CloseHandle(reinterpret_cast<HANDLE>(run.Output));
    DWORD code = 0;
    bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (!ended) {
        return {CommandEndKind::Lost, 0};
    }
    return {CommandEndKind::Exited, static_cast<int>(code)};
}
