#include "smtp/submission.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "common/options.h"
#include "common/run_end.h"
#include "message/addresses.h"
#include "message/date.h"
#include "message/headers.h"
#include "message/message_id.h"
#include "platform/charset.h"
#include "platform/socket_wait.h"
#include "platform/tls.h"
#include "smtp/auth.h"
#include "smtp/commands.h"
#include "smtp/connection.h"
#include "smtp/delivery_status.h"
#include "smtp/key_pins.h"
#include "smtp/line_sender.h"
#include "smtp/message_ahead.h"
#include "smtp/reply_reader.h"
#include "smtp/transcript.h"

namespace {

// EHLO and what its reply offers; only the last EHLO's reply counts.
void Ehlo(ConnectionState& state)
{
    SendCommand(state, "EHLO " + HeloName(state), '2', CommandTimeoutMs);
    state.Extensions = state.Reply.Offers;
    std::memcpy(state.AuthOffered, state.Reply.AuthOffered, state.Reply.AuthOfferedLength);
    state.AuthOfferedLength = state.Reply.AuthOfferedLength;
    state.SizeLimit = state.Reply.SizeLimit;
}

std::string_view TlsFailure(TlsOutcome outcome)
{
    switch (outcome) {
    case TlsOutcome::NotTrusted: return "the server's certificate is not trusted";
    case TlsOutcome::WrongName: return "the server's certificate is for another name";
    case TlsOutcome::Expired: return "the server's certificate has expired";
    case TlsOutcome::ClosedInHandshake: return "the server closed the connection during the handshake";
    case TlsOutcome::Unavailable: return "the TLS library cannot be loaded";
    case TlsOutcome::OnlyTls11: return "the server offers only TLS 1.1, older than TLS 1.2";
    case TlsOutcome::OnlyTls10: return "the server offers only TLS 1.0, older than TLS 1.2";
    case TlsOutcome::OnlySsl: return "the server offers only SSL, older than TLS 1.2";
    default: return "the handshake failed";
    }
}

// With pins, the server's key must be one of them: else the run ends
// before any command goes inside TLS.
void CheckKeyPin(ConnectionState& state)
{
    unsigned char digest[ServerKeyDigestSize];
    if (!ServerKeyDigest(state.Link, digest) || !IsPinned(state, digest)) {
        FailConnection(state, "TLS Error: the server's key is not the one pinned", ExitUnavailable);
    }
    ShowKeyPin(state, KeyPinText(digest));
}

// The TLS handshake, within the greeting's time. A failure ends the run with
// the socket closed and nothing more sent.
void BeginTls(ConnectionState& state)
{
    FlushOutput(state);
    TlsOutcome outcome = StartTls(state.Link, state.Socket, state.ServerHost, state.ServerIp, GreetingTimeoutMs);
    if (outcome == TlsOutcome::Established) {
        state.OutputLimit = TlsBufferUse;
        state.Input.ReadSize = TlsBufferUse;
        ShowTls(state);
        if (state.KeyPinCount > 0) {
            CheckKeyPin(state);
        }
        return;
    }
    if (outcome == TlsOutcome::TimedOut) {
        FailConnection(state, "Server Error: no reply from the server!", ExitTempFail);
    }
    FailConnection(state, "TLS Error: " + std::string(TlsFailure(outcome)), ExitUnavailable);
}

// Whether anything came behind the 220 to STARTTLS, before TLS began. The
// end of the connection (or a reset) is no data: the server went away, as
// it may do during the handshake.
enum class BehindTheReply { Nothing, Data, Closed };

BehindTheReply LookBehindTheReply(ConnectionState& state)
{
    if (state.ReplyHeldStart < state.ReplyHeldEnd) {
        return BehindTheReply::Data;
    }
    if (WaitForSocket(state.Socket, SocketWait::Readable, 0) == WaitResult::TimedOut) {
        return BehindTheReply::Nothing;
    }
    char byte;
    std::size_t got = 0;
    TransferResult received = ReceiveBytes(state.Link, state.Socket, &byte, 1, 0, got);
    return received == TransferResult::Done ? BehindTheReply::Data : BehindTheReply::Closed;
}

// STARTTLS (RFC 3207), required: no server that does not offer it gets the
// message in the clear. Whatever the server said before TLS is forgotten.
void UpgradeToTls(ConnectionState& state)
{
    if ((state.Extensions & OffersStartTls) == 0) {
        EndWithQuit(state, "TLS Error: the server does not offer STARTTLS!", ExitUnavailable);
    }
    SendLine(state, "STARTTLS");
    AwaitWholeReply(state, CommandTimeoutMs);
    RefuseUnless(state, state.Reply.Code == 220);
    // Anything behind the 220 came before TLS and was not asked for: it must
    // never be taken for a reply inside TLS.
    BehindTheReply behind = LookBehindTheReply(state);
    if (behind == BehindTheReply::Data) {
        FailConnection(state, "TLS Error: the server sent data before TLS began!", ExitUnavailable);
    }
    if (behind == BehindTheReply::Closed) {
        FailConnection(state, "TLS Error: " + std::string(TlsFailure(TlsOutcome::ClosedInHandshake)),
                       ExitUnavailable);
    }
    BeginTls(state);
    state.Extensions = 0;
    state.AuthOfferedLength = 0;
}

// What is known of the message's size before MAIL: nothing, its size, or
// a bound never below it (RFC 1870 counts CR LF, not doubled periods).
struct MessageSize {
    bool Known;
    unsigned long long Bytes;
};

// MAIL FROM with the parameters the message needs (RFC 6152, RFC 6531),
// and its size where the server asks for it (RFC 1870).
std::string MailCommand(const ConnectionState& state, BodyEncoding encoding, const MessageSize& size)
{
    std::string line = AddressCommand("MAIL FROM:", state.Addresses->From.Address);
    if (encoding == BodyEncoding::EightBit || state.Html.EightBit) {
        line += " BODY=8BITMIME";
    }
    if ((state.Extensions & OffersSize) != 0 && size.Known) {
        line += " SIZE=" + std::to_string(size.Bytes);
    }
    if (state.Delivery != nullptr && !state.Delivery->Return.empty()) {
        line += " RET=" + std::string(state.Delivery->Return);
    }
    if (state.Delivery != nullptr && !state.Delivery->EnvelopeId.empty()) {
        line += " ENVID=" + std::string(state.Delivery->EnvelopeId);
    }
    if (state.RequireTls) {
        line += " REQUIRETLS";
    }
    if (state.Addresses->NonAsciiAddress) {
        line += " SMTPUTF8";
    }
    return line;
}

// RCPT TO, with NOTIFY and the address as given (ORCPT) where delivery
// status is asked (RFC 3461 4.1, 4.2).
std::string RecipientCommand(const ConnectionState& state, const Mailbox& recipient)
{
    std::string line = AddressCommand("RCPT TO:", recipient.Address);
    if (state.Delivery == nullptr) {
        return line;
    }
    if (!state.Delivery->Notify.empty()) {
        line += " NOTIFY=" + std::string(state.Delivery->Notify);
    }
    line += " ORCPT=rfc822;" + Xtext(BareAddress(recipient.Address));
    return line;
}

// One command at a time: a recipient refused ends the run before DATA, and
// nobody gets the message.
void SendEnvelopeStepByStep(ConnectionState& state, const std::string& mail)
{
    SendCommand(state, mail, '2', CommandTimeoutMs);
    for (const Mailbox& recipient : state.Addresses->Recipients) {
        SendCommand(state, RecipientCommand(state, recipient), '2', CommandTimeoutMs);
    }
    SendCommand(state, "DATA", '3', DataTimeoutMs);
}

// What each reply of a group must be: the login's 235, a 2xx, or DATA's 3xx.
enum class Awaited { Login, Done, GoAhead };

// The replies of a group sent in one write, read in order, each checked as
// one at a time would be; the last within lastTimeoutMs. The first refusal
// is the one reported, once all the replies are in: its line ("" where
// there is none) and status. A reply missing after a refusal ends the run
// with the refusal.
std::string TakeGroupReplies(ConnectionState& state, const std::vector<Awaited>& awaited, long lastTimeoutMs,
                             int& refusalStatus)
{
    std::string refusal;  // the first refusal's line, as it is shown
    for (std::size_t i = 0; i < awaited.size(); ++i) {
        bool last = i + 1 == awaited.size();
        ReplyOutcome outcome = AwaitReply(state, last ? lastTimeoutMs : CommandTimeoutMs,
                                          i == 0 ? ReplyPlace::Next : ReplyPlace::InGroup);
        if (outcome != ReplyOutcome::Received && !refusal.empty()) {
            // The refusal says what went wrong; the connection is of no more use.
            FailConnection(state, refusal, refusalStatus);
        }
        EndUnlessReceived(state, outcome);
        int status = StatusOfRefusal(state.Reply.Code);
        int wantedClass = awaited[i] == Awaited::GoAhead ? 3 : 2;
        bool accepted = awaited[i] == Awaited::Login ? TakeGroupLoginReply(state, status)
                                                     : state.Reply.Code / 100 == wantedClass;
        if (refusal.empty() && !accepted) {
            refusal = "Server Error: " + ShownReplyLine(state.Reply, state.Login);
            refusalStatus = status;
        }
    }
    return refusal;
}

// AUTH PLAIN where the login leads the group, MAIL FROM and every RCPT TO,
// queued; the login's reply first among those awaited.
std::vector<Awaited> QueueEnvelope(ConnectionState& state, const std::string& mail, bool loginLeads)
{
    std::vector<Awaited> awaited;
    if (loginLeads) {
        QueueGroupLogin(state);
        awaited.push_back(Awaited::Login);
    }
    SendLine(state, mail);
    for (const Mailbox& recipient : state.Addresses->Recipients) {
        SendLine(state, RecipientCommand(state, recipient));
    }
    awaited.resize(awaited.size() + 1 + state.Addresses->Recipients.size(), Awaited::Done);
    return awaited;
}

// The group the login leads goes out here, the secret wiped from the queue
// after it; any other goes with the wait for its first reply. Neither goes
// where a reply came before it (AwaitReply).
void SendGroup(ConnectionState& state, bool loginLeads)
{
    if (loginLeads) {
        SendGroupLogin(state);
    }
}

// MAIL FROM, every RCPT TO and DATA in one write (RFC 2920), behind AUTH
// PLAIN where the login leads the group (RFC 4954 4). A refused login is
// reported before the refusals of the rest behind it. The server may have
// taken DATA after refusing a recipient (it goes on with the others), or
// the login (it takes mail without one): then it waits for the message
// text, and whatever goes next would be taken as text, QUIT too; so the
// connection closes without a word, before the end of data, and the server
// drops the transaction: nobody gets the message.
void SendEnvelopeInOneGroup(ConnectionState& state, const std::string& mail, bool loginLeads)
{
    std::vector<Awaited> awaited = QueueEnvelope(state, mail, loginLeads);
    SendLine(state, "DATA");
    awaited.push_back(Awaited::GoAhead);
    SendGroup(state, loginLeads);
    int status = 0;
    std::string refusal = TakeGroupReplies(state, awaited, DataTimeoutMs, status);
    if (refusal.empty()) {
        return;
    }
    if (state.Reply.Code / 100 == 3) {
        FailConnection(state, refusal, status);
    }
    EndWithQuit(state, refusal, status);
}

// Whether the whole message goes in the envelope's write as one chunk
// (RFC 3030): the server lists CHUNKING and PIPELINING, the text is held
// ahead, and there is one recipient, so that a refused RCPT leaves none and
// the BDAT is refused too. With several, the chunk would reach those
// accepted though another was refused.
bool GoesInOneChunk(const ConnectionState& state)
{
    unsigned wanted = OffersChunking | OffersPipelining;
    return state.Mode != ServerMode::Classic && (state.Extensions & wanted) == wanted &&
           state.Addresses->Recipients.size() == 1 && TextIsHeld(state);
}

// The login where it leads, MAIL FROM, RCPT TO, BDAT n LAST with the held
// text as it is, and QUIT, in one write; then the replies in order, QUIT's
// quietly. The first refusal is the one reported, after QUIT's reply.
void SendMessageInOneGroup(ConnectionState& state, const std::string& mail, bool loginLeads)
{
    std::vector<Awaited> awaited = QueueEnvelope(state, mail, loginLeads);
    SendLine(state, "BDAT " + std::to_string(HeldTextSize()) + " LAST");
    SendHeldTextAsItIs(state);
    awaited.push_back(Awaited::Done);
    QueueQuit(state);
    SendGroup(state, loginLeads);
    int status = 0;
    std::string refusal = TakeGroupReplies(state, awaited, EndOfDataTimeoutMs, status);
    if (!refusal.empty()) {
        EndWithQuit(state, refusal, status);
    }
}

// MAIL FROM for the envelope; a server that does not take the addresses
// is refused it (RFC 6531).
std::string EnvelopeMail(ConnectionState& state, BodyEncoding encoding, const MessageSize& size)
{
    if (state.Addresses->NonAsciiAddress && (state.Extensions & OffersSmtpUtf8) == 0) {
        EndWithQuit(state, "Server Error: the server does not take non-ASCII addresses!", ExitUnavailable);
    }
    if (state.Delivery != nullptr && (state.Extensions & OffersDsn) == 0) {
        EndWithQuit(state, "Server Error: the server does not take delivery status requests (DSN)!", ExitUnavailable);
    }
    if (state.RequireTls && (state.Extensions & OffersRequireTls) == 0) {
        EndWithQuit(state, "Server Error: the server does not take REQUIRETLS!", ExitUnavailable);
    }
    return MailCommand(state, encoding, size);
}

// The composed message's header, made once: before MAIL where its size
// is wanted, else as it goes.
std::string ComposedHeader;

// Date, From, Reply-To, To, Cc, Subject, Message-ID, the user's header
// lines and the MIME headers, then the empty line that ends them.
const std::string& MessageHeader(ConnectionState& state, BodyEncoding encoding, const std::string& charset)
{
    if (!ComposedHeader.empty()) {
        return ComposedHeader;
    }
    std::time_t now = std::time(nullptr);
    std::string date = LocalDate(now);
    std::string messageId;  // none when no random bytes could be had
    NewMessageId(now, state.Addresses->From.Address, HeloName(state), messageId);
    HeaderFields fields{date, state.Addresses->From, state.Addresses->To, Argument(4), messageId, charset,
                        encoding, state.Addresses->Cc, state.Addresses->ReplyTo, Options().Headers,
                        state.Boundary, state.Html.AlternativeBoundary, state.Html.EightBit,
                        state.Html.TextRendered ? state.Html.Charset : std::string_view()};
    ComposedHeader = ComposeHeader(fields);
    return ComposedHeader;
}

void SendMessageHeader(ConnectionState& state, BodyEncoding encoding, const std::string& charset)
{
    const std::string& header = MessageHeader(state, encoding, charset);
    // The header ends in CR LF CR LF; every line but the last gets its end here.
    BeginMessageHeader(state);
    SendTextLine(state, std::string_view(header).substr(0, header.size() - 2));
    BeginMessageBody(state);
}

// Bytes a prepared message's header may grow by: the Date, From and
// Message-ID fields the program adds (or the From it puts in place of the
// file's), each one line of at most LineLimit bytes.
constexpr unsigned long long AddedFieldsBound = 3 * LineLimit;

// A bound of what the body's lines take from bytes of input (an argument's
// line end counted as two): a byte gives at most two as it is (a line
// break gives CR LF; a line cut adds CR LF after 995 bytes at least), and
// at most four in quoted-printable (=XX, and its share of the soft line
// breaks); the last line gets its end.
unsigned long long BodyBound(unsigned long long bytes, BodyEncoding encoding)
{
    return (encoding == BodyEncoding::QuotedPrintable ? 4 : 2) * bytes + 2;
}

// A bound of the message text's size, where one can be told before
// anything is read.
MessageSize BoundOfMessage(ConnectionState& state, BodyEncoding encoding)
{
    // An HTML alternative (and its rendering) is no part of these bounds:
    // such a message declares no size.
    if (!state.BodySizeKnown || state.Html.On) {
        return MessageSize{false, 0};
    }
    if (state.Form == MessageForm::Prepared) {
        return MessageSize{true, BodyBound(state.BodyInputBytes, encoding) + AddedFieldsBound};
    }
    unsigned long long header = MessageHeader(state, encoding, TextCharset()).size();
    return MessageSize{true, header + BodyBound(state.BodyInputBytes, encoding) + state.Progress.AttachedBytes};
}

// The message's size before MAIL, in the submission form: where the text
// is sure to be small, it is made ahead and its size is exact; else a bound
// where one is known.
MessageSize LookAtMessage(ConnectionState& state, BodyEncoding encoding, BodySender sendBody)
{
    if (state.Mode == ServerMode::Classic) {
        return MessageSize{false, 0};
    }
    MessageSize bound = BoundOfMessage(state, encoding);
    if (!bound.Known || bound.Bytes > TextAheadLimit) {
        return bound;
    }
    BeginTextAhead(state);
    SendMessageText(state, encoding, sendBody);
    EndTextAhead(state);
    return MessageSize{true, HeldTextSize()};
}

// A message larger than the server's SIZE is refused here, before MAIL.
void CheckSize(ConnectionState& state, const MessageSize& size)
{
    bool limited = (state.Extensions & OffersSize) != 0 && state.SizeLimit > 0;
    if (limited && size.Known && size.Bytes > state.SizeLimit) {
        EndWithQuit(state,
                    "Server Error: the message (" + std::to_string(size.Bytes) +
                        " bytes) is larger than the server takes (" + std::to_string(state.SizeLimit) + " bytes)!",
                    ExitUnavailable);
    }
}

}  // namespace

