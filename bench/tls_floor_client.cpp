// The floor of the benchmark over TLS: the least a client can do for the
// same exchange as quorlex with an smtps:// server (or, with --starttls, an
// smtp:// one), checking the server's certificate as a real client must.
//
//   SSL_CERT_FILE=CA.pem tls_floor_client [--starttls] SENDER HOST[:PORT] RECIPIENT SUBJECT [LINE]
//   SSL_CERT_FILE=CA.pem tls_floor_client [--starttls] --message SENDER HOST[:PORT] RECIPIENT
//
// HOST is a host name or a dotted IPv4 address; the port is 465 unless given
// (587 with --starttls). The TLS handshake comes first (OpenSSL, TLS 1.2 or
// later); with --starttls it comes after the greeting, EHLO and STARTTLS in
// the clear, and the dialogue inside TLS starts at HELO. The server's
// certificate chain must verify against the CA certificates in the PEM file
// named by SSL_CERT_FILE, and the certificate must be for HOST (its DNS
// name, sent as SNI too, or its IP address). Then, as the plain floor: after
// the greeting (implicit TLS only) HELO, MAIL, RCPT and DATA, one write each, reading one reply
// after each. The message text is "Subject: SUBJECT", an empty line, then
// LINE when it is given, or else standard input copied unchanged (already in
// wire form), in writes of 16 KiB, one full TLS record each; "\r\n.\r\n"
// ends the last of them. With --message, standard input is the whole message
// text in wire form (CR LF lines, dot-stuffed, ending in CR LF), sent as it
// is with no Subject line in front, and ".\r\n" ends the last record. Then a
// reply, QUIT, a reply. Exits 0 when the message was accepted.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

constexpr std::size_t RecordSize = 16 * 1024;  // the most text one TLS record carries

// Takes one byte of a reply into line; true when it ends the reply's last
// line ("NNN " or "NNN\r\n"), whose code is then in code.
bool EndsReply(std::string& line, char byte, int& code)
{
    if (byte != '\n') {
        line += byte;
        return false;
    }
    bool last = line.size() >= 3 && (line.size() == 3 || line[3] != '-');
    if (last) {
        code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    }
    line.clear();
    return last;
}

// Reads one whole reply; returns its code, or -1 when the connection failed.
int ReadReply(SSL* tls)
{
    char buffer[1024];
    std::string line;
    int code = -1;
    for (;;) {
        std::size_t got = 0;
        if (SSL_read_ex(tls, buffer, sizeof buffer, &got) != 1) {
            return -1;
        }
        for (std::size_t i = 0; i < got; ++i) {
            if (EndsReply(line, buffer[i], code)) {
                return code;
            }
        }
    }
}

// The same, for the clear part of a STARTTLS session: one byte at a time, so
// that nothing of the TLS handshake is read as part of a reply.
int ReadPlainReply(int fd)
{
    std::string line;
    int code = -1;
    for (;;) {
        char byte = 0;
        ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1) {
            return -1;
        }
        if (EndsReply(line, byte, code)) {
            return code;
        }
    }
}

bool PlainStep(int fd, const char* command, int expectedClass)
{
    std::size_t length = std::strlen(command);
    return write(fd, command, length) == static_cast<ssize_t>(length) && ReadPlainReply(fd) / 100 == expectedClass;
}

bool WriteAll(SSL* tls, const char* data, std::size_t length)
{
    std::size_t written = 0;
    return SSL_write_ex(tls, data, length, &written) == 1;
}

bool Step(SSL* tls, const std::string& command, int expectedClass)
{
    if (!WriteAll(tls, command.data(), command.size())) {
        return false;
    }
    int code = ReadReply(tls);
    return code / 100 == expectedClass;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "tls_floor_client: %s\n", what);
    return 1;
}

// Connects to HOST[:PORT] over IPv4; -1 when it failed.
int Connect(const std::string& host, const std::string& port)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

