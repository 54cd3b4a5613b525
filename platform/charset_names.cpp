// Character set names: Windows code pages and locale codesets to the names
// mail readers know. The same on every platform, so that both tables can be
// checked anywhere.
#include "platform/charset.h"

#include <cstddef>

namespace {

struct CodePageName {
    unsigned CodePage;
    const char* Name;
};

// The ANSI code pages Windows can run with. 949 is named EUC-KR: the name
// every reader knows; what the two have in common is EUC-KR itself, and readers
// decode EUC-KR as the whole page (its extra syllables included).
constexpr CodePageName CodePages[] = {
    {874, "windows-874"},   {932, "Shift_JIS"},     {936, "GBK"},           {949, "EUC-KR"},
    {950, "Big5"},          {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"}, {20127, "UTF-8"},       {20866, "KOI8-R"},
    {20932, "EUC-JP"},      {20936, "GB2312"},      {21866, "KOI8-U"},      {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {51932, "EUC-JP"},      {51949, "EUC-KR"},
    {54936, "GB18030"},     {65001, "UTF-8"},
};

struct CodesetName {
    const char* Key;  // the codeset squeezed: upper case, no '-', '_', '.'
    const char* Name;
};

constexpr CodesetName Codesets[] = {
    {"UTF8", "UTF-8"},          {"ANSIX341968", "UTF-8"},  {"ANSIX341986", "UTF-8"}, {"ASCII", "UTF-8"},
    {"USASCII", "UTF-8"},       {"EUCJP", "EUC-JP"},       {"EUCKR", "EUC-KR"},      {"EUCTW", "EUC-TW"},
    {"EUCCN", "GB2312"},        {"GB2312", "GB2312"},      {"GBK", "GBK"},           {"GB18030", "GB18030"},
    {"BIG5", "Big5"},           {"BIG5HKSCS", "Big5-HKSCS"}, {"SJIS", "Shift_JIS"},  {"SHIFTJIS", "Shift_JIS"},
    {"KOI8R", "KOI8-R"},        {"KOI8U", "KOI8-U"},       {"TIS620", "TIS-620"},
};

bool IsMimeToken(std::string_view name)
{
    if (name.empty() || name.size() > 40) {
        return false;
    }
    for (char c : name) {
        bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_' && c != '.' && c != ':' && c != '+') {
            return false;
        }
    }
    return true;
}

// "ISO-8859-15", "iso885915" and "ISO_8859-15" all give "ISO885915".
std::string Squeezed(std::string_view codeset)
{
    std::string key;
    for (char c : codeset) {
        if (c == '-' || c == '_' || c == '.') {
            continue;
        }
        key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return key;
}

// The number after prefix when key is prefix and 1 to 5 digits; 0 otherwise.
unsigned NumberAfter(std::string_view key, std::string_view prefix)
{
    if (key.size() <= prefix.size() || key.size() > prefix.size() + 5 || key.substr(0, prefix.size()) != prefix) {
        return 0;
    }
    unsigned number = 0;
    for (char c : key.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return 0;
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

}  // namespace

std::string_view CodePageCharset(unsigned codePage)
{
    for (const CodePageName& page : CodePages) {
        if (page.CodePage == codePage) {
            return page.Name;
        }
    }
    return {};
}

std::string CodesetCharset(std::string_view codeset)
{
    std::string key = Squeezed(codeset);
    for (const CodesetName& known : Codesets) {
        if (key == known.Key) {
            return known.Name;
        }
    }
    unsigned number = NumberAfter(key, "ISO8859");
    if (number >= 1 && number <= 16) {
        return "ISO-8859-" + std::to_string(number);
    }
    for (std::string_view prefix : {"CP", "WINDOWS"}) {
        std::string_view name = CodePageCharset(NumberAfter(key, prefix));
        if (!name.empty()) {
            return std::string(name);
        }
    }
    return IsMimeToken(codeset) ? std::string(codeset) : std::string();
}
