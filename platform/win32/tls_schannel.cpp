// TLS on Windows: SChannel through SSPI (secur32), the server's certificate
// checked by our own call to crypt32 after every handshake.
//
// The socket is in non-blocking mode: every wait is a WaitForSocket with its
// time limit. The records travel through fixed buffers in the session, each
// large enough for the largest record TLS allows; SChannel itself only ever
// sees whole records (or is told that one is incomplete).
//
// SChannel is asked not to check the certificate itself
// (SCH_CRED_MANUAL_CRED_VALIDATION): it would use the system's roots only,
// and some versions (Wine's) do no check at all. We build the chain and run
// the SSL policy ourselves, with the roots of SSL_CERT_FILE instead of the
// system's when it is set, then match the certificate's names against the
// server asked for (an address against its IP addresses only).
//
// A client certificate of ours goes to SChannel in the credentials: one of
// a PKCS#12 file imported into a store of memory, of the user's store, or
// of PEM, its RSA key in a key container of the process alone.
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "platform/input_file.h"
#include "platform/socket_wait.h"
#include "platform/tls.h"
#include "platform/wipe.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// SCH_CREDENTIALS (the credentials that can ask for TLS 1.3) are declared
// only with this; they need UNICODE_STRING from <subauth.h>.
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS
#endif
#include <subauth.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

namespace {

using Clock = WaitClock;

// The largest record TLS 1.2 allows on the wire: a 5-byte header, 2^14
// bytes of plain text and 2048 bytes of expansion (TLS 1.3 allows less).
constexpr std::size_t RecordLimit = 5 + 16384 + 2048;

// What the handshake asks of SChannel: a stream of records, memory for the
// tokens allocated by SSPI, and no certificate check of its own.
constexpr ULONG ContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                 ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

// The longest DNS name (253) and its terminating NUL, with room to spare.
constexpr std::size_t HostNameLimit = 256;

// SSL_CERT_FILE: the longest path taken, and the largest file read.
constexpr DWORD CertFilePathLimit = 4096;
constexpr DWORD CertFileSizeLimit = 16 * 1024 * 1024;

// The client certificate's PKCS#12 file: the largest read, and the longest
// passphrase taken (UTF-16 units, its NUL beside them).
constexpr std::uint64_t ClientFileLimit = 1024 * 1024;
constexpr std::size_t PassphraseLimit = 1024;

// "store:" and the SHA-1 thumbprint of a certificate of the user's store.
constexpr std::string_view StorePrefix = "store:";
constexpr std::size_t ThumbprintSize = 20;

// The client certificate of the run, taken before anything is opened, and
// the store it came from: the user's, or the one a PKCS#12 file was
// imported into, which lives in the process alone. Null without one.
HCERTSTORE ClientStore = nullptr;
PCCERT_CONTEXT ClientCertificate = nullptr;

}  // namespace

struct TlsSession {
    CredHandle Credentials;
    CtxtHandle Context;
    bool HaveContext;
    ULONG Request;
    SecPkgContext_StreamSizes Sizes;
    // The certificate that was checked; a renegotiation must keep it.
    PCCERT_CONTEXT ServerCertificate;
    // What it was checked against: the name, or the address as written.
    char CheckedName[HostNameLimit];
    // The server's close_notify has come: nothing more will be decrypted.
    bool PeerClosed;
    // Our certificate went in the handshake, where SChannel cannot say so.
    bool CertificateProven;
    // Bytes from the socket not yet decrypted: part of a record, or whole
    // records behind the one decrypted last.
    std::size_t IncomingHeld;
    char Incoming[RecordLimit];
    // Decrypted bytes not yet handed out: Plain[PlainStart, PlainStart + PlainHeld).
    std::size_t PlainStart;
    std::size_t PlainHeld;
    char Plain[RecordLimit];
    // One record being sent.
    char Outgoing[RecordLimit];
};

namespace {

// ---------------------------------------------------------------- raw socket

// One send that does not wait; what does not fit now is given up.
void SendWithoutWaiting(SOCKET socket, const char* data, std::size_t length)
{
    int ask = length < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(length) : INT_MAX;
    send(socket, data, ask, 0);
}

// Whether Incoming begins like a TLS record: a known content type, major
// version 3, a length TLS allows. Anything else (a plain-text reply, say)
// would only look like the start of a very long record, and be waited for.
bool IncomingLooksLikeTls(const TlsSession& session)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(session.Incoming);
    if (session.IncomingHeld >= 1 && (bytes[0] < 20 || bytes[0] > 24)) {
        return false;
    }
    if (session.IncomingHeld >= 2 && bytes[1] != 3) {
        return false;
    }
    return session.IncomingHeld < 5 || 5 + (std::size_t{bytes[3]} << 8 | bytes[4]) <= RecordLimit;
}

// Adds at least one byte from the socket to the incoming records. Closed
// when the server closed or reset the connection; Failed when the buffer is
// full or the bytes are no TLS records.
TransferResult ReceiveRaw(TlsSession& session, SOCKET socket, const WaitLimit& limit)
{
    std::size_t room = sizeof session.Incoming - session.IncomingHeld;
    if (room == 0) {
        return TransferResult::Failed;
    }
    std::size_t got = 0;
    TransferResult received = ReceiveOnSocket(socket, session.Incoming + session.IncomingHeld, room, limit, got);
    if (received != TransferResult::Done) {
        return received;
    }
    session.IncomingHeld += got;
    return IncomingLooksLikeTls(session) ? TransferResult::Done : TransferResult::Failed;
}

// Keeps the last `extra` bytes of the incoming records (those SChannel did
// not take), or none.
void KeepIncomingTail(TlsSession& session, const SecBuffer& extra)
{
    std::size_t keep = 0;
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer <= session.IncomingHeld) {
        keep = extra.cbBuffer;
    }
    std::memmove(session.Incoming, session.Incoming + session.IncomingHeld - keep, keep);
    session.IncomingHeld = keep;
}

// ---------------------------------------------------------------- session

TlsSession* NewSession()
{
    TlsSession* session = new (std::nothrow) TlsSession;
    if (session == nullptr) {
        return nullptr;
    }
    std::memset(session, 0, sizeof *session);
    SecInvalidateHandle(&session->Credentials);
    SecInvalidateHandle(&session->Context);
    session->Request = ContextRequest;
    return session;
}

void FreeSession(TlsSession* session)
{
    if (session->ServerCertificate != nullptr) {
        CertFreeCertificateContext(session->ServerCertificate);
    }
    if (session->HaveContext) {
        DeleteSecurityContext(&session->Context);
    }
    if (SecIsValidHandle(&session->Credentials)) {
        FreeCredentialsHandle(&session->Credentials);
    }
    delete session;
}

// Client credentials: our certificate where the run has one, no check by SChannel, TLS 1.2
// at least. SCH_CREDENTIALS (Windows 10 1809 and later) leave TLS 1.3 on
// where the system has it; older systems (and Wine) know only SCHANNEL_CRED,
// which is asked for TLS 1.2 alone there. Unavailable when the system has
// no SChannel at all.
TlsOutcome AcquireClientCredentials(TlsSession& session)
{
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry;

    TLS_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    // Our certificate, where the run has one: SChannel sends it when the
    // server asks.
    PCCERT_CONTEXT certificates[1] = {ClientCertificate};
    const DWORD certificateCount = ClientCertificate != nullptr ? 1 : 0;
    SCH_CREDENTIALS current;
    std::memset(&current, 0, sizeof current);
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = flags;
    current.cCreds = certificateCount;
    current.paCred = certificates;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    SECURITY_STATUS status = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                                       SECPKG_CRED_OUTBOUND, nullptr, &current, nullptr,
                                                       nullptr, &session.Credentials, &expiry);
    if (status == SEC_E_OK) {
        return TlsOutcome::Established;
    }

    SCHANNEL_CRED older;
    std::memset(&older, 0, sizeof older);
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = flags;
    older.cCreds = certificateCount;
    older.paCred = certificates;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    status = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                       &older, nullptr, nullptr, &session.Credentials, &expiry);
    if (status == SEC_E_OK) {
        return TlsOutcome::Established;
    }
    SecInvalidateHandle(&session.Credentials);
    return status == SEC_E_SECPKG_NOT_FOUND ? TlsOutcome::Unavailable : TlsOutcome::HandshakeFailed;
}