// The TLS session over fd, with the server's certificate verified against
// the CA file for host; nullptr when that failed.
SSL* StartTls(int fd, const std::string& host, const char* caFile)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1) {
        ERR_print_errors_fp(stderr);
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL* tls = SSL_new(context);
    SSL_CTX_free(context);  // the session holds its own reference
    if (tls == nullptr) {
        return nullptr;
    }
    in_addr literal;
    bool named = inet_pton(AF_INET, host.c_str(), &literal) != 1;
    bool checks = named ? SSL_set_tlsext_host_name(tls, host.c_str()) == 1 && SSL_set1_host(tls, host.c_str()) == 1
                        : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host.c_str()) == 1;
    if (!checks || SSL_set_fd(tls, fd) != 1) {
        SSL_free(tls);
        return nullptr;
    }
    if (SSL_connect(tls) != 1) {
        long verified = SSL_get_verify_result(tls);
        if (verified != X509_V_OK) {
            std::fprintf(stderr, "tls_floor_client: certificate: %s\n", X509_verify_cert_error_string(verified));
        } else {
            ERR_print_errors_fp(stderr);
        }
        SSL_free(tls);
        return nullptr;
    }
    return tls;
}

}  // namespace

int main(int argc, char** argv)
{
    bool startTls = argc > 1 && std::strcmp(argv[1], "--starttls") == 0;
    if (startTls) {
        --argc;
        ++argv;
    }
    bool wholeMessage = argc > 1 && std::strcmp(argv[1], "--message") == 0;
    if (wholeMessage) {
        --argc;
        ++argv;
    }
    if (wholeMessage ? argc != 4 : argc < 5) {
        std::fprintf(stderr,
                     "usage: SSL_CERT_FILE=CA.pem tls_floor_client [--starttls] SENDER HOST[:PORT] RECIPIENT SUBJECT "
                     "[LINE]\n"
                     "       SSL_CERT_FILE=CA.pem tls_floor_client [--starttls] --message SENDER HOST[:PORT] "
                     "RECIPIENT\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const char* caFile = std::getenv("SSL_CERT_FILE");
    if (caFile == nullptr || *caFile == '\0') {
        return Fail("SSL_CERT_FILE must name the CA file");
    }
    std::string host = argv[2];
    std::string port = startTls ? "587" : "465";
    std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }

    int fd = Connect(host, port);
    if (fd < 0) {
        return Fail("connect failed");
    }
    // Each write below is a whole step; none should wait for an
    // acknowledgement of the one before (Nagle).
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (startTls && (ReadPlainReply(fd) / 100 != 2 || !PlainStep(fd, "EHLO floor\r\n", 2) ||
                     !PlainStep(fd, "STARTTLS\r\n", 2))) {
        return Fail("STARTTLS refused");
    }
    SSL* tls = StartTls(fd, host, caFile);
    if (tls == nullptr) {
        return Fail("TLS handshake failed");
    }

    if (!startTls && ReadReply(tls) / 100 != 2) {
        return Fail("greeting");
    }
    if (!Step(tls, "HELO floor\r\n", 2) || !Step(tls, std::string("MAIL FROM:<") + argv[1] + ">\r\n", 2) ||
        !Step(tls, std::string("RCPT TO:<") + argv[3] + ">\r\n", 2) || !Step(tls, "DATA\r\n", 3)) {
        return Fail("command refused");
    }

    // The end of the data goes out with the last bytes of the text, in the
    // same write. A whole message ends in CR LF already.
    static const char EndOfData[] = "\r\n.\r\n";
    const char* end = wholeMessage ? EndOfData + 2 : EndOfData;
    std::size_t endLength = std::strlen(end);
    static char chunk[RecordSize + sizeof EndOfData];
    std::string header = wholeMessage ? std::string() : std::string("Subject: ") + argv[4] + "\r\n\r\n";
    std::size_t held = 0;
    if (!wholeMessage && argc > 5) {
        std::string text = header + argv[5] + EndOfData;
        if (!WriteAll(tls, text.data(), text.size())) {
            return Fail("send failed");
        }
    } else {
        // The header goes out with the first record of standard input.
        if (header.size() < RecordSize) {
            std::memcpy(chunk, header.data(), header.size());
            held = header.size();
        } else if (!WriteAll(tls, header.data(), header.size())) {
            return Fail("send failed");
        }
        for (;;) {
            ssize_t got = read(STDIN_FILENO, chunk + held, RecordSize - held);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return Fail("read failed");
            }
            if (got == 0) {
                break;
            }
            held += static_cast<std::size_t>(got);
            if (held == RecordSize) {
                if (!WriteAll(tls, chunk, held)) {
                    return Fail("send failed");
                }
                held = 0;
            }
        }
        std::memcpy(chunk + held, end, endLength);
        if (!WriteAll(tls, chunk, held + endLength)) {
            return Fail("send failed");
        }
    }
    if (ReadReply(tls) / 100 != 2) {
        return Fail("message refused");
    }
    Step(tls, "QUIT\r\n", 2);
    SSL_free(tls);
    close(fd);
    return 0;
}
