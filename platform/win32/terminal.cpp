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

// A character as UTF-8, which the login mechanisms take (RFC 4616); the
// bytes written into out (at most 4).
std::size_t EncodeUtf8(unsigned long code, char* out)
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// The typed line as UTF-8 in secret, its characters read as Unicode
// (ReadConsoleW) one at a time: the console hands over the typed line in as
// many pieces as asked for and keeps the rest, so nothing of the next line
// is taken, and a character that the console's code page lacks still comes
// as it was typed. The CR of CR LF is dropped; a surrogate pair becomes one
// character, a lone surrogate U+FFFD. What goes past TerminalSecretLimit
// bytes is read and dropped. A Ctrl-Z ends the input, as it does for the
// message: the line is still read to its end, so that no part of it is left
// for the message.
TerminalRead ReadLine(HANDLE input, std::string& secret)
{
    bool ended = false;
    bool tooLong = false;
    char bytes[4];
    auto keep = [&](unsigned long code) {
        if (code == 0x1A) {
            ended = true;
            return;
        }
        std::size_t length = EncodeUtf8(code, bytes);
        if (secret.size() + length > TerminalSecretLimit) {
            tooLong = true;
        } else if (!ended) {
            secret.append(bytes, length);
        }
    };
    bool heldCr = false;  // a CR read last: the line end's if LF comes next
    WCHAR high = 0;       // a high surrogate read last, waiting for its pair
    TerminalRead read = TerminalRead::Line;
    for (;;) {
        WCHAR typed = 0;
        DWORD got = 0;
        // Ctrl-C gives a success with nothing read (ERROR_OPERATION_ABORTED).
        if (!ReadConsoleW(input, &typed, 1, &got, nullptr) || got == 0) {
            read = TerminalRead::Nothing;
            break;
        }
        bool low = typed >= 0xDC00 && typed <= 0xDFFF;
        if (high != 0) {
            keep(low ? 0x10000 + ((static_cast<unsigned long>(high) - 0xD800) << 10) + (typed - 0xDC00) : 0xFFFD);
            high = 0;
            if (low) {
                continue;
            }
        }
        if (typed == L'\n') {
            break;
        }
        if (heldCr) {
            keep('\r');
        }
        heldCr = typed == L'\r';
        if (typed >= 0xD800 && typed <= 0xDBFF) {
            high = typed;
        } else if (!heldCr) {
            keep(low ? 0xFFFD : typed);
        }
    }
    WipeMemory(bytes, sizeof bytes);
    if (read == TerminalRead::Nothing || ended) {
        return TerminalRead::Nothing;
    }
    return tooLong ? TerminalRead::TooLong : TerminalRead::Line;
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
        read = ReadLine(input, secret);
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
