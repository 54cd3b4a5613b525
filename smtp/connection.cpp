#include "smtp/connection.h"

#include <cstring>
#include <string>

#include "platform/socket_connect.h"
#include "platform/socket_wait.h"
#include "platform/tls.h"
#include "common/run_end.h"
#include "smtp/connection_race.h"
#include "smtp/proxy_tunnel.h"

namespace {

void StartSocketLayer()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        FailRun("Client Error: WSAStartup() failed !", ExitOsError);
    }
}

void CreateSocket(ConnectionState& state)
{
    state.Socket = socket(AF_INET, SOCK_STREAM, 0);
    if (state.Socket == INVALID_SOCKET) {
        FailRun("Client Error: socket() failed !", ExitOsError);
    }
}

// The server's host as a C string, in ReplyBuffer (cut to its size).
const char* ServerHostText(ConnectionState& state)
{
    std::string_view server = state.ServerHost;
    std::size_t copied = server.size() < sizeof state.ReplyBuffer - 1 ? server.size()
                                                                       : sizeof state.ReplyBuffer - 1;
    std::memcpy(state.ReplyBuffer, server.data(), copied);
    state.ReplyBuffer[copied] = '\0';
    return state.ReplyBuffer;
}

[[noreturn]] void FailUnresolved(const ConnectionState& state)
{
    FailRun("Unable to resolve host name! <" + std::string(state.ServerHost) + ">", ExitNoHost);
}

// The classic form: inet_addr, else the name resolved; IPv4 alone.
void ResolveServer(ConnectionState& state)
{
    unsigned long address = inet_addr(ServerHostText(state));
    if (address != INADDR_NONE) {
        state.ServerAddress.sin_addr.s_addr = static_cast<decltype(state.ServerAddress.sin_addr.s_addr)>(address);
        return;
    }
    hostent* host = gethostbyname(state.ReplyBuffer);
    if (host == nullptr || host->h_length != 4 || host->h_addr_list == nullptr ||
        host->h_addr_list[0] == nullptr) {
        FailUnresolved(state);
    }
    std::memcpy(&state.ServerAddress.sin_addr, host->h_addr_list[0], 4);
}

void ConnectToServer(ConnectionState& state)
{
    int result = connect(state.Socket, reinterpret_cast<const sockaddr*>(&state.ServerAddress),
                         static_cast<int>(sizeof state.ServerAddress));
    if (result != SOCKET_ERROR) {
        return;
    }
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) {
        return;
    }
    if (error == WSAEISCONN) {
        PrintLine("already connected!");
        return;
    }
    FailRun("Client Error: connect() failed !", ExitTempFail);
}

// The classic form's one connection: blocking, to one IPv4 address.
void ConnectClassic(ConnectionState& state)
{
    CreateSocket(state);
    state.ServerAddress.sin_family = AF_INET;
    state.ServerAddress.sin_port = htons(state.ServerPort);
    ResolveServer(state);
    ConnectToServer(state);
}

// The submission form's addresses, in the order they are tried: the one
// the server argument holds, else those the name resolves to.
std::size_t SubmissionAddresses(ConnectionState& state, HostAddress (&addresses)[ResolvedAddressRoom])
{
    if (state.ServerIp.Family != AddressFamily::None) {
        addresses[0] = state.ServerIp;
        return 1;
    }
    std::size_t count = ResolveServerName(ServerHostText(state), addresses, ResolvedAddressLimit);
    if (count == 0) {
        FailUnresolved(state);
    }
    return InterleaveFamilies(addresses, count);
}

// Races the connections to count addresses at port into state.Socket;
// unreached is the line when none connects.
void RaceInto(ConnectionState& state, const HostAddress* addresses, std::size_t count, unsigned short port,
              std::string_view unreached)
{
    switch (RaceConnections(addresses, count, port, ConnectAttemptTimeoutMs, state.Socket)) {
    case RaceOutcome::Connected:
        return;
    case RaceOutcome::NoSocket:
        FailRun("Client Error: socket() failed !", ExitOsError);
    case RaceOutcome::WaitFailed:
        FailRun("Client Error: failed while waiting for the server!", ExitIoError);
    case RaceOutcome::Failed:
        break;
    }
    FailRun(unreached, ExitTempFail);
}

void ConnectSubmission(ConnectionState& state)
{
    HostAddress addresses[ResolvedAddressRoom];
    std::size_t count = SubmissionAddresses(state, addresses);
    RaceInto(state, addresses, count, state.ServerPort, "Client Error: connect() failed !");
}

