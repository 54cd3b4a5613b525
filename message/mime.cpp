#include "message/mime.h"

#include "common/ascii.h"
#include "message/encoded_words.h"
#include "message/header_lines.h"
#include "platform/random.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// A parameter on a line of its own: " " in front, ";" behind (RFC 2045 5.1
// and the fold limit of RFC 5322 2.1.1).
constexpr std::size_t ParameterRoom = HeaderFoldLimit - 2;

bool IsPrintableAscii(std::string_view text)
{
    for (char byte : text) {
        if (byte < 0x20 || byte > 0x7e) {
            return false;
        }
    }
    return true;
}

// Whether a value goes as it is, in a quoted-string.
bool GoesQuoted(std::string_view value)
{
    return IsPrintableAscii(value) && value.find("=?") == std::string_view::npos;
}

// An attribute-char of RFC 2231 7 that needs no %-escape anywhere (the
// attr-char of RFC 8187 3.2.1).
bool IsAttributeChar(char byte)
{
    bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    return alnum || std::string_view("!#$&+-.^_`|~").find(byte) != std::string_view::npos;
}

// The value's bytes in pieces that are not cut: a %XX, a \-escaped
// character of a quoted-string, or one byte.
std::string Escaped(char byte, bool quoted)
{
    if (quoted) {
        return byte == '"' || byte == '\\' ? std::string{'\\', byte} : std::string(1, byte);
    }
    if (IsAttributeChar(byte)) {
        return std::string(1, byte);
    }
    unsigned char value = static_cast<unsigned char>(byte);
    return std::string{'%', HexDigits[value >> 4], HexDigits[value & 15]};
}

// The text of the value as its sections write it, with prefix (the
// charset and language of an encoded one) in front of the first.
std::string SectionsText(std::string_view value, bool quoted)
{
    std::string text;
    for (char byte : value) {
        text += Escaped(byte, quoted);
    }
    return text;
}

// Cuts text into sections whose lines fit ParameterRoom behind their
// "NAME*N=" (or "NAME*N*=") and quotes, never inside an escape.
std::string CutIntoSections(std::string_view name, std::string_view value, bool quoted, std::string_view prefix)
{
    std::string out;
    std::size_t section = 0;
    std::size_t at = 0;
    std::string_view star = quoted ? "=" : "*=";
    std::size_t quotes = quoted ? 2 : 0;
    do {
        std::string line = std::string(name) + "*" + std::to_string(section) + std::string(star);
        std::string piece = section == 0 ? std::string(prefix) : std::string();
        // At least one escape a section, however long the name.
        do {
            piece += Escaped(value[at], quoted);
            ++at;
        } while (at < value.size() && line.size() + quotes + piece.size() + Escaped(value[at], quoted).size() <=
                                          ParameterRoom);
        if (section > 0) {
            out += ";\r\n ";
        }
        out += line + (quoted ? "\"" + piece + "\"" : piece);
        ++section;
    } while (at < value.size());
    return out;
}

}  // namespace

bool NewBoundary(std::string& boundary)
{
    unsigned char bytes[BoundaryRandomBytes];
    if (!FillRandom(bytes, sizeof bytes)) {
        return false;
    }
    boundary = "=_";
    for (unsigned char byte : bytes) {
        boundary += HexDigits[byte >> 4];
        boundary += HexDigits[byte & 15];
    }
    return true;
}

namespace {

// Content-Type multipart/SUBTYPE and what follows it, each line ended.
std::string MultipartType(std::string_view subtype, std::string_view boundary, std::string_view rootType,
                          bool eightBit)
{
    std::string lines = "Content-Type: multipart/" + std::string(subtype) + ";\r\n";
    if (!rootType.empty()) {
        lines += " type=\"" + std::string(rootType) + "\";\r\n";
    }
    lines += " boundary=\"" + std::string(boundary) + "\"\r\n";
    if (eightBit) {
        // A multipart holding 8-bit text is 8bit itself (RFC 2045 6.4).
        lines += "Content-Transfer-Encoding: 8bit\r\n";
    }
    return lines;
}

std::string TextTypePartStart(std::string_view boundary, std::string_view subtype, std::string_view charset,
                              std::string_view encodingName)
{
    std::string start = "--" + std::string(boundary) + "\r\n";
    start += "Content-Type: text/" + std::string(subtype) + "; charset=" + std::string(charset) + "\r\n";
    start += "Content-Transfer-Encoding: " + std::string(encodingName) + "\r\n\r\n";
    return start;
}

std::string FilePartStart(std::string_view boundary, std::string_view fileName, std::string_view mediaType,
                          std::string_view charset, std::string_view disposition, std::string_view contentId)
{
    std::string start = "\r\n--" + std::string(boundary) + "\r\n";
    std::string name = Rfc2047NameParameter(fileName, charset);
    if (name.find('\n') != std::string::npos) {
        // In sections, a line each already.
        start += "Content-Type: " + std::string(mediaType) + ";\r\n " + name;
    } else {
        start += FoldHeaderLine("Content-Type: " + std::string(mediaType) + "; " + name,
                                GoesQuoted(fileName) ? HeaderFoldLimit : EncodedHeaderFoldLimit);
    }
    start += "\r\nContent-Disposition: " + std::string(disposition) + ";\r\n ";
    start += Rfc2231Parameter("filename", fileName, charset);
    if (!contentId.empty()) {
        start += "\r\nContent-ID: " + std::string(contentId);
    }
    start += "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    return start;
}

// An atext of RFC 5322 3.2.3.
bool IsAtext(char byte)
{
    bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    return alnum || std::string_view("!#$%&'*+-/=?^_`{|}~").find(byte) != std::string_view::npos;
}

// The name with "-N" in front of its extension (FileExtension's), or at its end.
std::string Numbered(const std::string& name, std::size_t number)
{
    std::size_t dot = FileExtension(name).empty() ? name.size() : name.rfind('.');
    return name.substr(0, dot) + "-" + std::to_string(number) + name.substr(dot);
}

}  // namespace

