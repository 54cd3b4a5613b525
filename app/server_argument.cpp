#include "app/server_argument.h"

#include "common/ascii.h"

namespace {

constexpr std::string_view PortRefusal = "Server port is not a number from 1 to 65535!";
constexpr std::string_view SchemeRefusal = "Server scheme is not smtp:// or smtps://!";
constexpr std::string_view EmptyHostRefusal = "Server host name is empty!";
constexpr std::string_view ExtraRefusal = "Server address holds more than a host and a port!";
constexpr std::string_view Ipv6Refusal = "IPv6 addresses are not supported!";
constexpr std::string_view EscapeRefusal = "Server user name holds a broken %-escape!";
constexpr std::string_view HostRefusal = "Server host name is not a name or an IPv4 address!";
constexpr std::string_view NumberRefusal = "Server IPv4 address is not four decimal numbers from 0 to 255!";
constexpr std::string_view ControlRefusal = "Server user name holds a control byte!";
constexpr std::string_view EmptyUserRefusal = "Server user name is empty!";
constexpr std::string_view PasswordRefusal = "Put the password in QUORLEX_PASSWORD, not on the command line!";

bool Refuse(std::string& refusal, std::string_view why)
{
    refusal.assign(why);
    return false;
}

bool ParsePort(std::string_view digits, unsigned short& port)
{
    if (digits.empty() || digits.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(digit - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    port = static_cast<unsigned short>(value);
    return true;
}

int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

bool PercentDecode(std::string_view text, std::string& decoded)
{
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// HOST or HOST:PORT, the part every form ends with.
bool ParseHostAndPort(std::string_view text, ServerArgument& server, std::string& refusal)
{
    std::size_t colon = text.find(':');
    if ((!text.empty() && text.front() == '[') ||
        (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)) {
        return Refuse(refusal, Ipv6Refusal);
    }
    server.Host = text.substr(0, colon);
    if (colon != std::string_view::npos && !ParsePort(text.substr(colon + 1), server.Port)) {
        return Refuse(refusal, PortRefusal);
    }
    if (server.Host.empty() && (colon != std::string_view::npos || server.Mode != ServerMode::Classic)) {
        return Refuse(refusal, EmptyHostRefusal);
    }
    return true;
}

// Letters, digits, '-', '.' and '_' (which some inner networks use): what
// the names and the dotted addresses of a URL's host are made of.
bool IsHostText(std::string_view host)
{
    for (char byte : host) {
        bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        bool digit = byte >= '0' && byte <= '9';
        if (!letter && !digit && byte != '-' && byte != '.' && byte != '_') {
            return false;
        }
    }
    return true;
}

bool IsDecimal(std::string_view part)
{
    for (char byte : part) {
        if (byte < '0' || byte > '9') {
            return false;
        }
    }
    return true;
}

bool IsHexNumber(std::string_view part)
{
    if (part.size() < 2 || part[0] != '0' || (part[1] != 'x' && part[1] != 'X')) {
        return false;
    }
    for (char digit : part.substr(2)) {
        if (HexValue(digit) < 0) {
            return false;
        }
    }
    return true;
}

// Whether host is made of numbers between its dots, as inet_addr and
// gethostbyname read them (decimal, octal with a leading 0, hex after 0x;
// one to four parts): such a host is an address, never a name. No top-level
// domain is all digits.
bool IsNumericHost(std::string_view host)
{
    for (;;) {
        std::size_t dot = host.find('.');
        std::string_view part = host.substr(0, dot);
        if (!IsDecimal(part) && !IsHexNumber(part)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        host.remove_prefix(dot + 1);
    }
}

// A dotted IPv4 address in strict decimal: four parts, each 0 to 255, none
// with a leading zero.
bool ParseDottedQuad(std::string_view host, unsigned char (&bytes)[16])
{
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = host.find('.');
        if ((i < 3) != (dot != std::string_view::npos)) {
            return false;
        }
        std::string_view part = host.substr(0, dot);
        if (part.empty() || part.size() > 3 || !IsDecimal(part) || (part.size() > 1 && part[0] == '0')) {
            return false;
        }
        unsigned value = 0;
        for (char digit : part) {
            value = value * 10 + static_cast<unsigned>(digit - '0');
        }
        if (value > 255) {
            return false;
        }
        bytes[i] = static_cast<unsigned char>(value);
        host.remove_prefix(dot == std::string_view::npos ? host.size() : dot + 1);
    }
    return true;
}

// The host of a URL form: a name, or an address read here and nowhere else.
bool ParseUrlHost(ServerArgument& server, std::string& refusal)
{
    if (!IsHostText(server.Host)) {
        return Refuse(refusal, HostRefusal);
    }
    if (!IsNumericHost(server.Host)) {
        return true;
    }
    if (!ParseDottedQuad(server.Host, server.Address.Bytes)) {
        return Refuse(refusal, NumberRefusal);
    }
    server.Address.Family = AddressFamily::Ipv4;
    return true;
}

bool ParseUser(std::string_view user, ServerArgument& server, std::string& refusal)
{
    if (user.find(':') != std::string_view::npos) {
        return Refuse(refusal, PasswordRefusal);
    }
    if (!PercentDecode(user, server.User)) {
        return Refuse(refusal, EscapeRefusal);
    }
    if (server.User.empty()) {
        return Refuse(refusal, EmptyUserRefusal);
    }
    for (char byte : server.User) {
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) {
            return Refuse(refusal, ControlRefusal);
        }
    }
    server.HasUser = true;
    return true;
}

}  // namespace

bool HasSubmissionScheme(std::string_view text)
{
    std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        return false;
    }
    std::string_view scheme = text.substr(0, schemeEnd);
    return SameIgnoringCase(scheme, "smtp") || SameIgnoringCase(scheme, "smtps");
}

bool ParseServerArgument(std::string_view text, ServerArgument& server, std::string& refusal)
{
    server = ServerArgument{ServerMode::Classic, {}, HostAddress{AddressFamily::None, {}}, SmtpPort, false, {}};
    std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        return ParseHostAndPort(text, server, refusal);
    }
    std::string_view scheme = text.substr(0, schemeEnd);
    if (SameIgnoringCase(scheme, "smtp")) {
        server.Mode = ServerMode::StartTls;
        server.Port = SubmissionPort;
    } else if (SameIgnoringCase(scheme, "smtps")) {
        server.Mode = ServerMode::ImplicitTls;
        server.Port = SubmissionsPort;
    } else {
        return Refuse(refusal, SchemeRefusal);
    }
    std::string_view rest = text.substr(schemeEnd + 3);
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        return Refuse(refusal, ExtraRefusal);
    }
    std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        if (!ParseUser(rest.substr(0, at), server, refusal)) {
            return false;
        }
        rest.remove_prefix(at + 1);
    }
    return ParseHostAndPort(rest, server, refusal) && ParseUrlHost(server, refusal);
}