// ---------------------------------------------------------------- handshake

// A token SChannel made (allocated by SSPI): sent whole, then freed.
TransferResult SendToken(SecBuffer& token, SOCKET socket, const WaitLimit& limit)
{
    TransferResult result = TransferResult::Done;
    if (token.pvBuffer != nullptr) {
        if (token.cbBuffer > 0) {
            result = SendOnSocket(socket, static_cast<const char*>(token.pvBuffer), token.cbBuffer, limit);
        }
        FreeContextBuffer(token.pvBuffer);
        token.pvBuffer = nullptr;
    }
    return result;
}

// What a failed send or receive means while the handshake runs.
TlsOutcome HandshakeTransferOutcome(TransferResult result)
{
    switch (result) {
    case TransferResult::TimedOut:
        return TlsOutcome::TimedOut;
    case TransferResult::Closed:
        return TlsOutcome::ClosedInHandshake;
    default:
        return TlsOutcome::HandshakeFailed;
    }
}

// A send failure in the handshake: the server may have closed or reset the
// connection already, which the socket says as an error of its own.
TlsOutcome HandshakeSendOutcome(TransferResult result)
{
    if (result == TransferResult::Failed) {
        int error = WSAGetLastError();
        if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN || error == WSAENOTCONN) {
            return TlsOutcome::ClosedInHandshake;
        }
    }
    return HandshakeTransferOutcome(result);
}

constexpr unsigned char HandshakeRecord = 22;
constexpr unsigned char CertificateVerifyMessage = 15;

// Whether a token of ours holds a CertificateVerify among its handshake
// messages in the clear (TLS 1.2): our certificate went, and its key signed
// for it. What SChannel would say of it (SECPKG_ATTR_LOCAL_CERT_CONTEXT) not
// every SChannel says (Wine's). The records of the token are walked up to
// the first that is no handshake.
bool ProvesCertificate(const SecBuffer& token)
{
    const auto* bytes = static_cast<const unsigned char*>(token.pvBuffer);
    std::size_t at = 0;
    while (bytes != nullptr && at + 5 <= token.cbBuffer && bytes[at] == HandshakeRecord) {
        std::size_t end = at + 5 + (std::size_t{bytes[at + 3]} << 8 | bytes[at + 4]);
        std::size_t message = at + 5;
        while (end <= token.cbBuffer && message + 4 <= end) {
            if (bytes[message] == CertificateVerifyMessage) {
                return true;
            }
            message += 4 + (std::size_t{bytes[message + 1]} << 16 | std::size_t{bytes[message + 2]} << 8 |
                            bytes[message + 3]);
        }
        at = end;
    }
    return false;
}

// One call of InitializeSecurityContext on the incoming records (none on the
// first call); the token it makes, if any, is left in `token`.
SECURITY_STATUS StepHandshake(TlsSession& session, const char* target, SecBuffer& token, SecBuffer& extra)
{
    SecBuffer input[2];
    input[0].BufferType = SECBUFFER_TOKEN;
    input[0].cbBuffer = static_cast<unsigned long>(session.IncomingHeld);
    input[0].pvBuffer = session.Incoming;
    input[1].BufferType = SECBUFFER_EMPTY;
    input[1].cbBuffer = 0;
    input[1].pvBuffer = nullptr;
    SecBufferDesc inputList = {SECBUFFER_VERSION, 2, input};

    token.BufferType = SECBUFFER_TOKEN;
    token.cbBuffer = 0;
    token.pvBuffer = nullptr;
    SecBufferDesc outputList = {SECBUFFER_VERSION, 1, &token};

    ULONG granted = 0;
    SECURITY_STATUS status = InitializeSecurityContextA(
        &session.Credentials, session.HaveContext ? &session.Context : nullptr, const_cast<char*>(target),
        session.Request, 0, 0, session.HaveContext ? &inputList : nullptr, 0, &session.Context, &outputList,
        &granted, nullptr);
    if (!session.HaveContext && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) {
        session.HaveContext = true;
    }
    extra = input[1];
    return status;
}

// Runs the handshake (the first one, or one the server asked for) until
// SChannel has what it needs. Bytes of the records behind the last one of
// the handshake stay in Incoming.
TlsOutcome Negotiate(TlsSession& session, SOCKET socket, const char* target, const WaitLimit& limit)
{
    for (;;) {
        SecBuffer token;
        SecBuffer extra;
        SECURITY_STATUS status = StepHandshake(session, target, token, extra);
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && (session.Request & ISC_REQ_USE_SUPPLIED_CREDS) == 0) {
            // The server asks for a certificate of ours: go on with what the
            // credentials hold, ours or none (the records stay for the next
            // call).
            SendToken(token, socket, limit);
            session.Request |= ISC_REQ_USE_SUPPLIED_CREDS;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) {
            // An alert for the server, when SChannel made one; no wait for it.
            if (token.pvBuffer != nullptr) {
                SendWithoutWaiting(socket, static_cast<const char*>(token.pvBuffer), token.cbBuffer);
                FreeContextBuffer(token.pvBuffer);
            }
            return TlsOutcome::HandshakeFailed;
        }
        session.CertificateProven = session.CertificateProven || ProvesCertificate(token);
        TransferResult sent = SendToken(token, socket, limit);
        if (sent != TransferResult::Done) {
            return HandshakeSendOutcome(sent);
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            // Part of a record: all of it stays, and more is read.
        } else {
            KeepIncomingTail(session, extra);
            if (status == SEC_E_OK) {
                return TlsOutcome::Established;
            }
            if (session.IncomingHeld > 0) {
                continue;  // the next record of the server's flight is here already
            }
        }
        TransferResult received = ReceiveRaw(session, socket, limit);
        if (received != TransferResult::Done) {
            return HandshakeTransferOutcome(received);
        }
    }
}

// The protocol SChannel agreed on must be TLS 1.2 or later (RFC 8996): the
// credentials ask for no older one, but not every SChannel keeps to that
// (Wine's agrees on TLS 1.1 or 1.0 where the server offers no more). A
// protocol SChannel does not name is no protocol to trust either.
TlsOutcome AgreedProtocolOutcome(TlsSession& session)
{
    SecPkgContext_ConnectionInfo info;
    std::memset(&info, 0, sizeof info);
    if (QueryContextAttributesA(&session.Context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
        return TlsOutcome::HandshakeFailed;
    }
    if (info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) {
        return TlsOutcome::Established;
    }
    if (info.dwProtocol & SP_PROT_TLS1_1) {
        return TlsOutcome::OnlyTls11;
    }
    if (info.dwProtocol & SP_PROT_TLS1_0) {
        return TlsOutcome::OnlyTls10;
    }
    if (info.dwProtocol & (SP_PROT_SSL3 | SP_PROT_SSL2)) {
        return TlsOutcome::OnlySsl;
    }
    return TlsOutcome::HandshakeFailed;
}

// ---------------------------------------------------------------- trusted roots

// The file named by SSL_CERT_FILE, at most CertFileSizeLimit bytes; false
// when it cannot be read.
bool ReadWholeFile(const char* path, std::string& contents)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= CertFileSizeLimit;
    if (ok) {
        contents.resize(size);
        DWORD got = 0;
        ok = size == 0 || (ReadFile(file, &contents[0], size, &got, nullptr) && got == size);
    }
    CloseHandle(file);
    return ok;
}

