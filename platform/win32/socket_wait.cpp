// select, as Winsock 1.1 has it: an fd_set there is a list of socket
// handles, not a bit per number, so any socket fits in it.
#include "platform/socket_wait.h"

WaitResult WaitForSocket(SOCKET socket, SocketWait what, long timeoutMs)
{
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(socket, &watched);
    timeval wait;
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    fd_set* readable = what == SocketWait::Readable ? &watched : nullptr;
    fd_set* writable = what == SocketWait::Writable ? &watched : nullptr;
    int ready = select(0, readable, writable, nullptr, &wait);
    if (ready == SOCKET_ERROR) {
        return WaitResult::Failed;
    }
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

// A connection under way shows as writable once it is up, and among the
// exceptions once it has failed (not as writable).
WaitResult WaitForConnects(const SOCKET* sockets, std::size_t count, long timeoutMs, std::size_t& ended)
{
    if (count > FD_SETSIZE) {
        return WaitResult::Failed;
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (std::size_t i = 0; i < count; ++i) {
        FD_SET(sockets[i], &writable);
        FD_SET(sockets[i], &failed);
    }
    timeval wait;
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) {
        return WaitResult::Failed;
    }
    for (std::size_t i = 0; ready > 0 && i < count; ++i) {
        if (FD_ISSET(sockets[i], &writable) || FD_ISSET(sockets[i], &failed)) {
            ended = i;
            return WaitResult::Ready;
        }
    }
    return WaitResult::TimedOut;
}