namespace {

// How a prepared message goes: as it is, with BODY=8BITMIME where it holds
// 8-bit bytes (a MIME message cannot be encoded again without harm), so a
// server that takes no 8-bit text is refused it. Where the look ahead saw
// none but did not see it all, the rest is watched as it is sent.
BodyEncoding ChoosePreparedEncoding(ConnectionState& state)
{
    bool offered = (state.Extensions & Offers8BitMime) != 0;
    if (state.Mode == ServerMode::Classic || state.PreparedEightBit == EightBitText::None) {
        return BodyEncoding::SevenBit;
    }
    if (offered) {
        return BodyEncoding::EightBit;
    }
    if (state.PreparedEightBit == EightBitText::Some) {
        EndWithQuit(state, "Server Error: the server does not take 8-bit text!", ExitUnavailable);
    }
    return BodyEncoding::SevenBit;
}

// The HTML as it is where it can go so: 7bit when it is ASCII, 8bit where
// the server takes 8-bit text; else quoted-printable.
void ChooseHtmlEncoding(ConnectionState& state)
{
    HtmlState& html = state.Html;
    bool asItIs = html.On && html.LinesFit;
    html.EightBit = asItIs && !html.Ascii && (state.Extensions & Offers8BitMime) != 0;
    html.QuotedPrintable = html.On && !html.EightBit && !(asItIs && html.Ascii);
}

}  // namespace