// Adds one "-----BEGIN CERTIFICATE-----" block, armour included, to the store.
void AddPemCertificate(HCERTSTORE store, const char* block, std::size_t length)
{
    DWORD size = 0;
    DWORD blockLength = static_cast<DWORD>(length);
    if (!CryptStringToBinaryA(block, blockLength, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr) ||
        size == 0) {
        return;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block, blockLength, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                              nullptr)) {
        return;
    }
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size,
                                     CERT_STORE_ADD_USE_EXISTING, nullptr);
}

// Every certificate of a PEM text; other blocks (keys, CRLs) and broken
// ones are passed over.
void AddPemCertificates(HCERTSTORE store, const std::string& pem)
{
    static const char Begin[] = "-----BEGIN CERTIFICATE-----";
    static const char End[] = "-----END CERTIFICATE-----";
    std::size_t at = 0;
    for (;;) {
        std::size_t begin = pem.find(Begin, at);
        if (begin == std::string::npos) {
            return;
        }
        std::size_t end = pem.find(End, begin + sizeof Begin - 1);
        if (end == std::string::npos) {
            return;
        }
        at = end + sizeof End - 1;
        AddPemCertificate(store, pem.data() + begin, at - begin);
    }
}

// The roots of SSL_CERT_FILE in a store of their own: none, when the file
// cannot be read, and so nothing is trusted. Null only when no store can be
// made at all.
HCERTSTORE OpenCertFileStore(const char* path)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) {
        return nullptr;
    }
    std::string pem;
    if (ReadWholeFile(path, pem)) {
        AddPemCertificates(store, pem);
    }
    return store;
}

// A chain engine whose only roots are those of the store.
//
// The engine's configuration has grown over the versions: hExclusiveRoot
// and hExclusiveTrustedPeople came with Windows 7 (48 bytes on 32 bits),
// dwExclusiveFlags with Windows 8 (52 bytes, the size of our headers). A
// system refuses a size it does not know: Wine 8 takes only the Windows 7
// one. So the full size is tried first, then the Windows 7 one; both hold
// hExclusiveRoot. The size before it (Vista's) is never used: there the
// roots would be the system's.
HCERTCHAINENGINE OpenExclusiveEngine(HCERTSTORE roots)
{
    CERT_CHAIN_ENGINE_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.hExclusiveRoot = roots;
    const DWORD sizes[] = {sizeof config, offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags)};
    for (DWORD size : sizes) {
        config.cbSize = size;
        HCERTCHAINENGINE engine = nullptr;
        if (CertCreateCertificateChainEngine(&config, &engine)) {
            return engine;
        }
    }
    return nullptr;
}

// The roots the chain must lead to: those of SSL_CERT_FILE when it is set
// (a non-empty value), else the system's (the default engine, null).
struct TrustedRoots {
    HCERTSTORE Store;
    HCERTCHAINENGINE Engine;
    bool Usable;
};

TrustedRoots OpenTrustedRoots()
{
    TrustedRoots roots = {nullptr, nullptr, true};
    char path[CertFilePathLimit];
    DWORD length = GetEnvironmentVariableA("SSL_CERT_FILE", path, sizeof path);
    if (length == 0) {
        return roots;
    }
    // A path too long to take cannot be read: nothing is trusted.
    if (length >= sizeof path) {
        path[0] = '\0';
    }
    roots.Store = OpenCertFileStore(path);
    roots.Engine = roots.Store != nullptr ? OpenExclusiveEngine(roots.Store) : nullptr;
    roots.Usable = roots.Engine != nullptr;
    return roots;
}

void CloseTrustedRoots(TrustedRoots& roots)
{
    if (roots.Engine != nullptr) {
        CertFreeCertificateChainEngine(roots.Engine);
    }
    if (roots.Store != nullptr) {
        CertCloseStore(roots.Store, 0);
    }
}

// ---------------------------------------------------------------- certificate check

TlsOutcome PolicyOutcome(DWORD error)
{
    switch (static_cast<HRESULT>(error)) {
    case S_OK:
        return TlsOutcome::Established;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDCA:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
        return TlsOutcome::NotTrusted;
    case CERT_E_CN_NO_MATCH:
        return TlsOutcome::WrongName;
    case CERT_E_EXPIRED:
        return TlsOutcome::Expired;
    default:
        return TlsOutcome::HandshakeFailed;
    }
}

// What the chain's own status says, before the policy is asked: the policy
// of Windows says the same, but Wine's lets a chain that ends short of any
// root (the issuer nowhere to be found) pass.
TlsOutcome ChainStatusOutcome(DWORD errors)
{
    const DWORD untrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                            CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC |
                            CERT_TRUST_IS_EXPLICIT_DISTRUST;
    if ((errors & untrusted) != 0) {
        return TlsOutcome::NotTrusted;
    }
    if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        return TlsOutcome::Expired;
    }
    // A certificate valid for longer than its issuer is no fault of the chain.
    if ((errors & ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED)) != 0) {
        return TlsOutcome::HandshakeFailed;
    }
    return TlsOutcome::Established;
}

// The SSL policy on a built chain, for a TLS server; its name is checked by
// MatchServer below, not here (what the policy does with a name, and with an
// address above all, differs between Windows and Wine versions).
TlsOutcome VerifyChain(PCCERT_CHAIN_CONTEXT chain)
{
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA server;
    std::memset(&server, 0, sizeof server);
    server.cbSize = sizeof server;
    server.dwAuthType = AUTHTYPE_SERVER;
    // No name, and SECURITY_FLAG_IGNORE_CERT_CN_INVALID (of wininet.h).
    server.fdwChecks = 0x00001000;
    server.pwszServerName = nullptr;
    CERT_CHAIN_POLICY_PARA policy;
    std::memset(&policy, 0, sizeof policy);
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &server;
    CERT_CHAIN_POLICY_STATUS status;
    std::memset(&status, 0, sizeof status);
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        return TlsOutcome::HandshakeFailed;
    }
    return PolicyOutcome(status.dwError);
}

// The chain from the server's certificate (with the certificates it sent
// beside it) to a trusted root, for the purpose of a TLS server.
TlsOutcome CheckChain(PCCERT_CONTEXT certificate, HCERTCHAINENGINE engine)
{
    static char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    static char* usages[] = {serverAuth};
    CERT_CHAIN_PARA parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &parameters, 0, nullptr,
                                 &chain)) {
        return TlsOutcome::HandshakeFailed;
    }
    TlsOutcome outcome = ChainStatusOutcome(chain->TrustStatus.dwErrorStatus);
    if (outcome == TlsOutcome::Established) {
        outcome = VerifyChain(chain);
    }
    CertFreeCertificateChain(chain);
    return outcome;
}

// ---------------------------------------------------------------- the server's name

