// Overwriting secrets in memory so that the compiler cannot leave the
// store out, with the platform's own call for it.
#pragma once

#include <cstddef>
#include <string>

void WipeMemory(void* bytes, std::size_t length);

// Overwrites every byte the string has held (its whole capacity), then
// empties it.
void WipeString(std::string& text);
