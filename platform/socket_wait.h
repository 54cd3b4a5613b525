// Waiting for the socket to have bytes to read, or room for bytes to send.
#pragma once

#include "socket_layer.h"

enum class SocketWait { Readable, Writable };
enum class WaitResult { Ready, TimedOut, Failed };

// Waits at most timeoutMs (0: only looks). Ready also when the connection
// has ended or broken: the next recv or send says which. Works for any
// socket the platform can give.
WaitResult WaitForSocket(SOCKET socket, SocketWait what, long timeoutMs);
