// TLS on OpenSSL, the system's own libssl. It is loaded only when a run
// asks for TLS: a run in the clear does not pay for mapping and relocating
// the library at every start. The distribution's updates of the library
// reach the program all the same.
#include "platform/tls.h"

#include <dlfcn.h>
#include <pthread.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/socket_wait.h"

#define QUORLEX_STRINGIFY(x) #x
#define QUORLEX_SONAME(version) "libssl.so." QUORLEX_STRINGIFY(version)

namespace {

// The calls used, looked up by name in libssl (and libcrypto behind it).
#define QUORLEX_OPENSSL_CALLS(X)                                                                          \
    X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_verify)             \
    X(SSL_CTX_load_verify_locations) X(SSL_CTX_set_default_verify_paths) X(X509_get_default_cert_dir)    \
    X(X509_get_default_cert_file) X(SSL_CTX_set_cert_verify_callback) X(X509_verify_cert)                 \
    X(X509_STORE_CTX_new) X(X509_STORE_CTX_init) X(X509_STORE_CTX_free) X(X509_STORE_CTX_get0_store)      \
    X(X509_STORE_CTX_get0_cert) X(X509_STORE_CTX_get0_untrusted) X(X509_STORE_CTX_get0_param)             \
    X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_set_error) X(X509_STORE_CTX_get1_chain)                  \
    X(X509_STORE_CTX_set0_verified_chain) X(X509_STORE_load_file) X(X509_VERIFY_PARAM_set1)               \
    X(SSL_new) X(SSL_free) X(SSL_set_fd) X(SSL_ctrl) X(SSL_set1_host) X(SSL_get0_param)                   \
    X(X509_VERIFY_PARAM_set_hostflags) X(X509_VERIFY_PARAM_set1_ip) X(SSL_connect) X(SSL_get_error)       \
    X(SSL_get_verify_result) X(SSL_read) X(SSL_write) X(SSL_shutdown) X(ERR_clear_error) X(ERR_peek_error)    \
    X(OpenSSL_version) X(SSL_get_version) X(SSL_get_current_cipher) X(SSL_CIPHER_get_name)              \
    X(SSL_get1_peer_certificate) X(X509_free) X(X509_get_subject_name) X(X509_get_issuer_name)            \
    X(X509_NAME_print_ex) X(X509_get0_notAfter) X(ASN1_TIME_to_tm) X(BIO_new) X(BIO_s_mem) X(BIO_ctrl)    \
    X(BIO_free) X(SSL_version) X(SSL_set_msg_callback) X(X509_get_X509_PUBKEY) X(i2d_X509_PUBKEY)          \
    X(EVP_Digest) X(EVP_sha256) X(SSL_CTX_use_certificate_chain_file) X(SSL_CTX_use_PrivateKey_file)            \
    X(SSL_CTX_check_private_key) X(SSL_CTX_set_default_passwd_cb) X(SSL_CTX_set_default_passwd_cb_userdata)       \
    X(ERR_peek_last_error) X(SSL_get_certificate)

struct OpenSslCalls {
#define QUORLEX_DECLARE(name) decltype(&::name) name;
    QUORLEX_OPENSSL_CALLS(QUORLEX_DECLARE)
#undef QUORLEX_DECLARE
};

OpenSslCalls Ssl;

bool Loaded = false;

// Once in the process, whichever thread comes first: the other waits.
void LoadOpenSslOnce()
{
    void* library = dlopen(QUORLEX_SONAME(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return;
    }
#define QUORLEX_LOOK_UP(name)                                                  \
    Ssl.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));     \
    if (Ssl.name == nullptr) {                                                 \
        return;                                                                \
    }
    QUORLEX_OPENSSL_CALLS(QUORLEX_LOOK_UP)
#undef QUORLEX_LOOK_UP
    Loaded = true;
}

bool LoadOpenSsl()
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, LoadOpenSslOnce);
    return Loaded;
}

}  // namespace

