// Windows Sockets 1.1, as the program uses it, on BSD sockets.
// The BSD calls that share their Winsock names and meaning (gethostname,
// gethostbyname, inet_addr, htons, socket, setsockopt, connect, send, recv)
// are used as they are; this adds the rest. Waiting on a socket is
// WaitForSocket (platform/socket_wait.h), on poll; the submission form's
// addresses and connections (getaddrinfo, IPv6) are platform/socket_connect.h.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using SOCKET = int;
// The type of an address's length (getsockname, accept).
using SocketLength = socklen_t;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int WSAEINTR = 10004;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEISCONN = 10056;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAEFAULT = 10014;

struct WSADATA {
    unsigned short wVersion;
    unsigned short wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

constexpr unsigned short MAKEWORD(unsigned low, unsigned high)
{
    return static_cast<unsigned short>((low & 0xff) | ((high & 0xff) << 8));
}

int WSAStartup(unsigned short version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
int closesocket(SOCKET socket);
// FIONBIO: non-blocking mode on (*argument not 0) or off.
int ioctlsocket(SOCKET socket, unsigned long command, unsigned long* argument);
