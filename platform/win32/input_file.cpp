// Attachments on Windows: the name turned into UTF-16 and opened with
// CreateFileW, read with ReadFile (all KERNEL32).
#include "platform/input_file.h"

#include "platform/win32/windows_api.h"

#include "platform/charset.h"
#include "platform/win32/wide_path.h"

// The text goes in with its length, so count holds no terminating null. Malformed UTF-8 fails
// through MB_ERR_INVALID_CHARS; the ANSI code page is converted without that check.
bool WideText(std::string_view text, std::wstring& wide)
{
    UINT page = TextCharset() == "UTF-8" ? CP_UTF8 : CP_ACP;
    DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    wide.clear();
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here.
    if (text.empty()) {
        return true;
    }
    int count = MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (count <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(count));
    return MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), &wide[0], count) == count;
}

namespace {

// These two errors mean that the file is there but cannot be read; any other counts as missing.
FileOpening OpeningOfError(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? FileOpening::Unreadable
                                                                             : FileOpening::Missing;
}

}  // namespace

FileOpening OpenInputFile(const std::string& path, InputFile& file)
{
    std::wstring wide;
    if (path.empty() || !WideText(path, wide)) {
        return FileOpening::Missing;
    }
    // Looked at before opening: CreateFileW refuses a folder with ERROR_ACCESS_DENIED, which would
    // come out as Unreadable instead of NotRegular.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return OpeningOfError(GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileOpening::NotRegular;
    }
    // Others may go on writing the file (a log): it is read as it is.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return OpeningOfError(GetLastError());
    }
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
        // file is not filled in yet, so the caller has no handle to close.
        CloseHandle(handle);
        return FileOpening::NotRegular;
    }
    file.Handle = reinterpret_cast<std::intptr_t>(handle);
    file.Size = static_cast<std::uint64_t>(size.QuadPart);
    return FileOpening::Opened;
}

long ReadInputFile(InputFile& file, char* into, std::size_t size)
{
    DWORD got = 0;
    // The cap of 1 GiB keeps the count within a DWORD and the 32-bit long returned, so one call
    // may give less than was asked for. 0 is the end of the file.
    DWORD asked = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(reinterpret_cast<HANDLE>(file.Handle), into, asked, &got, nullptr)) {
        return -1;
    }
    return static_cast<long>(got);
}

bool StandardInputAsFile(InputFile& file)
{
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    LARGE_INTEGER size;
    LARGE_INTEGER at;
    LARGE_INTEGER none;
    none.QuadPart = 0;
    if (!GetFileSizeEx(handle, &size) || !SetFilePointerEx(handle, none, &at, FILE_CURRENT)) {
        return false;
    }
    file.Handle = reinterpret_cast<std::intptr_t>(handle);
    // Only what is left counts: at position 100 of 250 bytes the size is 150, and at or past the
    // end it is 0.
    file.Size = size.QuadPart > at.QuadPart ? static_cast<std::uint64_t>(size.QuadPart - at.QuadPart) : 0;
    return true;
}

long PeekInputFile(InputFile& file, std::uint64_t offset, char* into, std::size_t size)
{
    // A read moves the position, with or without an offset given: it is
    // put back afterwards.
    HANDLE handle = reinterpret_cast<HANDLE>(file.Handle);
    LARGE_INTEGER none;
    none.QuadPart = 0;
    LARGE_INTEGER at;
    if (!SetFilePointerEx(handle, none, &at, FILE_CURRENT)) {
        return -1;
    }
    LARGE_INTEGER ahead;
    // The offset counts from the current position: at 100, an offset of 50 reads from 150.
    ahead.QuadPart = at.QuadPart + static_cast<LONGLONG>(offset);
    long got = -1;
    if (SetFilePointerEx(handle, ahead, nullptr, FILE_BEGIN)) {
        got = ReadInputFile(file, into, size);
    }
    // Done even when the seek or the read failed. If the position cannot be restored, the bytes
    // read are given up, as the next read would start in the wrong place.
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) {
        return -1;
    }
    return got;
}

// Asks the system again and leaves file.Size alone. This is the whole length, not what is left
// after the position.
bool InputFileSizeNow(const InputFile& file, std::uint64_t& size)
{
    LARGE_INTEGER now;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file.Handle), &now)) {
        return false;
    }
    size = static_cast<std::uint64_t>(now.QuadPart);
    return true;
}

void CloseInputFile(InputFile& file)
{
    CloseHandle(reinterpret_cast<HANDLE>(file.Handle));
}

const char* PathSeparators()
{
    // The colon ends a drive: in C:report.txt the name starts after it.
    return "\\/:";
}