std::string MultipartHeaders(std::string_view subtype, std::string_view boundary, bool eightBit)
{
    return "MIME-Version: 1.0\r\n" + MultipartType(subtype, boundary, std::string_view(), eightBit);
}

std::string MultipartPartHeader(std::string_view subtype, std::string_view boundary, std::string_view rootType,
                                bool eightBit)
{
    return MultipartType(subtype, boundary, rootType, eightBit) + "\r\n";
}

std::string TextPartStart(std::string_view boundary, std::string_view charset, std::string_view encodingName)
{
    return TextTypePartStart(boundary, "plain", charset, encodingName);
}

std::string HtmlPartStart(std::string_view boundary, std::string_view charset, std::string_view encodingName)
{
    return TextTypePartStart(boundary, "html", charset, encodingName);
}

std::string AttachmentPartStart(std::string_view boundary, std::string_view fileName, std::string_view mediaType,
                                std::string_view charset)
{
    return FilePartStart(boundary, fileName, mediaType, charset, "attachment", std::string_view());
}

std::string InlinePartStart(std::string_view boundary, std::string_view fileName, std::string_view mediaType,
                            std::string_view charset, std::string_view contentId)
{
    return FilePartStart(boundary, fileName, mediaType, charset, "inline", contentId);
}

std::string ContentIdName(std::string_view fileName, std::string_view charset)
{
    CharacterRule rule = CharacterRuleFor(charset);
    std::string name;
    while (!fileName.empty()) {
        std::size_t length = rule == nullptr ? 1 : rule(fileName);
        char byte = fileName[0];
        bool period = byte == '.' && !name.empty() && name.back() != '.' && length < fileName.size();
        name += length == 1 && (IsAtext(byte) || period) ? byte : '_';
        fileName.remove_prefix(length);
    }
    return name.empty() ? std::string("_") : name;
}

std::vector<std::string> InlineContentIds(const std::vector<std::string>& names)
{
    std::vector<std::string> taken;
    std::vector<std::string> ids;
    auto isTaken = [&](const std::string& name) {
        for (const std::string& other : taken) {
            if (other == name) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        // A later file's own name is kept for it.
        auto isLaterName = [&](const std::string& candidate) {
            for (std::size_t j = i + 1; j < names.size(); ++j) {
                if (names[j] == candidate) {
                    return true;
                }
            }
            return false;
        };
        for (std::size_t number = 2; isTaken(name) || (name != names[i] && isLaterName(name)); ++number) {
            name = Numbered(names[i], number);
        }
        taken.push_back(name);
        ids.push_back("<" + name + "@quorlex>");
    }
    return ids;
}

std::string ClosingDelimiter(std::string_view boundary)
{
    return "\r\n--" + std::string(boundary) + "--\r\n";
}

std::string Rfc2231Parameter(std::string_view name, std::string_view value, std::string_view charset)
{
    bool quoted = GoesQuoted(value);
    std::string text = SectionsText(value, quoted);
    if (quoted && name.size() + 1 + text.size() + 2 <= ParameterRoom) {
        return std::string(name) + "=\"" + text + "\"";
    }
    std::string prefix = quoted ? std::string() : std::string(charset) + "''";
    if (!quoted && name.size() + 2 + prefix.size() + text.size() <= ParameterRoom) {
        return std::string(name) + "*=" + prefix + text;
    }
    if (value.empty()) {
        return std::string(name) + "*=" + prefix;
    }
    return CutIntoSections(name, value, quoted, prefix);
}

std::string Rfc2047NameParameter(std::string_view value, std::string_view charset)
{
    std::string parameter = "name=\"";
    if (GoesQuoted(value)) {
        // A name too long for a line of its own goes in RFC 2231 sections,
        // as filename does: each a line, every one of them within 78 bytes.
        return Rfc2231Parameter("name", value, charset);
    }
    // The words in the quotes, the first on the line of "name=", folded
    // between them: a reader drops the blanks between encoded-words.
    std::string words;
    AppendEncodedWords(words, value, charset, EncodedHeaderFoldLimit - std::string_view(" name=\"").size());
    return parameter + words + "\"";
}

std::string_view BaseName(std::string_view path, std::string_view separators)
{
    std::size_t last = path.find_last_of(separators);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string FileExtension(std::string_view fileName)
{
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size()) {
        return std::string();
    }
    std::string extension(fileName.substr(dot + 1));
    for (char& byte : extension) {
        byte = AsciiLower(byte);
    }
    return extension;
}

bool IsMediaType(std::string_view text)
{
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) {
        return false;
    }
    constexpr std::string_view Specials = "()<>@,;:\\\"/[]?=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char byte = text[i];
        bool special = i != slash && Specials.find(byte) != std::string_view::npos;
        if (byte <= 0x20 || byte > 0x7e || special) {
            return false;
        }
    }
    return true;
}