// One session of each connection inside TLS (the mail server's, and an
// OAuth endpoint's beside it on a thread of its own): nothing of one is
// shared with another.
struct TlsSession {
    SSL_CTX* Context;
    SSL* Connection;
    // The version the server's hello named (0 before it came).
    int ServerHelloVersion;
    // The server asked for a client certificate (and so got ours, where the
    // run has one).
    bool CertificateAsked;
    // What the certificate was checked against, for DescribeTls.
    std::string CheckedName;
};

namespace {

using Clock = WaitClock;

// The context that holds the client certificate, made before anything was
// opened; the run's handshake takes it (a run with a client certificate
// makes no other).
SSL_CTX* ClientContext;


bool IsDirectory(const char* path)
{
    struct stat status;
    return path != nullptr && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

const char* NonEmpty(const char* text)
{
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

// A second check of the chain in context, on the same certificates and with
// the same parameters (the name or address asked for among them), against
// the store as it is now; its result becomes context's.
int VerifyAgain(X509_STORE_CTX* context)
{
    X509_STORE_CTX* again = Ssl.X509_STORE_CTX_new();
    if (again == nullptr ||
        Ssl.X509_STORE_CTX_init(again, Ssl.X509_STORE_CTX_get0_store(context), Ssl.X509_STORE_CTX_get0_cert(context),
                                Ssl.X509_STORE_CTX_get0_untrusted(context)) != 1 ||
        Ssl.X509_VERIFY_PARAM_set1(Ssl.X509_STORE_CTX_get0_param(again), Ssl.X509_STORE_CTX_get0_param(context)) != 1) {
        Ssl.X509_STORE_CTX_free(again);
        return 0;
    }
    int verified = Ssl.X509_verify_cert(again);
    Ssl.X509_STORE_CTX_set_error(context, Ssl.X509_STORE_CTX_get_error(again));
    Ssl.X509_STORE_CTX_set0_verified_chain(context, Ssl.X509_STORE_CTX_get1_chain(again));
    Ssl.X509_STORE_CTX_free(again);
    return verified;
}

// The chain check with the system's roots: the hashed directory first, from
// which only the roots a chain needs are read. Where it does not vouch for
// the chain (a directory without hashed links, as Fedora's and RHEL's, or a
// root that is in the bundle only) the system's bundle file is read into the
// store and the chain checked again, as OpenSSL's default places would have
// it. Reading the whole bundle costs tens of milliseconds; a chain that the
// directory vouches for never pays for it. bundle is the file's path; each
// context checks one handshake's chain.
int VerifyWithSystemRoots(X509_STORE_CTX* context, void* bundle)
{
    int verified = Ssl.X509_verify_cert(context);
    if (verified <= 0 && bundle != nullptr) {
        // A bundle that cannot be read adds nothing, and the first result stands.
        if (Ssl.X509_STORE_load_file(Ssl.X509_STORE_CTX_get0_store(context), static_cast<const char*>(bundle)) == 1) {
            verified = VerifyAgain(context);
        }
    }
    return verified > 0 ? 1 : 0;
}

// The roots to trust: SSL_CERT_FILE and SSL_CERT_DIR when either is set, in
// place of the system's; else the system's directory and bundle file (see
// VerifyWithSystemRoots), or the system's default places where there is no
// directory.
void LoadTrustedRoots(SSL_CTX* context)
{
    const char* file = NonEmpty(std::getenv("SSL_CERT_FILE"));
    const char* directory = NonEmpty(std::getenv("SSL_CERT_DIR"));
    if (file != nullptr || directory != nullptr) {
        // A file or directory that cannot be read leaves nothing trusted.
        Ssl.SSL_CTX_load_verify_locations(context, file, directory);
        return;
    }
    const char* system = Ssl.X509_get_default_cert_dir();
    if (IsDirectory(system) && Ssl.SSL_CTX_load_verify_locations(context, nullptr, system) == 1) {
        const char* bundle = Ssl.X509_get_default_cert_file();
        Ssl.SSL_CTX_set_cert_verify_callback(context, VerifyWithSystemRoots, const_cast<char*>(bundle));
        return;
    }
    Ssl.SSL_CTX_set_default_verify_paths(context);
}

SSL_CTX* NewContext()
{
    SSL_CTX* context = Ssl.SSL_CTX_new(Ssl.TLS_client_method());
    if (context == nullptr) {
        return nullptr;
    }
    Ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // Sends go out a record at a time, and a send retried after a wait may
    // come from a buffer that has moved on.
    Ssl.SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
                     nullptr);
    Ssl.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    LoadTrustedRoots(context);
    return context;
}

// What to check the certificate against: the address, as read, against its
// IP addresses; else the DNS name (left-most label wildcards only), sent as
// SNI.
bool AskForName(SSL* connection, const std::string& host, const HostAddress& address)
{
    X509_VERIFY_PARAM* checks = Ssl.SSL_get0_param(connection);
    if (address.Family != AddressFamily::None) {
        return Ssl.X509_VERIFY_PARAM_set1_ip(checks, address.Bytes, AddressLength(address)) == 1;
    }
    Ssl.X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (Ssl.SSL_set1_host(connection, host.c_str()) != 1) {
        return false;
    }
    Ssl.SSL_ctrl(connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
    return true;
}

void FreeSession(TlsSession* session)
{
    if (session->Connection != nullptr) {
        Ssl.SSL_free(session->Connection);
    }
    if (session->Context != nullptr) {
        Ssl.SSL_CTX_free(session->Context);
    }
    delete session;
}

// Waits as OpenSSL asks after result; false when it asks for nothing to wait
// on (a failure) or the wait did not end in time.
WaitResult WaitAsAsked(SSL* connection, SOCKET socket, int result, long waitMs, int& error)
{
    error = Ssl.SSL_get_error(connection, result);
    if (error == SSL_ERROR_WANT_READ) {
        return WaitForSocket(socket, SocketWait::Readable, waitMs);
    }
    if (error == SSL_ERROR_WANT_WRITE) {
        return WaitForSocket(socket, SocketWait::Writable, waitMs);
    }
    return WaitResult::Failed;
}

TlsOutcome CertificateOutcome(long verified)
{
    switch (verified) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TlsOutcome::WrongName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TlsOutcome::Expired;
    default:
        return TlsOutcome::NotTrusted;
    }
}

// A protocol version agreed, or named by the server's hello: TLS 1.2 or
// later is taken (RFC 8996); an older one is named.
TlsOutcome ProtocolOutcome(int version)
{
    switch (version) {
    case TLS1_1_VERSION: return TlsOutcome::OnlyTls11;
    case TLS1_VERSION: return TlsOutcome::OnlyTls10;
    case SSL3_VERSION: return TlsOutcome::OnlySsl;
    default: return version >= TLS1_2_VERSION ? TlsOutcome::Established : TlsOutcome::HandshakeFailed;
    }
}

// Notes the version the server's hello names, before OpenSSL weighs it. The
// context asks for TLS 1.2 at least: a server that answers with an older
// protocol ends the handshake at its hello, and the hello is what names the
// protocol. (A hello of TLS 1.3 names 1.2 here, and its own version in an
// extension.)
// It notes too whether the server asked for a client certificate.
void NoteServerHello(int written, int, int contentType, const void* data, std::size_t length, SSL*, void* session)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (written == 0 && contentType == SSL3_RT_HANDSHAKE && length >= 6 && bytes[0] == SSL3_MT_SERVER_HELLO) {
        static_cast<TlsSession*>(session)->ServerHelloVersion = bytes[4] << 8 | bytes[5];
    }
    if (written == 0 && contentType == SSL3_RT_HANDSHAKE && length >= 1 && bytes[0] == SSL3_MT_CERTIFICATE_REQUEST) {
        static_cast<TlsSession*>(session)->CertificateAsked = true;
    }
}

// What a handshake that stopped with error says.
TlsOutcome HandshakeOutcome(const TlsSession& session, int error)
{
    SSL* connection = session.Connection;
    if (session.ServerHelloVersion != 0) {
        TlsOutcome offered = ProtocolOutcome(session.ServerHelloVersion);
        if (offered != TlsOutcome::Established) {
            return offered;
        }
    }
    long verified = Ssl.SSL_get_verify_result(connection);
    if (verified != X509_V_OK) {
        return CertificateOutcome(verified);
    }
    unsigned long reason = Ssl.ERR_peek_error();
    bool endOfData = error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && reason == 0) ||
                     (reason != 0 && ERR_GET_REASON(reason) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    return endOfData ? TlsOutcome::ClosedInHandshake : TlsOutcome::HandshakeFailed;
}

TlsOutcome Handshake(const TlsSession& session, SOCKET socket, long timeoutMs)
{
    SSL* connection = session.Connection;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Ssl.ERR_clear_error();
        int result = Ssl.SSL_connect(connection);
        if (result == 1) {
            // The protocol agreed, whatever the library allowed.
            return ProtocolOutcome(Ssl.SSL_version(connection));
        }
        int error = 0;
        WaitResult waited = WaitAsAsked(connection, socket, result, MillisecondsLeft(deadline), error);
        if (waited == WaitResult::TimedOut) {
            return TlsOutcome::TimedOut;
        }
        if (waited == WaitResult::Failed) {
            return HandshakeOutcome(session, error);
        }
    }
}

