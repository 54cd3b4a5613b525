// The password prompt on a Windows console: the console input with its echo
// off for one line, the prompt on the console's screen.
#include "platform/terminal.h"

#include "platform/wipe.h"

#include "platform/win32/windows_api.h"

namespace {

// The input whose mode the prompt changed, and its mode before, for the
// handler.
HANDLE PromptInput = nullptr;
DWORD SavedMode = 0;

// Standard input when it is a console, else null.
HANDLE ConsoleInput()
{
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_CHAR ||
        !GetConsoleMode(handle, &mode)) {
        return nullptr;
    }
    return handle;
}

// The mode belongs to the console, not to this process, and would outlive a
// run that Ctrl-C, Ctrl-Break or a closed console window ends while echo is
// off. The handler puts it back and hands the event on to the next handler,
// the system's, which ends the process as always.
BOOL WINAPI RestoreOnBreak(DWORD)
{
    SetConsoleMode(PromptInput, SavedMode);
    return FALSE;
}

// The console's screen: CONOUT$, which is the screen even when standard
// error is redirected, else standard error when it is the console, else
// null. opened tells whether the caller closes it.
HANDLE ConsoleScreen(bool& opened)
{
    HANDLE screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    opened = screen != INVALID_HANDLE_VALUE;
    if (opened) {
        return screen;
    }
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) {
        return nullptr;
    }
    return error;
}

void WriteAll(HANDLE handle, std::string_view bytes)
{
    while (handle != nullptr && !bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// The typed line as the console gives it, in UTF-16: one unit more than
// the limit tells that the line is longer (each unit is one byte of UTF-8
// at least). Its UTF-8 form: at most 3 bytes a unit.
WCHAR Typed[TerminalSecretLimit + 1];
char TypedUtf8[(TerminalSecretLimit + 1) * 3];

// Reads up to LF one character at a time, as Unicode (ReadConsoleW), into
// Typed: the console hands over the typed line in as many pieces as asked
// for and keeps the rest, so nothing of the next line is taken, and a
// character that the console's code page lacks still comes as it was typed.
// The CR of CR LF is dropped; what goes past the limit is read and dropped.
// A Ctrl-Z ends the input, as it does for the message: the line is still
// read to its end, so that no part of it is left for the message.
TerminalRead ReadLine(HANDLE input, std::size_t& count)
{
    bool ended = false;
    count = 0;
    auto keep = [&](WCHAR unit) {
        if (unit == 0x1A) {
            ended = true;
        } else if (!ended && count < TerminalSecretLimit + 1) {
            Typed[count++] = unit;
        }
    };
    bool heldCr = false;  // a CR read last: the line end's if LF comes next
    for (;;) {
        WCHAR unit = 0;
        DWORD got = 0;
        // Ctrl-C gives a success with nothing read (ERROR_OPERATION_ABORTED).
        if (!ReadConsoleW(input, &unit, 1, &got, nullptr) || got == 0) {
            return TerminalRead::Nothing;
        }
        if (unit == L'\n') {
            break;
        }
        if (heldCr) {
            keep(L'\r');
        }
        heldCr = unit == L'\r';
        if (!heldCr) {
            keep(unit);
        }
    }
    return ended ? TerminalRead::Nothing : TerminalRead::Line;
}

// The typed line into secret as UTF-8, which the login mechanisms take
// (RFC 4616); a lone surrogate becomes U+FFFD. TooLong when the UTF-8 form
// is longer than TerminalSecretLimit. The UTF-8 buffer is wiped.
TerminalRead ToUtf8(std::size_t count, std::string& secret)
{
    if (count == 0) {
        return TerminalRead::Line;
    }
    int length = WideCharToMultiByte(CP_UTF8, 0, Typed, static_cast<int>(count), TypedUtf8, sizeof TypedUtf8,
                                     nullptr, nullptr);
    TerminalRead read = length <= 0 ? TerminalRead::Nothing
                        : static_cast<std::size_t>(length) > TerminalSecretLimit ? TerminalRead::TooLong
                                                                                 : TerminalRead::Line;
    if (read == TerminalRead::Line) {
        secret.assign(TypedUtf8, static_cast<std::size_t>(length));
    }
    WipeMemory(TypedUtf8, sizeof TypedUtf8);
    return read;
}

}  // namespace

bool StandardInputIsTerminal()
{
    return ConsoleInput() != nullptr;
}

TerminalRead ReadSecretFromTerminal(std::string_view prompt, std::string& secret)
{
    secret.clear();
    HANDLE input = ConsoleInput();
    DWORD saved = 0;
    if (input == nullptr || !GetConsoleMode(input, &saved)) {
        return TerminalRead::Nothing;
    }
    // Room for the longest secret from the start: it never moves, and no
    // copy of a part of it is left behind.
    secret.reserve(TerminalSecretLimit);
    PromptInput = input;
    SavedMode = saved;
    SetConsoleCtrlHandler(RestoreOnBreak, TRUE);
    TerminalRead read = TerminalRead::Nothing;
    // Echo needs line input; line input stays on, so the console's line
    // editing still works and a read ends at Enter.
    DWORD quiet = (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    if (SetConsoleMode(input, quiet)) {
        bool opened = false;
        HANDLE screen = ConsoleScreen(opened);
        WriteAll(screen, prompt);
        std::size_t count = 0;
        read = ReadLine(input, count);
        if (read == TerminalRead::Line) {
            read = ToUtf8(count, secret);
        }
        WipeMemory(Typed, sizeof Typed);
        SetConsoleMode(input, saved);
        WriteAll(screen, "\r\n");
        if (opened) {
            CloseHandle(screen);
        }
    }
    SetConsoleCtrlHandler(RestoreOnBreak, FALSE);
    if (read != TerminalRead::Line) {
        WipeString(secret);
    }
    return read;
}
