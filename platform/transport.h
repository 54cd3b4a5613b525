// How the bytes of the exchange travel: in the clear on the socket, or
// inside TLS. Everything sent and received goes through SendBytes and
// ReceiveBytes, which do not say which of the two runs.
#pragma once

#include <cstddef>

#include "platform/socket_wait.h"
#include "socket_layer.h"

enum class TransferResult {
    Done,
    Closed,    // the server ended the connection, or reset it
    TimedOut,  // the socket did not become ready in time
    Failed,    // the socket layer (or TLS) refused
};

// The TLS library's own state; each platform's TLS code defines it.
struct TlsSession;

struct Transport {
    TlsSession* Tls;  // none while the exchange is in the clear
    // Sends every byte. Each block (all of data in the clear, one record
    // inside TLS) goes whole within waitMs, over as many waits as it takes;
    // TimedOut when one does not.
    TransferResult (*Send)(Transport& link, SOCKET socket, const char* data, std::size_t length, long waitMs);
    // Takes at least one byte, at most size, within waitMs; got says how many.
    TransferResult (*Receive)(Transport& link, SOCKET socket, char* into, std::size_t size, long waitMs,
                              std::size_t& got);
};

// The exchange in the clear: send and recv on the socket.
void UsePlainTransport(Transport& link);

// On the socket itself, in non-blocking mode: sends every byte, waiting for
// room until limit's deadline at most, all waits together; receives at least one byte, at most size (got says
// how many). Closed when the server closed or reset the connection. The TLS
// code carries its records with these too.
TransferResult SendOnSocket(SOCKET socket, const char* data, std::size_t length, const WaitLimit& limit);
TransferResult ReceiveOnSocket(SOCKET socket, char* into, std::size_t size, const WaitLimit& limit,
                               std::size_t& got);

TransferResult SendBytes(Transport& link, SOCKET socket, const char* data, std::size_t length, long waitMs);
TransferResult ReceiveBytes(Transport& link, SOCKET socket, char* into, std::size_t size, long waitMs,
                            std::size_t& got);
