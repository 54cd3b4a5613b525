#include "http/https_post.h"

#include <cstddef>

#include "common/ascii.h"
#include "common/connection_state.h"
#include "common/run_end.h"
#include "http/http_reply.h"
#include "platform/socket_connect.h"
#include "platform/wipe.h"
#include "smtp/connection_race.h"
#include "smtp/proxy_tunnel.h"
#include "socket_layer.h"

namespace {

constexpr unsigned short HttpsPort = 443;
// What the transcript shows of one line at most.
constexpr std::size_t ShownLineLimit = 1000;
// Bytes of the reply taken at once.
constexpr std::size_t ReadSize = 4096;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number from 0 to limit, without leading zeros.
bool ParseDecimal(std::string_view digits, unsigned long limit, unsigned long& value)
{
    if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) {
        return false;
    }
    value = 0;
    for (char c : digits) {
        if (!IsDigit(c)) {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= limit;
}

// Four decimal numbers from 0 to 255: the host is an IPv4 address.
bool ParseIpv4(std::string_view host, HostAddress& address)
{
    for (std::size_t part = 0; part < 4; ++part) {
        std::size_t dot = host.find('.');
        if ((part < 3) == (dot == std::string_view::npos)) {
            return false;
        }
        unsigned long value;
        if (!ParseDecimal(host.substr(0, dot), 255, value)) {
            return false;
        }
        address.Bytes[part] = static_cast<unsigned char>(value);
        host.remove_prefix(part < 3 ? dot + 1 : host.size());
    }
    address.Family = AddressFamily::Ipv4;
    return true;
}

// A host name of letters, digits, hyphens and dots, or an IPv4 address; a
// host of digits and dots alone must be the address.
bool ParseHost(std::string_view host, HostAddress& address)
{
    address.Family = AddressFamily::None;
    if (host.empty()) {
        return false;
    }
    bool numeric = true;
    for (char c : host) {
        char lower = AsciiLower(c);
        if (!IsDigit(c) && c != '.' && c != '-' && (lower < 'a' || lower > 'z')) {
            return false;
        }
        numeric = numeric && (IsDigit(c) || c == '.');
    }
    return !numeric || ParseIpv4(host, address);
}

// The path and query as the request line carries them: printable ASCII.
bool IsTargetText(std::string_view target)
{
    for (char c : target) {
        if (c <= ' ' || c >= 0x7f) {
            return false;
        }
    }
    return true;
}

void ShowLine(std::string* transcript, std::string_view prefix, std::string_view line)
{
    if (transcript == nullptr) {
        return;
    }
    transcript->append(prefix);
    transcript->append(WithControlsShown(line.substr(0, ShownLineLimit)));
    *transcript += '\n';
}

// A field of the reply that may carry a secret: its value is not shown.
bool IsSecretField(std::string_view name)
{
    return SameIgnoringCase(name, "set-cookie") || SameIgnoringCase(name, "authorization");
}

void ShowReplyHead(std::string* transcript, std::string_view head)
{
    while (!head.empty()) {
        std::string_view line = TakeLfLine(head);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && IsSecretField(line.substr(0, colon))) {
            ShowLine(transcript, "< ", std::string(line.substr(0, colon)) + ": ***");
            continue;
        }
        ShowLine(transcript, "< ", line);
    }
}

void ShowTlsSession(const Transport& link, std::string* transcript)
{
    TlsDescription tls;
    if (transcript == nullptr || !DescribeTls(link, tls)) {
        return;
    }
    const std::pair<std::string_view, const std::string*> facts[] = {
        {"TLS version", &tls.Version},
        {"TLS cipher", &tls.Cipher},
        {"server certificate subject", &tls.Subject},
        {"server certificate issuer", &tls.Issuer},
        {"server certificate expires", &tls.Expires},
        {"server certificate checked against", &tls.CheckedName},
    };
    for (const auto& fact : facts) {
        if (!fact.second->empty()) {
            ShowLine(transcript, "* ", std::string(fact.first) + ": " + *fact.second);
        }
    }
}

// The addresses of host (the one address where given), in the order they
// are tried; 0 where the name does not resolve.
std::size_t AddressesOf(const std::string& host, const HostAddress& ip, HostAddress (&addresses)[ResolvedAddressRoom])
{
    addresses[0] = ip;
    if (ip.Family != AddressFamily::None) {
        return 1;
    }
    std::size_t count = ResolveServerName(host.c_str(), addresses, ResolvedAddressLimit);
    return count == 0 ? 0 : InterleaveFamilies(addresses, count);
}

// The addresses raced at port; false with reply.Outcome set (unreached
// where none connects) when none does.
bool Race(const HostAddress* addresses, std::size_t count, unsigned short port, HttpsOutcome unreached,
          SOCKET& socket, HttpsReply& reply)
{
    switch (RaceConnections(addresses, count, port, ConnectAttemptTimeoutMs, socket)) {
    case RaceOutcome::Connected: return true;
    case RaceOutcome::Failed: reply.Outcome = unreached; return false;
    case RaceOutcome::NoSocket:
    case RaceOutcome::WaitFailed: break;
    }
    reply.Outcome = HttpsOutcome::Failed;
    return false;
}

// The addresses of url's host raced; false with reply.Outcome set when none
// connects.
bool ConnectToEndpoint(const HttpsUrl& url, SOCKET& socket, HttpsReply& reply)
{
    HostAddress addresses[ResolvedAddressRoom];
    std::size_t count = AddressesOf(url.Host, url.Ip, addresses);
    if (count == 0) {
        reply.Outcome = HttpsOutcome::Unresolved;
        return false;
    }
    return Race(addresses, count, url.Port, HttpsOutcome::Unreachable, socket, reply);
}

void ShowTunnelLine(void* transcript, bool sent, std::string_view line)
{
    ShowLine(static_cast<std::string*>(transcript), sent ? "> " : "< ", line);
}

// What the proxy is asked for: url's host by its name, or (socks5://) the
// first address it resolves to here; false with reply.Outcome set where it
// does not resolve, or is a name too long for SOCKS5 (no name DNS holds).
bool ChooseEndpointTarget(const HttpsUrl& url, const ProxyState& proxy, ProxyTarget& target, HttpsReply& reply)
{
    target = ProxyTarget{url.Host, url.Ip, url.Port};
    if (url.Ip.Family != AddressFamily::None) {
        return true;
    }
    if (proxy.Kind == ProxyKind::Socks5Local) {
        HostAddress addresses[ResolvedAddressRoom];
        if (AddressesOf(url.Host, url.Ip, addresses) == 0) {
            reply.Outcome = HttpsOutcome::Unresolved;
            return false;
        }
        target.Ip = addresses[0];
        return true;
    }
    if (proxy.Kind != ProxyKind::HttpConnect && url.Host.size() > 255) {
        reply.Outcome = HttpsOutcome::Unresolved;
        return false;
    }
    return true;
}

// The proxy's addresses raced, then the tunnel to url's host asked for;
// false with reply.Outcome set (and the socket closed) where it fails.
bool ConnectThroughProxy(const HttpsUrl& url, const ProxyState& proxy, std::string* transcript, SOCKET& socket,
                         HttpsReply& reply)
{
    ProxyTarget target;
    if (!ChooseEndpointTarget(url, proxy, target, reply)) {
        return false;
    }
    HostAddress addresses[ResolvedAddressRoom];
    std::size_t count = AddressesOf(std::string(proxy.Host), proxy.Ip, addresses);
    if (count == 0) {
        reply.Outcome = HttpsOutcome::ProxyUnresolved;
        return false;
    }
    if (!Race(addresses, count, proxy.Port, HttpsOutcome::ProxyUnreachable, socket, reply)) {
        return false;
    }
    ProxySink sink{transcript != nullptr ? ShowTunnelLine : nullptr, transcript};
    if (!ExchangeWithProxy(socket, proxy, target, sink, reply.Proxy)) {
        reply.Outcome = HttpsOutcome::ProxyRefused;
        closesocket(socket);
        return false;
    }
    return true;
}

HttpsOutcome OutcomeOfTransfer(TransferResult result)
{
    switch (result) {
    case TransferResult::Closed: return HttpsOutcome::Closed;
    case TransferResult::TimedOut: return HttpsOutcome::TimedOut;
    case TransferResult::Done:
    case TransferResult::Failed: break;
    }
    return HttpsOutcome::Failed;
}

// The request's line and fields, without the form.
std::string RequestHead(const HttpsUrl& url, std::size_t formLength)
{
    std::string head = "POST " + url.Target + " HTTP/1.1\r\nHost: " + url.Host;
    if (url.Port != HttpsPort) {
        head += ':' + std::to_string(url.Port);
    }
    head += "\r\nUser-Agent: quorlex\r\nAccept: application/json\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(formLength) + "\r\nConnection: close\r\n\r\n";
    return head;
}

void ShowRequest(std::string* transcript, std::string_view head, std::string_view shownForm)
{
    while (head.size() > 2) {
        ShowLine(transcript, "> ", TakeLfLine(head));
    }
    ShowLine(transcript, "> ", shownForm);
}

// Sends the request: its head and the form in one block, wiped once sent.
bool SendRequest(Transport& link, SOCKET socket, const std::string& head, std::string_view form, HttpsReply& reply)
{
    std::string request;
    request.reserve(head.size() + form.size());
    request += head;
    request += form;
    TransferResult sent = SendBytes(link, socket, request.data(), request.size(), SendTimeoutMs);
    WipeString(request);
    if (sent != TransferResult::Done) {
        reply.Outcome = OutcomeOfTransfer(sent);
        return false;
    }
    return true;
}

HttpReadResult ReadReply(Transport& link, SOCKET socket, HttpReplyReader& reader, HttpsReply& reply)
{
    char buffer[ReadSize];
    HttpReadResult result = HttpReadResult::More;
    while (result == HttpReadResult::More) {
        std::size_t got = 0;
        TransferResult received = ReceiveBytes(link, socket, buffer, sizeof buffer, CommandTimeoutMs, got);
        if (received == TransferResult::Closed) {
            result = EndHttpReply(reader);
        } else if (received != TransferResult::Done) {
            reply.Outcome = OutcomeOfTransfer(received);
            break;
        } else {
            result = TakeHttpBytes(reader, std::string_view(buffer, got));
        }
    }
    WipeMemory(buffer, sizeof buffer);
    return result;
}

void TakeReply(HttpReplyReader& reader, HttpReadResult result, std::string* transcript, HttpsReply& reply)
{
    if (result == HttpReadResult::More) {
        return;  // the transfer failed: reply.Outcome says how
    }
    ShowReplyHead(transcript, reader.Head);
    switch (result) {
    case HttpReadResult::Done:
        reply.Outcome = HttpsOutcome::Replied;
        reply.Status = reader.Status;
        reply.ContentType = reader.ContentType;
        reply.Body.swap(reader.Body);
        ShowLine(transcript, "< ", "(" + std::to_string(reply.Body.size()) + " bytes of body)");
        return;
    case HttpReadResult::Truncated: reply.Outcome = HttpsOutcome::Closed; return;
    case HttpReadResult::TooLarge: reply.Outcome = HttpsOutcome::TooLarge; return;
    case HttpReadResult::Malformed:
    case HttpReadResult::More: break;
    }
    reply.Outcome = HttpsOutcome::Malformed;
}

// TLS, the request and its reply on the connected socket.
void Exchange(const HttpsUrl& url, SOCKET socket, std::string_view form, std::string_view shownForm,
              std::string* transcript, HttpsReply& reply)
{
    Transport link;
    UsePlainTransport(link);
    reply.Tls = StartTls(link, socket, CertificateName(url.Host), url.Ip, GreetingTimeoutMs);
    if (reply.Tls != TlsOutcome::Established) {
        reply.Outcome = reply.Tls == TlsOutcome::TimedOut ? HttpsOutcome::TimedOut : HttpsOutcome::TlsRefused;
        return;
    }
    ShowTlsSession(link, transcript);
    std::string head = RequestHead(url, form.size());
    ShowRequest(transcript, head, shownForm);
    if (SendRequest(link, socket, head, form, reply)) {
        HttpReplyReader reader;
        StartHttpReply(reader);
        TakeReply(reader, ReadReply(link, socket, reader, reply), transcript, reply);
        WipeHttpReply(reader);
    }
    EndTls(link, socket);
}

std::string_view TlsRefusal(TlsOutcome outcome)
{
    switch (outcome) {
    case TlsOutcome::NotTrusted: return "the certificate of HOST is not trusted!";
    case TlsOutcome::WrongName: return "the certificate of HOST is for another name!";
    case TlsOutcome::Expired: return "the certificate of HOST has expired!";
    case TlsOutcome::Unavailable: return "the TLS library cannot be loaded!";
    case TlsOutcome::ClosedInHandshake: return "HOST closed the connection during the TLS handshake!";
    case TlsOutcome::OnlyTls11: return "HOST offers only TLS 1.1, older than TLS 1.2!";
    case TlsOutcome::OnlyTls10: return "HOST offers only TLS 1.0, older than TLS 1.2!";
    case TlsOutcome::OnlySsl: return "HOST offers only SSL, older than TLS 1.2!";
    case TlsOutcome::Established:
    case TlsOutcome::HandshakeFailed:
    case TlsOutcome::TimedOut: break;
    }
    return "the TLS handshake with HOST failed!";
}

// The line of outcome, HOST standing for the host, and its status.
std::string_view FailureText(const HttpsReply& reply, int& status)
{
    status = ExitTempFail;
    switch (reply.Outcome) {
    case HttpsOutcome::Unresolved: status = ExitNoHost; return "the name HOST does not resolve!";
    case HttpsOutcome::Unreachable: return "HOST cannot be reached!";
    case HttpsOutcome::TlsRefused: status = ExitUnavailable; return TlsRefusal(reply.Tls);
    case HttpsOutcome::Closed: return "HOST closed the connection before its reply ended!";
    case HttpsOutcome::TimedOut: return "no reply from HOST!";
    case HttpsOutcome::Malformed: status = ExitProtocol; return "the reply of HOST is not HTTP!";
    case HttpsOutcome::TooLarge: status = ExitProtocol; return "the reply of HOST is too long!";
    case HttpsOutcome::ProxyUnresolved: status = ExitNoHost; return "the name of the proxy does not resolve!";
    case HttpsOutcome::ProxyUnreachable: return "the proxy cannot be reached!";
    case HttpsOutcome::ProxyRefused:
    case HttpsOutcome::Replied:
    case HttpsOutcome::Failed: break;
    }
    return "the connection to HOST failed!";
}

// The line of a failure of the tunnel to host, after "OAuth Error: ".
std::string TunnelFailureText(const ProxyFailure& failure, const std::string& host)
{
    switch (failure.Kind) {
    case ProxyFailureKind::SendFailed:
    case ProxyFailureKind::WaitFailed: return "the connection to the proxy failed!";
    case ProxyFailureKind::Closed: return "the proxy closed the connection!";
    case ProxyFailureKind::Silent: return "no reply from the proxy!";
    case ProxyFailureKind::NotSocks: return "the proxy's reply is not SOCKS5!";
    case ProxyFailureKind::NotHttp: return "the proxy's reply is not HTTP!";
    case ProxyFailureKind::TooLong: return "the proxy's reply is too long!";
    case ProxyFailureKind::NoMethod: return "the proxy takes no login method offered!";
    case ProxyFailureKind::LoginRefused: return "the proxy refused the login!";
    case ProxyFailureKind::HttpLoginRefused: return "the proxy refused the login: " + failure.Reply;
    case ProxyFailureKind::Unresolved: return "the proxy cannot resolve or reach " + host + ": " + failure.Reply;
    case ProxyFailureKind::Unreachable:
    case ProxyFailureKind::None: break;
    }
    return "the proxy cannot reach " + host + ": " + failure.Reply;
}

}  // namespace

