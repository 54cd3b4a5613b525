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

// Sends bytes (which may hold the login: wiped after) within limit.
void SendToProxy(ConnectionState& state, std::string& bytes, const WaitLimit& limit)
{
    TransferResult result = SendOnSocket(state.Socket, bytes.data(), bytes.size(), limit);
    WipeString(bytes);
    switch (result) {
    case TransferResult::Done: return;
    case TransferResult::Closed:
    case TransferResult::Failed:
        FailConnection(state, "Client Error: failed in the middle of sending data!", ExitIoError);
    case TransferResult::TimedOut:
        FailConnection(state, "Client Error: failed in the middle of sending data!", ExitTempFail);
    }
}

// Takes exactly length bytes of the proxy's reply within limit.
void ReceiveFromProxy(ConnectionState& state, unsigned char* into, std::size_t length, const WaitLimit& limit)
{
    while (length > 0) {
        std::size_t got = 0;
        switch (ReceiveOnSocket(state.Socket, reinterpret_cast<char*>(into), length, limit, got)) {
        case TransferResult::Done: break;
        case TransferResult::Closed:
            FailConnection(state, "Proxy Error: the proxy closed the connection!", ExitTempFail);
        case TransferResult::TimedOut: FailConnection(state, "Proxy Error: no reply from the proxy!", ExitTempFail);
        case TransferResult::Failed:
            FailConnection(state, "Client Error: failed while waiting for the server!", ExitIoError);
        }
        into += got;
        length -= got;
    }
}

void ShowSent(const ConnectionState& state, std::string_view line)
{
    if (state.Transcript.On) {
        ShowProxyLine(state, true, line);
    }
}

void ShowReceived(const ConnectionState& state, std::string_view line)
{
    if (state.Transcript.On) {
        ShowProxyLine(state, false, line);
    }
}

// The server as the proxy is asked for it: HOST:PORT, an IPv6 address in
// brackets.
std::string TargetText(const ConnectionState& state)
{
    const HostAddress& target = state.Proxy.Target;
    std::string host = target.Family == AddressFamily::None ? std::string(state.ServerHost) : AddressText(target);
    if (target.Family == AddressFamily::Ipv6) {
        host = "[" + host + "]";
    }
    return host + ":" + std::to_string(state.ServerPort);
}

void WipeProxySecret(ConnectionState& state)
{
    WipeMemory(state.Proxy.Secret, sizeof state.Proxy.Secret);
    state.Proxy.SecretLength = 0;
}

// -- SOCKS5 ------------------------------------------------------------------

// The methods offered (no login, and user/password where a user is
// given), and the one the proxy chose.
unsigned char ChooseSocksMethod(ConnectionState& state, const WaitLimit& limit)
{
    std::string greeting = {static_cast<char>(SocksVersion), 1, static_cast<char>(NoLogin)};
    if (state.Proxy.HasUser) {
        greeting[1] = 2;
        greeting += static_cast<char>(UserPassword);
    }
    ShowSent(state, state.Proxy.HasUser ? "[SOCKS5 methods: none, user/password]" : "[SOCKS5 methods: none]");
    SendToProxy(state, greeting, limit);
    unsigned char reply[2];
    ReceiveFromProxy(state, reply, sizeof reply, limit);
    ShowReceived(state, "[SOCKS5 method " + std::to_string(reply[1]) + "]");
    if (reply[0] != SocksVersion) {
        FailConnection(state, NotSocks, ExitProtocol);
    }
    if (reply[1] == NoMethod) {
        FailConnection(state, "Proxy Error: the proxy takes no login method offered!", ExitNoPermission);
    }
    if (reply[1] != NoLogin && !(reply[1] == UserPassword && state.Proxy.HasUser)) {
        FailConnection(state, NotSocks, ExitProtocol);
    }
    return reply[1];
}

// RFC 1929: the user and the password; a status other than 0 is a refusal.
void SendSocksLogin(ConnectionState& state, const WaitLimit& limit)
{
    std::string request = {1, static_cast<char>(state.Proxy.User.size())};
    request += state.Proxy.User;
    request += static_cast<char>(state.Proxy.SecretLength);
    request.append(state.Proxy.Secret, state.Proxy.SecretLength);
    WipeProxySecret(state);
    ShowSent(state, "[SOCKS5 login: " + std::string(state.Proxy.User) + " ***]");
    SendToProxy(state, request, limit);
    unsigned char reply[2];
    ReceiveFromProxy(state, reply, sizeof reply, limit);
    ShowReceived(state, "[SOCKS5 login status " + std::to_string(reply[1]) + "]");
    if (reply[1] != 0) {
        FailConnection(state, "Proxy Error: the proxy refused the login!", ExitNoPermission);
    }
}

