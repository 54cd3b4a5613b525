// Waiting for the socket to have bytes to read, or room for bytes to send.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>

#include "socket_layer.h"

enum class SocketWait { Readable, Writable };
enum class WaitResult { Ready, TimedOut, Failed };

// Waits at most timeoutMs (0: only looks). Ready also when the connection
// has ended or broken: the next recv or send says which. Works for any
// socket the platform can give.
WaitResult WaitForSocket(SOCKET socket, SocketWait what, long timeoutMs);

// Waits at most timeoutMs for any of count sockets whose connections are
// under way (count at most 64) to end, connected or failed. Ready: ended
// is the first of them that has (ConnectSucceeded says how).
WaitResult WaitForConnects(const SOCKET* sockets, std::size_t count, long timeoutMs, std::size_t& ended);

// Every wait counts against a deadline on this clock.
using WaitClock = std::chrono::steady_clock;

// The milliseconds from now to deadline; 0 once it has passed.
inline long MillisecondsLeft(WaitClock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now()).count();
    if (left <= 0) {
        return 0;
    }
    return left < LONG_MAX ? static_cast<long>(left) : LONG_MAX;
}

// How long a run of waits may last together: until one deadline (a reply,
// a handshake, one block of bytes to send).
struct WaitLimit {
    WaitClock::time_point Deadline;
};

inline WaitLimit UntilDeadline(WaitClock::time_point deadline)
{
    return WaitLimit{deadline};
}

// A deadline waitMs from now.
inline WaitLimit WithinMs(long waitMs)
{
    return UntilDeadline(WaitClock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0));
}

inline long NextWaitMs(const WaitLimit& limit)
{
    return MillisecondsLeft(limit.Deadline);
}
