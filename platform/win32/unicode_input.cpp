#include "platform/win32/unicode_input.h"

#include <cstring>
#include <initializer_list>

#include "platform/utf8_input.h"

namespace {

// Bytes of a redirected input read at once, and what they can become: each
// byte gives at most 3 bytes of UTF-8. A console hands over one typed line
// per read (see console.cpp).
constexpr std::size_t RawReadSize = 64 * 1024;
constexpr DWORD TypedReadLimit = 4096;
constexpr std::size_t RawLimit = RawReadSize + InputHeldLimit;
constexpr std::size_t ReadyLimit = 3 * (RawLimit > TypedReadLimit + 1 ? RawLimit : TypedReadLimit + 1);

// Bytes read and not yet converted: what the last conversion left.
char Raw[RawLimit];
std::size_t RawHeld = 0;
// UTF-8 converted and not yet handed over.
char Ready[ReadyLimit];
std::size_t ReadyStart = 0;
std::size_t ReadyEnd = 0;
// Wide characters on their way between the ANSI code page or the console
// and UTF-8; a high surrogate at the end of a typed read waits in front.
WCHAR Wide[RawLimit > TypedReadLimit + 1 ? RawLimit : TypedReadLimit + 1];
DWORD WideHeld = 0;

// Wide characters as UTF-8 into out; the bytes written.
std::size_t WideToUtf8(const WCHAR* wide, std::size_t count, char* out, std::size_t room)
{
    if (count == 0) {
        return 0;
    }
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), out, static_cast<int>(room),
                                      nullptr, nullptr);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

// The ANSI code page's characters: in a single-byte page every byte is one;
// in a double-byte page a lead byte at the end waits for its trail byte.
std::size_t AnsiWhole(const char* data, std::size_t size)
{
    static int maxCharSize = 0;
    if (maxCharSize == 0) {
        CPINFO info;
        maxCharSize = GetCPInfo(CP_ACP, &info) ? static_cast<int>(info.MaxCharSize) : 1;
    }
    if (maxCharSize == 1) {
        return size;
    }
    std::size_t at = 0;
    std::size_t whole = 0;
    while (at < size) {
        at += IsDBCSLeadByte(static_cast<BYTE>(data[at])) ? 2 : 1;
        if (at <= size) {
            whole = at;
        }
    }
    return whole;
}

std::size_t AnsiToUtf8(const char* data, std::size_t size, char* out)
{
    int count = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), Wide, static_cast<int>(RawLimit));
    return count > 0 ? WideToUtf8(Wide, static_cast<std::size_t>(count), out, 3 * size) : 0;
}

InputConverter Converter = {InputText::Undecided, false, {AnsiWhole, AnsiToUtf8}};

// A typed line read as Unicode, into Ready. A line longer than one read
// comes in pieces; a surrogate pair cut between them waits to come whole.
// Returns the characters read (perhaps none converted yet), 0 at the end,
// -1.
long ReadTyped(HANDLE handle)
{
    DWORD got = 0;
    if (!ReadConsoleW(handle, Wide + WideHeld, TypedReadLimit, &got, nullptr)) {
        return -1;
    }
    if (got == 0) {
        WideHeld = 0;
        return 0;  // Ctrl-C, or the console has gone
    }
    DWORD count = WideHeld + got;
    WCHAR last = Wide[count - 1];
    bool cut = last >= 0xD800 && last <= 0xDBFF;
    ReadyStart = 0;
    ReadyEnd = WideToUtf8(Wide, cut ? count - 1 : count, Ready, sizeof Ready);
    WideHeld = cut ? 1 : 0;
    Wide[0] = last;
    return static_cast<long>(got);
}

