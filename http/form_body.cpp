#include "http/form_body.h"

#include "common/ascii.h"
#include "platform/wipe.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

void AppendEncoded(std::string_view text, std::string& into)
{
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            into += c;
            continue;
        }
        into += '%';
        into += HexDigits[byte >> 4];
        into += HexDigits[byte & 15];
    }
}

// Decodes a query's name or value into into; false for a malformed %.
bool DecodeQueryPart(std::string_view text, std::string& into)
{
    into.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            into += ' ';
            continue;
        }
        if (text[i] != '%') {
            into += text[i];
            continue;
        }
        int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        into += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace

void EncodeForm(const FormField* fields, std::size_t count, std::string& form, std::string& shown)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            form += '&';
            shown += '&';
        }
        AppendEncoded(fields[i].Name, form);
        AppendEncoded(fields[i].Name, shown);
        form += '=';
        shown += '=';
        AppendEncoded(fields[i].Value, form);
        if (fields[i].Secret) {
            shown += "***";
        } else {
            AppendEncoded(fields[i].Value, shown);
        }
    }
}

bool FindQueryValue(std::string_view query, std::string_view name, std::string& value)
{
    std::string decodedName;
    while (!query.empty()) {
        std::size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
        std::size_t equals = pair.find('=');
        if (!DecodeQueryPart(pair.substr(0, equals), decodedName) || decodedName != name) {
            continue;
        }
        std::string_view encoded = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (DecodeQueryPart(encoded, value)) {
            return true;
        }
        WipeString(value);
        return false;
    }
    return false;
}
