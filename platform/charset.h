// The character set of the text the program is given (arguments, standard
// input), by the name MIME gives it: what goes after "charset=" and into
// RFC 2047 encoded-words.
#pragma once

#include <string>
#include <string_view>

// The MIME name of the text's character set; always a MIME token (letters,
// digits and "-_.:+" only), never empty. Linux: the locale's codeset, with
// the C and POSIX locales (plain ASCII) given as UTF-8. Windows: the ANSI
// code page.
std::string TextCharset();

// From now on the text is UTF-8, whatever TextCharset gave before: the
// arguments were taken from the Unicode command line (Windows).
void UseUtf8Text();

// The names, shared by the platforms (platform/charset_names.cpp).

// The MIME name for a Windows code page; empty for a page it does not know.
std::string_view CodePageCharset(unsigned codePage);

// The MIME name for a codeset as nl_langinfo(CODESET) or a locale name
// spells it ("UTF-8", "utf8", "ISO-8859-15", "iso885915", "eucJP", "CP1251",
// "ANSI_X3.4-1968"); ASCII gives UTF-8; a codeset it does not know is
// given as it is when it is a MIME token, else empty.
std::string CodesetCharset(std::string_view codeset);
