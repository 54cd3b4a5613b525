// The one record of a mail exchange, and the constants every part shares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/host_address.h"
#include "platform/socket_wait.h"
#include "platform/tls.h"
#include "platform/transport.h"
#include "socket_layer.h"

constexpr unsigned short SmtpPort = 25;
constexpr unsigned short SubmissionPort = 587;   // STARTTLS (RFC 6409)
constexpr unsigned short SubmissionsPort = 465;  // TLS from the first byte (RFC 8314)
// Bytes gethostname may write into HostName, its NUL included.
constexpr int HostNameLimit = 256;
// One line of message text with its CR LF (RFC 5321 4.5.3.1.6).
constexpr std::size_t LineLimit = 1000;
// Bytes of message text in one wire line, without the CR LF.
constexpr std::size_t TextLineLimit = LineLimit - 2;
// One command line with its CR LF (RFC 5321 4.5.3.1.4).
constexpr std::size_t CommandLineLimit = 512;
// Bytes asked of each receive: one less than ReplyBuffer.
constexpr int ReplyReadSize = 255;
// Bytes of a reply line that are kept; the rest of a longer line is dropped.
constexpr std::size_t ReplyLineLimit = 512;
// Bytes of the server's reply line shown in a "Server Error: " message.
constexpr std::size_t ReplyShowLimit = 200;
// Bytes queued for the server before they are sent.
constexpr std::size_t OutputBufferSize = 256 * 1024;
// Bytes of standard input read at once.
constexpr std::size_t InputBufferSize = 256 * 1024;
// Over TLS, what each read and each queue holds: the records are 16 KiB,
// and the buffers' pages past this (and the 4 KiB over which the reads
// move) are never touched, so that the TLS library's own memory and these
// stay under 8 MB together.
constexpr std::size_t TlsBufferUse = 64 * 1024;

// Reply time-outs of RFC 5321 4.5.3.2, in "minutes". A test build shortens
// the minute so that the time-out paths can be run in a fraction of a second.
#ifndef QUORLEX_TIMEOUT_UNIT_MS
#define QUORLEX_TIMEOUT_UNIT_MS 60000
#endif
constexpr long TimeoutMinuteMs = QUORLEX_TIMEOUT_UNIT_MS;
constexpr long GreetingTimeoutMs = 5 * TimeoutMinuteMs;
constexpr long CommandTimeoutMs = 5 * TimeoutMinuteMs;  // HELO, MAIL, RCPT, QUIT
constexpr long DataTimeoutMs = 2 * TimeoutMinuteMs;
constexpr long EndOfDataTimeoutMs = 10 * TimeoutMinuteMs;
// Each block of bytes sent (what one send hands the socket, or one TLS
// record) is taken whole by the server within this (RFC 5321 4.5.3.2.5).
constexpr long SendTimeoutMs = 3 * TimeoutMinuteMs;

// Each attempt of the submission form to connect to one of the server's
// addresses (the classic form's connect waits as long as the system does).
#ifndef QUORLEX_CONNECT_TIMEOUT_MS
#define QUORLEX_CONNECT_TIMEOUT_MS 30000
#endif
constexpr long ConnectAttemptTimeoutMs = QUORLEX_CONNECT_TIMEOUT_MS;

// How the exchange with the server goes.
enum class ServerMode {
    Classic,      // HELO, in the clear
    StartTls,     // EHLO, then STARTTLS, required
    ImplicitTls,  // TLS from the first byte, then EHLO
};

// What the server's EHLO reply offers, one bit each.
constexpr unsigned OffersStartTls = 1u << 0;
constexpr unsigned OffersAuth = 1u << 1;
constexpr unsigned Offers8BitMime = 1u << 2;
constexpr unsigned OffersSmtpUtf8 = 1u << 3;
constexpr unsigned OffersSize = 1u << 4;
constexpr unsigned OffersPipelining = 1u << 5;
constexpr unsigned OffersChunking = 1u << 6;
constexpr unsigned OffersDsn = 1u << 13;
constexpr unsigned OffersRequireTls = 1u << 14;
// AUTH mechanisms listed after AUTH.
constexpr unsigned OffersAuthPlain = 1u << 8;
constexpr unsigned OffersAuthLogin = 1u << 9;
constexpr unsigned OffersAuthXOAuth2 = 1u << 10;
constexpr unsigned OffersAuthOAuthBearer = 1u << 11;
constexpr unsigned OffersAuthExternal = 1u << 12;

