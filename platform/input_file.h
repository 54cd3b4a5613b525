// Files the program reads as it sends them (attachments): opened once,
// checked, and read in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class FileOpening {
    Opened,
    Missing,     // no such file, or a path that cannot name one
    NotRegular,  // a directory, a device, a pipe
    Unreadable,  // there, but this user may not read it
};

// An open file: the platform's handle (a descriptor, a HANDLE) and the size
// it had when it was opened.
struct InputFile {
    std::intptr_t Handle;
    std::uint64_t Size;
};

// Opens path for reading and checks that it is a regular file. On Linux the
// path is the argument's bytes; on Windows it is in the text's character
// set (UTF-8 in the submission form), opened through the wide-character
// calls. Nothing waits: a pipe or device is refused before it is read.
FileOpening OpenInputFile(const std::string& path, InputFile& file);

// Reads up to size bytes (at least one); returns how many, 0 at the end of
// the file, -1 when the read failed.
long ReadInputFile(InputFile& file, char* into, std::size_t size);

// The file's size now, looked at on the open handle; false when it cannot
// be told.
bool InputFileSizeNow(const InputFile& file, std::uint64_t& size);

void CloseInputFile(InputFile& file);

// Standard input as an open file, where it is a regular file: Size is then
// the bytes from its read position to its end. False for anything else (a
// pipe, a terminal, a device), which is read as a stream.
bool StandardInputAsFile(InputFile& file);

// Reads up to size bytes that lie offset bytes past the file's read
// position, without moving the position: a look ahead at what the reads
// will give. Returns how many, 0 past the end, -1 when the read failed.
long PeekInputFile(InputFile& file, std::uint64_t offset, char* into, std::size_t size);

// The bytes that separate the folders of a path: "/" on Linux; "\", "/"
// and the ":" of a drive on Windows.
const char* PathSeparators();
