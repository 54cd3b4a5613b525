// Random bytes from msvcrt's rand_s, which draws on the system's
// RtlGenRandom: no DLL beyond msvcrt is imported for it.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/random.h"

bool FillRandom(unsigned char* bytes, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            return false;
        }
        for (int i = 0; i < 4 && filled < count; ++i) {
            bytes[filled++] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    return true;
}
