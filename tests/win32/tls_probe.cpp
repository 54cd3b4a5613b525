// tls_probe: drives the Windows TLS layer (platform/tls.h) on its own, for
// the Windows tests. It connects to 127.0.0.1:PORT, optionally asks for TLS
// in the clear first, runs StartTls for HOST (an address when it is four
// dotted numbers, else a name) and prints the outcome; on
// success it sends one line, reads the reply line and ends TLS.
//
//   tls_probe.exe PORT HOST [-starttls] [-timeout MS] [-pad N] [-then MS]
//
//   -starttls    read one line, send "STARTTLS\r\n", read one line, all in
//                the clear, before the handshake
//   -timeout MS  the handshake's time (default 5000)
//   -pad N       the line sent is "PING " and N bytes of a-z, then CR LF
//   -then MS     after the reply, one more receive that may wait MS, to
//                see how the connection ends
//   -chunk N     receive at most N bytes at a time (default 4096)
//
// Output, one line each:
//   outcome NAME                     what StartTls gave
//   send RESULT                      the line sent inside TLS
//   reply RESULT BYTES FNV [TEXT]    the reply up to its CR LF (or what came
//                                    before the end), FNV-1a of its bytes,
//                                    the text itself when short
//   then RESULT BYTES                the receive of -then
//   end                              EndTls done
// Status 0 when it got as far as the exchange allowed, 125 on a failure of
// its own (arguments, socket).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/socket_wait.h"
#include "platform/tls.h"

namespace {

constexpr int ProbeFailed = 125;
constexpr long ExchangeWaitMs = 10000;

struct Options {
    unsigned short Port = 0;
    const char* Host = nullptr;
    bool StartTlsFirst = false;
    long TimeoutMs = 5000;
    long Pad = 0;
    long ThenMs = -1;
    long Chunk = 4096;
};

const char* OutcomeName(TlsOutcome outcome)
{
    switch (outcome) {
    case TlsOutcome::Established: return "Established";
    case TlsOutcome::NotTrusted: return "NotTrusted";
    case TlsOutcome::WrongName: return "WrongName";
    case TlsOutcome::Expired: return "Expired";
    case TlsOutcome::HandshakeFailed: return "HandshakeFailed";
    case TlsOutcome::Unavailable: return "Unavailable";
    case TlsOutcome::ClosedInHandshake: return "ClosedInHandshake";
    case TlsOutcome::TimedOut: return "TimedOut";
    case TlsOutcome::OnlyTls11: return "OnlyTls11";
    case TlsOutcome::OnlyTls10: return "OnlyTls10";
    case TlsOutcome::OnlySsl: return "OnlySsl";
    }
    return "?";
}

const char* ResultName(TransferResult result)
{
    switch (result) {
    case TransferResult::Done: return "Done";
    case TransferResult::Closed: return "Closed";
    case TransferResult::TimedOut: return "TimedOut";
    case TransferResult::Failed: return "Failed";
    }
    return "?";
}

int Fail(const char* what)
{
    std::printf("probe failed: %s (%d)\n", what, WSAGetLastError());
    return ProbeFailed;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    if (argc < 3) {
        return false;
    }
    options.Port = static_cast<unsigned short>(std::atoi(argv[1]));
    options.Host = argv[2];
    for (int i = 3; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "-starttls") {
            options.StartTlsFirst = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        long value = std::atol(argv[++i]);
        if (flag == "-timeout") {
            options.TimeoutMs = value;
        } else if (flag == "-pad") {
            options.Pad = value;
        } else if (flag == "-then") {
            options.ThenMs = value;
        } else if (flag == "-chunk" && value > 0) {
            options.Chunk = value;
        } else {
            return false;
        }
    }
    return options.Port != 0;
}

// HOST as the program reads an address: four numbers from 0 to 255 (the
// probe asks for an address so written, a name otherwise).
HostAddress ReadAddress(const char* host)
{
    HostAddress address = {AddressFamily::None, {}};
    unsigned parts[4];
    char rest;
    if (std::sscanf(host, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) == 4 &&
        parts[0] < 256 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256) {
        address.Family = AddressFamily::Ipv4;
        for (int i = 0; i < 4; ++i) {
            address.Bytes[i] = static_cast<unsigned char>(parts[i]);
        }
    }
    return address;
}

SOCKET Connect(unsigned short port)
{
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket == INVALID_SOCKET) {
        return socket;
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    return socket;
}

// Reads until the bytes end in CR LF, or the connection gives nothing more.
TransferResult ReadLine(Transport& link, SOCKET socket, long chunk, std::string& line)
{
    std::string buffer(static_cast<std::size_t>(chunk), '\0');
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
        std::size_t got = 0;
        TransferResult result = ReceiveBytes(link, socket, &buffer[0], buffer.size(), ExchangeWaitMs, got);
        if (result != TransferResult::Done) {
            return result;
        }
        line.append(buffer, 0, got);
    }
    return TransferResult::Done;
}