// Each SSL_write that succeeds has written one record whole (partial writes
// are on): a record is a block, taken whole within waitMs from its first
// write, over as many waits as it takes.
TransferResult TlsSend(Transport& link, SOCKET socket, const char* data, std::size_t length, long waitMs)
{
    SSL* connection = link.Tls->Connection;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (length > 0) {
        int ask = length < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(length) : INT_MAX;
        Ssl.ERR_clear_error();
        int sent = Ssl.SSL_write(connection, data, ask);
        if (sent > 0) {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            deadline = Clock::now() + std::chrono::milliseconds(waitMs);
            continue;
        }
        int error = 0;
        WaitResult waited = WaitAsAsked(connection, socket, sent, MillisecondsLeft(deadline), error);
        if (waited == WaitResult::TimedOut) {
            return TransferResult::TimedOut;
        }
        if (waited == WaitResult::Failed) {
            return TransferResult::Failed;
        }
    }
    return TransferResult::Done;
}

TransferResult TlsReceive(Transport& link, SOCKET socket, char* into, std::size_t size, long waitMs,
                          std::size_t& got)
{
    SSL* connection = link.Tls->Connection;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    int ask = size < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(size) : INT_MAX;
    for (;;) {
        Ssl.ERR_clear_error();
        int received = Ssl.SSL_read(connection, into, ask);
        if (received > 0) {
            got = static_cast<std::size_t>(received);
            return TransferResult::Done;
        }
        int error = 0;
        WaitResult waited = WaitAsAsked(connection, socket, received, MillisecondsLeft(deadline), error);
        if (waited == WaitResult::TimedOut) {
            return TransferResult::TimedOut;
        }
        if (waited == WaitResult::Failed) {
            // The TLS close, the end of the connection, a reset or a broken record.
            return TransferResult::Closed;
        }
    }
}

