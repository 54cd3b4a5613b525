// The terminal the user types at, for a secret that must not be shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest secret ReadSecretFromTerminal takes, in bytes.
constexpr std::size_t TerminalSecretLimit = 4096;

// True when standard input is a terminal (a console on Windows).
bool StandardInputIsTerminal();

// Writes prompt to the terminal (standard error on Linux, the console on
// Windows; never standard output), reads one line with echo off, restores the
// terminal as it was, then writes a line end. False, with secret empty, when
// there is no terminal, the read failed, the input ended before a line end, or
// the line is longer than TerminalSecretLimit (it is read to its end all the
// same). The line end typed is not part of secret. Nothing behind the line is
// taken from standard input.
bool ReadSecretFromTerminal(std::string_view prompt, std::string& secret);
