// The fake socket layer and console: they follow Script() and note what the
// program did in Record().
#include "socket_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_control.h"
#include "platform/background.h"
#include "platform/charset.h"
#include "platform/command_output.h"
#include "platform/console.h"
#include "platform/loopback_listener.h"
#include "platform/random.h"
#include "platform/socket_connect.h"
#include "platform/socket_wait.h"
#include "platform/terminal.h"
#include "platform/tls.h"
#include "platform/environment.h"
#include "platform/user_files.h"
#include "platform/wipe.h"

// Ends the child of RunFaked with the run's results; in fake_run.cpp.
[[noreturn]] void FakeReport(int status, const std::string& output);

namespace {

std::string Output;
// Offset in Script().Input of the next byte to read. It has to go back to 0 together with the
// script, as it is subtracted from the input's size.
std::size_t InputAt = 0;
// Index of the reply block that recv gives out next; equal to the number of blocks once all are
// used up.
std::size_t ReplyAt = 0;
// Goes up with the length of Record().Wire, but is signed, so that it compares directly with the
// script's limits, where -1 means never.
long SentBytes = 0;
// Set by a connect and by a send that fails. A send that succeeds leaves the old value, so it
// means something only after a failure.
int LastError = 0;
unsigned char NextRandom = 0;

std::string DottedText(unsigned long address)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

unsigned long Address(unsigned a, unsigned b, unsigned c, unsigned d)
{
    unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                              static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    // Starts at zero because unsigned long may be wider than the four bytes copied, and the rest
    // must not be left undefined.
    unsigned long address = 0;
    std::memcpy(&address, bytes, 4);
    return address;
}

void Note(const std::string& call)
{
    Record().Calls += call + "\n";
}

}  // namespace

FakeScript& Script()
{
    // Built at the first call, so code in other files can use it without depending on the order in
    // which globals are initialized.
    static FakeScript script;
    return script;
}

FakeRecord& Record()
{
    static FakeRecord record;
    return record;
}

void ResetFake()
{
    // The script and the positions in it have to be reset together: a ReplyAt left at 2 would make
    // recv skip the first two replies of the next script.
    Script() = FakeScript();
    Record() = FakeRecord();
    Output.clear();
    InputAt = 0;
    ReplyAt = 0;
    SentBytes = 0;
    LastError = 0;
    NextRandom = 0;
}

int WSAStartup(unsigned short version, WSADATA* data)
{
    data->wVersion = version;
    Note("WSAStartup " + std::to_string(version));
    return Script().StartupResult;
}

int WSACleanup()
{
    Note("WSACleanup");
    return 0;
}

int WSAGetLastError()
{
    return LastError;
}

int gethostname(char* name, int length)
{
    Note("gethostname " + std::to_string(length));
    const std::string& host = Script().HostName;
    // A name that fills the buffer is copied without a NUL: "fakehost" into 8 bytes leaves no room
    // for one, so the caller has to end the text itself. The name is written even where
    // HostNameFails is set.
    std::size_t fits = host.size() < static_cast<std::size_t>(length) ? host.size() : static_cast<std::size_t>(length);
    std::memcpy(name, host.data(), fits);
    if (fits < static_cast<std::size_t>(length)) {
        name[fits] = '\0';
    }
    return Script().HostNameFails ? SOCKET_ERROR : 0;
}

// Knows one name with two addresses.
hostent* gethostbyname(const char* name)
{
    Note(std::string("gethostbyname ") + name);
    // Static because the hostent returned points to these, and they must outlive the call. Each
    // call for the known name gives the same object.
    static unsigned long addresses[2] = {Address(10, 0, 0, 1), Address(10, 0, 0, 2)};
    static char* list[3] = {reinterpret_cast<char*>(&addresses[0]), reinterpret_cast<char*>(&addresses[1]), nullptr};
    static char hostName[] = "mail.test";
    static hostent host = {hostName, nullptr, AF_INET, 4, list};
    return std::strcmp(name, "mail.test") == 0 ? &host : nullptr;
}