// The passphrase of an encrypted key, given to OpenSSL when it asks.
struct KeyPassphrase {
    std::string_view Text;
    bool Asked;
};

int GiveKeyPassphrase(char* into, int size, int, void* data)
{
    auto* passphrase = static_cast<KeyPassphrase*>(data);
    passphrase->Asked = true;
    std::string_view text = passphrase->Text;
    if (size < 0 || text.size() > static_cast<std::size_t>(size)) {
        return 0;
    }
    std::memcpy(into, text.data(), text.size());
    return static_cast<int>(text.size());
}

// Whether the last error is the key found not to be the certificate's.
bool KeyDoesNotMatch()
{
    unsigned long error = Ssl.ERR_peek_last_error();
    return ERR_GET_LIB(error) == ERR_LIB_X509 &&
           (ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH || ERR_GET_REASON(error) == X509_R_KEY_TYPE_MISMATCH);
}

ClientCertificateOutcome LoadClientCertificate(SSL_CTX* context, const std::string& certificateFile,
                                               const std::string& keyFile, KeyPassphrase& passphrase)
{
    if (Ssl.SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
        return ClientCertificateOutcome::NoCertificate;
    }
    if (Ssl.SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return passphrase.Asked   ? ClientCertificateOutcome::KeyLocked
               : KeyDoesNotMatch() ? ClientCertificateOutcome::KeyMismatch
                                   : ClientCertificateOutcome::NoKey;
    }
    if (Ssl.SSL_CTX_check_private_key(context) != 1) {
        return ClientCertificateOutcome::KeyMismatch;
    }
    return ClientCertificateOutcome::Taken;
}