// A name of the certificate (IA5 text, widened by crypt32) as ASCII; false
// when it holds anything else, a NUL among it.
bool NarrowName(const wchar_t* wide, std::size_t length, std::string& narrow)
{
    narrow.clear();
    for (std::size_t i = 0; i < length; ++i) {
        if (wide[i] <= 0x20 || wide[i] >= 0x7f) {
            return false;
        }
        narrow += static_cast<char>(wide[i]);
    }
    return true;
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsLabelByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A certificate name against the host (RFC 6125 6.4, as OpenSSL checks it
// on Linux): equal without regard to case, or "*." and a domain of two
// labels at least, where "*" stands for the whole left-most label of the
// host (one label, not empty) and the rest is equal.
bool NameMatches(std::string_view pattern, std::string_view host)
{
    if (SameName(pattern, host)) {
        return true;
    }
    if (pattern.size() < 2 || pattern.compare(0, 2, "*.") != 0) {
        return false;
    }
    std::string_view domain = pattern.substr(1);  // ".example.com"
    std::size_t dots = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        if (domain[i] == '.') {
            // No empty label, and none that ends in a hyphen.
            if (i + 1 == domain.size() || domain[i + 1] == '.' || (i > 0 && domain[i - 1] == '-')) {
                return false;
            }
            ++dots;
        } else if (!IsLabelByte(domain[i]) || (domain[i] == '-' && domain[i - 1] == '.')) {
            return false;
        }
    }
    if (dots < 2 || domain.back() == '-' || host.size() <= domain.size()) {
        return false;
    }
    std::string_view label = host.substr(0, host.size() - domain.size());
    for (char c : label) {
        if (!IsLabelByte(c)) {
            return false;
        }
    }
    return SameName(host.substr(label.size()), domain);
}

// The certificate's subjectAltName, decoded (LocalFree it); null when there
// is none.
CERT_ALT_NAME_INFO* DecodeAltNames(PCCERT_CONTEXT certificate)
{
    PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                  certificate->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (extension == nullptr ||
        !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        return nullptr;
    }
    return names;
}

// Whether a common name of the certificate's subject matches the host.
bool CommonNameMatches(PCCERT_CONTEXT certificate, std::string_view host)
{
    CERT_NAME_INFO* subject = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, certificate->pCertInfo->Subject.pbData,
                             certificate->pCertInfo->Subject.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &subject,
                             &size)) {
        return false;
    }
    bool matches = false;
    std::string name;
    for (DWORD i = 0; i < subject->cRDN && !matches; ++i) {
        const CERT_RDN& rdn = subject->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr && !matches; ++j) {
            // Decoded as X509_UNICODE_NAME, each value is a NUL-terminated
            // wide string, read up to its NUL.
            const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[j];
            const auto* value = reinterpret_cast<const wchar_t*>(attribute.Value.pbData);
            matches = std::strcmp(attribute.pszObjId, szOID_COMMON_NAME) == 0 && value != nullptr &&
                      NarrowName(value, std::wcslen(value), name) && NameMatches(name, host);
        }
    }
    LocalFree(subject);
    return matches;
}

// Whether the certificate is for the server asked for: an address only by
// the iPAddress entries of its subjectAltName, the same 4 (IPv4) or 16
// (IPv6) bytes (never by a DNS name or the common name); a name by its DNS
// entries, or by its common name where it lists no DNS name at all.
bool MatchServer(PCCERT_CONTEXT certificate, std::string_view host, const HostAddress& address)
{
    CERT_ALT_NAME_INFO* names = DecodeAltNames(certificate);
    bool matches = false;
    bool dnsListed = false;
    std::string name;
    for (DWORD i = 0; names != nullptr && i < names->cAltEntry && !matches; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (address.Family != AddressFamily::None) {
            matches = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                      entry.IPAddress.cbData == AddressLength(address) &&
                      std::memcmp(entry.IPAddress.pbData, address.Bytes, AddressLength(address)) == 0;
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
            dnsListed = true;
            matches = NarrowName(entry.pwszDNSName, std::wcslen(entry.pwszDNSName), name) && NameMatches(name, host);
        }
    }
    if (names != nullptr) {
        LocalFree(names);
    }
    if (!matches && !dnsListed && address.Family == AddressFamily::None) {
        matches = CommonNameMatches(certificate, host);
    }
    return matches;
}

// Checks the certificate the server showed in the handshake just done, and
// keeps it in the session.
TlsOutcome CheckServerCertificate(TlsSession& session, std::string_view host, const HostAddress& address)
{
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&session.Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        certificate == nullptr) {
        return TlsOutcome::HandshakeFailed;
    }
    TrustedRoots roots = OpenTrustedRoots();
    TlsOutcome outcome = roots.Usable ? CheckChain(certificate, roots.Engine) : TlsOutcome::HandshakeFailed;
    CloseTrustedRoots(roots);
    if (outcome == TlsOutcome::Established && !MatchServer(certificate, host, address)) {
        outcome = TlsOutcome::WrongName;
    }
    session.ServerCertificate = certificate;
    return outcome;
}

// After a renegotiation the server must still show the certificate that
// was checked. (The messages of TLS 1.3 after its handshake change nothing
// here; where SChannel has no certificate to show then, nothing changed.)
bool SameServerCertificate(TlsSession& session)
{
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&session.Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        certificate == nullptr) {
        return true;
    }
    bool same = certificate->cbCertEncoded == session.ServerCertificate->cbCertEncoded &&
                std::memcmp(certificate->pbCertEncoded, session.ServerCertificate->pbCertEncoded,
                            certificate->cbCertEncoded) == 0;
    CertFreeCertificateContext(certificate);
    return same;
}

// ---------------------------------------------------------------- host name

// The host as a NUL-terminated string; false when it is too long to be a
// host name or holds a NUL.
bool CopyHostName(std::string_view host, char (&narrow)[HostNameLimit])
{
    if (host.empty() || host.size() >= HostNameLimit || host.find('\0') != std::string_view::npos) {
        return false;
    }
    std::memcpy(narrow, host.data(), host.size());
    narrow[host.size()] = '\0';
    return true;
}

// ---------------------------------------------------------------- the exchange

TransferResult TlsSend(Transport& link, SOCKET socket, const char* data, std::size_t length, long waitMs)
{
    TlsSession& session = *link.Tls;
    const std::size_t header = session.Sizes.cbHeader;
    const std::size_t trailer = session.Sizes.cbTrailer;
    std::size_t piece = session.Sizes.cbMaximumMessage;
    if (piece > sizeof session.Outgoing - header - trailer) {
        piece = sizeof session.Outgoing - header - trailer;
    }
    while (length > 0) {
        std::size_t take = length < piece ? length : piece;
        std::memcpy(session.Outgoing + header, data, take);
        SecBuffer buffers[4];
        buffers[0] = {static_cast<unsigned long>(header), SECBUFFER_STREAM_HEADER, session.Outgoing};
        buffers[1] = {static_cast<unsigned long>(take), SECBUFFER_DATA, session.Outgoing + header};
        buffers[2] = {static_cast<unsigned long>(trailer), SECBUFFER_STREAM_TRAILER,
                      session.Outgoing + header + take};
        buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
        SecBufferDesc record = {SECBUFFER_VERSION, 4, buffers};
        if (EncryptMessage(&session.Context, 0, &record, 0) != SEC_E_OK) {
            return TransferResult::Failed;
        }
        // The trailer may come out shorter than its room; the record is the
        // three parts as SChannel left them, one behind the other. Each
        // record is a block, taken whole within waitMs.
        std::size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        TransferResult sent = SendOnSocket(socket, session.Outgoing, total, WithinMs(waitMs));
        if (sent != TransferResult::Done) {
            return sent;
        }
        data += take;
        length -= take;
    }
    return TransferResult::Done;
}

// Hands out decrypted bytes that are waiting.
std::size_t TakePlain(TlsSession& session, char* into, std::size_t size)
{
    std::size_t take = session.PlainHeld < size ? session.PlainHeld : size;
    std::memcpy(into, session.Plain + session.PlainStart, take);
    session.PlainStart += take;
    session.PlainHeld -= take;
    return take;
}