// Bytes of a file or pipe, converted into Ready. Returns what the read
// gave: bytes (perhaps none converted yet), 0 at the end, -1, InputWouldWait.
long ReadRedirected(HANDLE handle)
{
    long got = ReadInputBytes(handle, false, Raw + RawHeld, RawReadSize);
    if (got < 0) {
        return got;  // what is held waits for the next read
    }
    std::size_t size = RawHeld + static_cast<std::size_t>(got);
    bool ended = got == 0;
    std::size_t written = 0;
    std::size_t taken = ConvertInput(Converter, Raw, size, ended, Ready, written);
    RawHeld = size - taken;
    std::memmove(Raw, Raw + taken, RawHeld);
    ReadyStart = 0;
    ReadyEnd = written;
    return ended ? 0 : got;
}

}  // namespace

bool Utf8InputHeld()
{
    return ReadyStart < ReadyEnd;
}

HeldInput LookAtText(const char* data, std::size_t size)
{
    const void* nul = std::memchr(data, '\0', size);
    std::size_t before = nul == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nul) - data);
    if (std::memchr(data, CtrlZ, before) != nullptr) {
        return HeldInput::CtrlZ;
    }
    return nul != nullptr ? HeldInput::Nul : HeldInput::Plain;
}

bool EndsFileScan(const char* data, std::size_t size, FileNulScan& found)
{
    switch (LookAtText(data, size)) {
    case HeldInput::Nul:
        found = FileNulScan::Nul;
        return true;
    case HeldInput::CtrlZ:
        found = FileNulScan::NoNul;  // nothing behind the Ctrl-Z is ever read
        return true;
    case HeldInput::Plain:
        break;
    }
    return false;
}

bool Utf16InputTaken()
{
    return Converter.Text == InputText::Utf16Le || Converter.Text == InputText::Utf16Be;
}

HeldInput LookAtHeldInput(std::size_t& held)
{
    held = 0;
    struct Part {
        const char* Data;
        std::size_t Size;
    };
    std::size_t rawHeld = Utf16InputTaken() ? 0 : RawHeld;
    for (Part part : {Part{Ready + ReadyStart, ReadyEnd - ReadyStart}, Part{Raw, rawHeld}}) {
        HeldInput found = LookAtText(part.Data, part.Size);
        if (found != HeldInput::Plain) {
            return found;
        }
        held += part.Size;
    }
    return HeldInput::Plain;
}

namespace {

// A look at the rest of a file taken as UTF-16 converts this much of it at
// a time.
constexpr std::size_t ScanReadSize = 16 * 1024;
char ScanText[3 * (ScanReadSize + InputHeldLimit)];

}  // namespace

FileNulScan ScanUtf16FileOn(HANDLE handle, char* scratch, std::size_t size, std::size_t& checked)
{
    if (size <= InputHeldLimit) {
        return FileNulScan::NotAFile;
    }
    DWORD block = static_cast<DWORD>(size - InputHeldLimit < ScanReadSize ? size - InputHeldLimit : ScanReadSize);
    // A copy: the reads to come convert the same bytes from the same state.
    InputConverter converter = Converter;
    std::size_t held = RawHeld;
    std::memcpy(scratch, Raw, held);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, scratch + held, block, &got, nullptr)) {
            return FileNulScan::NotAFile;
        }
        std::size_t bytes = held + got;
        std::size_t written = 0;
        std::size_t taken = ConvertInput(converter, scratch, bytes, got == 0, ScanText, written);
        FileNulScan found = FileNulScan::NoNul;
        if (EndsFileScan(ScanText, written, found)) {
            return found;
        }
        checked += written;
        if (got == 0) {
            return FileNulScan::NoNul;
        }
        held = bytes - taken;
        std::memmove(scratch, scratch + taken, held);
    }
}

long ReadUtf8Input(HANDLE handle, bool console, char* into, std::size_t size)
{
    while (ReadyStart == ReadyEnd) {
        long got = console ? ReadTyped(handle) : ReadRedirected(handle);
        if (got <= 0 && ReadyStart == ReadyEnd) {
            return got;
        }
    }
    std::size_t take = ReadyEnd - ReadyStart < size ? ReadyEnd - ReadyStart : size;
    std::memcpy(into, Ready + ReadyStart, take);
    ReadyStart += take;
    return static_cast<long>(take);
}