std::string SocksConnectRequest(const ConnectionState& state)
{
    std::string request = {static_cast<char>(SocksVersion), static_cast<char>(SocksConnect), 0};
    const HostAddress& target = state.Proxy.Target;
    if (target.Family == AddressFamily::None) {
        request += static_cast<char>(AtypName);
        request += static_cast<char>(state.ServerHost.size());
        request += state.ServerHost;
    } else {
        request += static_cast<char>(target.Family == AddressFamily::Ipv4 ? AtypIpv4 : AtypIpv6);
        request.append(reinterpret_cast<const char*>(target.Bytes), AddressLength(target));
    }
    request += static_cast<char>(state.ServerPort >> 8);
    request += static_cast<char>(state.ServerPort & 0xff);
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
[[noreturn]] void FailSocksReply(ConnectionState& state, unsigned char code)
{
    std::string reply = "SOCKS reply " + std::to_string(code) + ", " + std::string(SocksReplyName(code));
    if (code == HostUnreachable && state.Proxy.Target.Family == AddressFamily::None) {
        FailConnection(state,
                       "Proxy Error: the proxy cannot resolve or reach " + ShownText(state.ServerHost) + ": " +
                           reply + "!",
                       ExitNoHost);
    }
    FailConnection(state, "Proxy Error: the proxy cannot reach the server: " + reply + "!", ExitTempFail);
}

// The reply's bound address, read to its end and dropped.
void TakeBoundAddress(ConnectionState& state, unsigned char type, const WaitLimit& limit)
{
    unsigned char bound[256 + 2];
    std::size_t length = 0;
    if (type == AtypIpv4 || type == AtypIpv6) {
        length = type == AtypIpv4 ? 4 : 16;
    } else if (type == AtypName) {
        ReceiveFromProxy(state, bound, 1, limit);
        length = bound[0];
    } else {
        FailConnection(state, NotSocks, ExitProtocol);
    }
    ReceiveFromProxy(state, bound, length + 2, limit);
}

void ConnectThroughSocks(ConnectionState& state, const WaitLimit& limit)
{
    if (ChooseSocksMethod(state, limit) == UserPassword) {
        SendSocksLogin(state, limit);
    }
    WipeProxySecret(state);
    std::string request = SocksConnectRequest(state);
    ShowSent(state, "[SOCKS5 CONNECT " + ShownText(TargetText(state)) + "]");
    SendToProxy(state, request, limit);
    unsigned char reply[4];
    ReceiveFromProxy(state, reply, 2, limit);
    ShowReceived(state, "[SOCKS5 reply " + std::to_string(reply[1]) + ", " + std::string(SocksReplyName(reply[1])) +
                            "]");
    if (reply[0] != SocksVersion) {
        FailConnection(state, NotSocks, ExitProtocol);
    }
    if (reply[1] != 0) {
        FailSocksReply(state, reply[1]);
    }
    ReceiveFromProxy(state, reply + 2, 2, limit);
    TakeBoundAddress(state, reply[3], limit);
}

// -- HTTP CONNECT ------------------------------------------------------------

std::string ConnectRequest(ConnectionState& state)
{
    std::string target = TargetText(state);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    ShowSent(state, "CONNECT " + target + " HTTP/1.1");
    ShowSent(state, "Host: " + target);
    if (state.Proxy.HasUser) {
        std::string credentials(state.Proxy.User);
        credentials += ':';
        credentials.append(state.Proxy.Secret, state.Proxy.SecretLength);
        WipeProxySecret(state);
        request += "Proxy-Authorization: Basic ";
        AppendBase64(request, credentials);
        request += "\r\n";
        WipeString(credentials);
        ShowSent(state, "Proxy-Authorization: Basic ***");
    }
    ShowSent(state, "");
    return request + "\r\n";
}

// One line of the reply, without its CR LF (a bare LF ends one too), one
// byte read at a time: what follows the reply is the server's.
std::string ReadHttpLine(ConnectionState& state, const WaitLimit& limit)
{
    std::string line;
    for (;;) {
        unsigned char byte = 0;
        ReceiveFromProxy(state, &byte, 1, limit);
        if (byte == '\n') {
            break;
        }
        if (line.size() + 2 >= HttpLineLimit) {
            FailConnection(state, "Proxy Error: the proxy's reply is too long!", ExitProtocol);
        }
        line += static_cast<char>(byte);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    ShowReceived(state, line);
    return line;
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

void ConnectThroughHttp(ConnectionState& state, const WaitLimit& limit)
{
    std::string request = ConnectRequest(state);
    SendToProxy(state, request, limit);
    std::string status = ReadHttpLine(state, limit);
    int code = HttpStatus(status);
    if (code < 0) {
        FailConnection(state, NotHttp, ExitProtocol);
    }
    std::size_t headers = 0;
    while (!ReadHttpLine(state, limit).empty()) {
        if (++headers > HttpHeaderLineLimit) {
            FailConnection(state, "Proxy Error: the proxy's reply is too long!", ExitProtocol);
        }
    }
    std::string shown = ShownText(std::string_view(status).substr(0, ReplyShowLimit));
    if (code == 407) {
        FailConnection(state, "Proxy Error: the proxy refused the login: " + shown, ExitNoPermission);
    }
    if (code / 100 != 2) {
        FailConnection(state, "Proxy Error: the proxy cannot reach the server: " + shown, ExitTempFail);
    }
}

}  // namespace

void OpenProxyTunnel(ConnectionState& state)
{
    WaitLimit limit = WithinMs(GreetingTimeoutMs);
    if (state.Proxy.Kind == ProxyKind::HttpConnect) {
        ConnectThroughHttp(state, limit);
    } else {
        ConnectThroughSocks(state, limit);
    }
}