// A name of the certificate on one line, "O=..., CN=...", bytes over 127
// escaped by OpenSSL.
std::string NameText(X509_NAME* name)
{
    BIO* memory = Ssl.BIO_new(Ssl.BIO_s_mem());
    if (memory == nullptr) {
        return std::string();
    }
    std::string text;
    if (Ssl.X509_NAME_print_ex(memory, name, 0, XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ) >= 0) {
        char* data = nullptr;
        long length = Ssl.BIO_ctrl(memory, BIO_CTRL_INFO, 0, &data);
        if (data != nullptr && length > 0) {
            text.assign(data, static_cast<std::size_t>(length));
        }
    }
    Ssl.BIO_free(memory);
    return text;
}

std::string TimeText(const ASN1_TIME* time)
{
    std::tm parts{};
    char text[32];
    if (time == nullptr || Ssl.ASN1_TIME_to_tm(time, &parts) != 1 ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
        return std::string();
    }
    return text;
}

}  // namespace

TlsOutcome StartTls(Transport& link, SOCKET socket, std::string_view host, const HostAddress& address,
                    long timeoutMs)
{
    if (!LoadOpenSsl()) {
        return TlsOutcome::Unavailable;
    }
    TlsSession* session = new TlsSession{nullptr, nullptr, 0, false, std::string()};
    session->Context = ClientContext != nullptr ? ClientContext : NewContext();
    ClientContext = nullptr;
    session->Connection = session->Context != nullptr ? Ssl.SSL_new(session->Context) : nullptr;
    std::string name(CertificateName(host));
    if (session->Connection == nullptr || Ssl.SSL_set_fd(session->Connection, socket) != 1 ||
        !AskForName(session->Connection, name, address)) {
        FreeSession(session);
        return TlsOutcome::HandshakeFailed;
    }
    Ssl.SSL_set_msg_callback(session->Connection, NoteServerHello);
    Ssl.SSL_ctrl(session->Connection, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, session);
    TlsOutcome outcome = Handshake(*session, socket, timeoutMs);
    if (outcome != TlsOutcome::Established) {
        FreeSession(session);
        return outcome;
    }
    session->CheckedName = address.Family != AddressFamily::None ? AddressText(address) : name;
    link.Tls = session;
    link.Send = TlsSend;
    link.Receive = TlsReceive;
    return TlsOutcome::Established;
}

