// Standard input as UTF-8 on Windows, for a run whose text is UTF-8: typed
// lines read as Unicode from the console, a redirected file or pipe taken
// as UTF-8 or as the ANSI code page (platform/utf8_input.h).
#pragma once

#include "platform/win32/windows_api.h"

#include <cstddef>

// Reads standard input (handle; console: it is a console) as UTF-8. Returns
// what ReadStandardInput returns.
long ReadUtf8Input(HANDLE handle, bool console, char* into, std::size_t size);

// True when converted bytes wait to be read: a read gives them at once.
bool Utf8InputHeld();

// The byte that ends standard input for the rest of the run.
constexpr char CtrlZ = 26;

// What the bytes read and not yet handed over (converted, then those that
// wait for the rest of a character) hold first: a NUL, a Ctrl-Z, or
// neither; held says how many bytes were looked at.
enum class HeldInput { Plain, Nul, CtrlZ };
HeldInput LookAtHeldInput(std::size_t& held);

// The bytes of standard input as they are, as ReadStandardInput returns
// them (platform/win32/console.cpp).
long ReadInputBytes(HANDLE handle, bool console, char* into, std::size_t size);
