// The ANSI code page: the character set of the command line and of the
// text a program is given on Windows; UTF-8 for a run that takes its
// arguments from the Unicode command line.
#include "platform/charset.h"

#include "platform/win32/windows_api.h"

namespace {

bool Utf8Text = false;

}  // namespace

void UseUtf8Text()
{
    Utf8Text = true;
}

std::string TextCharset()
{
    if (Utf8Text) {
        return "UTF-8";
    }
    UINT codePage = GetACP();
    std::string_view name = CodePageCharset(codePage);
    if (!name.empty()) {
        return std::string(name);
    }
    // Windows' own form of the name, as in windows-1252.
    return "windows-" + std::to_string(codePage);
}
