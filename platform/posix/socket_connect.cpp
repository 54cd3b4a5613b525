// getaddrinfo for both families, and connections started on non-blocking
// BSD sockets.
#include "platform/socket_connect.h"

#include <cerrno>
#include <cstring>

namespace {

// Copies only the address, in network byte order, and drops the port. An IPv4 address fills the
// first 4 of Bytes and leaves the rest as it was; any other family gives false with into
// untouched.
bool ReadAddress(const sockaddr* address, HostAddress& into)
{
    if (address->sa_family == AF_INET) {
        into.Family = AddressFamily::Ipv4;
        std::memcpy(into.Bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        into.Family = AddressFamily::Ipv6;
        std::memcpy(into.Bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return true;
    }
    return false;
}

// Gives the length of the family's own structure, not of sockaddr_storage, for connect to take.
// Every family but Ipv6 is written as IPv4, the same choice StartConnect makes for its socket.
socklen_t WriteAddress(const HostAddress& address, unsigned short port, sockaddr_storage& into)
{
    std::memset(&into, 0, sizeof into);
    if (address.Family == AddressFamily::Ipv6) {
        sockaddr_in6& v6 = reinterpret_cast<sockaddr_in6&>(into);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, address.Bytes, 16);
        return sizeof v6;
    }
    sockaddr_in& v4 = reinterpret_cast<sockaddr_in&>(into);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&v4.sin_addr, address.Bytes, 4);
    return sizeof v4;
}

}  // namespace

// 0 stands both for a failed lookup and for a name without a usable address.
std::size_t ResolveServerName(const char* name, HostAddress* into, std::size_t perFamily)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) {
        return 0;
    }
    std::size_t count = 0;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        HostAddress address;
        if (entry->ai_addr != nullptr && ReadAddress(entry->ai_addr, address)) {
            count = KeepAddress(into, count, address, perFamily);
        }
    }
    freeaddrinfo(found);
    return count;
}

// The caller owns socket after Connected or Started. After Failed it is already closed, though the
// variable still holds its old number.
ConnectStart StartConnect(const HostAddress& address, unsigned short port, SOCKET& socket)
{
    socket = ::socket(address.Family == AddressFamily::Ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (socket == INVALID_SOCKET) {
        return ConnectStart::NoSocket;
    }
    unsigned long nonBlocking = 1;
    sockaddr_storage target;
    socklen_t length = WriteAddress(address, port, target);
    // Non-blocking mode has to be on before connect, which would otherwise hold the caller until
    // the server answers or the attempt fails.
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) == 0) {
        if (connect(socket, reinterpret_cast<const sockaddr*>(&target), length) == 0) {
            return ConnectStart::Connected;
        }
        if (errno == EINPROGRESS) {
            return ConnectStart::Started;
        }
    }
    closesocket(socket);
    return ConnectStart::Failed;
}

// Meaningful only once the attempt has ended, since SO_ERROR is also 0 while it is still under
// way. Reading it clears it, so a second call could report success after a failure.
bool ConnectSucceeded(SOCKET socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return false;
    }
    // A reset can only come once the connection was made: a server that
    // accepts and resets at once has closed a connection, which the first
    // read reports as such.
    return error == 0 || error == ECONNRESET || error == EPIPE;
}

bool LocalAddress(SOCKET socket, HostAddress& address)
{
    // Large enough for either family; getsockname sets the one in use, which ReadAddress then goes
    // by.
    sockaddr_storage local;
    std::memset(&local, 0, sizeof local);
    socklen_t length = sizeof local;
    return getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
           ReadAddress(reinterpret_cast<const sockaddr*>(&local), address);
}
