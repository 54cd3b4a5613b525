// Standard input as UTF-8 on Windows, for a run whose text is UTF-8: typed
// lines read as Unicode from the console, a redirected file or pipe taken
// as UTF-16, as UTF-8 or as the ANSI code page (platform/utf8_input.h).
#pragma once

#include "platform/win32/windows_api.h"

#include <cstddef>

#include "platform/console.h"

// Reads standard input (handle; console: it is a console) as UTF-8. Returns
// what ReadStandardInput returns.
long ReadUtf8Input(HANDLE handle, bool console, char* into, std::size_t size);

// True when converted bytes wait to be read: a read gives them at once.
bool Utf8InputHeld();

// The byte that ends standard input for the rest of the run.
constexpr char CtrlZ = 26;

// What bytes hold first: a NUL, a Ctrl-Z, or neither.
enum class HeldInput { Plain, Nul, CtrlZ };
HeldInput LookAtText(const char* data, std::size_t size);

// Whether a look at a file ends at what the bytes hold: found is Nul for a
// NUL, NoNul for a Ctrl-Z in front of any (nothing behind it is ever read).
bool EndsFileScan(const char* data, std::size_t size, FileNulScan& found);

// What the bytes read and not yet handed over hold first: those converted,
// then those that wait for the rest of a character, unless the input is
// taken as UTF-16 (ScanUtf16FileOn looks at those); held says how many
// bytes were looked at.
HeldInput LookAtHeldInput(std::size_t& held);

// Whether the input began with the byte order mark of UTF-16 and is taken
// as UTF-16: its bytes are no bytes of the text.
bool Utf16InputTaken();

// Where the input is taken as UTF-16: the bytes that wait for the rest of a
// character, then the file (handle) on from where it stands, read through
// scratch (size bytes) and converted as the reads to come will convert
// them, as FindNulInStandardInputFile looks at them; checked says how many
// bytes of the text were looked at. The file's position moves.
FileNulScan ScanUtf16FileOn(HANDLE handle, char* scratch, std::size_t size, std::size_t& checked);

// The bytes of standard input as they are, as ReadStandardInput returns
// them (platform/win32/console.cpp).
long ReadInputBytes(HANDLE handle, bool console, char* into, std::size_t size);