// A handshake the server began inside the exchange: a renegotiation of TLS
// 1.2, or the messages TLS 1.3 sends after its handshake (new session
// tickets, key updates), which SChannel hands over the same way. The
// records behind the message are in Incoming.
TransferResult Renegotiate(TlsSession& session, SOCKET socket, const WaitLimit& limit)
{
    TlsOutcome outcome = Negotiate(session, socket, nullptr, limit);
    if (outcome == TlsOutcome::TimedOut) {
        return TransferResult::TimedOut;
    }
    if (outcome == TlsOutcome::ClosedInHandshake) {
        return TransferResult::Closed;
    }
    if (outcome != TlsOutcome::Established || AgreedProtocolOutcome(session) != TlsOutcome::Established ||
        !SameServerCertificate(session)) {
        return TransferResult::Failed;
    }
    return TransferResult::Done;
}

enum class Decrypted { Data, Incomplete, Renegotiate, Closed, Failed };

constexpr unsigned char AlertRecord = 21;

// Decrypts the first record of Incoming into Plain; the records behind it
// stay in Incoming.
Decrypted DecryptRecord(TlsSession& session)
{
    // Decryption overwrites the record; its type is taken first.
    const bool alert = static_cast<unsigned char>(session.Incoming[0]) == AlertRecord;
    SecBuffer buffers[4];
    buffers[0] = {static_cast<unsigned long>(session.IncomingHeld), SECBUFFER_DATA, session.Incoming};
    buffers[1] = {0, SECBUFFER_EMPTY, nullptr};
    buffers[2] = {0, SECBUFFER_EMPTY, nullptr};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc record = {SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = DecryptMessage(&session.Context, &record, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        return Decrypted::Incomplete;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
        return Decrypted::Failed;
    }
    SecBuffer extra = {0, SECBUFFER_EMPTY, nullptr};
    session.PlainStart = 0;
    session.PlainHeld = 0;
    for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0 && buffer.cbBuffer <= sizeof session.Plain) {
            // Decrypted in place, inside Incoming: copied out before the
            // records behind it move up.
            std::memcpy(session.Plain, buffer.pvBuffer, buffer.cbBuffer);
            session.PlainHeld = buffer.cbBuffer;
        } else if (buffer.BufferType == SECBUFFER_EXTRA) {
            extra = buffer;
        }
    }
    KeepIncomingTail(session, extra);
    // The close_notify alert ends the context. Wine's SChannel gives it as
    // an empty record instead (SEC_E_OK, no data): an alert record of TLS 1.2
    // that is no error and holds no data is that alert. (Inside TLS 1.3 an
    // alert is no record type of its own, and SChannel says
    // SEC_I_CONTEXT_EXPIRED.)
    if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert && session.PlainHeld == 0)) {
        return Decrypted::Closed;
    }
    return status == SEC_I_RENEGOTIATE ? Decrypted::Renegotiate : Decrypted::Data;
}

TransferResult TlsReceive(Transport& link, SOCKET socket, char* into, std::size_t size, long waitMs,
                          std::size_t& got)
{
    TlsSession& session = *link.Tls;
    WaitLimit limit = UntilDeadline(Clock::now() + std::chrono::milliseconds(waitMs));
    for (;;) {
        if (session.PlainHeld > 0) {
            got = TakePlain(session, into, size);
            return TransferResult::Done;
        }
        if (session.PeerClosed) {
            return TransferResult::Closed;
        }
        Decrypted decrypted = session.IncomingHeld > 0 ? DecryptRecord(session) : Decrypted::Incomplete;
        if (decrypted == Decrypted::Failed) {
            return TransferResult::Failed;
        }
        if (decrypted == Decrypted::Closed) {
            session.PeerClosed = true;
            continue;  // what came before the close is handed out first
        }
        if (decrypted == Decrypted::Renegotiate) {
            TransferResult renegotiated = Renegotiate(session, socket, limit);
            if (renegotiated != TransferResult::Done) {
                return renegotiated;
            }
            continue;
        }
        if (decrypted == Decrypted::Data) {
            continue;  // an empty record gives nothing; the next is decrypted
        }
        TransferResult received = ReceiveRaw(session, socket, limit);
        if (received != TransferResult::Done) {
            return received;
        }
    }
}

// Sends the close_notify alert once, without waiting.
void SendCloseNotify(TlsSession& session, SOCKET socket)
{
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc controlList = {SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&session.Context, &controlList) != SEC_E_OK) {
        return;
    }
    SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputList = {SECBUFFER_VERSION, 1, &token};
    ULONG granted = 0;
    SECURITY_STATUS status = InitializeSecurityContextA(&session.Credentials, &session.Context, nullptr,
                                                        session.Request, 0, 0, nullptr, 0, &session.Context,
                                                        &outputList, &granted, nullptr);
    if (token.pvBuffer != nullptr) {
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
            SendWithoutWaiting(socket, static_cast<const char*>(token.pvBuffer), token.cbBuffer);
        }
        FreeContextBuffer(token.pvBuffer);
    }
}

// The handshake and the check of the certificate, on a new session.
TlsOutcome Establish(TlsSession& session, SOCKET socket, std::string_view host, const HostAddress& address,
                     long timeoutMs)
{
    host = CertificateName(host);
    char narrow[HostNameLimit];
    if (!CopyHostName(host, narrow)) {
        return TlsOutcome::HandshakeFailed;
    }
    TlsOutcome credentials = AcquireClientCredentials(session);
    if (credentials != TlsOutcome::Established) {
        return credentials;
    }
    // The name goes out as SNI (and keys SChannel's session cache); an
    // address is not a name to send.
    const char* target = address.Family == AddressFamily::None ? narrow : nullptr;
    WaitLimit limit = UntilDeadline(Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
    TlsOutcome outcome = Negotiate(session, socket, target, limit);
    if (outcome == TlsOutcome::Established) {
        outcome = AgreedProtocolOutcome(session);
    }
    if (outcome != TlsOutcome::Established) {
        return outcome;
    }
    if (QueryContextAttributesA(&session.Context, SECPKG_ATTR_STREAM_SIZES, &session.Sizes) != SEC_E_OK ||
        session.Sizes.cbMaximumMessage == 0 ||
        session.Sizes.cbHeader + session.Sizes.cbTrailer >= sizeof session.Outgoing) {
        return TlsOutcome::HandshakeFailed;
    }
    if (address.Family != AddressFamily::None) {
        std::snprintf(session.CheckedName, sizeof session.CheckedName, "%s", AddressText(address).c_str());
    } else {
        std::memcpy(session.CheckedName, narrow, sizeof narrow);
    }
    return CheckServerCertificate(session, host, address);
}

// ---------------------------------------------------------------- a description

std::string ProtocolText(DWORD protocol)
{
    if (protocol & SP_PROT_TLS1_3_CLIENT) {
        return "TLSv1.3";
    }
    if (protocol & SP_PROT_TLS1_2_CLIENT) {
        return "TLSv1.2";
    }
    if (protocol & SP_PROT_TLS1_1_CLIENT) {
        return "TLSv1.1";
    }
    if (protocol & SP_PROT_TLS1_0_CLIENT) {
        return "TLSv1";
    }
    char text[32];
    std::snprintf(text, sizeof text, "protocol 0x%lx", static_cast<unsigned long>(protocol));
    return text;
}

std::string AlgorithmText(ALG_ID algorithm)
{
    switch (algorithm) {
    case CALG_AES_128: return "AES-128";
    case CALG_AES_192: return "AES-192";
    case CALG_AES_256: return "AES-256";
    case CALG_AES: return "AES";
    case CALG_3DES: return "3DES";
    case CALG_RC4: return "RC4";
    case CALG_SHA1: return "SHA-1";
    case CALG_SHA_256: return "SHA-256";
    case CALG_SHA_384: return "SHA-384";
    case CALG_SHA_512: return "SHA-512";
    case CALG_MD5: return "MD5";
    default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "algorithm 0x%x", static_cast<unsigned>(algorithm));
    return text;
}

// SChannel names no cipher suite here: the cipher with its strength, and
// the hash where there is one apart from the cipher.
std::string CipherText(const SecPkgContext_ConnectionInfo& info)
{
    std::string text = AlgorithmText(info.aiCipher);
    if (info.dwCipherStrength != 0) {
        text += " (" + std::to_string(info.dwCipherStrength) + "-bit)";
    }
    if (info.aiHash != 0) {
        text += ", " + AlgorithmText(info.aiHash);
    }
    return text;
}

std::string NameText(const CERT_NAME_BLOB& name)
{
    CERT_NAME_BLOB blob = name;
    DWORD size = CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, nullptr, 0);
    if (size <= 1) {
        return std::string();
    }
    std::string text(size, '\0');
    size = CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, &text[0], size);
    text.resize(size > 0 ? size - 1 : 0);
    return text;
}

