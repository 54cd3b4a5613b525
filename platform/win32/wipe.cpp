/*
 * Zeroes the caller's buffer in place, for secrets no longer needed.
 */
#include "platform/win32/windows_api.h"

#include "platform/wipe.h"

void WipeMemory(void* bytes, std::size_t length)
{
    SecureZeroMemory(bytes, length);
}
