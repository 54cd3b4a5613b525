// A fast local SMTP sink for the benchmark.
//
//   smtp_sink [--tls CERT KEY | --starttls CERT KEY] [--port N] [--digest] [CONNECTIONS]
//
// Listens on 127.0.0.1:25 and serves one connection after another, forever
// or for CONNECTIONS connections. It answers 220 on connecting, 250 to
// HELO/MAIL/RCPT/RSET/NOOP, 250 to EHLO with the extensions PIPELINING, SIZE
// and 8BITMIME, 354 to DATA, 250 after the end of the message text, 221 to
// QUIT (then closes), 502 to anything else. The message text is read in large
// blocks and thrown away; the sink only scans it for line ends and the
// end-of-data line.
//
// --tls: implicit TLS (the client's port 465, the default port then): the
// TLS handshake comes first, with the PEM certificate chain CERT and its key
// KEY, then the same dialogue inside the session. --starttls: plain on port
// 25, EHLO lists STARTTLS too, and STARTTLS is answered with 220 and the
// handshake. --port N listens on port N instead.
//
// After each connection it writes one line to standard output:
//   conn=N messages=M text_bytes=B lines=L longest=W payload=P
//   body_lines=BL body_payload=BP bare_lf=F
// text_bytes counts every byte of message text before the end-of-data line
// (line ends and stuffed periods included), lines the text lines, longest the
// longest line without its line end, payload the bytes of all lines without
// line ends. body_lines and body_payload count the same for the lines after
// the first empty line of each message (the end of its header), so that
// messages with different headers can be held to the same body; bare_lf
// counts the lines that ended in a LF with no CR in front. With --digest the
// line ends in digest=H too: 16 hex digits, a hash of the bytes of all the
// connection's message text with each end-of-data line, so that two clients
// can be shown to have sent the same bytes (about 12 instructions for each
// 32 bytes, so only when asked). Ready for connections, it prints "ready" to
// standard error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "send_all.h"

namespace {

constexpr std::size_t ReadSize = 256 * 1024;
constexpr std::size_t CommandLimit = 64 * 1024;

enum class TlsMode { Off, Implicit, StartTls };

// One client's connection: its socket, and its TLS session once there is one.
struct Peer {
    int Fd = -1;
    SSL* Tls = nullptr;
};

struct TextStats {
    unsigned long long TextBytes = 0;
    unsigned long long Lines = 0;
    unsigned long long Longest = 0;
    unsigned long long Payload = 0;
    unsigned long long BodyLines = 0;
    unsigned long long BodyPayload = 0;
    unsigned long long BareLf = 0;
};

// The scanner of message text: finds the end-of-data line, a line holding a
// single period, in front of which the previous line ended with CR LF (or
// which is the first line), and which itself ends with CR LF. It keeps its
// place across reads.
struct DataScanner {
    unsigned long long LineLength = 0;  // bytes of the current line so far, CR included
    char FirstByte = 0;
    char LastByte = 0;
    bool PreviousEndedCrLf = true;  // the text begins as if after CR LF
    bool InBody = false;            // the header's empty line has gone by

    void Reset()
    {
        LineLength = 0;
        FirstByte = 0;
        LastByte = 0;
        PreviousEndedCrLf = true;
        InBody = false;
    }

    // Scans data; returns the bytes up to and including the end-of-data
    // line, or length + 1 when it was not found.
    std::size_t Scan(const char* data, std::size_t length, TextStats& stats)
    {
        const char* at = data;
        const char* end = data + length;
        while (at < end) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (newline == nullptr) {
                std::size_t piece = static_cast<std::size_t>(end - at);
                if (LineLength == 0) {
                    FirstByte = *at;
                }
                LineLength += piece;
                LastByte = end[-1];
                break;
            }
            std::size_t piece = static_cast<std::size_t>(newline - at);
            if (piece > 0) {
                if (LineLength == 0) {
                    FirstByte = *at;
                }
                LineLength += piece;
                LastByte = newline[-1];
            }
            bool crLf = LineLength > 0 && LastByte == '\r';
            if (PreviousEndedCrLf && crLf && LineLength == 2 && FirstByte == '.') {
                Reset();
                return static_cast<std::size_t>(newline + 1 - data);
            }
            unsigned long long content = crLf ? LineLength - 1 : LineLength;
            stats.TextBytes += LineLength + 1;
            stats.Lines += 1;
            stats.Payload += content;
            if (content > stats.Longest) {
                stats.Longest = content;
            }
            if (!crLf) {
                stats.BareLf += 1;
            }
            if (InBody) {
                stats.BodyLines += 1;
                stats.BodyPayload += content;
            } else if (content == 0) {
                InBody = true;
            }
            PreviousEndedCrLf = crLf;
            LineLength = 0;
            FirstByte = 0;
            LastByte = 0;
            at = newline + 1;
        }
        return length + 1;
    }
};

