// Windows Sockets 1.1 as the platform gives it: <winsock.h>, linked against
// wsock32. Every name the program uses (WSAStartup, gethostname, socket,
// connect, select, send, recv, closesocket, WSACleanup, ...) comes from the
// header as it stands (setsockopt with IPPROTO_TCP and TCP_NODELAY too);
// only the name of an address's length type is added.
#pragma once

#include "platform/win32/windows_api.h"

#include <winsock.h>

// The type of an address's length (getsockname, accept): socklen_t elsewhere.
using SocketLength = int;
