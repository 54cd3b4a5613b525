/*
 * Zeroes memory through explicit_bzero, which the optimiser does not remove.
 */
#include <string.h>

#include "platform/wipe.h"

void WipeMemory(void* bytes, std::size_t length)
{
    explicit_bzero(bytes, length);
}