// The hash of --digest: four lanes of FNV-1a over 8-byte words (the word
// after word I goes to lane I mod 4), the same however the bytes come.
struct TextDigest {
    static constexpr std::uint64_t Prime = 0x100000001b3ULL;
    std::uint64_t Lanes[4] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL, 0x9e3779b97f4a7c15ULL,
                              0xc2b2ae3d27d4eb4fULL};
    unsigned char Carry[32];
    std::size_t Held = 0;
    unsigned long long Bytes = 0;

    void Block(const unsigned char* data)
    {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, data + 8 * lane, 8);
            Lanes[lane] = (Lanes[lane] ^ word) * Prime;
        }
    }

    void Add(const char* text, std::size_t length)
    {
        const unsigned char* data = reinterpret_cast<const unsigned char*>(text);
        Bytes += length;
        if (Held > 0) {
            std::size_t take = length < 32 - Held ? length : 32 - Held;
            std::memcpy(Carry + Held, data, take);
            Held += take;
            data += take;
            length -= take;
            if (Held < 32) {
                return;
            }
            Block(Carry);
            Held = 0;
        }
        for (; length >= 32; data += 32, length -= 32) {
            Block(data);
        }
        std::memcpy(Carry, data, length);
        Held = length;
    }

    std::uint64_t Value() const
    {
        std::uint64_t value = Bytes;
        for (std::size_t i = 0; i < Held; ++i) {
            value = (value ^ Carry[i]) * Prime;
        }
        for (std::uint64_t lane : Lanes) {
            value = (value ^ lane) * Prime;
            value ^= value >> 29;
        }
        return value;
    }
};

// Reads what has come, at most size bytes; 0 when the client closed the
// connection or it failed.
std::size_t Receive(Peer& peer, char* buffer, std::size_t size)
{
    if (peer.Tls == nullptr) {
        for (;;) {
            ssize_t got = recv(peer.Fd, buffer, size, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
    }
    // One TLS read gives at most one record (16 KiB); the records already
    // buffered are taken too, so the text is scanned in large blocks.
    std::size_t held = 0;
    do {
        std::size_t got = 0;
        if (SSL_read_ex(peer.Tls, buffer + held, size - held, &got) != 1) {
            break;
        }
        held += got;
    } while (held < size && SSL_has_pending(peer.Tls) == 1);
    return held;
}

bool Reply(Peer& peer, const char* text)
{
    std::size_t length = std::strlen(text);
    if (peer.Tls == nullptr) {
        return SendAll(peer.Fd, text, length);
    }
    std::size_t written = 0;
    return SSL_write_ex(peer.Tls, text, length, &written) == 1;
}

// The TLS handshake as the server; false when it failed.
bool StartTls(Peer& peer, SSL_CTX* context)
{
    peer.Tls = SSL_new(context);
    if (peer.Tls != nullptr && SSL_set_fd(peer.Tls, peer.Fd) == 1 && SSL_accept(peer.Tls) == 1) {
        return true;
    }
    unsigned long error = ERR_peek_last_error();
    std::fprintf(stderr, "TLS handshake failed: %s\n", error != 0 ? ERR_reason_error_string(error) : "connection lost");
    ERR_clear_error();
    return false;
}

SSL_CTX* ServerContext(const char* certificate, const char* key)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certificate) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        ERR_print_errors_fp(stderr);
        return nullptr;
    }
    // No client here resumes a session: no tickets to make and send.
    SSL_CTX_set_num_tickets(context, 0);
    // Reads from the socket in blocks as large as the plain sink's.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, ReadSize);
    return context;
}

