// TLS on the connection, with the platform's own TLS library. The server's
// certificate is always checked: its chain must lead to a trusted root and
// it must be for the name asked for. SSL_CERT_FILE, when set, names a PEM
// file of trusted roots that replaces the system's (on Linux SSL_CERT_DIR,
// a hashed directory, too).
#pragma once

#include <string>
#include <string_view>

#include "platform/transport.h"

enum class TlsOutcome {
    Established,
    NotTrusted,         // the chain leads to no trusted root
    WrongName,          // the certificate is for another name
    Expired,            // the certificate (or one of its chain) has expired
    HandshakeFailed,    // no common version or cipher, a bad message
    Unavailable,        // the TLS library cannot be loaded
    ClosedInHandshake,  // the server closed or reset the connection
    TimedOut,           // the handshake did not end within its time
};

// Carries out the handshake on the connected socket, asking for host (a DNS
// name, sent as SNI, or a dotted IPv4 address, checked against the
// certificate's IP addresses), within timeoutMs in all. On Established,
// link sends and receives inside TLS from now on; otherwise link is left in
// the clear and nothing more should be sent.
TlsOutcome StartTls(Transport& link, SOCKET socket, std::string_view host, long timeoutMs);

// Sends the TLS close (best effort, no wait) and frees the session; link is
// in the clear again. Nothing when link is not inside TLS.
void EndTls(Transport& link, SOCKET socket);

// The TLS library in use, as --version names it: OpenSSL's own version text
// from the library loaded (or that it cannot be loaded), "SChannel" on
// Windows.
std::string TlsLibraryName();