bool ParseHttpsUrl(std::string_view url, HttpsUrl& into)
{
    if (url.size() < 8 || !SameIgnoringCase(url.substr(0, 8), "https://") ||
        url.find('#') != std::string_view::npos) {
        return false;
    }
    url.remove_prefix(8);
    std::size_t end = url.find_first_of("/?");
    std::string_view authority = url.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view() : url.substr(end);
    std::size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    unsigned long port = HttpsPort;
    if (colon != std::string_view::npos &&
        (!ParseDecimal(authority.substr(colon + 1), 65535, port) || port == 0)) {
        return false;
    }
    if (!ParseHost(host, into.Ip) || !IsTargetText(target)) {
        return false;
    }
    into.Host.assign(host);
    into.Port = static_cast<unsigned short>(port);
    into.Target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
    return true;
}

void PostForm(const HttpsUrl& url, const ProxyState* proxy, std::string_view form, std::string_view shownForm,
              std::string* transcript, HttpsReply& reply)
{
    reply.Outcome = HttpsOutcome::Failed;
    reply.Tls = TlsOutcome::Established;
    reply.Status = 0;
    reply.ContentType.clear();
    WipeString(reply.Body);
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        return;
    }
    SOCKET socket = INVALID_SOCKET;
    bool proxied = proxy != nullptr && proxy->Kind != ProxyKind::None;
    if (proxied ? ConnectThroughProxy(url, *proxy, transcript, socket, reply) : ConnectToEndpoint(url, socket, reply)) {
        Exchange(url, socket, form, shownForm, transcript, reply);
        closesocket(socket);
    }
    WSACleanup();
}

std::string HttpsFailureLine(const HttpsUrl& url, const HttpsReply& reply, int& status)
{
    if (reply.Outcome == HttpsOutcome::ProxyRefused) {
        status = reply.Proxy.Status;
        return "OAuth Error: " + TunnelFailureText(reply.Proxy, WithControlsShown(url.Host));
    }
    std::string_view text = FailureText(reply, status);
    std::size_t at = text.find("HOST");
    std::string line = "OAuth Error: ";
    line += text.substr(0, at);
    if (at != std::string_view::npos) {
        line += WithControlsShown(url.Host);
        line += text.substr(at + 4);
    }
    return line;
}
