#include "app/server_argument.h"

#include "common/ascii.h"

namespace {

constexpr std::string_view PortRefusal = "Server port is not a number from 1 to 65535!";
constexpr std::string_view SchemeRefusal = "Server scheme is not smtp:// or smtps://!";
constexpr std::string_view EmptyHostRefusal = "Server host name is empty!";
constexpr std::string_view ExtraRefusal = "Server address holds more than a host and a port!";
constexpr std::string_view ClassicIpv6Refusal = "IPv6 addresses need smtp:// or smtps://!";
constexpr std::string_view UnbracketedRefusal = "Server IPv6 address is not in brackets!";
constexpr std::string_view OpenBracketRefusal = "Server IPv6 address has no closing bracket!";
constexpr std::string_view ZoneRefusal = "Server IPv6 address holds a zone index!";
constexpr std::string_view Ipv6FormRefusal = "Server address in brackets is not an IPv6 address!";
constexpr std::string_view EscapeRefusal = "Server user name holds a broken %-escape!";
constexpr std::string_view HostRefusal = "Server host name is not a name or an IPv4 address!";
constexpr std::string_view NumberRefusal = "Server IPv4 address is not four decimal numbers from 0 to 255!";
constexpr std::string_view ControlRefusal = "Server user name holds a control byte!";
constexpr std::string_view EmptyUserRefusal = "Server user name is empty!";
constexpr std::string_view PasswordRefusal = "Put the password in QUORLEX_PASSWORD, not on the command line!";
constexpr std::string_view ProxySchemeRefusal = "Proxy scheme is not socks5h://, socks5:// or http://!";
constexpr std::string_view ProxyPasswordRefusal =
    "Put the proxy's password in QUORLEX_PROXY_PASSWORD, not on the command line!";
constexpr std::string_view ProxyUserRefusal = "Proxy user name is longer than 255 bytes!";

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

bool PercentDecode(std::string_view text, std::string& decoded)
{
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// HOST or HOST:PORT after the host's end, the port's part every form ends
// with.
bool ParsePortAfterHost(std::string_view rest, ServerArgument& server, std::string& refusal)
{
    if (rest.empty()) {
        return true;
    }
    if (rest.front() != ':') {
        return Refuse(refusal, ExtraRefusal);
    }
    return ParsePort(rest.substr(1), server.Port) || Refuse(refusal, PortRefusal);
}

// The classic form's HOST or HOST:PORT: a name or an IPv4 address, as
// inet_addr and gethostbyname take them.
bool ParseClassicHostAndPort(std::string_view text, ServerArgument& server, std::string& refusal)
{
    std::size_t colon = text.find(':');
    if ((!text.empty() && text.front() == '[') ||
        (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)) {
        return Refuse(refusal, ClassicIpv6Refusal);
    }
    server.Host = text.substr(0, colon);
    if (colon != std::string_view::npos && !ParsePort(text.substr(colon + 1), server.Port)) {
        return Refuse(refusal, PortRefusal);
    }
    if (server.Host.empty() && colon != std::string_view::npos) {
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
        if (HexDigitValue(digit) < 0) {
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

// One group of an IPv6 address: 1 to 4 hex digits.
bool ParseHexGroup(std::string_view part, unsigned& value)
{
    if (part.empty() || part.size() > 4) {
        return false;
    }
    value = 0;
    for (char digit : part) {
        int hex = HexDigitValue(digit);
        if (hex < 0) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(hex);
    }
    return true;
}

// Groups between colons into bytes (2 each), the last of the address
// (lastOfAddress) may be a dotted IPv4 address (4 bytes). Empty text is no
// group. Gives the bytes written, or -1 when a part is no group.
int ParseGroups(std::string_view text, bool lastOfAddress, unsigned char* into, int room)
{
    int written = 0;
    while (!text.empty()) {
        std::size_t colon = text.find(':');
        std::string_view part = text.substr(0, colon);
        bool last = colon == std::string_view::npos;
        unsigned char quad[16];
        unsigned value = 0;
        if (last && lastOfAddress && part.find('.') != std::string_view::npos) {
            if (written + 4 > room || !ParseDottedQuad(part, quad)) {
                return -1;
            }
            for (int i = 0; i < 4; ++i) {
                into[written++] = quad[i];
            }
        } else {
            if (written + 2 > room || !ParseHexGroup(part, value)) {
                return -1;
            }
            into[written++] = static_cast<unsigned char>(value >> 8);
            into[written++] = static_cast<unsigned char>(value & 0xff);
        }
        if (last) {
            break;
        }
        text.remove_prefix(colon + 1);
        if (text.empty()) {
            return -1;  // a colon at the end
        }
    }
    return written;
}

// An IPv6 address as RFC 3986 3.2.2 writes it: eight groups of hex digits,
// the last two of which may be a dotted IPv4 address, and one "::" that
// stands for one or more zero groups.
bool ParseIpv6(std::string_view text, unsigned char (&bytes)[16])
{
    std::size_t gap = text.find("::");
    std::string_view head = text.substr(0, gap);
    std::string_view tail = gap == std::string_view::npos ? std::string_view() : text.substr(gap + 2);
    unsigned char back[16];
    int front = ParseGroups(head, gap == std::string_view::npos, bytes, 16);
    int behind = ParseGroups(tail, true, back, 16);
    if (front < 0 || behind < 0) {
        return false;
    }
    if (gap == std::string_view::npos) {
        return front == 16;
    }
    if (front + behind > 14) {
        return false;  // "::" stands for at least one group
    }
    for (int i = front; i < 16 - behind; ++i) {
        bytes[i] = 0;
    }
    for (int i = 0; i < behind; ++i) {
        bytes[16 - behind + i] = back[i];
    }
    return true;
}

// [IPv6]:PORT of a URL form (RFC 3986 3.2.2); no zone index (RFC 6874):
// a zone names an interface of this machine, which a certificate cannot
// hold and which means nothing to the server.
bool ParseBracketedHost(std::string_view text, ServerArgument& server, std::string& refusal)
{
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
        return Refuse(refusal, OpenBracketRefusal);
    }
    std::string_view inside = text.substr(1, close - 1);
    if (!ParsePortAfterHost(text.substr(close + 1), server, refusal)) {
        return false;
    }
    if (inside.find('%') != std::string_view::npos) {
        return Refuse(refusal, ZoneRefusal);
    }
    if (!ParseIpv6(inside, server.Address.Bytes)) {
        return Refuse(refusal, Ipv6FormRefusal);
    }
    server.Host = inside;
    server.Address.Family = AddressFamily::Ipv6;
    return true;
}

// HOST, HOST:PORT or [IPv6]:PORT, the part a URL form ends with.
bool ParseUrlHostAndPort(std::string_view text, ServerArgument& server, std::string& refusal)
{
    if (!text.empty() && text.front() == '[') {
        return ParseBracketedHost(text, server, refusal);
    }
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        return Refuse(refusal, UnbracketedRefusal);
    }
    server.Host = text.substr(0, colon);
    if (!ParsePortAfterHost(text.substr(server.Host.size()), server, refusal)) {
        return false;
    }
    if (server.Host.empty()) {
        return Refuse(refusal, EmptyHostRefusal);
    }
    return true;
}

// The host of a URL form: a name, or an address read here and nowhere else.
bool ParseUrlHost(ServerArgument& server, std::string& refusal)
{
    if (server.Address.Family == AddressFamily::Ipv6) {
        return true;
    }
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

// [USER@]HOST[:PORT] of a URL, up to its end.
bool ParseAuthority(std::string_view rest, ServerArgument& server, std::string& refusal)
{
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
    return ParseUrlHostAndPort(rest, server, refusal) && ParseUrlHost(server, refusal);
}

}  // namespace

namespace {

// The form the scheme in front of "://" asks for: Classic where there is no
// scheme; false for a scheme that is neither smtp nor smtps.
bool SchemeMode(std::string_view text, ServerMode& mode)
{
    std::size_t schemeEnd = text.find("://");
    std::string_view scheme = text.substr(0, schemeEnd);
    mode = schemeEnd == std::string_view::npos ? ServerMode::Classic
           : SameIgnoringCase(scheme, "smtp")  ? ServerMode::StartTls
           : SameIgnoringCase(scheme, "smtps") ? ServerMode::ImplicitTls
                                               : ServerMode::Classic;
    return schemeEnd == std::string_view::npos || mode != ServerMode::Classic;
}

}  // namespace

bool HasSubmissionScheme(std::string_view text)
{
    ServerMode mode = ServerMode::Classic;
    return SchemeMode(text, mode) && mode != ServerMode::Classic;
}

bool ParseServerArgument(std::string_view text, ServerArgument& server, std::string& refusal)
{
    server = ServerArgument{ServerMode::Classic, {}, HostAddress{AddressFamily::None, {}}, SmtpPort, false, {}};
    if (!SchemeMode(text, server.Mode)) {
        return Refuse(refusal, SchemeRefusal);
    }
    if (server.Mode == ServerMode::Classic) {
        return ParseClassicHostAndPort(text, server, refusal);
    }
    server.Port = server.Mode == ServerMode::StartTls ? SubmissionPort : SubmissionsPort;
    return ParseAuthority(text.substr(text.find("://") + 3), server, refusal);
}

bool ParseProxyArgument(std::string_view text, ProxyKind& kind, ServerArgument& proxy, std::string& refusal)
{
    proxy = ServerArgument{ServerMode::Classic, {}, HostAddress{AddressFamily::None, {}}, ProxyPort, false, {}};
    std::size_t schemeEnd = text.find("://");
    std::string_view scheme = text.substr(0, schemeEnd);
    kind = schemeEnd == std::string_view::npos ? ProxyKind::None
           : SameIgnoringCase(scheme, "socks5h") ? ProxyKind::Socks5Remote
           : SameIgnoringCase(scheme, "socks5")  ? ProxyKind::Socks5Local
           : SameIgnoringCase(scheme, "http")    ? ProxyKind::HttpConnect
                                                 : ProxyKind::None;
    if (kind == ProxyKind::None) {
        return Refuse(refusal, ProxySchemeRefusal);
    }
    if (!ParseAuthority(text.substr(schemeEnd + 3), proxy, refusal)) {
        if (refusal == PasswordRefusal) {
            return Refuse(refusal, ProxyPasswordRefusal);
        }
        refusal.replace(0, refusal.find(' '), "Proxy");
        return false;
    }
    if (proxy.User.size() > ProxySecretLimit) {
        return Refuse(refusal, ProxyUserRefusal);
    }
    return true;
}

bool ReadProxyArgument(std::string_view text, ServerArgument& proxy, ProxyState& into, std::string& refusal)
{
    ProxyKind kind = ProxyKind::None;
    if (!ParseProxyArgument(text, kind, proxy, refusal)) {
        return false;
    }
    into.Kind = kind;
    into.Host = proxy.Host;
    into.Ip = proxy.Address;
    into.Port = proxy.Port;
    into.HasUser = proxy.HasUser;
    into.User = proxy.User;
    return true;
}
