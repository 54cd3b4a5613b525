// The submission form's connection to a server of several addresses, as
// RFC 8305 (Happy Eyeballs v2) asks: the families taken in turn, IPv6
// first, one attempt started after another while none has connected, the
// first to connect kept.
#pragma once

#include <cstddef>

#include "platform/host_address.h"
#include "socket_layer.h"

// The wait after one start before the next while no attempt has connected
// (RFC 8305 5, "Connection Attempt Delay").
constexpr long AttemptDelayMs = 250;

// Puts count addresses (a name's whole list, as resolved) into the order
// they are tried (RFC 8305 4): IPv6 and IPv4 in turn, IPv6 first, each
// family in the order given; what is left of one family when the other
// runs out follows in its order. The first ResolvedAddressLimit of that
// order are kept: returns how many.
std::size_t InterleaveFamilies(HostAddress* addresses, std::size_t count);

enum class RaceOutcome {
    Connected,   // winner is connected (and non-blocking)
    Failed,      // every address failed or ran out of time
    NoSocket,    // not one socket could be made
    WaitFailed,  // the wait over the sockets failed
};

// Connects to one of count addresses (at most ResolvedAddressLimit, in the
// order tried) at port. The first attempt starts at once, each next one
// AttemptDelayMs after the last start, or at once when an attempt has
// failed; the first to connect wins and every other is closed. An attempt
// not connected within attemptLimitMs is given up.
RaceOutcome RaceConnections(const HostAddress* addresses, std::size_t count, unsigned short port,
                            long attemptLimitMs, SOCKET& winner);
