#include "smtp/proxy_tunnel.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/run_end.h"
#include "platform/host_address.h"
#include "platform/transport.h"
#include "platform/wipe.h"
#include "smtp/connection.h"
#include "smtp/reply_reader.h"
#include "smtp/transcript.h"

namespace {

constexpr unsigned char SocksVersion = 5;
constexpr unsigned char NoLogin = 0x00;
constexpr unsigned char UserPassword = 0x02;
constexpr unsigned char NoMethod = 0xff;
constexpr unsigned char SocksConnect = 1;
constexpr unsigned char AtypIpv4 = 1;
constexpr unsigned char AtypName = 3;
constexpr unsigned char AtypIpv6 = 4;
constexpr unsigned char HostUnreachable = 4;

// The proxy's reply over HTTP: each line with its CR LF, and the lines
// after the status line.
constexpr std::size_t HttpLineLimit = 1000;
constexpr std::size_t HttpHeaderLineLimit = 100;

constexpr std::string_view NotSocks = "Proxy Error: the proxy's reply is not SOCKS5!";
constexpr std::string_view NotHttp = "Proxy Error: the proxy's reply is not HTTP!";

// One exchange with the proxy: what it runs on, and where its failure goes.
struct Exchange {
    SOCKET Socket;
    const ProxyState& Proxy;
    const ProxyTarget& Target;
    const ProxySink& Sink;
    WaitLimit Limit;
    ProxyFailure& Failure;
};

bool Fail(Exchange& exchange, ProxyFailureKind kind, int status, std::string reply = std::string())
{
    exchange.Failure.Kind = kind;
    exchange.Failure.Status = status;
    exchange.Failure.Reply = std::move(reply);
    return false;
}

// Sends bytes (which may hold the login: wiped after) within the limit.
bool SendToProxy(Exchange& exchange, std::string& bytes)
{
    TransferResult result = SendOnSocket(exchange.Socket, bytes.data(), bytes.size(), exchange.Limit);
    WipeString(bytes);
    switch (result) {
    case TransferResult::Done: return true;
    case TransferResult::Closed:
    case TransferResult::Failed: return Fail(exchange, ProxyFailureKind::SendFailed, ExitIoError);
    case TransferResult::TimedOut: break;
    }
    return Fail(exchange, ProxyFailureKind::SendFailed, ExitTempFail);
}

// Takes exactly length bytes of the proxy's reply within the limit.
bool ReceiveFromProxy(Exchange& exchange, unsigned char* into, std::size_t length)
{
    while (length > 0) {
        std::size_t got = 0;
        switch (ReceiveOnSocket(exchange.Socket, reinterpret_cast<char*>(into), length, exchange.Limit, got)) {
        case TransferResult::Done: break;
        case TransferResult::Closed: return Fail(exchange, ProxyFailureKind::Closed, ExitTempFail);
        case TransferResult::TimedOut: return Fail(exchange, ProxyFailureKind::Silent, ExitTempFail);
        case TransferResult::Failed: return Fail(exchange, ProxyFailureKind::WaitFailed, ExitIoError);
        }
        into += got;
        length -= got;
    }
    return true;
}

void ShowSent(const Exchange& exchange, std::string_view line)
{
    if (exchange.Sink.Show != nullptr) {
        exchange.Sink.Show(exchange.Sink.Context, true, line);
    }
}

void ShowReceived(const Exchange& exchange, std::string_view line)
{
    if (exchange.Sink.Show != nullptr) {
        exchange.Sink.Show(exchange.Sink.Context, false, line);
    }
}

// The target as the proxy is asked for it: HOST:PORT, an IPv6 address in
// brackets.
std::string TargetText(const ProxyTarget& target)
{
    std::string host = target.Ip.Family == AddressFamily::None ? std::string(target.Name) : AddressText(target.Ip);
    if (target.Ip.Family == AddressFamily::Ipv6) {
        host = "[" + host + "]";
    }
    return host + ":" + std::to_string(target.Port);
}

// -- SOCKS5 ------------------------------------------------------------------

// The methods offered (no login, and user/password where a user is
// given), and the one the proxy chose; NoMethod where it failed.
unsigned char ChooseSocksMethod(Exchange& exchange)
{
    bool user = exchange.Proxy.HasUser;
    std::string greeting = {static_cast<char>(SocksVersion), 1, static_cast<char>(NoLogin)};
    if (user) {
        greeting[1] = 2;
        greeting += static_cast<char>(UserPassword);
    }
    ShowSent(exchange, user ? "[SOCKS5 methods: none, user/password]" : "[SOCKS5 methods: none]");
    unsigned char reply[2];
    if (!SendToProxy(exchange, greeting) || !ReceiveFromProxy(exchange, reply, sizeof reply)) {
        return NoMethod;
    }
    ShowReceived(exchange, "[SOCKS5 method " + std::to_string(reply[1]) + "]");
    if (reply[0] != SocksVersion) {
        Fail(exchange, ProxyFailureKind::NotSocks, ExitProtocol);
        return NoMethod;
    }
    if (reply[1] == NoMethod) {
        Fail(exchange, ProxyFailureKind::NoMethod, ExitNoPermission);
        return NoMethod;
    }
    if (reply[1] != NoLogin && !(reply[1] == UserPassword && user)) {
        Fail(exchange, ProxyFailureKind::NotSocks, ExitProtocol);
        return NoMethod;
    }
    return reply[1];
}

// RFC 1929: the user and the password; a status other than 0 is a refusal.
bool SendSocksLogin(Exchange& exchange)
{
    const ProxyState& proxy = exchange.Proxy;
    std::string request = {1, static_cast<char>(proxy.User.size())};
    request += proxy.User;
    request += static_cast<char>(proxy.SecretLength);
    request.append(proxy.Secret, proxy.SecretLength);
    ShowSent(exchange, "[SOCKS5 login: " + std::string(proxy.User) + " ***]");
    unsigned char reply[2];
    if (!SendToProxy(exchange, request) || !ReceiveFromProxy(exchange, reply, sizeof reply)) {
        return false;
    }
    ShowReceived(exchange, "[SOCKS5 login status " + std::to_string(reply[1]) + "]");
    return reply[1] == 0 || Fail(exchange, ProxyFailureKind::LoginRefused, ExitNoPermission);
}

std::string SocksConnectRequest(const ProxyTarget& target)
{
    std::string request = {static_cast<char>(SocksVersion), static_cast<char>(SocksConnect), 0};
    if (target.Ip.Family == AddressFamily::None) {
        request += static_cast<char>(AtypName);
        request += static_cast<char>(target.Name.size());
        request += target.Name;
    } else {
        request += static_cast<char>(target.Ip.Family == AddressFamily::Ipv4 ? AtypIpv4 : AtypIpv6);
        request.append(reinterpret_cast<const char*>(target.Ip.Bytes), AddressLength(target.Ip));
    }
    request += static_cast<char>(target.Port >> 8);
    request += static_cast<char>(target.Port & 0xff);
    return request;
}

std::string_view SocksReplyName(unsigned char code)
{
    switch (code) {
    case 0: return "succeeded";
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unassigned";
    }
}

// A reply other than "succeeded": where the proxy was given the name and
// finds the host unreachable, the name most likely did not resolve there.
bool FailSocksReply(Exchange& exchange, unsigned char code)
{
    std::string reply = "SOCKS reply " + std::to_string(code) + ", " + std::string(SocksReplyName(code)) + "!";
    if (code == HostUnreachable && exchange.Target.Ip.Family == AddressFamily::None) {
        return Fail(exchange, ProxyFailureKind::Unresolved, ExitNoHost, reply);
    }
    return Fail(exchange, ProxyFailureKind::Unreachable, ExitTempFail, reply);
}

// The reply's bound address, read to its end and dropped.
bool TakeBoundAddress(Exchange& exchange, unsigned char type)
{
    unsigned char bound[256 + 2];
    std::size_t length = 0;
    if (type == AtypIpv4 || type == AtypIpv6) {
        length = type == AtypIpv4 ? 4 : 16;
    } else if (type == AtypName) {
        if (!ReceiveFromProxy(exchange, bound, 1)) {
            return false;
        }
        length = bound[0];
    } else {
        return Fail(exchange, ProxyFailureKind::NotSocks, ExitProtocol);
    }
    return ReceiveFromProxy(exchange, bound, length + 2);
}

bool ConnectThroughSocks(Exchange& exchange)
{
    unsigned char method = ChooseSocksMethod(exchange);
    if (method == NoMethod || (method == UserPassword && !SendSocksLogin(exchange))) {
        return false;
    }
    std::string request = SocksConnectRequest(exchange.Target);
    ShowSent(exchange, "[SOCKS5 CONNECT " + ShownText(TargetText(exchange.Target)) + "]");
    unsigned char reply[4];
    if (!SendToProxy(exchange, request) || !ReceiveFromProxy(exchange, reply, 2)) {
        return false;
    }
    ShowReceived(exchange, "[SOCKS5 reply " + std::to_string(reply[1]) + ", " +
                               std::string(SocksReplyName(reply[1])) + "]");
    if (reply[0] != SocksVersion) {
        return Fail(exchange, ProxyFailureKind::NotSocks, ExitProtocol);
    }
    if (reply[1] != 0) {
        return FailSocksReply(exchange, reply[1]);
    }
    return ReceiveFromProxy(exchange, reply + 2, 2) && TakeBoundAddress(exchange, reply[3]);
}

// -- HTTP CONNECT ------------------------------------------------------------

std::string ConnectRequest(const Exchange& exchange)
{
    const ProxyState& proxy = exchange.Proxy;
    std::string target = TargetText(exchange.Target);
    // Room for the whole request at once: a string that grows past the
    // credentials' base64 would leave a copy of them behind, unwiped.
    std::string request;
    request.reserve(2 * target.size() + 2 * (proxy.User.size() + proxy.SecretLength) + 96);
    request += "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    ShowSent(exchange, "CONNECT " + target + " HTTP/1.1");
    ShowSent(exchange, "Host: " + target);
    if (proxy.HasUser) {
        std::string credentials(proxy.User);
        credentials += ':';
        credentials.append(proxy.Secret, proxy.SecretLength);
        request += "Proxy-Authorization: Basic ";
        AppendBase64(request, credentials);
        request += "\r\n";
        WipeString(credentials);
        ShowSent(exchange, "Proxy-Authorization: Basic ***");
    }
    ShowSent(exchange, "");
    request += "\r\n";
    return request;
}

// One line of the reply, without its CR LF (a bare LF ends one too), one
// byte read at a time: what follows the reply is the target's.
bool ReadHttpLine(Exchange& exchange, std::string& line)
{
    line.clear();
    for (;;) {
        unsigned char byte = 0;
        if (!ReceiveFromProxy(exchange, &byte, 1)) {
            return false;
        }
        if (byte == '\n') {
            break;
        }
        if (line.size() + 2 >= HttpLineLimit) {
            return Fail(exchange, ProxyFailureKind::TooLong, ExitProtocol);
        }
        line += static_cast<char>(byte);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    ShowReceived(exchange, line);
    return true;
}

// "HTTP/1.x DDD[ reason]": its status code, or -1.
int HttpStatus(std::string_view line)
{
    bool form = line.size() >= 12 && line.substr(0, 7) == "HTTP/1." && line[7] >= '0' && line[7] <= '9' &&
                line[8] == ' ' && (line.size() == 12 || line[12] == ' ');
    int code = 0;
    for (std::size_t i = 9; form && i < 12; ++i) {
        form = line[i] >= '0' && line[i] <= '9';
        code = code * 10 + (line[i] - '0');
    }
    return form ? code : -1;
}

bool ConnectThroughHttp(Exchange& exchange)
{
    std::string request = ConnectRequest(exchange);
    std::string status;
    if (!SendToProxy(exchange, request) || !ReadHttpLine(exchange, status)) {
        return false;
    }
    int code = HttpStatus(status);
    if (code < 0) {
        return Fail(exchange, ProxyFailureKind::NotHttp, ExitProtocol);
    }
    std::string line;
    for (std::size_t headers = 0;; ++headers) {
        if (!ReadHttpLine(exchange, line)) {
            return false;
        }
        if (line.empty()) {
            break;
        }
        if (headers >= HttpHeaderLineLimit) {
            return Fail(exchange, ProxyFailureKind::TooLong, ExitProtocol);
        }
    }
    std::string shown = ShownText(std::string_view(status).substr(0, ReplyShowLimit));
    if (code == 407) {
        return Fail(exchange, ProxyFailureKind::HttpLoginRefused, ExitNoPermission, shown);
    }
    return code / 100 == 2 || Fail(exchange, ProxyFailureKind::Unreachable, ExitTempFail, shown);
}

// -- the mail connection's tunnel ----------------------------------------------

void ShowMailLine(void* context, bool sent, std::string_view line)
{
    ShowProxyLine(*static_cast<const ConnectionState*>(context), sent, line);
}

// The line a failure of the mail connection's tunnel ends the run with.
std::string MailFailureLine(const ConnectionState& state, const ProxyFailure& failure)
{
    switch (failure.Kind) {
    case ProxyFailureKind::SendFailed: return "Client Error: failed in the middle of sending data!";
    case ProxyFailureKind::WaitFailed: return "Client Error: failed while waiting for the server!";
    case ProxyFailureKind::Closed: return "Proxy Error: the proxy closed the connection!";
    case ProxyFailureKind::Silent: return "Proxy Error: no reply from the proxy!";
    case ProxyFailureKind::NotSocks: return std::string(NotSocks);
    case ProxyFailureKind::NotHttp: return std::string(NotHttp);
    case ProxyFailureKind::TooLong: return "Proxy Error: the proxy's reply is too long!";
    case ProxyFailureKind::NoMethod: return "Proxy Error: the proxy takes no login method offered!";
    case ProxyFailureKind::LoginRefused: return "Proxy Error: the proxy refused the login!";
    case ProxyFailureKind::HttpLoginRefused: return "Proxy Error: the proxy refused the login: " + failure.Reply;
    case ProxyFailureKind::Unresolved:
        return "Proxy Error: the proxy cannot resolve or reach " + ShownText(state.ServerHost) + ": " + failure.Reply;
    case ProxyFailureKind::Unreachable:
    case ProxyFailureKind::None: break;
    }
    return "Proxy Error: the proxy cannot reach the server: " + failure.Reply;
}

}  // namespace

bool ExchangeWithProxy(SOCKET socket, const ProxyState& proxy, const ProxyTarget& target, const ProxySink& sink,
                       ProxyFailure& failure)
{
    failure.Kind = ProxyFailureKind::None;
    failure.Reply.clear();
    failure.Status = ExitOk;
    Exchange exchange{socket, proxy, target, sink, WithinMs(GreetingTimeoutMs), failure};
    return proxy.Kind == ProxyKind::HttpConnect ? ConnectThroughHttp(exchange) : ConnectThroughSocks(exchange);
}

void OpenProxyTunnel(ConnectionState& state)
{
    ProxyTarget target{state.ServerHost, state.Proxy.Target, state.ServerPort};
    ProxySink sink{state.Transcript.On ? ShowMailLine : nullptr, &state};
    ProxyFailure failure;
    if (!ExchangeWithProxy(state.Socket, state.Proxy, target, sink, failure)) {
        FailConnection(state, MailFailureLine(state, failure), failure.Status);
    }
}