bool DescribeTls(const Transport& link, TlsDescription& description)
{
    if (link.Tls == nullptr) {
        return false;
    }
    SSL* connection = link.Tls->Connection;
    description = TlsDescription();
    description.Version = Ssl.SSL_get_version(connection);
    const SSL_CIPHER* cipher = Ssl.SSL_get_current_cipher(connection);
    if (cipher != nullptr) {
        description.Cipher = Ssl.SSL_CIPHER_get_name(cipher);
    }
    X509* certificate = Ssl.SSL_get1_peer_certificate(connection);
    if (certificate != nullptr) {
        description.Subject = NameText(Ssl.X509_get_subject_name(certificate));
        description.Issuer = NameText(Ssl.X509_get_issuer_name(certificate));
        description.Expires = TimeText(Ssl.X509_get0_notAfter(certificate));
        Ssl.X509_free(certificate);
    }
    description.CheckedName = link.Tls->CheckedName;
    // Ours, where the server asked for it.
    X509* own = link.Tls->CertificateAsked ? Ssl.SSL_get_certificate(connection) : nullptr;
    if (own != nullptr) {
        description.ClientSubject = NameText(Ssl.X509_get_subject_name(own));
        description.ClientIssuer = NameText(Ssl.X509_get_issuer_name(own));
    }
    return true;
}

bool ServerKeyDigest(const Transport& link, unsigned char (&digest)[ServerKeyDigestSize])
{
    if (link.Tls == nullptr) {
        return false;
    }
    X509* certificate = Ssl.SSL_get1_peer_certificate(link.Tls->Connection);
    if (certificate == nullptr) {
        return false;
    }
    // The key's DER: its length first, then the bytes.
    X509_PUBKEY* key = Ssl.X509_get_X509_PUBKEY(certificate);
    int length = key != nullptr ? Ssl.i2d_X509_PUBKEY(key, nullptr) : 0;
    std::string der(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    unsigned char* into = reinterpret_cast<unsigned char*>(&der[0]);
    unsigned int size = 0;
    bool hashed = length > 0 && Ssl.i2d_X509_PUBKEY(key, &into) == length &&
                  Ssl.EVP_Digest(der.data(), der.size(), digest, &size, Ssl.EVP_sha256(), nullptr) == 1 &&
                  size == ServerKeyDigestSize;
    Ssl.X509_free(certificate);
    return hashed;
}

ClientCertificateOutcome TakeClientCertificate(const std::string& certificateFile, const std::string& keyFile,
                                               std::string_view passphrase)
{
    if (!LoadOpenSsl()) {
        return ClientCertificateOutcome::Unavailable;
    }
    SSL_CTX* context = NewContext();
    if (context == nullptr) {
        return ClientCertificateOutcome::Unavailable;
    }
    // Ours, and never OpenSSL's own, which would prompt at the terminal.
    KeyPassphrase given{passphrase, false};
    Ssl.SSL_CTX_set_default_passwd_cb(context, GiveKeyPassphrase);
    Ssl.SSL_CTX_set_default_passwd_cb_userdata(context, &given);
    ClientCertificateOutcome outcome = LoadClientCertificate(context, certificateFile, keyFile, given);
    Ssl.SSL_CTX_set_default_passwd_cb(context, nullptr);
    Ssl.SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    Ssl.ERR_clear_error();
    if (outcome != ClientCertificateOutcome::Taken) {
        Ssl.SSL_CTX_free(context);
        return outcome;
    }
    ClientContext = context;
    return outcome;
}

void EndTls(Transport& link, SOCKET)
{
    if (link.Tls == nullptr) {
        return;
    }
    Ssl.ERR_clear_error();
    // One try: the close_notify goes out if the socket has room for it.
    Ssl.SSL_shutdown(link.Tls->Connection);
    FreeSession(link.Tls);
    UsePlainTransport(link);
}

std::string TlsLibraryName()
{
    if (!LoadOpenSsl()) {
        return "OpenSSL, which cannot be loaded (" QUORLEX_SONAME(OPENSSL_SHLIB_VERSION) ")";
    }
    return Ssl.OpenSSL_version(OPENSSL_VERSION);
}

bool NamesCertificateStore(std::string_view)
{
    return false;
}
