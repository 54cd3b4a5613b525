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