// The longest AUTH line or response line, CR LF included (RFC 4954 4).
constexpr std::size_t AuthLineLimit = 12288;
// The longest login secret kept: what still fits into a response line.
constexpr std::size_t SecretLimit = AuthLineLimit;

enum class SecretKind {
    None,      // no login
    Password,  // PLAIN, else LOGIN
    Token,     // an OAuth 2.0 bearer token: XOAUTH2, else OAUTHBEARER
    Certificate,  // the client certificate: EXTERNAL, the user as the authorization identity
};

// Who logs in, and with what. The secret lives here and nowhere else once
// it has been found, and is wiped once the login is over, or by EndRun in a
// run that ends before. What went to the
// server with it is kept in Sent from the moment it goes to the end of the
// run, to know it again in what the server says (smtp/secret_echo.h):
// the response before base64 (LOGIN's: the password alone), with the
// secret at SentSecretAt. EndRun wipes it.
//
// A token from the token store (oauth/token_renewal.h) may still be on its
// way when the connection opens: Renewal is its record, AwaitToken puts it
// into Secret just before AUTH, RenewToken renews it once after the server
// refused it; both false, with the line to end the run with and its status,
// where there is no token to log in with.
struct ConnectionState;
struct TokenRenewal;
using TokenStep = bool (*)(ConnectionState& state, std::string& problem, int& status);

struct LoginState {
    SecretKind Kind;
    std::string_view User;
    char Secret[SecretLimit];
    std::size_t SecretLength;
    char Sent[AuthLineLimit];
    std::size_t SentLength;
    std::size_t SentSecretAt;
    std::size_t SentSecretLength;
    TokenRenewal* Renewal;  // null: the token is not the store's
    TokenStep AwaitToken;
    TokenStep RenewToken;
};

// How the connection reaches the server: directly, or through a proxy
// (--proxy, or the configuration's proxy key).
enum class ProxyKind {
    None,
    Socks5Remote,  // socks5h://: the server's name goes to the proxy, which resolves it
    Socks5Local,   // socks5://: the name is resolved here, the address goes
    HttpConnect,   // http://: an HTTP CONNECT tunnel
};

// The longest proxy user name and password: what RFC 1929 carries, and
// what an HTTP Basic login is given too.
constexpr std::size_t ProxySecretLimit = 255;

// The proxy and its login. Target is what the proxy is asked to connect
// to: the server's address where it is known here (an address argument,
// or resolved here for socks5://), Family None for the server's name.
// Secret is the run's one copy, written before anything is opened and then
// only read: by the mail connection's tunnel and by every OAuth endpoint's
// (a renewal's thread among them); EndRun wipes it.
struct ProxyState {
    ProxyKind Kind;
    std::string_view Host;
    HostAddress Ip;
    unsigned short Port;
    bool HasUser;
    std::string_view User;
    char Secret[ProxySecretLimit];
    std::size_t SecretLength;
    HostAddress Target;
};

// The most pins of the server's key a run takes (--pin).
constexpr std::size_t KeyPinLimit = 16;

// The sender and recipients of the submission form (message/addresses.h).
struct Envelope;

// The byte that ends standard input for the rest of the run.
constexpr char CtrlZ = 26;

// Standard input as the body reads it: one position for the whole run.
struct ConsoleInput {
    std::size_t ReadSize; // the most bytes a read asks for; 0: all of Buffer
    std::size_t Origin;  // where in Buffer the next read puts its bytes
    std::size_t Start;   // next byte to deliver
    std::size_t End;     // one past the last byte read
    bool Ended;          // a Ctrl-Z or the end of the data was met
    bool PendingCr;      // the last line ended in CR; a LF right behind it belongs to it
    bool Blocked;        // the last read found nothing yet: wait before the next
    bool ReadFailed;     // the last read failed (the line ended there)
    // Whether each read is looked at for a NUL past the first NulFreeAhead
    // bytes (known to hold none), and whether one was read.
    bool WatchNul;
    std::size_t NulFreeAhead;
    bool NulRead;
    std::size_t CrAt;    // the next CR at or after Start, End when there is none (all ones: not looked for)
    std::size_t CtrlZAt; // the next Ctrl-Z at or after Start, likewise
    // Where the bytes come from: standard input, or a test's source.
    // Returns the bytes read, 0 at the end of the data, -1 on failure,
    // InputWouldWait when nothing has come yet.
    long (*Read)(char* into, std::size_t size);
    // Whether that read may wait.
    bool (*MayWait)();
    // Waits until a read that gave InputWouldWait has something to give.
    void (*Wait)();
    // Last, so that clearing the fields above leaves its pages untouched.
    alignas(64) char Buffer[InputBufferSize];
};

