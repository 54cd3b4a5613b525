// The listening socket a browser is redirected to (RFC 8252 7.3): TCP on
// 127.0.0.1, on a port the system chooses, taken in non-blocking mode.
// Each platform's socket layer names the calls alike (only the type of an
// address's length differs: SocketLength), so one file serves both.
#pragma once

#include "platform/socket_wait.h"
#include "socket_layer.h"

// Opens a socket bound to 127.0.0.1 on a free port and listening, in
// non-blocking mode; port says which. False (nothing left open) where the
// socket layer refuses.
bool ListenOnLoopback(SOCKET& listener, unsigned short& port);

// Waits at most waitMs for a connection to listener and takes it, in
// non-blocking mode, into accepted.
WaitResult AcceptOnLoopback(SOCKET listener, long waitMs, SOCKET& accepted);