std::string TimeText(const FILETIME& time)
{
    SYSTEMTIME parts;
    if (!FileTimeToSystemTime(&time, &parts)) {
        return std::string();
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", parts.wYear, parts.wMonth, parts.wDay,
                  parts.wHour, parts.wMinute, parts.wSecond);
    return text;
}

// ---------------------------------------------------------------- the client certificate

// The whole file, at most ClientFileLimit bytes; false when it cannot be
// read or is larger.
bool ReadClientFile(const std::string& path, std::string& contents)
{
    InputFile file;
    if (OpenInputFile(path, file) != FileOpening::Opened) {
        return false;
    }
    bool read = file.Size <= ClientFileLimit;
    if (read) {
        contents.assign(static_cast<std::size_t>(file.Size), '\0');
        std::size_t got = 0;
        while (got < contents.size()) {
            long piece = ReadInputFile(file, &contents[got], contents.size() - got);
            if (piece <= 0) {
                break;
            }
            got += static_cast<std::size_t>(piece);
        }
        read = got == contents.size();
    }
    CloseInputFile(file);
    return read;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// 40 hex digits, as the thumbprint's 20 bytes.
bool ReadThumbprint(std::string_view text, BYTE (&thumbprint)[ThumbprintSize])
{
    if (text.size() != 2 * ThumbprintSize) {
        return false;
    }
    for (std::size_t i = 0; i < ThumbprintSize; ++i) {
        int high = HexValue(text[2 * i]);
        int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        thumbprint[i] = static_cast<BYTE>(high << 4 | low);
    }
    return true;
}

// Whether the certificate comes with a private key that SChannel can use:
// a key container named for it, or a key already open (a PKCS#12 file's
// key that was kept out of every container).
bool HasPrivateKey(PCCERT_CONTEXT certificate)
{
    const DWORD properties[] = {CERT_KEY_PROV_INFO_PROP_ID, CERT_KEY_CONTEXT_PROP_ID, CERT_NCRYPT_KEY_HANDLE_PROP_ID};
    for (DWORD property : properties) {
        DWORD size = 0;
        if (CertGetCertificateContextProperty(certificate, property, nullptr, &size)) {
            return true;
        }
    }
    return false;
}

// Keeps certificate (found in store) for the run's handshakes; without one,
// or without its key, frees both.
ClientCertificateOutcome KeepClientCertificate(HCERTSTORE store, PCCERT_CONTEXT certificate,
                                               ClientCertificateOutcome missing)
{
    ClientCertificateOutcome outcome = certificate == nullptr       ? missing
                                       : !HasPrivateKey(certificate) ? ClientCertificateOutcome::NoPrivateKey
                                                                     : ClientCertificateOutcome::Taken;
    if (outcome != ClientCertificateOutcome::Taken) {
        if (certificate != nullptr) {
            CertFreeCertificateContext(certificate);
        }
        CertCloseStore(store, 0);
        return outcome;
    }
    ClientStore = store;
    ClientCertificate = certificate;
    return outcome;
}

// "store:THUMBPRINT": the certificate of the user's own store (MY) whose
// SHA-1 hash that is.
ClientCertificateOutcome TakeFromUserStore(std::string_view thumbprintText)
{
    BYTE thumbprint[ThumbprintSize];
    if (!ReadThumbprint(thumbprintText, thumbprint)) {
        return ClientCertificateOutcome::BadThumbprint;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG |
                                         CERT_STORE_READONLY_FLAG,
                                     L"MY");
    if (store == nullptr) {
        return ClientCertificateOutcome::NotInStore;
    }
    CRYPT_HASH_BLOB hash = {ThumbprintSize, thumbprint};
    PCCERT_CONTEXT certificate = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                            CERT_FIND_HASH, &hash, nullptr);
    return KeepClientCertificate(store, certificate, ClientCertificateOutcome::NotInStore);
}

// The passphrase (UTF-8) as the NUL-terminated UTF-16 that PFXImportCertStore
// takes; false when it is too long or no UTF-8.
bool WidePassphrase(std::string_view passphrase, WCHAR (&wide)[PassphraseLimit + 1])
{
    wide[0] = L'\0';
    if (passphrase.empty()) {
        return true;
    }
    if (passphrase.size() > PassphraseLimit) {
        return false;
    }
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, passphrase.data(),
                                     static_cast<int>(passphrase.size()), wide, PassphraseLimit);
    if (length <= 0) {
        return false;
    }
    wide[length] = L'\0';
    return true;
}

// The PKCS#12 file imported into a store of memory, its keys kept out of
// every key container where the system takes that (PKCS12_NO_PERSIST_KEY;
// else in containers of the user's that the process makes). An empty
// passphrase is tried as an empty text and as none: tools write either.
// Null when the passphrase is wrong or the file is broken.
HCERTSTORE ImportPkcs12(CRYPT_DATA_BLOB& blob, const WCHAR* passphrase)
{
    const DWORD tries[] = {CRYPT_USER_KEYSET | PKCS12_NO_PERSIST_KEY, CRYPT_USER_KEYSET};
    for (DWORD flags : tries) {
        HCERTSTORE store = PFXImportCertStore(&blob, passphrase, flags);
        if (store == nullptr && passphrase[0] == L'\0') {
            store = PFXImportCertStore(&blob, nullptr, flags);
        }
        if (store != nullptr || GetLastError() == ERROR_INVALID_PASSWORD) {
            return store;
        }
    }
    return nullptr;
}

// The first certificate of the imported file that has its private key.
PCCERT_CONTEXT CertificateWithKey(HCERTSTORE store)
{
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        if (HasPrivateKey(certificate)) {
            return CertDuplicateCertificateContext(certificate) != nullptr ? certificate : nullptr;
        }
    }
    return nullptr;
}

// A PKCS#12 file (.pfx, .p12) read whole: its certificate and key, the
// passphrase given; the key is in the file, and none is taken apart
// (keyApart).
ClientCertificateOutcome TakeFromPkcs12(CRYPT_DATA_BLOB& blob, bool keyApart, std::string_view passphrase)
{
    if (keyApart) {
        return ClientCertificateOutcome::KeyApart;
    }
    WCHAR wide[PassphraseLimit + 1];
    HCERTSTORE store = WidePassphrase(passphrase, wide) ? ImportPkcs12(blob, wide) : nullptr;
    WipeMemory(wide, sizeof wide);
    if (store == nullptr) {
        return ClientCertificateOutcome::KeyLocked;
    }
    return KeepClientCertificate(store, CertificateWithKey(store), ClientCertificateOutcome::NoPrivateKey);
}

