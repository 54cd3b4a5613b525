// The console services on Windows, on the Win32 handles themselves: no C
// run-time stream and so no text-mode translation in either direction.
#include "platform/console.h"

#include "platform/win32/windows_api.h"

#include <cstdlib>
#include <cstring>

#include "platform/charset.h"
#include "platform/win32/unicode_input.h"

namespace {

// Standard output is gathered here and written in blocks; at a console each
// write goes out at once, so that every line is shown when it is written.
constexpr std::size_t OutputBlockSize = 4096;
char OutputBlock[OutputBlockSize];
std::size_t OutputHeld = 0;

// A console hands over one typed line per read; larger reads gain nothing
// there, and older consoles refuse reads much larger than this.
constexpr DWORD ConsoleReadLimit = 4096;

bool IsConsole(HANDLE handle)
{
    DWORD mode;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

HANDLE StandardHandle(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Writes every byte, or gives up at the first failure: a failure to write
// standard output is not noticed.
void WriteAll(HANDLE handle, const char* data, std::size_t length)
{
    while (length > 0) {
        DWORD ask = length < 0x10000000 ? static_cast<DWORD>(length) : 0x10000000;
        DWORD written = 0;
        if (!WriteFile(handle, data, ask, &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        length -= written;
    }
}

void FlushOutput()
{
    std::size_t held = OutputHeld;
    OutputHeld = 0;
    HANDLE handle = StandardHandle(STD_OUTPUT_HANDLE);
    if (handle != nullptr && held > 0) {
        WriteAll(handle, OutputBlock, held);
    }
}

}  // namespace

void WriteStandardOutput(const char* data, std::size_t length)
{
    HANDLE handle = StandardHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr) {
        return;
    }
    if (IsConsole(handle)) {
        FlushOutput();
        WriteAll(handle, data, length);
        return;
    }
    if (OutputHeld + length > OutputBlockSize) {
        FlushOutput();
    }
    if (length >= OutputBlockSize) {
        WriteAll(handle, data, length);
        return;
    }
    std::memcpy(OutputBlock + OutputHeld, data, length);
    OutputHeld += length;
}

void FlushStandardOutput()
{
    FlushOutput();
}

void WriteStandardError(const char* data, std::size_t length)
{
    HANDLE handle = StandardHandle(STD_ERROR_HANDLE);
    if (handle != nullptr) {
        WriteAll(handle, data, length);
    }
}

bool StandardErrorIsTerminal()
{
    HANDLE handle = StandardHandle(STD_ERROR_HANDLE);
    return handle != nullptr && IsConsole(handle);
}

std::size_t StandardErrorColumns()
{
    HANDLE handle = StandardHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == nullptr || !GetConsoleScreenBufferInfo(handle, &info) || info.dwSize.X <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(info.dwSize.X);
}

void IgnoreBrokenPipes()
{
    // Windows has no SIGPIPE: a write to a pipe nobody reads fails
    // (ERROR_NO_DATA), and the run goes on to its own status.
}

long long StandardInputFileBytesLeft()
{
    HANDLE handle = StandardHandle(STD_INPUT_HANDLE);
    LARGE_INTEGER size;
    LARGE_INTEGER at;
    LARGE_INTEGER none;
    none.QuadPart = 0;
    if (handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) ||
        !SetFilePointerEx(handle, none, &at, FILE_CURRENT)) {
        return -1;
    }
    return size.QuadPart > at.QuadPart ? size.QuadPart - at.QuadPart : 0;
}

void OpenMissingStandardHandles()
{
    // Sockets are handles of their own here: a missing standard handle is
    // null, and nothing else can take its place.
}

namespace {

// Whether typed lines are converted from the console's code page to the
// ANSI code page.
bool ConvertTyped = false;
// Whether standard input, typed or redirected, is turned into UTF-8: the
// text of the run is UTF-8.
bool ConvertToUtf8 = false;

// A typed line, from the console's input code page to the ANSI code page.
// A console hands over whole lines, so no character is cut between reads.
long ConvertTypedLine(const char* typed, DWORD length, char* into, std::size_t size)
{
    UINT console = GetConsoleCP();
    if (console == 0 || console == GetACP() || length == 0) {
        std::size_t take = length < size ? length : size;
        std::memcpy(into, typed, take);
        return static_cast<long>(take);
    }
    static WCHAR wide[ConsoleReadLimit];
    int characters = MultiByteToWideChar(console, 0, typed, static_cast<int>(length), wide, ConsoleReadLimit);
    if (characters <= 0) {
        return -1;
    }
    int limit = size < 0x10000000 ? static_cast<int>(size) : 0x10000000;
    int converted = WideCharToMultiByte(CP_ACP, 0, wide, characters, into, limit, nullptr, nullptr);
    return converted > 0 ? converted : -1;
}

}  // namespace

void ConvertConsoleInput()
{
    ConvertTyped = true;
    ConvertToUtf8 = TextCharset() == "UTF-8";
}

namespace {

long ReadConsoleLineConverted(HANDLE handle, char* into, std::size_t size)
{
    static char typed[ConsoleReadLimit];
    DWORD got = 0;
    if (!ReadFile(handle, typed, ConsoleReadLimit, &got, nullptr)) {
        return -1;
    }
    return ConvertTypedLine(typed, got, into, size);
}

}  // namespace

long ReadInputBytes(HANDLE handle, bool console, char* into, std::size_t size)
{
    DWORD ask = size < 0x10000000 ? static_cast<DWORD>(size) : 0x10000000;
    if (console && ask > ConsoleReadLimit) {
        ask = ConsoleReadLimit;
    }
    DWORD got = 0;
    if (!ReadFile(handle, into, ask, &got, nullptr)) {
        switch (GetLastError()) {
        case ERROR_BROKEN_PIPE:
            return 0;  // the writer has gone: the end of the data
        case ERROR_NO_DATA:
            return InputWouldWait;  // a pipe in PIPE_NOWAIT mode, empty for now
        default:
            return -1;
        }
    }
    return static_cast<long>(got);
}

long ReadStandardInput(char* into, std::size_t size)
{
    // Looked up at every read: standard input is opened only when the
    // body asks for it, and a missing one is tried again the next time.
    HANDLE handle = StandardHandle(STD_INPUT_HANDLE);
    if (handle == nullptr) {
        return -1;
    }
    bool console = IsConsole(handle);
    if (ConvertToUtf8) {
        return ReadUtf8Input(handle, console, into, size);
    }
    if (console && ConvertTyped) {
        return ReadConsoleLineConverted(handle, into, size);
    }
    return ReadInputBytes(handle, console, into, size);
}

namespace {

// Reads the file on from where it stands, as FindNulInStandardInputFile
// looks at it.
FileNulScan ScanFileOn(HANDLE handle, char* scratch, std::size_t size, std::size_t& checked)
{
    DWORD ask = size < 0x10000000 ? static_cast<DWORD>(size) : 0x10000000;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, scratch, ask, &got, nullptr)) {
            return FileNulScan::NotAFile;
        }
        if (got == 0) {
            return FileNulScan::NoNul;
        }
        FileNulScan found = FileNulScan::NoNul;
        if (EndsFileScan(scratch, got, found)) {
            return found;
        }
        checked += got;
    }
}

}  // namespace

