// A scripted stand-in for the socket layer, for the paths a real system will
// not take on demand. It declares the Winsock names the program uses, with
// its own types, so that nothing of the system's socket headers is seen.
#pragma once

// The calls are renamed so that they can never meet the system's
// declarations.

#define WSAStartup FakeWSAStartup
#define WSACleanup FakeWSACleanup
#define WSAGetLastError FakeWSAGetLastError
#define gethostname FakeGethostname
#define gethostbyname FakeGethostbyname
#define inet_addr FakeInetAddr
#define htons FakeHtons
#define socket FakeSocket
#define connect FakeConnect
#define setsockopt FakeSetsockopt
#define send FakeSend
#define recv FakeRecv
#define ioctlsocket FakeIoctlsocket
#define closesocket FakeClosesocket

using SOCKET = unsigned int;
constexpr SOCKET INVALID_SOCKET = ~0u;
constexpr int SOCKET_ERROR = -1;
constexpr unsigned long INADDR_NONE = 0xffffffffUL;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int TCP_NODELAY = 1;
constexpr long FIONBIO = 0x8004667e;

constexpr int WSAEINTR = 10004;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEISCONN = 10056;
constexpr int WSAECONNREFUSED = 10061;

struct WSADATA {
    unsigned short wVersion;
};
constexpr unsigned short MAKEWORD(unsigned low, unsigned high)
{
    return static_cast<unsigned short>((low & 0xff) | ((high & 0xff) << 8));
}

struct in_addr {
    unsigned int s_addr;  // 32 bits, as on the wire
};
struct sockaddr {
    unsigned short sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    short sin_family;
    unsigned short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

int WSAStartup(unsigned short version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
int gethostname(char* name, int length);
hostent* gethostbyname(const char* name);
unsigned long inet_addr(const char* text);
unsigned short htons(unsigned short value);
SOCKET socket(int family, int type, int protocol);
int connect(SOCKET socket, const sockaddr* address, int length);
int setsockopt(SOCKET socket, int level, int name, const char* value, int length);
int send(SOCKET socket, const char* data, int length, int flags);
int recv(SOCKET socket, char* into, int length, int flags);
int ioctlsocket(SOCKET socket, long command, unsigned long* argument);
int closesocket(SOCKET socket);
