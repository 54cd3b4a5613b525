// The same calls on BSD sockets and Winsock 1.1; SocketLength is each
// one's type of an address's length.
#include "platform/loopback_listener.h"

#include <cstring>

namespace {

bool MakeNonBlocking(SOCKET socket)
{
    unsigned long nonBlocking = 1;
    return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

}  // namespace

bool ListenOnLoopback(SOCKET& listener, unsigned short& port)
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener == INVALID_SOCKET) {
        return false;
    }
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = 0;
    SocketLength length = sizeof local;
    bool listening = bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     listen(listener, 8) == 0 && MakeNonBlocking(listener) &&
                     getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    if (!listening) {
        closesocket(listener);
        listener = INVALID_SOCKET;
        return false;
    }
    port = ntohs(local.sin_port);
    return true;
}

WaitResult AcceptOnLoopback(SOCKET listener, long waitMs, SOCKET& accepted)
{
    WaitLimit limit = WithinMs(waitMs);
    for (;;) {
        WaitResult ready = WaitForSocket(listener, SocketWait::Readable, NextWaitMs(limit));
        if (ready != WaitResult::Ready) {
            return ready;
        }
        accepted = accept(listener, nullptr, nullptr);
        if (accepted != INVALID_SOCKET) {
            if (MakeNonBlocking(accepted)) {
                return WaitResult::Ready;
            }
            closesocket(accepted);
            return WaitResult::Failed;
        }
        // A connection that was reset before it was taken: wait for the next.
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAECONNRESET && error != WSAEINTR) {
            return WaitResult::Failed;
        }
        if (NextWaitMs(limit) == 0) {
            return WaitResult::TimedOut;
        }
    }
}
