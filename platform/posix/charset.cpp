// The locale's codeset. The locale is opened on its own (newlocale), so that
// the program's LC_CTYPE stays "C" and no byte rule elsewhere changes.
#include "platform/charset.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace {

// The locale the environment names for LC_CTYPE, as setlocale would pick it.
std::string_view LocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

// "de_DE.ISO-8859-1@euro" gives "ISO-8859-1"; a name without a codeset
// gives nothing.
std::string_view CodesetInName(std::string_view locale)
{
    std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    std::string_view codeset = locale.substr(dot + 1);
    return codeset.substr(0, codeset.find('@'));
}

// The codeset of the environment's locale; when that locale is not
// installed, the codeset its name spells, as the terminal still uses it.
std::string LocaleCodeset()
{
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
        return std::string(CodesetInName(LocaleName()));
    }
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
}

}  // namespace

void UseUtf8Text()
{
    // Arguments and input are the locale's bytes: nothing takes them as
    // Unicode text of another form.
}

std::string TextCharset()
{
    std::string name = CodesetCharset(LocaleCodeset());
    return name.empty() ? "UTF-8" : name;
}