// Bytes of one server reply in the making.
struct ReplyState {
    char Line[ReplyLineLimit];  // the current line, cut to ReplyLineLimit
    std::size_t LineLength;
    bool Complete;       // the last line of a reply has been taken
    bool Malformed;      // a line without a three-digit code
    int Code;            // the code of the last line taken
    std::size_t Lines;   // lines taken
    unsigned Offers;     // EHLO keywords on the lines after the first
    char AuthOffered[ReplyShowLimit];  // what follows the AUTH keyword
    std::size_t AuthOfferedLength;
    // The number after SIZE (RFC 1870): the largest message the server
    // takes; 0 where it gives none (or gives 0: no fixed limit).
    unsigned long long SizeLimit;
    char LastLine[ReplyLineLimit];  // the last whole line, without CR LF
    std::size_t LastLineLength;
    // Set after BeginReply: TakeReplyBytes stops after each line, so that
    // every line can be looked at in LastLine (the transcript's).
    bool StopAtEachLine;
    std::size_t LinesEnded;  // lines ended so far, a malformed one too
};

// What -v shows on standard error of the exchange.
struct TranscriptState {
    bool On;           // -v: every line sent and received
    bool HideSecrets;  // a login is under way: its lines go without the secret
    bool InHeader;     // the message text's header is going out: its lines are shown
    bool InText;       // the message text after its header is going out
    unsigned long long TextStart;  // bytes sent and queued where that text began
};

// The progress line of a large message on standard error.
struct ProgressState {
    bool Possible;       // standard error is a terminal, and neither -q nor -v was given
    bool Active;         // the message text is going out, and the line may be drawn
    bool ExpectedKnown;  // ExpectedBytes is the size of the text, as far as can be told ahead
    unsigned long long ExpectedBytes;
    unsigned long long AttachedBytes;  // what the attachments' parts take on the wire, known when they open
    unsigned long long TextStart;  // bytes sent and queued where the text began
    WaitClock::time_point Began;
    WaitClock::time_point LastDrawn;
};

// What goes after DATA.
enum class MessageForm {
    Classic,   // the Subject line, an empty line and the lines, as they are
    Composed,  // a whole message made from the arguments and options
    Prepared,  // a whole message from a file (--message)
};

// Whether a prepared message holds bytes over 127, as far as was seen
// before the connection was opened.
enum class EightBitText {
    None,     // none: the whole message was looked at
    Some,     // one at least
    Unknown,  // none in what was looked at, but the rest was not there yet
};

// How a "/d" reading of standard input ends.
enum class ConsoleReading {
    ToEmptyLine,       // the classic form: at an empty line, which is sent too; the end of the input gives one
    ToTypedEmptyLine,  // the submission form at a terminal: at an empty line, which is not sent
    ToEndOfInput,      // the submission form from a file or pipe: empty lines are text
};

// An HTML form of the text (--html), as the message carries it: the text
// part, then the HTML part (in multipart/related with the inline parts, where
// there are any), both in multipart/alternative.
struct HtmlState {
    bool On;
    // No line was given: the text part is the HTML's plain rendering, in its
    // charset.
    bool TextRendered;
    std::string_view Charset;  // the one the HTML names, else the text's
    // What the look at the file before the connection found: no byte over
    // 127; every line within TextLineLimit, and no NUL or CR but in a CR LF.
    bool Ascii;
    bool LinesFit;
    // How it goes, chosen once the server's offers are known.
    bool EightBit;
    bool QuotedPrintable;
    std::string_view AlternativeBoundary;
    std::string_view RelatedBoundary;  // empty: no inline part
};

// The delivery status requests of the run (RFC 3461), as MAIL and RCPT
// carry them: NOTIFY's and RET's values (empty: not asked), ENVID's as
// xtext (empty: none).
struct DeliveryRequests {
    std::string_view Notify;
    std::string_view Return;
    std::string_view EnvelopeId;
};