unsigned long Fnv1a(const std::string& bytes)
{
    unsigned long hash = 2166136261UL;
    for (unsigned char c : bytes) {
        hash = ((hash ^ c) * 16777619UL) & 0xffffffffUL;
    }
    return hash;
}

bool AskForTls(Transport& link, SOCKET socket)
{
    std::string greeting;
    std::string answer;
    static const char Command[] = "STARTTLS\r\n";
    return ReadLine(link, socket, 1, greeting) == TransferResult::Done &&
           SendBytes(link, socket, Command, sizeof Command - 1, ExchangeWaitMs) == TransferResult::Done &&
           ReadLine(link, socket, 1, answer) == TransferResult::Done;
}

void Exchange(Transport& link, SOCKET socket, const Options& options)
{
    std::string ping = "PING ";
    for (long i = 0; i < options.Pad; ++i) {
        ping += static_cast<char>('a' + i % 26);
    }
    ping += "\r\n";
    TransferResult sent = SendBytes(link, socket, ping.data(), ping.size(), ExchangeWaitMs);
    std::printf("send %s\n", ResultName(sent));
    std::string reply;
    TransferResult received = ReadLine(link, socket, options.Chunk, reply);
    std::printf("reply %s %u %08lx", ResultName(received), static_cast<unsigned>(reply.size()), Fnv1a(reply));
    if (reply.size() <= 80) {
        std::string text = reply.substr(0, reply.find_first_of("\r\n"));
        std::printf(" %s", text.c_str());
    }
    std::printf("\n");
    if (options.ThenMs >= 0) {
        char byte[1];
        std::size_t got = 0;
        TransferResult then = ReceiveBytes(link, socket, byte, sizeof byte, options.ThenMs, got);
        std::printf("then %s %u\n", ResultName(then), static_cast<unsigned>(got));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::printf("usage: tls_probe.exe PORT HOST [-starttls] [-timeout MS] [-pad N] [-then MS] [-chunk N]\n");
        return ProbeFailed;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        return Fail("WSAStartup");
    }
    SOCKET socket = Connect(options.Port);
    if (socket == INVALID_SOCKET) {
        return Fail("connect");
    }
    Transport link;
    UsePlainTransport(link);
    if (options.StartTlsFirst && !AskForTls(link, socket)) {
        return Fail("STARTTLS in the clear");
    }
    auto started = std::chrono::steady_clock::now();
    TlsOutcome outcome = StartTls(link, socket, options.Host, ReadAddress(options.Host), options.TimeoutMs);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("outcome %s %ld\n", OutcomeName(outcome), static_cast<long>(took.count()));
    std::fflush(stdout);
    if (outcome == TlsOutcome::Established) {
        Exchange(link, socket, options);
        EndTls(link, socket);
        std::printf("end\n");
    }
    closesocket(socket);
    WSACleanup();
    return 0;
}
