// The whole program against a fuzzed server, through the fake socket layer:
// whatever the server says, however its bytes arrive and whatever the
// sending does, the run ends with one of the program's messages and exit
// statuses, and what went to the server is well framed and in its order.
//
// Input:
//   byte 0  the command line, one of Forms: the classic exchange (two),
//           smtps:// without a login, with a password (from
//           QUORLEX_PASSWORD, one too long for the AUTH line, from a netrc
//           file, typed at the prompt) and with a token, smtp:// (STARTTLS
//           through the fake's TLS, which leaves the bytes as they are)
//           with and without a login, several recipients, a non-ASCII
//           recipient with argument lines only, a host that does not resolve
//   byte 1  low nibble: bit 3 set, TLS ends with outcome bits 0-2 (else it
//           is established); high nibble F: the wait for replies fails,
//           E: gethostname fails, D: the host name is no HELO name
//   byte 2  high nibble F: the socket layer fails, low two bits: WSAStartup,
//           socket(), connect() refused, connect() in progress; otherwise
//           low two bits: 0 every send goes, 1 a send fails after byte 3 * 8
//           bytes, 2 the socket stays full after byte 3 * 8 bytes, 3 each
//           send takes at most byte 3 % 64 + 1 bytes
//   byte 3  see byte 2
//   byte 4  the separator of the rest: standard input (the lines of /d),
//           then one block per recv; an empty block, and the end of the
//           blocks, close the connection
//
// The program runs in this process (fuzz_run.cpp), the fake, the arguments
// and the environment set afresh for each input: the leaks of the frames
// its end jumps over are not looked for (-detect_leaks=0, which the target
// adds to its flags itself). QUORLEX_FUZZ_SHOW=1 prints what a run did.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "common/base64.h"
#include "common/connection_state.h"
#include "fuzz_check.h"
#include "fuzz_run.h"
#include "smtp/auth.h"
#include "smtp/reply_reader.h"