// Dotted quads only, as the platform reads them.
unsigned long inet_addr(const char* text)
{
    unsigned a, b, c, d;
    char rest;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255) {
        return INADDR_NONE;
    }
    return Address(a, b, c, d);
}

unsigned short htons(unsigned short value)
{
    // Swaps the two bytes: 25 (0x0019) becomes 6400 (0x1900). A second swap restores the value,
    // which is how connect gets the port number back for its note.
    return static_cast<unsigned short>((value >> 8) | (value << 8));
}

SOCKET socket(int family, int type, int protocol)
{
    Note("socket " + std::to_string(family) + " " + std::to_string(type) + " " + std::to_string(protocol));
    // Each socket gets the same handle. That is enough here, as the fake calls ignore which socket
    // they are given.
    return Script().SocketFails ? INVALID_SOCKET : 7;
}

int connect(SOCKET, const sockaddr* address, int length)
{
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(address);
    Note("connect " + DottedText(in->sin_addr.s_addr) + ":" + std::to_string(htons(in->sin_port)) + " " +
         std::to_string(in->sin_family) + " " + std::to_string(length));
    // Set whatever the result is; StartConnect looks at it only when the connect did not succeed
    // at once, to tell one under way from one that failed.
    LastError = Script().ConnectError;
    return Script().ConnectResult;
}

int setsockopt(SOCKET, int level, int name, const char* value, int length)
{
    int on = 0;
    // Only a value of the size of an int is read; an option of another size is noted with 0.
    if (length == static_cast<int>(sizeof on)) {
        std::memcpy(&on, value, sizeof on);
    }
    Note("setsockopt " + std::to_string(level) + " " + std::to_string(name) + " " + std::to_string(on));
    return 0;
}

int ioctlsocket(SOCKET, long command, unsigned long* argument)
{
    Note("ioctlsocket " + std::string(command == FIONBIO ? "FIONBIO " : "? ") + std::to_string(*argument));
    return 0;
}

int send(SOCKET, const char* data, int length, int)
{
    const FakeScript& script = Script();
    // Failing is checked before blocking, so it wins where both limits are reached. Either way
    // nothing is added to Wire or LargestSend.
    if (script.SendFailsAfter >= 0 && SentBytes >= script.SendFailsAfter) {
        LastError = WSAECONNREFUSED;
        return SOCKET_ERROR;
    }
    if (script.SendBlocksAfter >= 0 && SentBytes >= script.SendBlocksAfter) {
        LastError = WSAEWOULDBLOCK;
        return SOCKET_ERROR;
    }
    // Records what the caller offered, before the cuts below, so a small SendChunk does not hide a
    // large write.
    std::size_t& largest = Record().LargestSend;
    largest = static_cast<std::size_t>(length) > largest ? static_cast<std::size_t>(length) : largest;
    int take = length;
    if (script.SendChunk > 0 && take > script.SendChunk) {
        take = script.SendChunk;
    }
    // Stops exactly at the limit. With SendFailsAfter 100, 90 bytes sent, 50 offered and SendChunk
    // 20, take goes from 50 to 20 to 10; the next send then fails.
    if (script.SendFailsAfter >= 0 && SentBytes + take > script.SendFailsAfter) {
        take = static_cast<int>(script.SendFailsAfter - SentBytes);
    }
    if (script.SendBlocksAfter >= 0 && SentBytes + take > script.SendBlocksAfter) {
        take = static_cast<int>(script.SendBlocksAfter - SentBytes);
    }
    Record().Wire.append(data, static_cast<std::size_t>(take));
    SentBytes += take;
    return take;
}

