#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/wipe.h"

void WipeMemory(void* bytes, std::size_t length)
{
    SecureZeroMemory(bytes, length);
}
