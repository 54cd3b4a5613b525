// Text of the run as UTF-16 for the wide-character calls.
#pragma once

#include <string>
#include <string_view>

// text, in the text's character set (UTF-8 when the arguments came from the
// Unicode command line, else the ANSI code page), as UTF-16; false when it
// is not valid text in that set.
bool WideText(std::string_view text, std::wstring& wide);

// A path in UTF-8 (the environment's and the configuration's paths, whatever
// the text's character set) as UTF-16; false when it is not valid UTF-8 or
// is empty. In user_files.cpp.
bool WidePathOfUtf8(const std::string& path, std::wstring& wide);