namespace {

const std::string Password = "pw-Quorlex-7";
const std::string LongPassword = "Lp-" + std::string(600, 'q');
const std::string Token = "tok-Quorlex-9";

// Larger inputs could end a run inside the quoted-printable encoder (a full
// output block that fails to go), whose state outlives the run.
constexpr std::size_t InputLimit = 16 * 1024;

// Where a password comes from, besides QUORLEX_PASSWORD.
enum class Source { Environment, Netrc, Prompt };

struct Form {
    std::vector<std::string> Words;
    ServerMode Mode;
    SecretKind Login;
    const std::string* Secret;  // the password or the token
    std::string User;
    std::string Host;
    unsigned short Port;
    Source From = Source::Environment;
};

const std::vector<Form>& Forms()
{
    static const std::vector<Form> forms = {
        {{"me@example.com", "mail.test", "you@example.org", "Report", "/d"},
         ServerMode::Classic, SecretKind::None, nullptr, "", "mail.test", 25},
        {{"<>", "10.0.0.9:2525", "<you@example.org>", "Lines", ".a dot first", "", "/d", "the end"},
         ServerMode::Classic, SecretKind::None, nullptr, "", "10.0.0.9", 2525},
        {{"Jane Doe <jane@example.com>", "smtps://mail.test", "you@example.org", "Caf\xc3\xa9 report", "/d"},
         ServerMode::ImplicitTls, SecretKind::None, nullptr, "", "mail.test", 465},
        {{"me@example.com", "smtps://me%40example.com@mail.test", "you@example.org", "Hi", "/d"},
         ServerMode::ImplicitTls, SecretKind::Password, &Password, "me@example.com", "mail.test", 465},
        {{"me@example.com", "smtp://mail.test", "you@example.org", "Report", "/d"},
         ServerMode::StartTls, SecretKind::None, nullptr, "", "mail.test", 587},
        {{"me@example.com", "SMTP://me@10.0.0.9:2587", "you@example.org", "Report", "first line", "/d"},
         ServerMode::StartTls, SecretKind::Password, &Password, "me", "10.0.0.9", 2587},
        {{"\"Doe, Jane\" <jane@example.com>", "smtps://mail.test",
          "a@example.org, Bob <b@example.org>, \"Q, R\" <c@example.net>", "Gr\xc3\xbc\xc3\x9f" "e", "/d", "-- ",
          "Jane"},
         ServerMode::ImplicitTls, SecretKind::None, nullptr, "", "mail.test", 465},
        {{"me@example.com", "smtps://me@mail.test:2465", "you@example.org", "Token", "/d"},
         ServerMode::ImplicitTls, SecretKind::Token, &Token, "me", "mail.test", 2465},
        {{"me@example.com", "smtp://mail.test", "j\xc3\xb6rg@example.de", "ASCII only", "Hello", "World"},
         ServerMode::StartTls, SecretKind::None, nullptr, "", "mail.test", 587},
        {{"me@example.com", "smtps://long@mail.test", "you@example.org", "Long", "/d"},
         ServerMode::ImplicitTls, SecretKind::Password, &LongPassword, "long", "mail.test", 465},
        {{"me@example.com", "nowhere.test", "you@example.org", "Lost"},
         ServerMode::Classic, SecretKind::None, nullptr, "", "nowhere.test", 25},
        {{"me@example.com", "smtp://alice@mail.test", "you@example.org", "From netrc", "/d"},
         ServerMode::StartTls, SecretKind::Password, &Password, "alice", "mail.test", 587, Source::Netrc},
        {{"me@example.com", "smtps://bob@mail.test", "you@example.org", "Typed", "/d"},
         ServerMode::ImplicitTls, SecretKind::Password, &Password, "bob", "mail.test", 465, Source::Prompt},
    };
    return forms;
}

// A netrc file of the fuzzer's own, written once: a password for alice at
// mail.test among other entries. It is unlinked at once and read through
// its descriptor, so that no run, however it ends, leaves it behind.
const std::string& NetrcFile()
{
    static std::string path;
    if (path.empty()) {
        const char* directory = std::getenv("TMPDIR");
        std::string pattern = std::string(directory != nullptr && directory[0] != '\0' ? directory : "/tmp") +
                              "/quorlex-fuzz-netrc-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        FUZZ_CHECK(fd >= 0);
        unlink(name.data());
        std::string text = "# the fuzzer's\nmachine other.test login alice password wrong\n"
                           "macdef init\nquit\n\nmachine MAIL.TEST login alice password \"" +
                           Password + "\"\ndefault password wrong\n";
        FUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    return path;
}

// Puts the secret of the form where the program looks for it.
void SetSecret(const Form& form, FakeScript& script)
{
    unsetenv("QUORLEX_PASSWORD");
    unsetenv("QUORLEX_OAUTH2_TOKEN");
    if (form.Login == SecretKind::Token) {
        setenv("QUORLEX_OAUTH2_TOKEN", form.Secret->c_str(), 1);
    } else if (form.Login == SecretKind::Password && form.From == Source::Environment) {
        setenv("QUORLEX_PASSWORD", form.Secret->c_str(), 1);
    } else if (form.From == Source::Netrc) {
        script.NetrcPaths = {"/nonexistent/quorlex/netrc", NetrcFile()};
    } else if (form.From == Source::Prompt) {
        script.Terminal = true;
        script.TypedSecret = *form.Secret;
    }
}

std::string Base64(std::string_view bytes)
{
    std::string out;
    AppendBase64(out, bytes);
    return out;
}

// What the secret may go on the wire as: in base64, in one of the responses.
std::vector<std::string> SecretForms(const Form& form)
{
    if (form.Login == SecretKind::Password) {
        return {Base64(PlainResponse(form.User, *form.Secret)), Base64(*form.Secret)};
    }
    if (form.Login == SecretKind::Token) {
        return {Base64(XOAuth2Response(form.User, *form.Secret)),
                Base64(OAuthBearerResponse(form.User, form.Host, form.Port, *form.Secret))};
    }
    return {};
}

// One reply as the program reads it, and when it was whole: how much had
// been sent by the recv that brought its last byte.
struct Reply {
    bool Malformed;
    int Code;
    unsigned Offers;
    std::string Shown;
    std::string ShownAfterLogin;  // as shown once the login's secret has gone
    std::size_t SentBefore;
    bool BytesBehind;  // that recv brought bytes after the reply's end
};

// What the login sent with the secret, as the program keeps it to know the
// secret again in the server's lines: the first line on the wire whose last
// word is base64 of bytes that hold the secret; or, where the response was
// to go on a line of its own after the server's 334, from the AUTH line on,
// the response the form's login makes.
const LoginState& SentSecret(const std::string& wire, const Form& form)
{
    static LoginState login;
    login = LoginState{};
    const std::string* secret = form.Secret;
    for (std::size_t at = 0, end; secret != nullptr && (end = wire.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
        std::string_view line(wire.data() + at, end - at);
        std::string decoded;
        if (line == "AUTH PLAIN" || line == "AUTH XOAUTH2" || line == "AUTH OAUTHBEARER") {
            decoded = line == "AUTH PLAIN" ? PlainResponse(form.User, *secret)
                      : line == "AUTH XOAUTH2"
                          ? XOAuth2Response(form.User, *secret)
                          : OAuthBearerResponse(form.User, form.Host, form.Port, *secret);
        } else if (!DecodeBase64(line.substr(line.rfind(' ') + 1), decoded)) {
            continue;
        }
        std::size_t found = decoded.find(*secret);
        if (decoded.size() <= sizeof login.Sent && found != std::string::npos) {
            decoded.copy(login.Sent, decoded.size());
            login.SentLength = decoded.size();
            login.SentSecretAt = found;
            login.SentSecretLength = secret->size();
            break;
        }
    }
    return login;
}

// The replies in the bytes the program received, in order.
std::vector<Reply> ReadReplies(const std::vector<std::string>& blocks, const FakeRecord& record, const Form& form)
{
    const LoginState& login = SentSecret(record.Wire, form);
    static const LoginState noLogin{};
    std::string received;
    for (const std::string& block : blocks) {
        received += block;
    }
    // Where each recv's bytes end in received, and how far sending had come.
    std::vector<std::size_t> ends;
    std::vector<std::size_t> sent;
    std::size_t total = 0;
    for (const FakeReceive& receive : record.Receives) {
        if (receive.Bytes > 0) {
            total += receive.Bytes;
            ends.push_back(total);
            sent.push_back(receive.SentBefore);
        }
    }
    FUZZ_CHECK(total <= received.size());
    std::vector<Reply> replies;
    static ReplyState state;
    std::size_t at = 0;
    std::size_t receive = 0;
    while (at < total) {
        BeginReply(state);
        at += TakeReplyBytes(state, received.data() + at, total - at);
        if (!state.Complete) {
            break;
        }
        while (ends[receive] < at) {
            ++receive;
        }
        replies.push_back({state.Malformed, state.Code, state.Offers, ShownReplyLine(state, noLogin),
                           ShownReplyLine(state, login), sent[receive], ends[receive] > at});
    }
    return replies;
}

// What went to the server, cut as the exchange goes: each command line is
// one unit, and so is the message text from the line after DATA up to and
// including the end-of-data line.
struct Unit {
    std::size_t Start;
    std::size_t End;  // past the CR LF of its last line
    std::string Line;  // a command line without its CR LF; empty for the text
    bool Text;
    bool Ended;        // the text has its end-of-data line
    bool Whole;        // a command line that went with its CR LF
};

bool StartsWith(std::string_view text, std::string_view start)
{
    return text.compare(0, start.size(), start) == 0;
}

// One line of the wire: its bytes without the line end, where the next one
// begins, and whether it went whole, with its CR LF.
struct WireLine {
    std::string_view Text;
    std::size_t Next;
    bool Whole;
};

// The line from at. Only where a send stopped part way may the last one end
// without CR LF (or with the CR alone).
WireLine ReadLine(const std::string& wire, std::size_t at, bool cut)
{
    std::size_t end = wire.find("\r\n", at);
    if (end != std::string::npos) {
        std::string_view text(wire.data() + at, end - at);
        FUZZ_CHECK(text.find_first_of("\r\n") == std::string_view::npos);
        return {text, end + 2, true};
    }
    FUZZ_CHECK(cut);
    std::string_view text(wire.data() + at, wire.size() - at);
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    FUZZ_CHECK(text.find_first_of("\r\n") == std::string_view::npos);
    return {text, wire.size(), false};
}

std::vector<Unit> ReadUnits(const std::string& wire, bool cut)
{
    std::vector<Unit> units;
    std::size_t at = 0;
    bool afterData = false;
    while (at < wire.size()) {
        WireLine line = ReadLine(wire, at, cut);
        // After DATA the text, or QUIT (of which a send that stopped may
        // have sent only the beginning); the text begins with a header.
        bool quit = line.Text == "QUIT" || (!line.Whole && StartsWith("QUIT", line.Text));
        bool textGoes = afterData && !quit;
        afterData = line.Text == "DATA";
        if (!textGoes) {
            units.push_back({at, line.Next, std::string(line.Text), false, false, line.Whole});
            at = line.Next;
            continue;
        }
        Unit text{at, at, "", true, false, true};
        for (;;) {
            // At most 998 bytes of text, the period put in front of a line
            // that begins with one not counted.
            bool stuffed = !line.Text.empty() && line.Text.front() == '.';
            FUZZ_CHECK(line.Text.size() <= TextLineLimit + (stuffed ? 1 : 0));
            text.End = line.Next;
            if (line.Text == "." && line.Whole) {
                text.Ended = true;
                break;
            }
            if (line.Next == wire.size()) {
                break;
            }
            line = ReadLine(wire, line.Next, cut);
        }
        units.push_back(text);
        at = text.End;
        afterData = false;
    }
    return units;
}

const char* const FixedEnds[] = {
    "Server Error: connection closed by the server!",
    "Server Error: no reply from the server!",
    "Client Error: failed while waiting for the server!",
    "Client Error: failed in the middle of sending data!",
    "Client Error: connect() failed !",
    "Client Error: WSAStartup() failed !",
    "Client Error: socket() failed !",
    "Unable to resolve host name! <nowhere.test>",
    "TLS Error: the server does not offer STARTTLS!",
    "TLS Error: the server sent data before TLS began!",
    "TLS Error: the server's certificate is not trusted",
    "TLS Error: the server's certificate is for another name",
    "TLS Error: the server's certificate has expired",
    "TLS Error: the handshake failed",
    "TLS Error: the server closed the connection during the handshake",
    "TLS Error: the TLS library cannot be loaded",
    "TLS Error: the server offers only TLS 1.1, older than TLS 1.2",
    "TLS Error: the server offers only TLS 1.0, older than TLS 1.2",
    "TLS Error: the server offers only SSL, older than TLS 1.2",
    "Server Error: the server does not take non-ASCII addresses!",
    "Server Error: the server replied before it was asked!",
    "The message text holds a NUL byte, which 8-bit text cannot carry!",
};

bool FixedEndStatus(std::string_view message, int status)
{
    for (std::string_view fixed : FixedEnds) {
        if (message != fixed) {
            continue;
        }
        if (StartsWith(message, "TLS Error: ") || StartsWith(message, "Server Error: the server does")) {
            return status == 69;
        }
        if (StartsWith(message, "Client Error: WSAStartup") || StartsWith(message, "Client Error: socket")) {
            return status == 71;
        }
        if (StartsWith(message, "Unable to resolve")) {
            return status == 68;
        }
        if (message == "Client Error: failed in the middle of sending data!") {
            return status == 74 || status == 75;
        }
        if (message == "Client Error: failed while waiting for the server!") {
            return status == 74;
        }
        if (message == "Server Error: the server replied before it was asked!") {
            return status == 76;
        }
        if (StartsWith(message, "The message text holds a NUL")) {
            return status == 65;
        }
        return status == 75;
    }
    return false;
}

// A refusal: "Server Error: " and a reply line the program read, with the
// status its code asks for (a login refused: 77, or 75 for a 4xx).
bool RefusalStatus(std::string_view message, int status, const std::vector<Reply>& replies)
{
    if (!StartsWith(message, "Server Error: ")) {
        return false;
    }
    std::string_view shown = message.substr(14);
    for (const Reply& reply : replies) {
        if (reply.Shown != shown && reply.ShownAfterLogin != shown) {
            continue;
        }
        if (reply.Malformed) {
            if (status == 76) {
                return true;
            }
            continue;
        }
        switch (reply.Code / 100) {
        case 4:
            if (status == 75) {
                return true;
            }
            break;
        case 5:
            if (status == 69 || status == 77) {
                return true;
            }
            break;
        default:
            if (status == 76 || status == 77) {
                return true;
            }
        }
    }
    return false;
}

bool NoLoginMethod(std::string_view message, int status)
{
    std::string_view start = "Server Error: the server offers no login method for this secret (";
    return StartsWith(message, start) && message.size() > start.size() + 2 &&
           message.substr(message.size() - 2) == ")!" && status == 69;
}

void CheckEnd(const FuzzRun& run, const std::vector<Reply>& replies)
{
    int status = run.Status;
    FUZZ_CHECK(status == 0 || status == 64 || status == 65 || status == 68 || status == 69 || status == 71 || status == 74 ||
               status == 75 || status == 76 || status == 77);
    // One line, ended by CR LF.
    const std::string& output = run.Output;
    FUZZ_CHECK(output.size() >= 2 && output.compare(output.size() - 2, 2, "\r\n") == 0);
    std::string_view message(output.data(), output.size() - 2);
    FUZZ_CHECK(message.find_first_of("\r\n") == std::string_view::npos);
    for (char c : message) {
        FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    }
    bool known = (message == "Done!" && status == 0) || FixedEndStatus(message, status) ||
                 RefusalStatus(message, status, replies) || NoLoginMethod(message, status);
    if (!known) {
        std::fprintf(stderr, "the run ended with status %d: %.*s\n", status, static_cast<int>(message.size()),
                     message.data());
    }
    FUZZ_CHECK(known);
}

unsigned MechanismBit(std::string_view line)
{
    std::size_t end = line.find(' ', 5);
    std::string_view mechanism = line.substr(5, end == std::string_view::npos ? end : end - 5);
    if (mechanism == "PLAIN") {
        return OffersAuthPlain;
    }
    if (mechanism == "LOGIN") {
        return OffersAuthLogin;
    }
    if (mechanism == "XOAUTH2") {
        return OffersAuthXOAuth2;
    }
    return mechanism == "OAUTHBEARER" ? OffersAuthOAuthBearer : 0;
}

// What a unit is in the exchange.
enum class Step { Helo, Ehlo, Mail, Rcpt, Data, Text, Quit, StartTls, Auth, LoginLine };

// The line begins with word, or, where a send stopped part way, is the
// beginning of it.
bool Begins(const Unit& unit, std::string_view word)
{
    return StartsWith(unit.Line, word) || (!unit.Whole && StartsWith(word, unit.Line));
}

Step StepOf(const Unit& unit, bool loginAsked)
{
    if (unit.Text) {
        return Step::Text;
    }
    bool exact = unit.Whole;
    if (unit.Line == "QUIT" || (!exact && Begins(unit, "QUIT"))) {
        return Step::Quit;
    }
    if (loginAsked) {
        return Step::LoginLine;
    }
    if (Begins(unit, "HELO ")) {
        return Step::Helo;
    }
    if (Begins(unit, "EHLO ")) {
        return Step::Ehlo;
    }
    if (Begins(unit, "MAIL FROM:")) {
        return Step::Mail;
    }
    if (Begins(unit, "RCPT TO:")) {
        return Step::Rcpt;
    }
    if (unit.Line == "DATA" || (!exact && Begins(unit, "DATA"))) {
        return Step::Data;
    }
    if (unit.Line == "STARTTLS" || (!exact && Begins(unit, "STARTTLS"))) {
        return Step::StartTls;
    }
    if (Begins(unit, "AUTH ")) {
        return Step::Auth;
    }
    std::fprintf(stderr, "a line the program does not send: %s\n", unit.Line.c_str());
    FUZZ_CHECK(false);
    return Step::Quit;
}

// Whether the reply to a step lets the exchange go on.
bool Accepted(Step step, const Reply& reply)
{
    switch (step) {
    case Step::Data: return reply.Code / 100 == 3;
    case Step::StartTls: return reply.Code == 220;
    case Step::Auth:
    case Step::LoginLine: return reply.Code == 235 || reply.Code == 334;
    default: return reply.Code / 100 == 2;
    }
}

// A unit that went once the reply before it had come (replies[k]): that
// reply was whole before it went, and was SMTP; a refusal (of the greeting
// too) is answered with QUIT alone. After a pipelined group (MAIL at mailAt,
// its RCPTs and DATA) every reply of the group was SMTP, and after a refusal
// among them comes QUIT, unless DATA was taken: then nothing more.
void CheckWaited(const std::vector<Step>& steps, const std::vector<Reply>& replies, std::size_t k,
                 std::size_t start, bool afterGroup, std::size_t mailAt)
{
    FUZZ_CHECK(k < replies.size());
    const Reply& before = replies[k];
    FUZZ_CHECK(before.SentBefore <= start);
    FUZZ_CHECK(!before.Malformed);
    bool accepted = k == 0 ? before.Code / 100 == 2 : Accepted(steps[k - 1], before);
    if (afterGroup) {
        bool refused = false;
        for (std::size_t j = mailAt; j + 1 < k; ++j) {
            FUZZ_CHECK(!replies[j + 1].Malformed);
            refused = refused || !Accepted(steps[j], replies[j + 1]);
        }
        if (refused) {
            FUZZ_CHECK(before.Code / 100 != 3);
            accepted = false;
        }
    }
    if (!accepted || (k > 0 && steps[k - 1] == Step::Quit)) {
        FUZZ_CHECK(steps[k] == Step::Quit);
    }
}

// The checks of the exchange: each unit sent only once the reply before it
// was whole, and only what that reply allows; TLS before anything of the
// message or the login; the secret only where the server asked for it.
void CheckExchange(const Form& form, const FakeScript& script, const FuzzRun& run, const std::vector<Reply>& replies,
                   const std::vector<Unit>& units)
{
    const FakeRecord& record = Record();
    const std::string& wire = record.Wire;
    bool established = script.TlsOutcome == 0;
    bool opened = script.StartupResult == 0 && !script.SocketFails &&
                  (script.ConnectResult == 0 || script.ConnectError == WSAEWOULDBLOCK) &&
                  form.Host != "nowhere.test";

    // Where TLS began: nothing of the submission form's login or message
    // goes before it.
    std::size_t tlsAt = std::string::npos;
    if (form.Mode == ServerMode::Classic) {
        FUZZ_CHECK(record.TlsStarts.empty());
    } else {
        FUZZ_CHECK(record.TlsStarts.size() <= 1);
        if (!record.TlsStarts.empty()) {
            if (established) {
                tlsAt = record.TlsStarts[0];
            } else {
                // A failed handshake: nothing more goes.
                FUZZ_CHECK(wire.size() == record.TlsStarts[0]);
            }
        }
    }
    if (form.Mode == ServerMode::ImplicitTls && opened) {
        FUZZ_CHECK(record.TlsStarts.size() == 1 && record.TlsStarts[0] == 0);
    }

    std::vector<std::string> secrets = SecretForms(form);
    std::size_t secretLines = 0;
    std::size_t quits = 0;
    std::size_t texts = 0;
    std::size_t datas = 0;
    bool loginAsked = false;  // within the login, the server asked for more
    bool loginOpen = false;
    bool loggedIn = false;
    std::size_t lastEhlo = std::string::npos;
    // Where the EHLO reply inside TLS listed PIPELINING, MAIL, the RCPTs
    // and DATA go as one group, without waiting for the replies between
    // them, and QUIT goes behind the end of data.
    bool pipelined = false;
    std::size_t mailAt = 0;
    std::vector<Step> steps;
    for (std::size_t k = 0; k < units.size(); ++k) {
        const Unit& unit = units[k];
        const Reply* reply = k < replies.size() ? &replies[k] : nullptr;
        if (loginOpen && reply != nullptr && reply->Code == 235) {
            loggedIn = true;
            loginOpen = false;
        }
        loginAsked = loginOpen && reply != nullptr && reply->Code == 334;
        Step step = StepOf(unit, loginAsked);
        steps.push_back(step);
        Step previous = k > 0 ? steps[k - 1] : Step::Quit;
        bool grouped = pipelined && (step == Step::Rcpt || step == Step::Data) &&
                       (previous == Step::Mail || previous == Step::Rcpt);
        bool quitBehindText = pipelined && step == Step::Quit && previous == Step::Text;
        bool afterGroup = pipelined && previous == Step::Data;
        FUZZ_CHECK(quits == 0);
        // Units of a group after its first go in the same write as the unit
        // before them, whatever the replies: only the others waited.
        bool waited = !grouped && !quitBehindText;
        if (waited) {
            CheckWaited(steps, replies, k, unit.Start, afterGroup, mailAt);
        }

        switch (step) {
        case Step::Text:
            // The message text: right behind a DATA the server took.
            FUZZ_CHECK(k > 0 && steps[k - 1] == Step::Data && units[k - 1].End == unit.Start);
            FUZZ_CHECK(reply->Code / 100 == 3);
            ++texts;
            break;
        case Step::Quit: ++quits; break;
        case Step::Data: ++datas; break;
        case Step::Ehlo: lastEhlo = k; break;
        case Step::StartTls:
            FUZZ_CHECK(form.Mode == ServerMode::StartTls);
            break;
        case Step::Auth: {
            // After TLS, by a mechanism the last EHLO offered: PLAIN for a
            // password where it is offered, else LOGIN; XOAUTH2 for a token
            // where it is offered, else OAUTHBEARER.
            FUZZ_CHECK(form.Login != SecretKind::None && !loginOpen && !loggedIn);
            FUZZ_CHECK(lastEhlo != std::string::npos);
            unsigned offers = replies[lastEhlo + 1].Offers;
            FUZZ_CHECK(offers & OffersAuth);
            if (unit.Whole || unit.Line.find(' ', 5) != std::string::npos) {
                unsigned mechanism = MechanismBit(unit.Line);
                FUZZ_CHECK(offers & mechanism);
                if (form.Login == SecretKind::Password) {
                    FUZZ_CHECK(mechanism == ((offers & OffersAuthPlain) ? OffersAuthPlain : OffersAuthLogin));
                } else {
                    FUZZ_CHECK(mechanism ==
                               ((offers & OffersAuthXOAuth2) ? OffersAuthXOAuth2 : OffersAuthOAuthBearer));
                }
            }
            loginOpen = true;
            break;
        }
        case Step::Mail:
            FUZZ_CHECK(form.Login == SecretKind::None || loggedIn);
            pipelined = form.Mode != ServerMode::Classic && lastEhlo != std::string::npos &&
                        (replies[lastEhlo + 1].Offers & OffersPipelining) != 0;
            mailAt = k;
            break;
        default: break;
        }

        if (!unit.Text) {
            // Command lines within 512 bytes, answers to the login's 334 within 12288.
            FUZZ_CHECK(unit.End - unit.Start <= (step == Step::LoginLine ? AuthLineLimit : CommandLineLimit));
            FUZZ_CHECK(unit.Line != ".");
            // The secret never as it is, and in its base64 only on the AUTH
            // line or as the answer to a 334.
            if (form.Secret != nullptr) {
                FUZZ_CHECK(unit.Line.find(*form.Secret) == std::string::npos);
            }
            bool holdsSecret = false;
            for (const std::string& secret : secrets) {
                holdsSecret = holdsSecret || unit.Line.find(secret) != std::string::npos;
            }
            if (holdsSecret) {
                FUZZ_CHECK(step == Step::Auth || step == Step::LoginLine);
                ++secretLines;
            }
        }

        // In the submission form all but EHLO, STARTTLS and QUIT go inside TLS.
        if (form.Mode != ServerMode::Classic && step != Step::Ehlo && step != Step::StartTls && step != Step::Quit) {
            FUZZ_CHECK(tlsAt != std::string::npos && unit.Start >= tlsAt);
        }
        if (k > 0 && steps[k - 1] == Step::StartTls && step != Step::Quit) {
            FUZZ_CHECK(step == Step::Ehlo && tlsAt != std::string::npos && unit.Start >= tlsAt);
        }

        // The submission form takes no bytes that came before their command:
        // once a recv brought more than a reply, only what goes out before
        // the next reply is awaited may still go (QUIT, the login's line
        // with the secret, the message text), and then nothing.
        if (form.Mode != ServerMode::Classic && waited) {
            if (reply->BytesBehind) {
                FUZZ_CHECK(step == Step::Quit || step == Step::Auth || step == Step::LoginLine || step == Step::Text);
            }
            // Behind the replies of a group the next ones may come.
            FUZZ_CHECK(k == 0 || !replies[k - 1].BytesBehind || afterGroup);
        }
    }
    if (run.Output == "Server Error: the server replied before it was asked!\r\n") {
        bool early = false;
        for (const Reply& reply : replies) {
            early = early || reply.BytesBehind;
        }
        FUZZ_CHECK(early && form.Mode != ServerMode::Classic);
    }
    FUZZ_CHECK(secretLines <= 1);
    FUZZ_CHECK(texts <= 1 && datas <= 1);

    // STARTTLS taken: TLS begins right behind its line, unless the server
    // sent more behind its 220, which ends the run.
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (steps[k] != Step::StartTls || k + 1 >= replies.size() || replies[k + 1].Code != 220 ||
            replies[k + 1].Malformed) {
            continue;
        }
        if (replies[k + 1].BytesBehind) {
            FUZZ_CHECK(record.TlsStarts.empty());
            FUZZ_CHECK(run.Output == "TLS Error: the server sent data before TLS began!\r\n");
        } else {
            FUZZ_CHECK(record.TlsStarts.size() == 1 && record.TlsStarts[0] == units[k].End);
        }
    }

    // "Done!" exactly when the server took the message.
    bool taken = false;
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (units[k].Text && units[k].Ended && k + 1 < replies.size() && !replies[k + 1].Malformed &&
            replies[k + 1].Code / 100 == 2) {
            taken = true;
        }
    }
    FUZZ_CHECK(taken == (run.Output == "Done!\r\n"));
}

// How a "/d" reads standard input: the classic form up to the first empty
// line, which is sent too; the submission form at a terminal up to the
// first empty line, which is not sent; from a pipe every line up to the end
// of the input, empty ones too.
enum class Reading { ToEmptyLine, ToTypedEmptyLine, ToEndOfInput };

Reading ReadingOf(const Form& form)
{
    if (form.Mode == ServerMode::Classic) {
        return Reading::ToEmptyLine;
    }
    return form.From == Source::Prompt ? Reading::ToTypedEmptyLine : Reading::ToEndOfInput;
}

// Standard input up to its first Ctrl-Z: nothing behind one is ever read.
std::string_view BeforeCtrlZ(std::string_view input)
{
    return input.substr(0, input.find('\x1a'));
}

// The lines of standard input, read from at on, that one /d sends. A line
// ends at CR LF, CR or LF; a Ctrl-Z or the end of the data ends the input,
// the bytes before it the last line, and is no line of its own where empty
// lines are text; where an empty line ends the reading, the end of the
// input gives one.
std::vector<std::string> ConsoleLines(std::string_view input, std::size_t& at, Reading reading)
{
    input = BeforeCtrlZ(input);
    std::vector<std::string> lines;
    for (;;) {
        std::string line;
        bool ended = at >= input.size();
        if (!ended) {
            std::size_t stop = input.find_first_of("\r\n", at);
            if (stop == std::string_view::npos) {
                line = input.substr(at);
                at = input.size();
            } else {
                line = input.substr(at, stop - at);
                at = stop + 1;
                if (input[stop] == '\r' && at < input.size() && input[at] == '\n') {
                    ++at;
                }
            }
        }
        if (!line.empty()) {
            lines.push_back(line);
            continue;
        }
        switch (reading) {
        case Reading::ToEmptyLine: lines.push_back(line); return lines;
        case Reading::ToTypedEmptyLine: return lines;
        case Reading::ToEndOfInput:
            if (ended) {
                return lines;
            }
            lines.push_back(line);
            break;
        }
    }
}

// The lines of the body: one for each argument from the fifth on, the lines
// of standard input for each /d, the next /d reading on where the one before
// stopped.
std::vector<std::string> BodyLines(const Form& form, std::string_view input)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t n = 4; n < form.Words.size(); ++n) {
        if (form.Words[n] == "/d") {
            for (std::string& line : ConsoleLines(input, at, ReadingOf(form))) {
                lines.push_back(std::move(line));
            }
        } else {
            lines.push_back(form.Words[n]);
        }
    }
    return lines;
}

