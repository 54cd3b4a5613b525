// The floor of the benchmark: the least a client can do for the same
// exchange as quorlex.
//
//   floor_client SENDER ADDRESS RECIPIENT SUBJECT [LINE]
//
// ADDRESS is a dotted IPv4 address (port 25). After the greeting it sends
// HELO, MAIL, RCPT and DATA, one write each, reading one reply after each.
// The message text is "Subject: SUBJECT", an empty line, then LINE when it is
// given, or else standard input copied unchanged (it must already be in wire
// form: CR LF line ends, lines of at most 998 bytes, periods stuffed), in
// 64 KiB writes; "\r\n.\r\n" ends the last of them. Then a reply, QUIT, a
// reply. Exits 0 when the message was accepted.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "send_all.h"

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

// Reads one whole reply (up to its last line, "NNN " or "NNN\r\n");
// returns its code, or -1 when the connection failed.
int ReadReply(int fd)
{
    char buffer[1024];
    std::string line;
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return -1;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            if (line.size() >= 3 && (line.size() == 3 || line[3] != '-')) {
                return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            }
            line.clear();
        }
    }
}

bool Step(int fd, const std::string& command, int expectedClass)
{
    if (!SendAll(fd, command.data(), command.size())) {
        return false;
    }
    int code = ReadReply(fd);
    return code / 100 == expectedClass;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "floor_client: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: floor_client SENDER ADDRESS RECIPIENT SUBJECT [LINE]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(25);
    if (inet_pton(AF_INET, argv[2], &address.sin_addr) != 1) {
        return Fail("ADDRESS must be a dotted IPv4 address");
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return Fail("connect failed");
    }
    if (ReadReply(fd) / 100 != 2) {
        return Fail("greeting");
    }
    if (!Step(fd, "HELO floor\r\n", 2) || !Step(fd, std::string("MAIL FROM:<") + argv[1] + ">\r\n", 2) ||
        !Step(fd, std::string("RCPT TO:<") + argv[3] + ">\r\n", 2) || !Step(fd, "DATA\r\n", 3)) {
        return Fail("command refused");
    }

    // The end of the data goes out with the last bytes of the text, in the
    // same write: a small write behind another one would wait for the
    // server's delayed acknowledgement (Nagle), and the reply with it.
    static const char EndOfData[] = "\r\n.\r\n";
    constexpr std::size_t EndLength = sizeof EndOfData - 1;
    static char chunk[ChunkSize + EndLength];
    std::string header = std::string("Subject: ") + argv[4] + "\r\n\r\n";
    std::size_t held = 0;
    if (argc > 5) {
        std::string text = header + argv[5] + EndOfData;
        if (!SendAll(fd, text.data(), text.size())) {
            return Fail("send failed");
        }
    } else {
        // The header goes out with the first block of standard input.
        if (header.size() < ChunkSize) {
            std::memcpy(chunk, header.data(), header.size());
            held = header.size();
        } else if (!SendAll(fd, header.data(), header.size())) {
            return Fail("send failed");
        }
        for (;;) {
            ssize_t got = read(STDIN_FILENO, chunk + held, ChunkSize - held);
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
            if (held == ChunkSize) {
                if (!SendAll(fd, chunk, held)) {
                    return Fail("send failed");
                }
                held = 0;
            }
        }
        std::memcpy(chunk + held, EndOfData, EndLength);
        if (!SendAll(fd, chunk, held + EndLength)) {
            return Fail("send failed");
        }
    }
    if (ReadReply(fd) / 100 != 2) {
        return Fail("message refused");
    }
    Step(fd, "QUIT\r\n", 2);
    close(fd);
    return 0;
}
