// A fast local SMTP sink for the benchmark.
//
//   smtp_sink [CONNECTIONS]
//
// Listens on 127.0.0.1:25 and serves one connection after another, forever
// or for CONNECTIONS connections. It answers 220 on connecting, 250 to
// HELO/EHLO/MAIL/RCPT/RSET/NOOP, 354 to DATA, 250 after the end of the
// message text, 221 to QUIT (then closes), 502 to anything else. The message
// text is read in large blocks and thrown away; the sink only scans it for
// line ends and the end-of-data line.
//
// After each connection it writes one line to standard output:
//   conn=N messages=M text_bytes=B lines=L longest=W payload=P
// text_bytes counts every byte of message text before the end-of-data line
// (line ends and stuffed periods included), lines the text lines, longest the
// longest line without its line end, payload the bytes of all lines without
// line ends. Ready for connections, it prints "ready" to standard error.

#include <arpa/inet.h>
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

#include "send_all.h"

namespace {

constexpr std::size_t ReadSize = 256 * 1024;
constexpr std::size_t CommandLimit = 64 * 1024;

struct TextStats {
    unsigned long long TextBytes = 0;
    unsigned long long Lines = 0;
    unsigned long long Longest = 0;
    unsigned long long Payload = 0;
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

    void Reset()
    {
        LineLength = 0;
        FirstByte = 0;
        LastByte = 0;
        PreviousEndedCrLf = true;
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
            PreviousEndedCrLf = crLf;
            LineLength = 0;
            FirstByte = 0;
            LastByte = 0;
            at = newline + 1;
        }
        return length + 1;
    }
};

bool Reply(int fd, const char* text)
{
    return SendAll(fd, text, std::strlen(text));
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

void Serve(int fd, unsigned long long number, char* buffer)
{
    TextStats stats;
    unsigned long long messages = 0;
    DataScanner scanner;
    std::string pending;  // command bytes read but not yet handled
    bool inData = false;
    bool open = Reply(fd, "220 smtp-sink ready\r\n");

    while (open) {
        if (!inData) {
            std::size_t lineEnd = pending.find('\n');
            if (lineEnd != std::string::npos) {
                std::string line = pending.substr(0, lineEnd + 1);
                pending.erase(0, lineEnd + 1);
                std::string verb = Verb(line);
                if (verb == "EHLO") {
                    open = Reply(fd, "250-smtp-sink\r\n250 8BITMIME\r\n");
                } else if (verb == "HELO" || verb == "MAIL" || verb == "RCPT" || verb == "RSET" ||
                           verb == "NOOP") {
                    open = Reply(fd, "250 OK\r\n");
                } else if (verb == "DATA") {
                    open = Reply(fd, "354 End data with <CR><LF>.<CR><LF>\r\n");
                    inData = true;
                    scanner.Reset();
                } else if (verb == "QUIT") {
                    Reply(fd, "221 Bye\r\n");
                    break;
                } else {
                    open = Reply(fd, "502 Command not implemented\r\n");
                }
                continue;
            }
            if (pending.size() > CommandLimit) {
                Reply(fd, "500 Line too long\r\n");
                break;
            }
            ssize_t got = recv(fd, buffer, ReadSize, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            continue;
        }

        // Message text: first whatever came in with the commands, then large reads.
        const char* data;
        std::size_t length;
        if (!pending.empty()) {
            data = pending.data();
            length = pending.size();
        } else {
            ssize_t got = recv(fd, buffer, ReadSize, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            data = buffer;
            length = static_cast<std::size_t>(got);
        }
        std::size_t used = scanner.Scan(data, length, stats);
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
        open = Reply(fd, "250 OK: message accepted\r\n");
    }
    close(fd);

    char report[256];
    int size = std::snprintf(report, sizeof report,
                             "conn=%llu messages=%llu text_bytes=%llu lines=%llu longest=%llu payload=%llu\n",
                             number, messages, stats.TextBytes, stats.Lines, stats.Longest, stats.Payload);
    if (size > 0) {
        ssize_t ignored = write(STDOUT_FILENO, report, static_cast<std::size_t>(size));
        (void)ignored;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long long limit = 0;  // 0: forever
    if (argc > 1) {
        limit = std::strtoull(argv[1], nullptr, 10);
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
    address.sin_port = htons(25);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind 127.0.0.1:25");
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
        Serve(fd, served, buffer);
    }
    close(listener);
    return 0;
}