FileNulScan FindNulInStandardInputFile(char* scratch, std::size_t size, std::size_t& checked)
{
    checked = 0;
    HANDLE handle = StandardHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK) {
        return FileNulScan::NotAFile;
    }
    // Bytes turned into UTF-8 come first: those read and held. A NUL and a
    // Ctrl-Z are one byte each on both sides of the conversion from UTF-8
    // or the ANSI code page, which never gives fewer bytes than it takes (a
    // byte order mark goes with the first read), so what was looked at is
    // at most what will be read. UTF-16 is looked at as the text it gives.
    std::size_t held = 0;
    switch (LookAtHeldInput(held)) {
    case HeldInput::Nul:
        return FileNulScan::Nul;
    case HeldInput::CtrlZ:
        return FileNulScan::NoNul;
    case HeldInput::Plain:
        break;
    }
    // A read of a file moves its position, with or without an offset given:
    // the position is put back afterwards.
    LONG high = 0;
    DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        return FileNulScan::NotAFile;
    }
    FileNulScan found = Utf16InputTaken() ? ScanUtf16FileOn(handle, scratch, size, checked)
                                          : ScanFileOn(handle, scratch, size, checked);
    LONG backHigh = high;
    DWORD back = SetFilePointer(handle, static_cast<LONG>(low), &backHigh, FILE_BEGIN);
    if (back == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        return FileNulScan::NotAFile;
    }
    checked += held;
    return found;
}

unsigned StandardInputGrowth()
{
    // A byte of the ANSI code page, or half of a UTF-16 character, gives
    // three of UTF-8 at most.
    return ConvertToUtf8 ? 3 : 1;
}

void WaitForStandardInput()
{
    // Only a pipe that a parent put in PIPE_NOWAIT mode gets here: look into
    // it until it holds something or its writer has gone.
    HANDLE handle = StandardHandle(STD_INPUT_HANDLE);
    DWORD waiting = 0;
    while (!Utf8InputHeld() && handle != nullptr && PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0) {
        Sleep(5);
    }
}

bool StandardInputMayWait()
{
    HANDLE handle = StandardHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || Utf8InputHeld()) {
        return false;
    }
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return false;
    case FILE_TYPE_PIPE: {
        DWORD waiting = 0;
        if (PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr)) {
            return waiting == 0;
        }
        // A pipe whose writer has gone ends at once. Where a pipe cannot be
        // looked into (Wine's on a Unix pipe) a read may wait.
        return GetLastError() != ERROR_BROKEN_PIPE;
    }
    default:
        // A console hands over a line only once it has been typed in full,
        // whatever input events are queued; other devices are not known.
        return true;
    }
}

bool RawCommandLine(std::string& line)
{
    const char* raw = GetCommandLineA();
    line.assign(raw != nullptr ? raw : "");
    return true;
}

bool UnicodeCommandLine(std::string& line)
{
    line.clear();
    const WCHAR* wide = GetCommandLineW();
    if (wide == nullptr) {
        return false;
    }
    int length = lstrlenW(wide);
    if (length == 0) {
        return true;
    }
    // A lone surrogate becomes U+FFFD: every character stays one.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return false;
    }
    line.assign(static_cast<std::size_t>(bytes), '\0');
    return WideCharToMultiByte(CP_UTF8, 0, wide, length, &line[0], bytes, nullptr, nullptr) == bytes;
}

void EndProcess(int status)
{
    FlushOutput();
    std::exit(status);
}