// The command word of a line, upper-cased.
std::string Verb(const std::string& line)
{
    std::string verb;
    for (char byte : line) {
        if (byte == ' ' || byte == '\r' || byte == '\n') {
            break;
        }
        verb += (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
    }
    return verb;
}

void Serve(int fd, unsigned long long number, char* buffer, TlsMode mode, SSL_CTX* context, bool digest)
{
    TextStats stats;
    TextDigest hash;
    unsigned long long messages = 0;
    DataScanner scanner;
    std::string pending;  // command bytes read but not yet handled
    bool inData = false;
    bool quit = false;
    Peer peer;
    peer.Fd = fd;
    bool open = mode != TlsMode::Implicit || StartTls(peer, context);
    open = open && Reply(peer, "220 smtp-sink ready\r\n");

    while (open) {
        if (!inData) {
            std::size_t lineEnd = pending.find('\n');
            if (lineEnd != std::string::npos) {
                std::string line = pending.substr(0, lineEnd + 1);
                pending.erase(0, lineEnd + 1);
                std::string verb = Verb(line);
                if (verb == "EHLO") {
                    open = Reply(peer, mode == TlsMode::StartTls && peer.Tls == nullptr
                                           ? "250-smtp-sink\r\n250-PIPELINING\r\n250-SIZE 1073741824\r\n"
                                             "250-STARTTLS\r\n250 8BITMIME\r\n"
                                           : "250-smtp-sink\r\n250-PIPELINING\r\n250-SIZE 1073741824\r\n"
                                             "250 8BITMIME\r\n");
                } else if (verb == "STARTTLS" && mode == TlsMode::StartTls && peer.Tls == nullptr) {
                    // Whatever came in the clear behind STARTTLS is dropped.
                    pending.clear();
                    open = Reply(peer, "220 Ready to start TLS\r\n") && StartTls(peer, context);
                } else if (verb == "HELO" || verb == "MAIL" || verb == "RCPT" || verb == "RSET" ||
                           verb == "NOOP") {
                    open = Reply(peer, "250 OK\r\n");
                } else if (verb == "DATA") {
                    open = Reply(peer, "354 End data with <CR><LF>.<CR><LF>\r\n");
                    inData = true;
                    scanner.Reset();
                } else if (verb == "QUIT") {
                    quit = Reply(peer, "221 Bye\r\n");
                    break;
                } else {
                    open = Reply(peer, "502 Command not implemented\r\n");
                }
                continue;
            }
            if (pending.size() > CommandLimit) {
                Reply(peer, "500 Line too long\r\n");
                break;
            }
            std::size_t got = Receive(peer, buffer, ReadSize);
            if (got == 0) {
                break;
            }
            pending.append(buffer, got);
            continue;
        }

        // Message text: first whatever came in with the commands, then large reads.
        const char* data;
        std::size_t length;
        if (!pending.empty()) {
            data = pending.data();
            length = pending.size();
        } else {
            length = Receive(peer, buffer, ReadSize);
            if (length == 0) {
                break;
            }
            data = buffer;
        }
        std::size_t used = scanner.Scan(data, length, stats);
        if (digest) {
            hash.Add(data, used > length ? length : used);
        }
        if (used > length) {
            if (data == pending.data()) {
                pending.clear();
            }
            continue;
        }
        std::string rest(data + used, length - used);
        pending = std::move(rest);
        inData = false;
        ++messages;
        open = Reply(peer, "250 OK: message accepted\r\n");
    }
    if (peer.Tls != nullptr) {
        if (quit) {
            SSL_shutdown(peer.Tls);
        }
        SSL_free(peer.Tls);
        ERR_clear_error();
    }
    close(fd);

    char report[384];
    char digits[32] = "";
    if (digest) {
        std::snprintf(digits, sizeof digits, " digest=%016llx", static_cast<unsigned long long>(hash.Value()));
    }
    int size = std::snprintf(report, sizeof report,
                             "conn=%llu messages=%llu text_bytes=%llu lines=%llu longest=%llu payload=%llu "
                             "body_lines=%llu body_payload=%llu bare_lf=%llu%s\n",
                             number, messages, stats.TextBytes, stats.Lines, stats.Longest, stats.Payload,
                             stats.BodyLines, stats.BodyPayload, stats.BareLf, digits);
    if (size > 0) {
        ssize_t ignored = write(STDOUT_FILENO, report, static_cast<std::size_t>(size));
        (void)ignored;
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: smtp_sink [--tls CERT KEY | --starttls CERT KEY] [--port N] [--digest] [CONNECTIONS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long long limit = 0;  // 0: forever
    TlsMode mode = TlsMode::Off;
    const char* certificate = nullptr;
    const char* key = nullptr;
    unsigned long port = 0;  // 0: 25, or 465 with --tls
    bool digest = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if ((option == "--tls" || option == "--starttls") && i + 2 < argc) {
            mode = option == "--tls" ? TlsMode::Implicit : TlsMode::StartTls;
            certificate = argv[++i];
            key = argv[++i];
        } else if (option == "--port" && i + 1 < argc) {
            port = std::strtoul(argv[++i], nullptr, 10);
            if (port == 0 || port > 65535) {
                return Usage();
            }
        } else if (option == "--digest") {
            digest = true;
        } else if (!option.empty() && option[0] != '-') {
            limit = std::strtoull(option.c_str(), nullptr, 10);
        } else {
            return Usage();
        }
    }
    if (port == 0) {
        port = mode == TlsMode::Implicit ? 465 : 25;
    }
    SSL_CTX* context = nullptr;
    if (mode != TlsMode::Off) {
        context = ServerContext(certificate, key);
        if (context == nullptr) {
            return 1;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        std::perror("socket");
        return 1;
    }
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "bind 127.0.0.1:%lu: %s\n", port, std::strerror(errno));
        return 1;
    }
    if (listen(listener, 64) != 0) {
        std::perror("listen");
        return 1;
    }
    std::fprintf(stderr, "ready\n");
    std::fflush(stderr);

    static char buffer[ReadSize];
    for (unsigned long long served = 0; limit == 0 || served < limit;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            std::perror("accept");
            return 1;
        }
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ++served;
        Serve(fd, served, buffer, mode, context, digest);
    }
    close(listener);
    SSL_CTX_free(context);
    return 0;
}
