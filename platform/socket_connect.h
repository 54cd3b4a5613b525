// The submission form's way to the server, per platform: the addresses a
// name resolves to, of both families where the platform has IPv6, and
// non-blocking connections started to each (smtp/connection_race.h races
// them). The classic form does none of this: it connects to one IPv4
// address, as the socket layer's own calls give it.
#pragma once

#include <cstddef>

#include "platform/host_address.h"
#include "socket_layer.h"

// The most addresses of one name that are tried.
constexpr std::size_t ResolvedAddressLimit = 16;

// The room for a name's addresses as resolved: ResolvedAddressLimit of each
// family, all that the families taken in turn can reach of them
// (smtp/connection_race.h chooses the ones tried).
constexpr std::size_t ResolvedAddressRoom = 2 * ResolvedAddressLimit;

// Resolves name (NUL-terminated) into at most perFamily addresses of each
// family (into has room for 2 * perFamily), the first of each in the order
// the resolver gives them (RFC 6724 on Linux: IPv6 first), the whole list
// looked at: IPv6 and IPv4 with getaddrinfo; IPv4 alone where it is missing
// (a Windows without ws2_32.dll). Returns how many; 0 when the name does
// not resolve.
std::size_t ResolveServerName(const char* name, HostAddress* into, std::size_t perFamily);

enum class ConnectStart {
    Started,    // under way: WaitForConnects tells when it ends
    Connected,  // done at once
    Failed,     // refused or unreachable at once; the socket is closed
    NoSocket,   // no socket of this family could be made
};

// Makes a non-blocking socket of address's family and starts its connection
// to address and port. socket is set unless NoSocket.
ConnectStart StartConnect(const HostAddress& address, unsigned short port, SOCKET& socket);

// Whether a connection that WaitForConnects found ended was made (else it
// failed: refused, unreachable, timed out). One reset right after it was
// made counts as made: the first read then finds it closed.
bool ConnectSucceeded(SOCKET socket);

// The address of the local end of the connected socket; false when it
// cannot be read or is of another family.
bool LocalAddress(SOCKET socket, HostAddress& address);