int recv(SOCKET, char* into, int length, int)
{
    std::vector<std::string>& replies = Script().Replies;
    // The closed connection is recorded as a receive of 0 bytes, and every further recv gives the
    // same.
    if (ReplyAt == replies.size()) {
        Record().Receives.push_back({Record().Wire.size(), 0});
        return 0;
    }
    // A reference, because the script itself is used up: what has been given is erased. One recv
    // never joins two blocks, and a block of 10 bytes read 4 at a time comes as 4, 4 and 2. An
    // empty block gives 0, just as a closed connection does.
    std::string& reply = replies[ReplyAt];
    std::size_t take = reply.size() < static_cast<std::size_t>(length) ? reply.size() : static_cast<std::size_t>(length);
    std::memcpy(into, reply.data(), take);
    reply.erase(0, take);
    if (reply.empty()) {
        ++ReplyAt;
    }
    Record().Receives.push_back({Record().Wire.size(), take});
    return static_cast<int>(take);
}

WaitResult WaitForSocket(SOCKET, SocketWait what, long timeoutMs)
{
    if (what == SocketWait::Writable) {
        // Only asked for once the socket is full: it stays full.
        Note("wait writable");
        return WaitResult::TimedOut;
    }
    if (timeoutMs == 0) {
        // A look for bytes nobody asked for: the script's replies all answer something.
        return WaitResult::TimedOut;
    }
    // Ready even when no reply is left: the recv that follows then gives 0, so the program sees a
    // closed connection and not a timeout.
    return Script().ReadWaitFails ? WaitResult::Failed : WaitResult::Ready;
}

// TLS that only notes where it begins and ends: the bytes stay as they are.
TlsOutcome StartTls(Transport& link, SOCKET, std::string_view host, const HostAddress& address, long)
{
    Note("tls start " + std::string(host) + (address.Family != AddressFamily::None ? " (address)" : ""));
    // Noted before the outcome is known, so a start that fails is recorded too. The position
    // divides the bytes of Wire into those sent before TLS and those after.
    Record().TlsStarts.push_back(Record().Wire.size());
    TlsOutcome outcome = static_cast<TlsOutcome>(Script().TlsOutcome);
    if (outcome == TlsOutcome::Established) {
        // Only its address is used, as a non-null mark that TLS is on. There is no TlsSession
        // behind it, so link.Tls must not be dereferenced.
        static int session;
        link.Tls = reinterpret_cast<TlsSession*>(&session);
    }
    return outcome;
}

void EndTls(Transport& link, SOCKET)
{
    // A link that never had TLS adds no "tls end" to Calls, so ending it is harmless in either
    // state.
    if (link.Tls != nullptr) {
        Note("tls end");
        UsePlainTransport(link);
    }
}

std::string TlsLibraryName()
{
    return "the fake";
}

bool DescribeTls(const Transport&, TlsDescription&)
{
    // Makes ShowTls return before its first line, so a fake run has no TLS facts in its
    // transcript.
    return false;
}

bool ServerKeyDigest(const Transport&, unsigned char (&)[ServerKeyDigestSize])
{
    return false;
}

ClientCertificateOutcome TakeClientCertificate(const std::string&, const std::string&, std::string_view)
{
    return ClientCertificateOutcome::NotSupported;
}

bool NamesCertificateStore(std::string_view)
{
    return false;
}

// The submission form's way to the server: the addresses of the fake
// gethostbyname, and the fake socket and connect for each.
std::size_t ResolveServerName(const char* name, HostAddress* into, std::size_t perFamily)
{
    hostent* host = gethostbyname(name);
    std::size_t count = 0;
    for (; host != nullptr && count < perFamily && host->h_addr_list[count] != nullptr; ++count) {
        into[count].Family = AddressFamily::Ipv4;
        std::memcpy(into[count].Bytes, host->h_addr_list[count], 4);
    }
    return count;
}

