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

// Reads up to LF one byte at a time: the console hands over the typed line
// in as many pieces as asked for and keeps the rest, so nothing of the next
// line is taken. The CR of CR LF is dropped; bytes past the limit are read
// and dropped. A Ctrl-Z ends the input, as it does for the message: the line
// is still read to its end, so that no part of it is left for the message.
TerminalRead ReadLine(HANDLE input, std::string& secret)
{
    bool ended = false;
    bool tooLong = false;
    auto keep = [&](char byte) {
        if (byte == '\x1a') {
            ended = true;
        } else if (secret.size() == TerminalSecretLimit) {
            tooLong = true;
        } else if (!ended) {
            secret.push_back(byte);
        }
    };
    bool heldCr = false;  // a CR read last: the line end's if LF comes next
    for (;;) {
        char byte = 0;
        DWORD got = 0;
        // Ctrl-C gives a success with no byte (ERROR_OPERATION_ABORTED).
        if (!ReadFile(input, &byte, 1, &got, nullptr) || got == 0) {
            return TerminalRead::Nothing;
        }
        if (byte == '\n') {
            break;
        }
        if (heldCr) {
            keep('\r');
        }
        heldCr = byte == '\r';
        if (!heldCr) {
            keep(byte);
        }
    }
    if (ended) {
        return TerminalRead::Nothing;
    }
    return tooLong ? TerminalRead::TooLong : TerminalRead::Line;
}

}  // namespace

bool StandardInputIsTerminal()
{
    return ConsoleInput() != nullptr;
}

namespace {

// The typed line, from the console's input code page into UTF-8, which
// the login mechanisms take (RFC 4616). Every buffer on the way is wiped.
// TooLong when the UTF-8 form is longer than TerminalSecretLimit.
TerminalRead ToUtf8(std::string& secret)
{
    if (secret.empty()) {
        return TerminalRead::Line;
    }
    static WCHAR wide[TerminalSecretLimit];
    static char bytes[TerminalSecretLimit * 3];
    UINT page = GetConsoleCP();
    int characters = MultiByteToWideChar(page != 0 ? page : CP_ACP, 0, secret.data(), static_cast<int>(secret.size()),
                                         wide, TerminalSecretLimit);
    int length = characters > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, characters, bytes, sizeof bytes, nullptr,
                                                      nullptr)
                                : 0;
    WipeMemory(wide, sizeof wide);
    bool converted = length > 0 && static_cast<std::size_t>(length) <= TerminalSecretLimit;
    WipeString(secret);
    if (converted) {
        secret.assign(bytes, static_cast<std::size_t>(length));
    }
    WipeMemory(bytes, sizeof bytes);
    if (converted) {
        return TerminalRead::Line;
    }
    return static_cast<std::size_t>(length) > TerminalSecretLimit ? TerminalRead::TooLong : TerminalRead::Nothing;
}

}  // namespace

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
        read = ReadLine(input, secret);
        SetConsoleMode(input, saved);
        WriteAll(screen, "\r\n");
        if (opened) {
            CloseHandle(screen);
        }
    }
    SetConsoleCtrlHandler(RestoreOnBreak, FALSE);
    if (read == TerminalRead::Line) {
        read = ToUtf8(secret);
    }
    if (read != TerminalRead::Line) {
        WipeString(secret);
    }
    return read;
}
