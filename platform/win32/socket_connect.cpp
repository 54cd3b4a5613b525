// The submission form's addresses and connections on Windows. Winsock 1.1
// (wsock32, what the program links to) has no IPv6; ws2_32.dll, on every
// Windows since XP, has getaddrinfo and IPv6 sockets. It is loaded here at
// the first call, so that the program imports nothing of it and still runs
// where it is missing (then IPv4 alone, through gethostbyname). Its sockets
// are the same handles as wsock32's, which forwards its calls to ws2_32:
// connect, select, getsockopt, getsockname, send, recv and closesocket take
// them as they are.
#include "platform/socket_connect.h"

#include <cstring>

namespace {

// AF_INET6 of Winsock 2.
constexpr int Ipv6Family = 23;

// sockaddr_in6 of Winsock 2 (ws2ipdef.h), which <winsock.h> lacks.
struct Ipv6SocketAddress {
    short Family;
    unsigned short Port;
    unsigned long FlowInfo;
    unsigned char Address[16];
    unsigned long ScopeId;
};
static_assert(sizeof(Ipv6SocketAddress) == 28, "sockaddr_in6 is 28 bytes");

// ADDRINFOA of Winsock 2 (ws2def.h): the name comes before the address,
// unlike POSIX's addrinfo.
struct AddressInfo {
    int Flags;
    int Family;
    int SocketType;
    int Protocol;
    std::size_t AddressLength;
    char* CanonicalName;
    sockaddr* Address;
    AddressInfo* Next;
};

using GetAddrInfoCall = int(WINAPI*)(const char*, const char*, const AddressInfo*, AddressInfo**);
using FreeAddrInfoCall = void(WINAPI*)(AddressInfo*);
using SocketCall = SOCKET(WINAPI*)(int, int, int);

struct Ws2Calls {
    bool Tried;
    GetAddrInfoCall GetAddrInfo;
    FreeAddrInfoCall FreeAddrInfo;
    SocketCall Socket;
};

template <typename Call>
Call Find(HMODULE library, const char* name)
{
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// ws2_32's calls, all three or none. The library stays loaded for the run.
Ws2Calls LoadWs2()
{
    Ws2Calls calls = {true, nullptr, nullptr, nullptr};
    HMODULE library = LoadLibraryA("ws2_32.dll");
    if (library == nullptr) {
        return calls;
    }
    calls.GetAddrInfo = Find<GetAddrInfoCall>(library, "getaddrinfo");
    calls.FreeAddrInfo = Find<FreeAddrInfoCall>(library, "freeaddrinfo");
    calls.Socket = Find<SocketCall>(library, "socket");
    if (calls.GetAddrInfo == nullptr || calls.FreeAddrInfo == nullptr || calls.Socket == nullptr) {
        calls.GetAddrInfo = nullptr;
        calls.FreeAddrInfo = nullptr;
        calls.Socket = nullptr;
    }
    return calls;
}

// Loaded once, by whichever thread asks first (the connection's, or an
// OAuth endpoint's beside it): the other waits for it.
const Ws2Calls& Ws2()
{
    static const Ws2Calls calls = LoadWs2();
    return calls;
}

bool ReadAddress(const sockaddr* address, HostAddress& into)
{
    if (address->sa_family == AF_INET) {
        into.Family = AddressFamily::Ipv4;
        std::memcpy(into.Bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return true;
    }
    if (address->sa_family == Ipv6Family) {
        into.Family = AddressFamily::Ipv6;
        std::memcpy(into.Bytes, reinterpret_cast<const Ipv6SocketAddress*>(address)->Address, 16);
        return true;
    }
    return false;
}

// Room for either family's socket address.
union SocketAddress {
    sockaddr Any;
    sockaddr_in V4;
    Ipv6SocketAddress V6;
};

int WriteAddress(const HostAddress& address, unsigned short port, SocketAddress& into)
{
    std::memset(&into, 0, sizeof into);
    if (address.Family == AddressFamily::Ipv6) {
        into.V6.Family = Ipv6Family;
        into.V6.Port = htons(port);
        std::memcpy(into.V6.Address, address.Bytes, 16);
        return static_cast<int>(sizeof into.V6);
    }
    into.V4.sin_family = AF_INET;
    into.V4.sin_port = htons(port);
    std::memcpy(&into.V4.sin_addr, address.Bytes, 4);
    return static_cast<int>(sizeof into.V4);
}

std::size_t ResolveBothFamilies(const Ws2Calls& ws2, const char* name, HostAddress* into, std::size_t perFamily)
{
    AddressInfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.Family = AF_UNSPEC;
    hints.SocketType = SOCK_STREAM;
    hints.Protocol = IPPROTO_TCP;
    AddressInfo* found = nullptr;
    if (ws2.GetAddrInfo(name, nullptr, &hints, &found) != 0) {
        return 0;
    }
    std::size_t count = 0;
    for (const AddressInfo* entry = found; entry != nullptr; entry = entry->Next) {
        HostAddress address;
        if (entry->Address != nullptr && ReadAddress(entry->Address, address)) {
            count = KeepAddress(into, count, address, perFamily);
        }
    }
    ws2.FreeAddrInfo(found);
    return count;
}

std::size_t ResolveIpv4(const char* name, HostAddress* into, std::size_t limit)
{
    hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_length != 4 || host->h_addr_list == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    for (; count < limit && host->h_addr_list[count] != nullptr; ++count) {
        into[count].Family = AddressFamily::Ipv4;
        std::memcpy(into[count].Bytes, host->h_addr_list[count], 4);
    }
    return count;
}

}  // namespace

std::size_t ResolveServerName(const char* name, HostAddress* into, std::size_t perFamily)
{
    const Ws2Calls& ws2 = Ws2();
    return ws2.GetAddrInfo != nullptr ? ResolveBothFamilies(ws2, name, into, perFamily)
                                      : ResolveIpv4(name, into, perFamily);
}

ConnectStart StartConnect(const HostAddress& address, unsigned short port, SOCKET& socket)
{
    bool v6 = address.Family == AddressFamily::Ipv6;
    SocketCall ipv6Socket = v6 ? Ws2().Socket : nullptr;
    if (v6 && ipv6Socket == nullptr) {
        return ConnectStart::NoSocket;
    }
    socket = v6 ? ipv6Socket(Ipv6Family, SOCK_STREAM, IPPROTO_TCP) : ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket == INVALID_SOCKET) {
        return ConnectStart::NoSocket;
    }
    unsigned long nonBlocking = 1;
    SocketAddress target;
    int length = WriteAddress(address, port, target);
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) == 0) {
        if (connect(socket, &target.Any, length) == 0) {
            return ConnectStart::Connected;
        }
        if (WSAGetLastError() == WSAEWOULDBLOCK) {
            return ConnectStart::Started;
        }
    }
    closesocket(socket);
    return ConnectStart::Failed;
}

bool ConnectSucceeded(SOCKET socket)
{
    int error = 0;
    int length = static_cast<int>(sizeof error);
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return false;
    }
    // A reset can only come once the connection was made: a server that
    // accepts and resets at once has closed a connection, which the first
    // read reports as such.
    return error == 0 || error == WSAECONNRESET;
}

bool LocalAddress(SOCKET socket, HostAddress& address)
{
    SocketAddress local;
    std::memset(&local, 0, sizeof local);
    int length = static_cast<int>(sizeof local);
    return getsockname(socket, &local.Any, &length) == 0 && ReadAddress(&local.Any, address);
}
