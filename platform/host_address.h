// A server address written as the host itself, as the program read it: the
// one address that is connected to and that the certificate must hold.
#pragma once

enum class AddressFamily : unsigned char {
    None,  // the host is a name (or the classic form, which reads no address here)
    Ipv4,
};

struct HostAddress {
    AddressFamily Family;
    // In network order; an IPv4 address in the first 4.
    unsigned char Bytes[16];
};
