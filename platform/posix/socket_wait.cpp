// poll, not select: a descriptor of FD_SETSIZE or above is as good as any.
#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

// Ready also covers an error or hang-up, which poll reports unasked; the next call on the socket
// shows it.
WaitResult WaitForSocket(SOCKET socket, SocketWait what, long timeoutMs)
{
    // Set once, outside the loop, so that signals cannot stretch the wait.
    WaitClock::time_point deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd watched = {socket, static_cast<short>(what == SocketWait::Readable ? POLLIN : POLLOUT), 0};
        long left = MillisecondsLeft(deadline);
        // poll takes an int, so a longer time is cut to INT_MAX milliseconds, nearly 25 days.
        int ready = poll(&watched, 1, left < INT_MAX ? static_cast<int>(left) : INT_MAX);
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

// Waits until one of several started connects has ended, well or badly; ConnectSucceeded then
// tells which. If several ended together, the lowest index is reported. ended is set only with
// Ready, and more than 64 sockets fail at once.
WaitResult WaitForConnects(const SOCKET* sockets, std::size_t count, long timeoutMs, std::size_t& ended)
{
    pollfd watched[64];
    if (count > 64) {
        return WaitResult::Failed;
    }
    for (std::size_t i = 0; i < count; ++i) {
        watched[i] = pollfd{sockets[i], POLLOUT, 0};
    }
    WaitClock::time_point deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        long left = MillisecondsLeft(deadline);
        int ready = poll(watched, static_cast<nfds_t>(count), left < INT_MAX ? static_cast<int>(left) : INT_MAX);
        if (ready == 0) {
            return WaitResult::TimedOut;
        }
        if (ready < 0 && errno != EINTR) {
            return WaitResult::Failed;
        }
        // After EINTR ready is -1 and revents says nothing new, so the scan is skipped and poll
        // runs again for the time left.
        for (std::size_t i = 0; ready > 0 && i < count; ++i) {
            // POLLOUT once connected; POLLERR or POLLHUP once failed.
            if ((watched[i].revents & POLLNVAL) != 0) {
                return WaitResult::Failed;
            }
            if (watched[i].revents != 0) {
                ended = i;
                return WaitResult::Ready;
            }
        }
    }
}
