// A server address written as the host itself, as the program read it: the
// one address that is connected to and that the certificate must hold. Also
// each address a name resolves to, and the local end of a connection.
#pragma once

#include <cstddef>
#include <string>

enum class AddressFamily : unsigned char {
    None,  // the host is a name (or the classic form, which reads no address here)
    Ipv4,
    Ipv6,
};

struct HostAddress {
    AddressFamily Family;
    // In network order; an IPv4 address in the first 4.
    unsigned char Bytes[16];
};

// The bytes of Bytes in use: 4, 16, or 0 for None.
inline std::size_t AddressLength(const HostAddress& address)
{
    switch (address.Family) {
    case AddressFamily::Ipv4: return 4;
    case AddressFamily::Ipv6: return 16;
    case AddressFamily::None: break;
    }
    return 0;
}

// Adds address after the count addresses of list unless perFamily of its
// family are there already. Returns the new count.
std::size_t KeepAddress(HostAddress* list, std::size_t count, const HostAddress& address, std::size_t perFamily);

// The address as text: IPv4 in dotted decimal, IPv6 in the form of RFC
// 5952 (lower-case hex without leading zeros, the longest run of two or
// more zero groups, the first of equals, written "::"; an IPv4-mapped
// address as "::ffff:" and its IPv4 address in dotted decimal). Empty for
// None.
std::string AddressText(const HostAddress& address);