// Length of the well-formed UTF-8 sequence at the start of text (RFC 3629);
// 0 for none.
std::size_t Utf8Sequence(std::string_view text)
{
    auto in = [&text](std::size_t at, unsigned low, unsigned high) {
        return at < text.size() && static_cast<unsigned char>(text[at]) >= low &&
               static_cast<unsigned char>(text[at]) <= high;
    };
    unsigned lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return in(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        bool second = in(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF);
        return second && in(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        bool second = in(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF);
        return second && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

bool IsUtf8(std::string_view text)
{
    while (!text.empty()) {
        std::size_t length = Utf8Sequence(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The message text as it went: its lines, each without the period that
// stuffing put in front.
std::vector<std::string_view> TextLines(const std::string& wire, const Unit& text)
{
    std::vector<std::string_view> lines;
    std::string_view rest(wire.data() + text.Start, text.End - text.Start);
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        if (line == "." && rest.empty()) {
            break;
        }
        if (!line.empty() && line.front() == '.') {
            line.remove_prefix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

// Reads the body's wire lines back into its lines, and checks them against
// what went in. A line longer than a wire line holds is cut into wire lines
// of 998 bytes of text (a period put in front is not text), in the
// submission form's UTF-8 up to three fewer, so that no character is cut.
void CheckPlainBody(const std::vector<std::string_view>& wireLines, std::size_t at,
                    const std::vector<std::string>& expected, bool keepCharacters)
{
    for (const std::string& line : expected) {
        std::string_view left = line;
        for (;;) {
            FUZZ_CHECK(at < wireLines.size());
            std::string_view piece = wireLines[at++];
            FUZZ_CHECK(StartsWith(left, piece));
            if (piece.size() == left.size()) {
                break;
            }
            // Cut: the wire line was full, or ended before a character.
            bool full = piece.size() == TextLineLimit;
            bool beforeCharacter = keepCharacters && piece.size() + 3 >= TextLineLimit &&
                                   static_cast<unsigned char>(left[piece.size()]) >= 0xC0;
            FUZZ_CHECK(full || beforeCharacter);
            if (keepCharacters && IsUtf8(line)) {
                FUZZ_CHECK(IsUtf8(piece));
            }
            left.remove_prefix(piece.size());
        }
    }
    FUZZ_CHECK(at == wireLines.size());
}

void CheckQuotedPrintableBody(const std::vector<std::string_view>& wireLines, std::size_t at,
                              const std::vector<std::string>& expected)
{
    for (const std::string& line : expected) {
        std::string decoded;
        bool soft = true;
        while (soft) {
            FUZZ_CHECK(at < wireLines.size());
            std::string_view piece = wireLines[at++];
            FUZZ_CHECK(piece.size() <= 76);
            soft = !piece.empty() && piece.back() == '=';
            if (soft) {
                piece.remove_suffix(1);
            }
            for (std::size_t i = 0; i < piece.size(); ++i) {
                unsigned char byte = static_cast<unsigned char>(piece[i]);
                FUZZ_CHECK((byte >= 33 && byte <= 126) || byte == ' ' || byte == '\t');
                if (piece[i] != '=') {
                    decoded += piece[i];
                    continue;
                }
                FUZZ_CHECK(i + 2 < piece.size() && HexDigit(piece[i + 1]) >= 0 && HexDigit(piece[i + 2]) >= 0);
                decoded += static_cast<char>(HexDigit(piece[i + 1]) * 16 + HexDigit(piece[i + 2]));
                i += 2;
            }
        }
        FUZZ_CHECK(decoded == line);
    }
    FUZZ_CHECK(at == wireLines.size());
}

// The message text that the server took whole: the classic form's Subject
// line, two empty lines, the body and an empty line; the submission form's
// header, then the body in the encoding the header names, 8bit only with
// BODY=8BITMIME on MAIL, 7bit only for a body of ASCII arguments.
void CheckText(const Form& form, const FakeScript& script, const std::vector<Unit>& units)
{
    const std::string& wire = Record().Wire;
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (!units[k].Text || !units[k].Ended) {
            continue;
        }
        std::vector<std::string_view> lines = TextLines(wire, units[k]);
        std::vector<std::string> expected = BodyLines(form, script.Input);
        if (form.Mode == ServerMode::Classic) {
            expected.insert(expected.begin(), {"Subject: " + form.Words[3], "", ""});
            expected.push_back("");
            CheckPlainBody(lines, 0, expected, false);
            continue;
        }
        std::size_t at = 0;
        std::string_view encoding;
        while (at < lines.size() && !lines[at].empty()) {
            if (StartsWith(lines[at], "Content-Transfer-Encoding: ")) {
                encoding = lines[at].substr(27);
            }
            ++at;
        }
        FUZZ_CHECK(at < lines.size());
        ++at;
        bool eightBitMime = false;
        for (const Unit& unit : units) {
            if (!unit.Text && StartsWith(unit.Line, "MAIL FROM:")) {
                eightBitMime = unit.Line.find(" BODY=8BITMIME") != std::string::npos;
            }
        }
        bool fromConsole = false;
        for (const std::string& word : form.Words) {
            fromConsole = fromConsole || word == "/d";
        }
        FUZZ_CHECK((encoding == "8bit") == eightBitMime);
        if (encoding == "quoted-printable") {
            CheckQuotedPrintableBody(lines, at, expected);
        } else {
            FUZZ_CHECK(encoding == "8bit" || (encoding == "7bit" && !fromConsole));
            CheckPlainBody(lines, at, expected, true);
        }
    }
}

// The NUL rule of the submission form: a body that may hold a NUL goes
// quoted-printable, and 8-bit text never carries one. From a pipe the
// input is read ahead, so a NUL in front of its first Ctrl-Z keeps the
// body from going 8bit (MAIL without BODY=8BITMIME); typed lines are not
// read ahead: a NUL in a typed body that went 8bit ends the run with 65
// before the end of data, nothing sent behind what went of the text.
void CheckNul(const Form& form, const FakeScript& script, const FuzzRun& run, const std::vector<Unit>& units)
{
    const std::string& wire = Record().Wire;
    bool fromConsole = false;
    for (const std::string& word : form.Words) {
        fromConsole = fromConsole || word == "/d";
    }
    bool nulAhead = fromConsole && BeforeCtrlZ(script.Input).find('\0') != std::string_view::npos;
    bool eightBitMime = false;
    for (const Unit& unit : units) {
        if (!unit.Text && StartsWith(unit.Line, "MAIL FROM:")) {
            eightBitMime = unit.Line.find(" BODY=8BITMIME") != std::string::npos;
        }
    }
    if (form.Mode != ServerMode::Classic && ReadingOf(form) == Reading::ToEndOfInput && nulAhead) {
        FUZZ_CHECK(!eightBitMime);
    }
    for (const Unit& unit : units) {
        if (unit.Text && eightBitMime) {
            FUZZ_CHECK(std::string_view(wire.data() + unit.Start, unit.End - unit.Start).find('\0') ==
                       std::string_view::npos);
        }
    }
    if (run.Status != 65) {
        return;
    }
    FUZZ_CHECK(form.Mode != ServerMode::Classic && ReadingOf(form) == Reading::ToTypedEmptyLine && eightBitMime);
    bool bodyNul = false;
    for (const std::string& line : BodyLines(form, script.Input)) {
        bodyNul = bodyNul || line.find('\0') != std::string::npos;
    }
    FUZZ_CHECK(bodyNul);
    // Behind DATA at most the text, without its end (what was queued of it
    // may not have gone).
    std::size_t data = units.size();
    for (std::size_t k = 0; k < units.size(); ++k) {
        if (!units[k].Text && units[k].Line == "DATA") {
            data = k;
        }
    }
    FUZZ_CHECK(data < units.size());
    FUZZ_CHECK(data + 1 == units.size() || (data + 2 == units.size() && units.back().Text && !units.back().Ended));
}

// With QUORLEX_FUZZ_SHOW set, what a run did, for reading an input that
// fails: the end, the bytes sent, and when each recv came.
void ShowRun(const FuzzRun& run)
{
    if (std::getenv("QUORLEX_FUZZ_SHOW") == nullptr) {
        return;
    }
    const FakeRecord& record = Record();
    std::fprintf(stderr, "status %d, output: %s", run.Status, run.Output.c_str());
    std::fprintf(stderr, "calls:\n%s", record.Calls.c_str());
    for (const FakeReceive& receive : record.Receives) {
        std::fprintf(stderr, "recv %zu bytes after %zu sent\n", receive.Bytes, receive.SentBefore);
    }
    for (std::size_t at : record.TlsStarts) {
        std::fprintf(stderr, "tls start after %zu sent\n", at);
    }
    std::fprintf(stderr, "wire:\n%s\n", record.Wire.c_str());
}

std::vector<std::string_view> Pieces(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5 || size > InputLimit) {
        return 0;
    }
    const Form& form = Forms()[data[0] % Forms().size()];
    FakeScript script;
    if (data[1] & 0x08) {
        script.TlsOutcome = data[1] & 0x07;
    }
    switch (data[1] >> 4) {
    case 0xF: script.ReadWaitFails = true; break;
    case 0xE: script.HostNameFails = true; break;
    case 0xD: script.HostName = "no name"; break;
    default: break;
    }
    if (data[2] >> 4 == 0xF) {
        switch (data[2] & 3) {
        case 0: script.StartupResult = 1; break;
        case 1: script.SocketFails = true; break;
        case 2: script.ConnectResult = SOCKET_ERROR; script.ConnectError = WSAECONNREFUSED; break;
        default: script.ConnectResult = SOCKET_ERROR; script.ConnectError = WSAEWOULDBLOCK; break;
        }
    } else {
        switch (data[2] & 3) {
        case 1: script.SendFailsAfter = data[3] * 8L; break;
        case 2: script.SendBlocksAfter = data[3] * 8L; break;
        case 3: script.SendChunk = data[3] % 64 + 1; break;
        default: break;
        }
    }
    std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    std::vector<std::string_view> pieces = Pieces(rest, static_cast<char>(data[4]));
    script.Input = std::string(pieces[0]);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        script.Replies.emplace_back(pieces[i]);
    }

    SetSecret(form, script);
    FuzzRun run = RunInProcess(form.Words, script);
    ShowRun(run);

    const FakeRecord& record = Record();
    std::vector<Reply> replies = ReadReplies(script.Replies, record, form);
    CheckEnd(run, replies);
    bool cut = (script.SendFailsAfter >= 0 && static_cast<long>(record.Wire.size()) == script.SendFailsAfter) ||
               (script.SendBlocksAfter >= 0 && static_cast<long>(record.Wire.size()) == script.SendBlocksAfter);
    std::vector<Unit> units = ReadUnits(record.Wire, cut);
    CheckExchange(form, script, run, replies, units);
    CheckText(form, script, units);
    CheckNul(form, script, run, units);
    return 0;
}
