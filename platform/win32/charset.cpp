// The ANSI code page: the character set of the command line and of the
// text a program is given on Windows.
#include "platform/charset.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

std::string TextCharset()
{
    UINT codePage = GetACP();
    std::string_view name = CodePageCharset(codePage);
    if (!name.empty()) {
        return std::string(name);
    }
    // Windows' own form of the name, as in windows-1252.
    return "windows-" + std::to_string(codePage);
}
