// Text of the run as UTF-16 for the wide-character calls.
#pragma once

#include <string>
#include <string_view>

// text, in the text's character set (UTF-8 when the arguments came from the
// Unicode command line, else the ANSI code page), as UTF-16; false when it
// is not valid text in that set.
bool WideText(std::string_view text, std::wstring& wide);
