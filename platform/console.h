// The console services of the platform: standard output, standard input,
// the raw command line and the end of the process.
#pragma once

#include <cstddef>
#include <string>

// Writes bytes to standard output; a failure is not noticed.
void WriteStandardOutput(const char* data, std::size_t length);

// Hands what standard output holds to the system now: for lines that a
// user (or a script) must see while the run waits.
void FlushStandardOutput();

// Writes bytes to standard error at once, unbuffered; a failure is not
// noticed.
void WriteStandardError(const char* data, std::size_t length);

// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

// The columns of the terminal on standard error (on Windows the console's
// buffer, where its lines wrap), read now; 0 where it is no terminal or
// gives no width.
std::size_t StandardErrorColumns();

// Where standard input is a regular file: the bytes from its read position
// to its end. -1 for anything else.
long long StandardInputFileBytesLeft();

// From now on a write to a pipe or socket that nobody reads fails, instead
// of ending the process (POSIX: SIGPIPE is ignored), so that every run ends
// with its own status. Windows has no such signal: there this does nothing.
void IgnoreBrokenPipes();

// Opens each of standard input, output and error that is closed on the
// null device, before anything else is opened: a socket must never take
// their place. Where the platform's handles are no small numbers this does
// nothing.
void OpenMissingStandardHandles();

// What ReadStandardInput gives when standard input is in non-blocking mode
// and nothing has come yet.
constexpr long InputWouldWait = -2;

// Reads at most size bytes of standard input, unchanged (no text-mode
// translation). Returns the bytes read, 0 at the end of the data,
// -1 when standard input cannot be opened or read, InputWouldWait (above).
long ReadStandardInput(char* into, std::size_t size);

// What a look at the rest of a file on standard input found.
enum class FileNulScan { NoNul, Nul, NotAFile };

// Where standard input is a regular file: whether its bytes from the read
// position on hold a NUL in front of the first Ctrl-Z, read through scratch
// (size bytes) without moving the read position; checked says how many
// bytes were looked at. NotAFile for anything else, and for a file that
// cannot be read.
FileNulScan FindNulInStandardInputFile(char* scratch, std::size_t size, std::size_t& checked);

// From now on, lines typed at a console go to the program in the text's
// character set (platform/charset.h) where the console's own differs (on
// Windows the console's input code page against the ANSI code page). Where
// the text's set is UTF-8 on Windows, typed lines are read as Unicode, and
// a redirected file or pipe is turned into UTF-8 too: taken as UTF-8 where
// it is UTF-8, else as the ANSI code page (platform/utf8_input.h). Where the
// terminal types in the text's set already, this does nothing.
void ConvertConsoleInput();

// The most bytes of text that one byte of standard input may become once
// ConvertConsoleInput is in force: 3 on Windows (an ANSI byte or half a
// UTF-16 pair as UTF-8), else 1.
unsigned StandardInputGrowth();

// Waits until standard input has something to read, its end included.
void WaitForStandardInput();

// True when a read of standard input may wait: a pipe or a console with
// nothing to read yet. False for a file, for data already there, and for an
// input that cannot be read at all.
bool StandardInputMayWait();

// Gives the raw command line where the platform has one (the program name
// first), and returns false where the platform hands over split words.
bool RawCommandLine(std::string& line);

// Gives the command line in UTF-8 where the platform holds it in Unicode
// (Windows), split by nobody: the same line as RawCommandLine's, with every
// character that the ANSI code page lacks kept. False where there is none.
bool UnicodeCommandLine(std::string& line);

// Writes out standard output and ends the process.
[[noreturn]] void EndProcess(int status);
