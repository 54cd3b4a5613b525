#include "smtp/connection.h"

#include <cstring>
#include <string>

#include "platform/socket_wait.h"
#include "platform/tls.h"
#include "common/run_end.h"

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

// The address read from the server argument, else the classic form's
// inet_addr, else the name resolved.
void ResolveServer(ConnectionState& state)
{
    if (state.ServerIp.Family == AddressFamily::Ipv4) {
        std::memcpy(&state.ServerAddress.sin_addr, state.ServerIp.Bytes, 4);
        return;
    }
    std::string_view server = state.ServerHost;
    std::size_t copied = server.size() < sizeof state.ReplyBuffer - 1 ? server.size()
                                                                       : sizeof state.ReplyBuffer - 1;
    std::memcpy(state.ReplyBuffer, server.data(), copied);
    state.ReplyBuffer[copied] = '\0';

    unsigned long address = state.Mode == ServerMode::Classic ? inet_addr(state.ReplyBuffer) : INADDR_NONE;
    if (address != INADDR_NONE) {
        state.ServerAddress.sin_addr.s_addr = static_cast<decltype(state.ServerAddress.sin_addr.s_addr)>(address);
        return;
    }
    hostent* host = gethostbyname(state.ReplyBuffer);
    if (host == nullptr || host->h_length != 4 || host->h_addr_list == nullptr ||
        host->h_addr_list[0] == nullptr) {
        FailRun("Unable to resolve host name! <" + std::string(server) + ">", ExitNoHost);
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

void OpenServerConnection(ConnectionState& state)
{
    StartSocketLayer();
    // A failure here is no failure of the run: HELO falls back to the
    // address literal of the local end.
    gethostname(state.HostName, HostNameLimit);
    CreateSocket(state);
    state.ServerAddress.sin_family = AF_INET;
    state.ServerAddress.sin_port = htons(state.ServerPort);
    ResolveServer(state);
    ConnectToServer(state);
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
