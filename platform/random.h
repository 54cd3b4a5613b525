// Random bytes from the system's own source, for what must not repeat
// (a Message-ID).
#pragma once

#include <cstddef>

// Fills bytes[0..count) from the system's random source; false when it
// cannot, with the bytes undefined.
bool FillRandom(unsigned char* bytes, std::size_t count);