// The bytes of the first PEM block of text labelled label ("CERTIFICATE",
// "PRIVATE KEY", ...), its armour and headers off; false without one, or
// when it is no base64. encrypted tells whether its headers say
// Proc-Type: 4,ENCRYPTED (OpenSSL's old encrypted keys).
// The armour line that opens (edge "BEGIN") or closes ("END") a PEM block
// labelled label.
std::string PemArmour(std::string_view edge, std::string_view label)
{
    return "-----" + std::string(edge) + " " + std::string(label) + "-----";
}

bool PemBlock(const std::string& text, std::string_view label, std::vector<BYTE>& der, bool& encrypted)
{
    const std::string begin = PemArmour("BEGIN", label);
    const std::string end = PemArmour("END", label);
    std::size_t from = text.find(begin);
    std::size_t to = from == std::string::npos ? from : text.find(end, from);
    if (to == std::string::npos) {
        return false;
    }
    from += begin.size();
    std::string_view body(text.data() + from, to - from);
    encrypted = body.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
    // Headers ("Name: value" lines) end at an empty line.
    std::size_t colon = body.find(':');
    std::size_t blank = body.find("\n\n") != std::string_view::npos ? body.find("\n\n") : body.find("\r\n\r\n");
    if (colon != std::string_view::npos && blank != std::string_view::npos && colon < blank) {
        body.remove_prefix(blank);
    }
    DWORD size = 0;
    DWORD length = static_cast<DWORD>(body.size());
    if (!CryptStringToBinaryA(body.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr) ||
        size == 0) {
        return false;
    }
    der.assign(size, 0);
    return CryptStringToBinaryA(body.data(), length, CRYPT_STRING_BASE64, der.data(), &size, nullptr, nullptr) != 0;
}

// One DER element at der[at], before end: its tag, and where its contents
// begin and end; at moves past it. False when it runs past end.
bool DerElement(const std::vector<BYTE>& der, std::size_t& at, std::size_t end, BYTE& tag, std::size_t& contents,
                std::size_t& contentsEnd)
{
    if (end > der.size() || at + 2 > end) {
        return false;
    }
    tag = der[at];
    std::size_t length = der[at + 1];
    std::size_t next = at + 2;
    if (length & 0x80) {
        std::size_t bytes = length & 0x7f;
        if (bytes == 0 || bytes > 3 || next + bytes > end) {
            return false;
        }
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            length = length << 8 | der[next++];
        }
    }
    if (length > end - next) {
        return false;
    }
    contents = next;
    contentsEnd = next + length;
    at = contentsEnd;
    return true;
}

// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo (RFC 5208): SEQUENCE {
// INTEGER version, SEQUENCE { OID algorithm, ... }, OCTET STRING key }.
// Read here: not every crypt32 decodes PKCS_PRIVATE_KEY_INFO (Wine's does not).
ClientCertificateOutcome RsaKeyOfPkcs8(const std::vector<BYTE>& der, std::vector<BYTE>& rsa)
{
    static const BYTE RsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
    BYTE tag = 0;
    std::size_t at = 0, info = 0, infoEnd = 0, version = 0, versionEnd = 0, algorithm = 0, algorithmEnd = 0;
    std::size_t oid = 0, oidEnd = 0, key = 0, keyEnd = 0;
    if (!DerElement(der, at, der.size(), tag, info, infoEnd) || tag != 0x30 ||
        !DerElement(der, info, infoEnd, tag, version, versionEnd) || tag != 0x02 ||
        !DerElement(der, info, infoEnd, tag, algorithm, algorithmEnd) || tag != 0x30 ||
        !DerElement(der, algorithm, algorithmEnd, tag, oid, oidEnd) || tag != 0x06 ||
        !DerElement(der, info, infoEnd, tag, key, keyEnd) || tag != 0x04) {
        return ClientCertificateOutcome::NoKey;
    }
    if (oidEnd - oid != sizeof RsaEncryption || std::memcmp(&der[oid], RsaEncryption, sizeof RsaEncryption) != 0) {
        return ClientCertificateOutcome::KeyNotRsa;
    }
    rsa.assign(der.begin() + static_cast<std::ptrdiff_t>(key), der.begin() + static_cast<std::ptrdiff_t>(keyEnd));
    return ClientCertificateOutcome::Taken;
}

// The RSA key of a PEM key file as CryptoAPI's PRIVATEKEYBLOB: PKCS#8
// ("PRIVATE KEY") or PKCS#1 ("RSA PRIVATE KEY"), in the clear.
ClientCertificateOutcome ReadPemKey(const std::string& text, std::vector<BYTE>& blob)
{
    std::vector<BYTE> der;
    bool encrypted = false;
    if (text.find(PemArmour("BEGIN", "ENCRYPTED PRIVATE KEY")) != std::string::npos) {
        return ClientCertificateOutcome::PemKeyEncrypted;
    }
    std::vector<BYTE> rsa;
    if (PemBlock(text, "PRIVATE KEY", der, encrypted)) {
        ClientCertificateOutcome inside = RsaKeyOfPkcs8(der, rsa);
        WipeMemory(der.data(), der.size());
        if (inside != ClientCertificateOutcome::Taken) {
            return inside;
        }
    } else if (PemBlock(text, "RSA PRIVATE KEY", rsa, encrypted)) {
        if (encrypted) {
            WipeMemory(rsa.data(), rsa.size());
            return ClientCertificateOutcome::PemKeyEncrypted;
        }
    } else {
        return text.find(" PRIVATE KEY-----") != std::string::npos ? ClientCertificateOutcome::KeyNotRsa
                                                                    : ClientCertificateOutcome::NoKey;
    }
    BYTE* decoded = nullptr;
    DWORD size = 0;
    bool taken = CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa.data(),
                                     static_cast<DWORD>(rsa.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                                     &size) != 0;
    WipeMemory(rsa.data(), rsa.size());
    if (!taken) {
        return ClientCertificateOutcome::NoKey;
    }
    blob.assign(decoded, decoded + size);
    WipeMemory(decoded, size);
    LocalFree(decoded);
    return ClientCertificateOutcome::Taken;
}

// The key container's calls live in ADVAPI32, which the program does not
// import: they are looked up once, for a PEM key.
struct KeyContainerCalls {
    decltype(&::CryptAcquireContextW) Acquire;
    decltype(&::CryptImportKey) Import;
    decltype(&::CryptDestroyKey) Destroy;
    decltype(&::CryptReleaseContext) Release;
};

template <typename Call>
void LookUp(HMODULE library, const char* name, Call& call)
{
    call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Null calls when ADVAPI32 or one of them cannot be had.
const KeyContainerCalls& KeyContainer()
{
    static KeyContainerCalls calls{};
    static bool looked = false;
    if (!looked) {
        looked = true;
        HMODULE library = LoadLibraryW(L"advapi32.dll");
        if (library != nullptr) {
            LookUp(library, "CryptAcquireContextW", calls.Acquire);
            LookUp(library, "CryptImportKey", calls.Import);
            LookUp(library, "CryptDestroyKey", calls.Destroy);
            LookUp(library, "CryptReleaseContext", calls.Release);
        }
    }
    return calls;
}

// Whether the key of the container is the certificate's: their public keys
// the same.
ClientCertificateOutcome KeyOfCertificate(HCRYPTPROV provider, PCCERT_CONTEXT certificate)
{
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size)) {
        return ClientCertificateOutcome::NoKey;
    }
    std::vector<BYTE> info(size);
    auto* key = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data());
    if (!CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, key, &size)) {
        return ClientCertificateOutcome::NoKey;
    }
    return CertComparePublicKeyInfo(X509_ASN_ENCODING, &certificate->pCertInfo->SubjectPublicKeyInfo, key)
               ? ClientCertificateOutcome::Taken
               : ClientCertificateOutcome::KeyMismatch;
}

