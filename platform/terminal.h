// The terminal the user types at, for a secret that must not be shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest secret ReadSecretFromTerminal takes, in bytes. A line at a
// Linux terminal holds 4095 bytes before its line end, and what is typed
// past them is dropped unseen: a line that fills it may have lost bytes, and
// is too long. One limit for every platform.
constexpr std::size_t TerminalSecretLimit = 4094;

enum class TerminalRead {
    Line,     // a line was read: secret holds it
    TooLong,  // the line was longer than TerminalSecretLimit
    Nothing,  // no terminal, the read failed, or the input ended
};

// True when standard input is a terminal (a console on Windows).
bool StandardInputIsTerminal();

// Writes prompt to the terminal (standard error on Linux, the console on
// Windows; never standard output), reads one line with echo off, restores the
// terminal as it was, then writes a line end. Nothing, with secret empty, when
// there is no terminal, the read failed or the input ended before a line end;
// TooLong, with secret empty, when the line is longer than
// TerminalSecretLimit (it is read to its end all the same). The line end
// typed is not part of secret. Nothing behind the line is taken from
// standard input.
TerminalRead ReadSecretFromTerminal(std::string_view prompt, std::string& secret);
