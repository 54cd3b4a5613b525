// poll, not select: a descriptor of FD_SETSIZE or above is as good as any.
#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

WaitResult WaitForSocket(SOCKET socket, SocketWait what, long timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd watched = {socket, static_cast<short>(what == SocketWait::Readable ? POLLIN : POLLOUT), 0};
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        int ready = poll(&watched, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) {
            return (watched.revents & POLLNVAL) != 0 ? WaitResult::Failed : WaitResult::Ready;
        }
        if (ready == 0) {
            return WaitResult::TimedOut;
        }
        if (errno != EINTR) {
            return WaitResult::Failed;
        }
    }
}