// How the body goes: 7bit when it is known to be ASCII, as it is where the
// server takes 8-bit text (RFC 6152) and the body holds no NUL, which 8-bit
// text cannot carry (RFC 2045 2.8), else quoted-printable.
BodyEncoding ChooseBodyEncoding(ConnectionState& state)
{
    if (state.Form == MessageForm::Prepared) {
        return ChoosePreparedEncoding(state);
    }
    ChooseHtmlEncoding(state);
    if (state.BodyKnownAscii) {
        return BodyEncoding::SevenBit;
    }
    bool eightBit = (state.Extensions & Offers8BitMime) != 0 && !state.BodyMayHoldNul;
    return eightBit ? BodyEncoding::EightBit : BodyEncoding::QuotedPrintable;
}

void SendMessageText(ConnectionState& state, BodyEncoding encoding, BodySender sendBody)
{
    if (state.Form == MessageForm::Prepared) {
        sendBody(state);  // its own header
        return;
    }
    std::string charset = TextCharset();
    SendMessageHeader(state, encoding, charset);
    state.BodyQuotedPrintable = encoding == BodyEncoding::QuotedPrintable;
    if (!state.BodyQuotedPrintable) {
        // Quoted-printable lines are short ASCII; other text is in its
        // part's charset.
        CutTextBetweenCharacters(state, state.Html.TextRendered ? state.Html.Charset : std::string_view(charset));
    }
    sendBody(state);
}

