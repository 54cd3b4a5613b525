// The exchange in the clear, on a socket in non-blocking mode: every wait is
// a WaitForSocket with its time limit, never a send or recv that blocks.
#include <chrono>
#include <climits>

#include "platform/socket_wait.h"
#include "platform/transport.h"

namespace {

using Clock = WaitClock;

bool MustWait(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

TransferResult PlainSend(Transport&, SOCKET socket, const char* data, std::size_t length, long waitMs)
{
    while (length > 0) {
        int ask = length < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(length) : INT_MAX;
        int sent = static_cast<int>(send(socket, data, ask, 0));
        if (sent > 0) {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent == 0 || !MustWait(WSAGetLastError())) {
            return TransferResult::Failed;
        }
        WaitResult waited = WaitForSocket(socket, SocketWait::Writable, waitMs);
        if (waited == WaitResult::TimedOut) {
            return TransferResult::TimedOut;
        }
        if (waited == WaitResult::Failed) {
            return TransferResult::Failed;
        }
    }
    return TransferResult::Done;
}

TransferResult PlainReceive(Transport&, SOCKET socket, char* into, std::size_t size, long waitMs,
                            std::size_t& got)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    int ask = size < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(size) : INT_MAX;
    for (;;) {
        long left = MillisecondsLeft(deadline);
        WaitResult waited = WaitForSocket(socket, SocketWait::Readable, left > 0 ? left : 0);
        if (waited == WaitResult::TimedOut) {
            return TransferResult::TimedOut;
        }
        if (waited == WaitResult::Failed) {
            return TransferResult::Failed;
        }
        int received = static_cast<int>(recv(socket, into, ask, 0));
        if (received > 0) {
            got = static_cast<std::size_t>(received);
            return TransferResult::Done;
        }
        if (received == 0 || !MustWait(WSAGetLastError())) {
            return TransferResult::Closed;
        }
    }
}

}  // namespace

void UsePlainTransport(Transport& link)
{
    link.Tls = nullptr;
    link.Send = PlainSend;
    link.Receive = PlainReceive;
}

TransferResult SendBytes(Transport& link, SOCKET socket, const char* data, std::size_t length, long waitMs)
{
    return link.Send(link, socket, data, length, waitMs);
}

TransferResult ReceiveBytes(Transport& link, SOCKET socket, char* into, std::size_t size, long waitMs,
                            std::size_t& got)
{
    got = 0;
    return link.Receive(link, socket, into, size, waitMs, got);
}