// The key imported into a key container of the process alone
// (CRYPT_VERIFYCONTEXT: nothing is written anywhere), checked against the
// certificate's public key, and bound to the certificate: the container
// goes with the certificate's context from now on.
ClientCertificateOutcome BindPemKey(PCCERT_CONTEXT certificate, const std::vector<BYTE>& blob)
{
    const KeyContainerCalls& calls = KeyContainer();
    HCRYPTPROV provider = 0;
    if (calls.Acquire == nullptr || calls.Import == nullptr || calls.Destroy == nullptr ||
        calls.Release == nullptr || !calls.Acquire(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        return ClientCertificateOutcome::Unavailable;
    }
    HCRYPTKEY key = 0;
    bool imported = calls.Import(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key) != 0;
    if (imported) {
        calls.Destroy(key);
    }
    ClientCertificateOutcome outcome =
        imported ? KeyOfCertificate(provider, certificate) : ClientCertificateOutcome::NoKey;
    CERT_KEY_CONTEXT bound;
    std::memset(&bound, 0, sizeof bound);
    bound.cbSize = sizeof bound;
    bound.hCryptProv = provider;
    bound.dwKeySpec = AT_KEYEXCHANGE;
    if (outcome != ClientCertificateOutcome::Taken ||
        !CertSetCertificateContextProperty(certificate, CERT_KEY_CONTEXT_PROP_ID, 0, &bound)) {
        calls.Release(provider, 0);
        return outcome == ClientCertificateOutcome::Taken ? ClientCertificateOutcome::NoKey : outcome;
    }
    return outcome;
}

// A PEM certificate (its chain behind it) and its RSA key, in the
// certificate's file or the key's, in a store of memory.
ClientCertificateOutcome TakeFromPem(const std::string& certificateText, const std::string& keyFile,
                                     bool keyApart)
{
    std::vector<BYTE> der;
    bool encrypted = false;
    if (!PemBlock(certificateText, "CERTIFICATE", der, encrypted)) {
        return ClientCertificateOutcome::NoPkcs12;
    }
    std::string keyText;
    if (keyApart && !ReadClientFile(keyFile, keyText)) {
        return ClientCertificateOutcome::NoKey;
    }
    std::vector<BYTE> blob;
    ClientCertificateOutcome outcome = ReadPemKey(keyApart ? keyText : certificateText, blob);
    WipeString(keyText);
    HCERTSTORE store = outcome == ClientCertificateOutcome::Taken
                           ? CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr)
                           : nullptr;
    PCCERT_CONTEXT certificate = nullptr;
    // X.509 alone: Wine's SChannel takes no other encoding type.
    if (store != nullptr &&
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, &certificate)) {
        outcome = ClientCertificateOutcome::NoCertificate;
    }
    if (certificate != nullptr) {
        outcome = BindPemKey(certificate, blob);
        AddPemCertificates(store, certificateText);
    }
    if (certificate != nullptr && outcome != ClientCertificateOutcome::Taken) {
        CertFreeCertificateContext(certificate);
        certificate = nullptr;
    }
    WipeMemory(blob.data(), blob.size());
    if (store == nullptr) {
        return outcome == ClientCertificateOutcome::Taken ? ClientCertificateOutcome::Unavailable : outcome;
    }
    return KeepClientCertificate(store, certificate, outcome);
}

// The file of --cert: PKCS#12, else PEM.
ClientCertificateOutcome TakeFromFile(const std::string& certificateFile, const std::string& keyFile,
                                      std::string_view passphrase)
{
    std::string contents;
    if (!ReadClientFile(certificateFile, contents)) {
        return ClientCertificateOutcome::NoPkcs12;
    }
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(contents.size()), reinterpret_cast<BYTE*>(&contents[0])};
    bool keyApart = keyFile != certificateFile;
    ClientCertificateOutcome outcome = !contents.empty() && PFXIsPFXBlob(&blob)
                                           ? TakeFromPkcs12(blob, keyApart, passphrase)
                                           : TakeFromPem(contents, keyFile, keyApart);
    WipeString(contents);
    return outcome;
}

}  // namespace

TlsOutcome StartTls(Transport& link, SOCKET socket, std::string_view host, const HostAddress& address,
                    long timeoutMs)
{
    UsePlainTransport(link);
    TlsSession* session = NewSession();
    if (session == nullptr) {
        return TlsOutcome::HandshakeFailed;
    }
    TlsOutcome outcome = Establish(*session, socket, host, address, timeoutMs);
    if (outcome != TlsOutcome::Established) {
        FreeSession(session);
        return outcome;
    }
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
    TlsSession& session = *link.Tls;
    description = TlsDescription();
    SecPkgContext_ConnectionInfo info;
    std::memset(&info, 0, sizeof info);
    if (QueryContextAttributesA(&session.Context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
        description.Version = ProtocolText(info.dwProtocol);
        description.Cipher = CipherText(info);
    }
    PCCERT_CONTEXT certificate = session.ServerCertificate;
    if (certificate != nullptr && certificate->pCertInfo != nullptr) {
        description.Subject = NameText(certificate->pCertInfo->Subject);
        description.Issuer = NameText(certificate->pCertInfo->Issuer);
        description.Expires = TimeText(certificate->pCertInfo->NotAfter);
    }
    description.CheckedName = session.CheckedName;
    // Ours, where the handshake sent it.
    PCCERT_CONTEXT sent = nullptr;
    if (QueryContextAttributesA(&session.Context, SECPKG_ATTR_LOCAL_CERT_CONTEXT, &sent) != SEC_E_OK ||
        sent == nullptr) {
        sent = session.CertificateProven ? CertDuplicateCertificateContext(ClientCertificate) : nullptr;
    }
    if (sent != nullptr) {
        if (sent->pCertInfo != nullptr) {
            description.ClientSubject = NameText(sent->pCertInfo->Subject);
            description.ClientIssuer = NameText(sent->pCertInfo->Issuer);
        }
        CertFreeCertificateContext(sent);
    }
    return true;
}

bool ServerKeyDigest(const Transport& link, unsigned char (&digest)[ServerKeyDigestSize])
{
    if (link.Tls == nullptr || link.Tls->ServerCertificate == nullptr ||
        link.Tls->ServerCertificate->pCertInfo == nullptr) {
        return false;
    }
    // The key's DER as the certificate holds it, encoded again from its parts.
    BYTE* der = nullptr;
    DWORD length = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                             &link.Tls->ServerCertificate->pCertInfo->SubjectPublicKeyInfo, CRYPT_ENCODE_ALLOC_FLAG,
                             nullptr, &der, &length)) {
        return false;
    }
    DWORD size = ServerKeyDigestSize;
    bool hashed = CryptHashCertificate2(L"SHA256", 0, nullptr, der, length, digest, &size) &&
                  size == ServerKeyDigestSize;
    LocalFree(der);
    return hashed;
}

ClientCertificateOutcome TakeClientCertificate(const std::string& certificateFile, const std::string& keyFile,
                                               std::string_view passphrase)
{
    if (NamesCertificateStore(certificateFile)) {
        return keyFile != certificateFile
                   ? ClientCertificateOutcome::KeyApart
                   : TakeFromUserStore(std::string_view(certificateFile).substr(StorePrefix.size()));
    }
    return TakeFromFile(certificateFile, keyFile, passphrase);
}

bool NamesCertificateStore(std::string_view certificate)
{
    return certificate.substr(0, StorePrefix.size()) == StorePrefix;
}

void EndTls(Transport& link, SOCKET socket)
{
    if (link.Tls == nullptr) {
        return;
    }
    SendCloseNotify(*link.Tls, socket);
    FreeSession(link.Tls);
    UsePlainTransport(link);
}

std::string TlsLibraryName()
{
    return "SChannel";
}