namespace {

// The message after the greeting, with the login in the envelope's group
// where it leads it: what can refuse the message before MAIL does so before
// the secret goes. True where the message went in one chunk and has been
// taken, QUIT sent.
bool SendMessageAfterLogin(ConnectionState& state, BodySender sendBody, bool loginLeads)
{
    ComposedHeader.clear();  // this message's, made with its encoding
    BodyEncoding encoding = ChooseBodyEncoding(state);
    MessageSize size = LookAtMessage(state, encoding, sendBody);
    CheckSize(state, size);
    std::string mail = EnvelopeMail(state, encoding, size);
    if (GoesInOneChunk(state)) {
        SendMessageInOneGroup(state, mail, loginLeads);
        return true;
    }
    if ((state.Extensions & OffersPipelining) != 0) {
        SendEnvelopeInOneGroup(state, mail, loginLeads);
    } else {
        SendEnvelopeStepByStep(state, mail);
    }
    if (TextIsHeld(state)) {
        SendHeldText(state);
    } else {
        SendMessageText(state, encoding, sendBody);
    }
    return false;
}

}  // namespace

void SendWholeMessage(ConnectionState& state, BodySender sendBody)
{
    SendMessageAfterLogin(state, sendBody, false);  // HELO lists no CHUNKING
}

bool RunSubmissionDialogue(ConnectionState& state, BodySender sendBody)
{
    if (state.Mode == ServerMode::ImplicitTls) {
        BeginTls(state);
    }
    ExpectReply(state, '2', GreetingTimeoutMs);
    Ehlo(state);
    if (state.Mode == ServerMode::StartTls) {
        UpgradeToTls(state);
        Ehlo(state);
    }
    bool loginLeads = LoginLeadsGroup(state);
    if (state.Login.Kind != SecretKind::None && !loginLeads) {
        LogIn(state);
    }
    return SendMessageAfterLogin(state, sendBody, loginLeads);
}