ConnectStart StartConnect(const HostAddress& address, unsigned short port, SOCKET& opened)
{
    opened = socket(address.Family == AddressFamily::Ipv6 ? 23 : AF_INET, SOCK_STREAM, 0);
    if (opened == INVALID_SOCKET) {
        return ConnectStart::NoSocket;
    }
    unsigned long nonBlocking = 1;
    // Comes before the connect, and Calls keeps that order.
    ioctlsocket(opened, FIONBIO, &nonBlocking);
    sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, address.Bytes, 4);
    // The fake connect takes an IPv4 sockaddr_in, so an IPv6 address is noted here instead, and
    // its result comes from the script alone.
    if (address.Family == AddressFamily::Ipv6) {
        Note("connect [" + AddressText(address) + "]:" + std::to_string(port));
        LastError = Script().ConnectError;
    } else if (connect(opened, reinterpret_cast<const sockaddr*>(&in), static_cast<int>(sizeof in)) == 0) {
        return ConnectStart::Connected;
    }
    // Decides the IPv6 case: an IPv4 connect with result 0 has already returned above.
    if (Script().ConnectResult == 0) {
        return ConnectStart::Connected;
    }
    // A connect under way leaves the socket open for the caller to wait on; any other error closes
    // it here first.
    if (LastError == WSAEWOULDBLOCK || LastError == WSAEINPROGRESS) {
        return ConnectStart::Started;
    }
    closesocket(opened);
    return ConnectStart::Failed;
}

WaitResult WaitForConnects(const SOCKET*, std::size_t, long, std::size_t& ended)
{
    Note("wait connect");
    // The first socket waited for is the one that ends, and ConnectSucceeded then says yes, so a
    // connect reported as Started always succeeds.
    ended = 0;
    return WaitResult::Ready;
}

bool ConnectSucceeded(SOCKET)
{
    return true;
}

bool LocalAddress(SOCKET, HostAddress& address)
{
    // A fixed address, so that what the program makes of it is the same on every machine.
    address.Family = AddressFamily::Ipv4;
    const unsigned char local[4] = {10, 1, 2, 3};
    std::memcpy(address.Bytes, local, 4);
    return true;
}

int closesocket(SOCKET)
{
    Note("closesocket");
    return 0;
}

void WriteStandardOutput(const char* data, std::size_t length)
{
    // Kept in memory, not printed; EndProcess hands it over with the status when the run ends.
    Output.append(data, length);
}

// Standard error is no terminal, and what goes there is not kept.
void WriteStandardError(const char*, std::size_t) {}

bool StandardErrorIsTerminal()
{
    // Keeps Progress.Possible false in PrepareTranscript, so no progress line is drawn in a fake
    // run.
    return false;
}

std::size_t StandardErrorColumns()
{
    return 0;
}

void IgnoreBrokenPipes()
{
}

long long StandardInputFileBytesLeft()
{
    return -1;
}

long ReadStandardInput(char* into, std::size_t size)
{
    const std::string& input = Script().Input;
    // Notes the size asked for, not the bytes given, so a short input still shows how large the
    // program's read was.
    Record().LargestRead = size > Record().LargestRead ? size : Record().LargestRead;
    // At most what is left of the input; once InputAt reaches its end this is 0, which the caller
    // sees as end of input.
    std::size_t take = input.size() - InputAt < size ? input.size() - InputAt : size;
    std::memcpy(into, input.data() + InputAt, take);
    InputAt += take;
    return static_cast<long>(take);
}

std::vector<std::string> NetrcPaths()
{
    return Script().NetrcPaths;
}

std::vector<std::string> ConfigurationPaths(bool& named)
{
    named = Script().ConfigurationNamed;
    return Script().ConfigurationPaths;
}

// No token store: no login finds a record of its tokens.
std::string TokenStoreFolder()
{
    return std::string();
}

// The files the tests name are regular files of their own.
bool ReadUserFile(const std::string& path, std::size_t limit, std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char block[4096];
    std::size_t got;
    bool fits = true;
    while (fits && (got = std::fread(block, 1, sizeof block, file)) > 0) {
        // The limit covers what text held before the call as well. With limit 5000 and a file of
        // 6000 bytes, the first 4096 are appended, the next 1904 would make 6000, and the result
        // is false with the 4096 still in text.
        fits = text.size() + got <= limit;
        text.append(block, fits ? got : 0);
    }
    std::fclose(file);
    return fits;
}

void WipeMemory(void* bytes, std::size_t length)
{
    // Volatile, so that the compiler keeps these writes even where the memory is not read again.
    volatile unsigned char* at = static_cast<unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        at[i] = 0;
    }
}

