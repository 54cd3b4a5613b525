// Windows Sockets 1.1 as the platform gives it: <winsock.h>, linked against
// wsock32. Every name the program uses (WSAStartup, gethostname, socket,
// connect, select, send, recv, closesocket, WSACleanup, ...) comes from the
// header as it stands (setsockopt with IPPROTO_TCP and TCP_NODELAY too);
// nothing needs to be added.
#pragma once

// Only what the socket layer needs of <windows.h>, and no min/max macros.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock.h>