struct ConnectionState {
    // The server, from argument 2: Host stays valid for the whole run.
    // ServerIp is the host read as an IPv4 or IPv6 address in the
    // submission form (connected to and checked against the certificate as
    // it is); Family None for a name, and always in the classic form.
    ServerMode Mode;
    MessageForm Form;
    EightBitText PreparedEightBit;
    // --print: the message goes to standard output; nothing is opened.
    bool PrintOnly;
    std::string_view ServerHost;
    HostAddress ServerIp;
    unsigned short ServerPort;
    // What the last EHLO reply offered (Offers* bits), and its AUTH
    // mechanisms as the server wrote them (cut to ReplyShowLimit).
    unsigned Extensions;
    char AuthOffered[ReplyShowLimit];
    std::size_t AuthOfferedLength;
    unsigned long long SizeLimit;  // the SIZE number of that reply (0: none)
    LoginState Login;
    ProxyState Proxy;
    // The pins of the server's key (--pin): the SHA-256 of the
    // SubjectPublicKeyInfo of each key taken; none: any key the chain and
    // the name vouch for.
    unsigned char KeyPins[KeyPinLimit][ServerKeyDigestSize];
    std::size_t KeyPinCount;
    // --cert: a client certificate is offered to a server that asks.
    bool ClientCertificate;
    // --dsn-notify, --dsn-return, --dsn-envid (null: none asked), and
    // --require-tls (RFC 8689).
    const DeliveryRequests* Delivery;
    bool RequireTls;
    // The submission form's message: its addresses, whether the body is
    // known to be ASCII (lines from arguments only), whether it may hold a
    // NUL (which 8-bit text cannot carry), and whether it goes
    // quoted-printable (the server does not take 8-bit text, or a NUL).
    const Envelope* Addresses;
    bool BodyKnownAscii;
    bool BodyMayHoldNul;
    bool BodyQuotedPrintable;
    // What is known of the body's size before any of it is read, for SIZE
    // (RFC 1870): whether it is all there ahead (lines from arguments, and a
    // regular file on standard input or as the prepared message), and those
    // bytes (an argument's line end counted as CR LF). BodyFromArguments:
    // no line comes from standard input.
    bool BodySizeKnown;
    bool BodyFromArguments;
    unsigned long long BodyInputBytes;
    ConsoleReading Reading;
    // The multipart/mixed boundary of a message with attachments; empty for
    // a message of text alone.
    std::string_view Boundary;
    HtmlState Html;
    // How a line over TextLineLimit is cut: between the characters that
    // TextCharacters finds (the length of the character a text begins with,
    // in the text's character set); without it, anywhere. In UTF-8
    // (TextCharactersFromAnyByte) every byte shows whether a character
    // starts there, so only the bytes around a cut are looked at; any other
    // set is read character by character from the line's start.
    std::size_t (*TextCharacters)(std::string_view text);
    bool TextCharactersFromAnyByte;

    char HostName[256];
    char ReplyBuffer[256];
    SOCKET Socket;
    // The classic form's server address; the submission form's addresses
    // are made into socket addresses by platform/socket_connect.h.
    sockaddr_in ServerAddress;
    // What carries the bytes on Socket: in the clear, or TLS.
    Transport Link;

    // Received bytes held in ReplyBuffer past the end of the last reply.
    std::size_t ReplyHeldStart;
    std::size_t ReplyHeldEnd;
    ReplyState Reply;

    // Bytes queued for the server: OutputLength of at most OutputLimit
    // (0: all of Output).
    std::size_t OutputLength;
    std::size_t OutputLimit;
    // Bytes of text in the current wire line of message text (a period put
    // in front is not counted).
    std::size_t TextColumn;
    // The last bytes given of the current line, when TextCharacters cannot
    // tell yet where their characters end (the next bytes may belong to
    // them): they go out with what comes next, or at the line's end.
    char TextHeld[3];
    std::size_t TextHeldLength;
    // QUIT has been queued (it goes once, with the end of data where the
    // server takes commands in groups).
    bool QuitQueued;
    // The message text was made before MAIL and is held (smtp/message_ahead.h).
    bool TextHeldAhead;
    // Bytes handed to the transport so far (not counting what is queued).
    unsigned long long BytesSent;
    TranscriptState Transcript;
    ProgressState Progress;

    // The two large buffers last, Output and the input's.
    alignas(64) char Output[OutputBufferSize];
    ConsoleInput Input;
};

// Sets every field to its start value: no socket, standard input unread.
// The bytes of Output and of the input's buffer are left as they are
// (nothing is read there before it is written), so that their pages are
// touched only as far as a run uses them.
void ResetConnectionState(ConnectionState& state);
