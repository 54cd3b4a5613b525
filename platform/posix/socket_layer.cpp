#include "socket_layer.h"

#include <cerrno>
#include <cstring>

#include "platform/console.h"

int WSAStartup(unsigned short version, WSADATA* data)
{
    std::memset(data, 0, sizeof *data);
    data->wVersion = version;
    data->wHighVersion = MAKEWORD(1, 1);
    // A send to a closed connection fails with SOCKET_ERROR, as on Windows,
    // instead of ending the process. The program has done this at its start
    // already; the layer keeps its word for any other caller.
    IgnoreBrokenPipes();
    return 0;
}

int WSACleanup()
{
    return 0;
}

int WSAGetLastError()
{
    switch (errno) {
    case EINTR: return WSAEINTR;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EISCONN: return WSAEISCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNRESET: return WSAECONNRESET;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE: return WSAESHUTDOWN;
    default: return WSAEFAULT;
    }
}

int closesocket(SOCKET socket)
{
    return close(socket);
}

int ioctlsocket(SOCKET socket, unsigned long command, unsigned long* argument)
{
    // FIONBIO reads an int here, while the caller's unsigned long may be wider.
    int value = *argument != 0 ? 1 : 0;
    return ioctl(socket, command, &value);
}