bool SecretVariable(const char* name, std::string& value)
{
    const char* text = std::getenv(name);
    // A variable that is set but empty counts as not set, and value is then left as it was.
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    value.assign(text);
    return true;
}

std::string LocalUserName()
{
    // Fixed, like the host name below, so that a run does not depend on the account or machine it
    // runs under.
    return "user";
}

std::string LocalHostName()
{
    return "fake.example";
}

void OpenMissingStandardHandles()
{
}

unsigned StandardInputGrowth()
{
    return 1;  // no conversion
}

void WaitForStandardInput()
{
}

void ConvertConsoleInput()
{
}

bool StandardInputMayWait()
{
    return false;
}

// Standard input is never a file here.
FileNulScan FindNulInStandardInputFile(char*, std::size_t, std::size_t& checked)
{
    checked = 0;
    return FileNulScan::NotAFile;
}

bool StandardInputIsTerminal()
{
    return Script().Terminal;
}

// Notes "prompt <text>"; the secret typed is the script's, the limit the
// real one.
TerminalRead ReadSecretFromTerminal(std::string_view prompt, std::string& secret)
{
    // Emptied first, so that only a Line result leaves anything in secret.
    secret.clear();
    const FakeScript& script = Script();
    if (!script.Terminal) {
        return TerminalRead::Nothing;
    }
    // Noted before the typing can fail: a failed read leaves its prompt in Calls, whereas without
    // a terminal there is none.
    Note("prompt " + std::string(prompt));
    if (script.TypingFails) {
        return TerminalRead::Nothing;
    }
    // A secret of exactly the limit is still accepted.
    if (script.TypedSecret.size() > TerminalSecretLimit) {
        return TerminalRead::TooLong;
    }
    secret = script.TypedSecret;
    return TerminalRead::Line;
}

bool RawCommandLine(std::string& line)
{
    line.clear();
    return false;
}

bool UnicodeCommandLine(std::string& line)
{
    line.clear();
    return false;
}

void EndProcess(int status)
{
    // FakeReport does not return, so code after a call of EndProcess is not reached, as with a
    // real exit.
    FakeReport(status, Output);
}

// No thread: the work is done at once, so that a run's end (a longjmp in
// the whole-run fuzz target) never leaves one behind.
void StartBackground(BackgroundWork& work, void (*procedure)(void* context), void* context)
{
    // Set before the work runs, since procedure may not come back. The work is complete when this
    // function returns, which is why WaitForBackground has nothing to do.
    work.Handle = 0;
    work.Started = false;
    procedure(context);
}

void WaitForBackground(BackgroundWork&)
{
}

void UseUtf8Text()
{
}

std::string TextCharset()
{
    return "UTF-8";
}

// Bytes that go on counting from one call to the next: every run of the
// fake gives the same ones, and no two calls alike.
bool FillRandom(unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // After a reset, two calls for 16 bytes give 0 to 15 and then 16 to 31. The counter is one
        // byte wide, so 0 follows 255.
        bytes[i] = NextRandom++;
    }
    return true;
}

// No command starts here; the configuration names none in these tests.
bool StartCommand(const std::string& command, CommandRun&)
{
    // Noted although nothing starts, so that Calls shows the attempt and the command's text.
    Note("command " + command);
    return false;
}

long ReadCommandOutput(const CommandRun&, char*, std::size_t)
{
    return 0;
}

CommandEnd WaitForCommand(const CommandRun&)
{
    // StartCommand never succeeds here, so there is no exit status to give.
    return {CommandEndKind::Lost, 0};
}

void FlushStandardOutput()
{
}

// The scripts give no browser: nothing listens.
bool ListenOnLoopback(SOCKET&, unsigned short&)
{
    return false;
}

WaitResult AcceptOnLoopback(SOCKET, long, SOCKET&)
{
    // Fits ListenOnLoopback, which never gives a socket to accept on.
    return WaitResult::Failed;
}
