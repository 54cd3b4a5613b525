// The seam, and the exchange in the clear on a socket in non-blocking mode:
// every wait is a WaitForSocket with its time limit, never a send or recv
// that blocks.
#include <chrono>
#include <climits>

#include "platform/socket_wait.h"
#include "platform/transport.h"

namespace {

bool MustWait(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

// Only for a wait that was not Ready, which would come out as Failed.
TransferResult FromWait(WaitResult waited)
{
    return waited == WaitResult::TimedOut ? TransferResult::TimedOut : TransferResult::Failed;
}

// What one call hands over is one block: it goes whole within waitMs, however
// many waits that takes.
TransferResult PlainSend(Transport&, SOCKET socket, const char* data, std::size_t length, long waitMs)
{
    // The deadline is fixed once here, so a block sent in pieces does not get waitMs anew for
    // each.
    return SendOnSocket(socket, data, length, WithinMs(waitMs));
}

TransferResult PlainReceive(Transport&, SOCKET socket, char* into, std::size_t size, long waitMs,
                            std::size_t& got)
{
    return ReceiveOnSocket(socket, into, size, WithinMs(waitMs), got);
}

}  // namespace

TransferResult SendOnSocket(SOCKET socket, const char* data, std::size_t length, const WaitLimit& limit)
{
    while (length > 0) {
        // The length is passed as an int, so a longer block is capped here and the loop sends the
        // rest.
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
        // Reached only when send took nothing. With 5000 ms allowed and 3000 gone, this wait gets
        // 2000; past the deadline it gets 0.
        WaitResult waited = WaitForSocket(socket, SocketWait::Writable, NextWaitMs(limit));
        if (waited != WaitResult::Ready) {
            return FromWait(waited);
        }
    }
    return TransferResult::Done;
}

TransferResult ReceiveOnSocket(SOCKET socket, char* into, std::size_t size, const WaitLimit& limit,
                               std::size_t& got)
{
    int ask = size < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(size) : INT_MAX;
    for (;;) {
        // Waits before the first recv, unlike SendOnSocket. Bytes already there are still taken
        // after the deadline, as a wait of 0 only looks.
        WaitResult waited = WaitForSocket(socket, SocketWait::Readable, NextWaitMs(limit));
        if (waited != WaitResult::Ready) {
            return FromWait(waited);
        }
        int received = static_cast<int>(recv(socket, into, ask, 0));
        if (received > 0) {
            got = static_cast<std::size_t>(received);
            return TransferResult::Done;
        }
        // An error other than the two retried counts as Closed, like an orderly end. size must be
        // above 0: a recv asked for no bytes returns 0 too.
        if (received == 0 || !MustWait(WSAGetLastError())) {
            return TransferResult::Closed;
        }
    }
}

// Must run before SendBytes or ReceiveBytes, which call through the pointers unchecked. A session
// in Tls is not freed here, only forgotten.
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
    // ReceiveOnSocket sets got only on Done; zeroed here, it reads 0 after a timeout or close.
    got = 0;
    return link.Receive(link, socket, into, size, waitMs, got);
}
