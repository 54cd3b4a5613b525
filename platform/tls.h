// TLS on the connection, with the platform's own TLS library. The server's
// certificate is always checked: its chain must lead to a trusted root and
// it must be for the name asked for. SSL_CERT_FILE, when set, names a PEM
// file of trusted roots that replaces the system's (on Linux SSL_CERT_DIR,
// a hashed directory, too).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/host_address.h"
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
    // The server would agree on no protocol newer than this one, which is
    // older than TLS 1.2 (RFC 8996): refused, whatever the library allowed.
    OnlyTls11,
    OnlyTls10,
    OnlySsl,            // SSL 3.0 or older
};

// Carries out the handshake on the connected socket within timeoutMs in
// all, asking for the server's address when address holds one (matched
// against the certificate's IP addresses only, byte for byte, and sent as
// no name), else for host, a DNS name (sent as SNI, and matched against
// the certificate's DNS names, a wildcard standing for the left-most label
// only; its common name only where it lists none). On Established, link
// sends and receives inside TLS from now on; otherwise link is left in the
// clear and nothing more should be sent. After every handshake the protocol
// agreed is checked: below TLS 1.2 it is one of the Only... outcomes.
TlsOutcome StartTls(Transport& link, SOCKET socket, std::string_view host, const HostAddress& address,
                    long timeoutMs);

// The name that SNI carries and the certificate must hold: host without one
// trailing dot (a fully qualified name written out; RFC 6066 3). The name
// is resolved as it was given.
inline std::string_view CertificateName(std::string_view host)
{
    return !host.empty() && host.back() == '.' ? host.substr(0, host.size() - 1) : host;
}

// What a transcript (-v) shows of the TLS session on link: the protocol
// version, the cipher, the server certificate's subject and issuer (as
// the library writes a name out), the end of its validity, and the name
// or address it was checked against. The texts come from the server's
// certificate and are not yet safe to show on a terminal.
struct TlsDescription {
    std::string Version;
    std::string Cipher;
    std::string Subject;
    std::string Issuer;
    std::string Expires;
    std::string CheckedName;
    // The client certificate of ours that the handshake sent, where the
    // server asked for one: its subject and issuer; empty when none went.
    std::string ClientSubject;
    std::string ClientIssuer;
};

// Fills description from the session on link; false when link is not
// inside TLS. What the library cannot tell stays empty.
bool DescribeTls(const Transport& link, TlsDescription& description);

// Sends the TLS close (best effort, no wait) and frees the session; link is
// in the clear again. Nothing when link is not inside TLS.
void EndTls(Transport& link, SOCKET socket);

// The bytes of a SHA-256 digest.
constexpr std::size_t ServerKeyDigestSize = 32;

// The SHA-256 of the DER SubjectPublicKeyInfo of the certificate the server
// showed in the session on link (its own, not one of its chain); false when
// link is not inside TLS or the key cannot be had.
bool ServerKeyDigest(const Transport& link, unsigned char (&digest)[ServerKeyDigestSize]);

// What became of a client certificate offered to the run's handshakes.
enum class ClientCertificateOutcome {
    Taken,
    Unavailable,    // the TLS library cannot be loaded
    NotSupported,   // not on this platform
    NoCertificate,  // the certificate's file holds no PEM certificate
    NoKey,          // the key's file holds no PEM private key
    KeyLocked,      // the key is encrypted, and the passphrase is missing or wrong
    KeyMismatch,    // the key is not the certificate's
    // Windows: a certificate of the user's store, a PKCS#12 file, or PEM
    // with an RSA key in the clear.
    NoPkcs12,         // the file holds neither PKCS#12 nor a PEM certificate
    PemKeyEncrypted,  // a PEM key with a passphrase
    KeyNotRsa,        // a PEM key of another kind than RSA
    NoPrivateKey,   // the PKCS#12 file, or the store's certificate, has no private key
    KeyApart,       // --key beside a PKCS#12 file or a certificate of the store
    BadThumbprint,  // store: and not 40 hex digits
    NotInStore,     // no certificate of that thumbprint in the user's store
};

// Reads the client certificate and its private key, and checks that they go
// together. On Linux: the certificate (PEM, a chain behind it) from
// certificateFile, its key from keyFile (PEM, decrypted with passphrase
// where it is encrypted). On Windows: a PKCS#12 file (its passphrase
// passphrase), imported into a store that lives only in the process, or
// "store:" and the SHA-1 thumbprint of a certificate of the user's store
// (MY), keyFile then certificateFile; or PEM as on Linux, the key RSA and
// in the clear, imported into a key container of the process. On Taken the run's handshake
// offers the certificate to a server that asks for one. Called before
// anything is opened.
ClientCertificateOutcome TakeClientCertificate(const std::string& certificateFile, const std::string& keyFile,
                                               std::string_view passphrase);

// Whether the --cert given names a certificate of the user's store rather
// than a file ("store:THUMBPRINT" on Windows; never on Linux).
bool NamesCertificateStore(std::string_view certificate);

// The TLS library in use, as --version names it: OpenSSL's own version text
// from the library loaded (or that it cannot be loaded), "SChannel" on
// Windows.
std::string TlsLibraryName();