// What the proxy is asked to connect to: the server's address where the
// argument is one (in the classic form, what inet_addr reads), or where
// socks5:// has the name resolved here (the classic form's one IPv4
// address; the submission form's first in the order it would try them);
// else the name, which goes to the proxy as it is. A name too long for
// SOCKS5 is no name DNS can hold.
void ChooseProxyTarget(ConnectionState& state)
{
    HostAddress& target = state.Proxy.Target;
    bool here = state.Proxy.Kind == ProxyKind::Socks5Local;
    if (state.Mode == ServerMode::Classic) {
        if (here || inet_addr(ServerHostText(state)) != INADDR_NONE) {
            ResolveServer(state);
            target.Family = AddressFamily::Ipv4;
            std::memcpy(target.Bytes, &state.ServerAddress.sin_addr, 4);
            return;
        }
    } else if (state.ServerIp.Family != AddressFamily::None) {
        target = state.ServerIp;
        return;
    } else if (here) {
        HostAddress addresses[ResolvedAddressRoom];
        SubmissionAddresses(state, addresses);
        target = addresses[0];
        return;
    }
    if (state.Proxy.Kind != ProxyKind::HttpConnect && state.ServerHost.size() > 255) {
        FailUnresolved(state);
    }
}

// The proxy's addresses, raced as the submission form's are: the one the
// URL holds, else those its name resolves to.
void ConnectProxy(ConnectionState& state)
{
    HostAddress addresses[ResolvedAddressRoom];
    std::size_t count = 1;
    addresses[0] = state.Proxy.Ip;
    if (state.Proxy.Ip.Family == AddressFamily::None) {
        std::string host(state.Proxy.Host);
        count = ResolveServerName(host.c_str(), addresses, ResolvedAddressLimit);
        if (count == 0) {
            FailRun("Unable to resolve the proxy's host name! <" + host + ">", ExitNoHost);
        }
        count = InterleaveFamilies(addresses, count);
    }
    RaceInto(state, addresses, count, state.Proxy.Port, "Proxy Error: the proxy cannot be reached!");
}

// Closing a socket that holds bytes not read resets the connection, and the
// reset throws away what is still queued to go out: the end of the text, a
// TLS alert, QUIT. What has come already is read and dropped first (up to
// DropUnreadLimit bytes, without waiting), so that the close is a plain one.
constexpr int DropUnreadLimit = 64 * 1024;

void DropUnread(SOCKET socket)
{
    char scrap[4096];
    for (int dropped = 0; dropped < DropUnreadLimit; dropped += static_cast<int>(sizeof scrap)) {
        if (WaitForSocket(socket, SocketWait::Readable, 0) != WaitResult::Ready ||
            recv(socket, scrap, static_cast<int>(sizeof scrap), 0) <= 0) {
            return;
        }
    }
}

// Everything is queued and sent in blocks, each before a reply is awaited or
// standard input may wait: holding back a small last block until the server
// acknowledges the one before only stalls the run (about 40 ms a message).
// From here on no socket call blocks: every wait is one with a time limit.
void PrepareSocket(ConnectionState& state)
{
    int on = 1;
    setsockopt(state.Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               static_cast<int>(sizeof on));
    unsigned long nonBlocking = 1;
    ioctlsocket(state.Socket, FIONBIO, &nonBlocking);
}

}  // namespace

void ReadLocalHostName(ConnectionState& state)
{
    StartSocketLayer();
    // A failure here is no failure of the run: HELO falls back to the
    // address literal of the local end.
    gethostname(state.HostName, HostNameLimit);
}

void OpenServerConnection(ConnectionState& state)
{
    ReadLocalHostName(state);
    if (state.Proxy.Kind != ProxyKind::None) {
        ChooseProxyTarget(state);
        ConnectProxy(state);
        PrepareSocket(state);
        OpenProxyTunnel(state);
        return;
    }
    if (state.Mode == ServerMode::Classic) {
        ConnectClassic(state);
    } else {
        ConnectSubmission(state);
    }
    PrepareSocket(state);
}

void CloseServerConnection(ConnectionState& state)
{
    EndTls(state.Link, state.Socket);
    DropUnread(state.Socket);
    closesocket(state.Socket);
    WSACleanup();
}

void FailConnection(ConnectionState& state, std::string_view message, int status)
{
    CloseServerConnection(state);
    FailRun(message, status);
}
