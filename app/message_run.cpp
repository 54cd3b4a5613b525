#include "app/message_run.h"

#include <deque>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/server_argument.h"
#include "body/attachments.h"
#include "body/body_sources.h"
#include "body/html_part.h"
#include "body/prepared_message.h"
#include "common/arguments.h"
#include "common/ascii.h"
#include "common/connection_state.h"
#include "common/options.h"
#include "common/run_end.h"
#include "config/aliases.h"
#include "config/configuration.h"
#include "login/login_secret.h"
#include "message/addresses.h"
#include "message/headers.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/input_file.h"
#include "platform/terminal.h"
#include "platform/tls.h"
#include "platform/wipe.h"
#include "smtp/commands.h"
#include "smtp/connection.h"
#include "smtp/dialogue.h"
#include "smtp/delivery_status.h"
#include "smtp/key_pins.h"
#include "smtp/message_print.h"
#include "smtp/transcript.h"

namespace {

bool HoldsLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

void CheckLineBreak(std::string_view text, std::string_view name)
{
    if (HoldsLineBreak(text)) {
        FailRun(std::string(name) + " holds a line break!", ExitUsage);
    }
}

// An address from an argument already checked for line breaks.
void CheckAddress(std::string_view address, std::string_view prefix, std::string_view name)
{
    if (AddressCommand(prefix, address).size() + 2 > CommandLineLimit) {
        FailRun(std::string(name) + " is too long!", ExitUsage);
    }
}

// The server argument; the user name stays here for the whole run, as
// state.Login views it.
ServerArgument Server;

void CheckServer(std::string_view text, ConnectionState& state)
{
    std::string refusal;
    if (!ParseServerArgument(text, Server, refusal)) {
        FailRun(refusal, ExitUsage);
    }
    state.Mode = Server.Mode;
    state.ServerHost = Server.Host;
    state.ServerIp = Server.Address;
    state.ServerPort = Server.Port;
}

// The proxy: --proxy, else the configuration's where the configuration is
// asked (the sendmail command line, a SERVER of -); never the environment.
ServerArgument Proxy;

void CheckProxy(ConnectionState& state)
{
    const CommandOptions& options = Options();
    bool configured = !options.HasProxy && options.Configured && LoadConfiguration().HasProxy;
    if (!options.HasProxy && !configured) {
        return;
    }
    std::string refusal;
    if (!ReadProxyArgument(configured ? LoadConfiguration().Proxy : options.Proxy, Proxy, state.Proxy, refusal)) {
        FailRun(refusal, ExitUsage);
    }
}

// --pin, else the configuration's where the configuration is asked: only
// where there is TLS to pin.
void CheckKeyPins(ConnectionState& state)
{
    const CommandOptions& options = Options();
    bool configured = !options.HasPins && options.Configured && LoadConfiguration().HasPin;
    if (!options.HasPins && !configured) {
        return;
    }
    if (state.Mode == ServerMode::Classic) {
        FailRun("A pin needs smtp:// or smtps://!", ExitUsage);
    }
    std::string refusal;
    if (!TakeKeyPins(configured ? LoadConfiguration().Pin : options.Pins, state, refusal)) {
        FailRun(refusal, ExitUsage);
    }
}

// --dsn-notify, --dsn-return, --dsn-envid and --require-tls: read and
// checked, and only where there is ESMTP to ask.
void CheckDeliveryRequests(ConnectionState& state)
{
    const CommandOptions& options = Options();
    static std::string notify, ret, envelopeId;
    static DeliveryRequests requests;
    if (options.HasDsnNotify && !ReadNotify(options.DsnNotify, notify)) {
        FailRun("Delivery status notify is not never or a list of success, failure and delay!", ExitUsage);
    }
    if (options.HasDsnReturn && !ReadReturn(options.DsnReturn, ret)) {
        FailRun("Delivery status return is not full or hdrs!", ExitUsage);
    }
    if (options.HasDsnEnvelopeId && !ReadEnvelopeId(options.DsnEnvelopeId, envelopeId)) {
        FailRun("Envelope ID is empty, not printable ASCII or over 100 bytes as xtext!", ExitUsage);
    }
    bool asked = options.HasDsnNotify || options.HasDsnReturn || options.HasDsnEnvelopeId;
    if (asked && state.Mode == ServerMode::Classic) {
        FailRun("A delivery status request needs smtp:// or smtps://!", ExitUsage);
    }
    if (options.RequireTls && state.Mode == ServerMode::Classic) {
        FailRun("Option --require-tls needs smtp:// or smtps://!", ExitUsage);
    }
    requests = DeliveryRequests{notify, ret, envelopeId};
    state.Delivery = asked ? &requests : nullptr;
    state.RequireTls = options.RequireTls;
}

void CheckReadable(const std::string& path, std::string_view what)
{
    InputFile file;
    if (OpenInputFile(path, file) != FileOpening::Opened) {
        FailRun("Cannot read " + std::string(what) + " " + WithControlsShown(path) + "!", ExitNoInput);
    }
    CloseInputFile(file);
}

// The passphrase of a locked key, typed at the terminal where standard
// input is one; false when none was typed.
bool TypedPassphrase(const std::string& key, std::string& passphrase)
{
    if (!StandardInputIsTerminal()) {
        return false;
    }
    return ReadSecretFromTerminal("Passphrase for key " + WithControlsShown(key) + ": ", passphrase) ==
           TerminalRead::Line;
}

// The certificate and key taken; a locked key's passphrase from
// QUORLEX_KEY_PASSWORD, else typed at the terminal. The passphrase is wiped
// once the key has it.
ClientCertificateOutcome TakeCertificateAndKey(const std::string& certificate, const std::string& key)
{
    std::string passphrase;
    bool given = SecretVariable("QUORLEX_KEY_PASSWORD", passphrase);
    ClientCertificateOutcome outcome = TakeClientCertificate(certificate, key, passphrase);
    if (outcome == ClientCertificateOutcome::KeyLocked && !given && TypedPassphrase(key, passphrase)) {
        outcome = TakeClientCertificate(certificate, key, passphrase);
    }
    WipeString(passphrase);
    return outcome;
}

[[noreturn]] void RefuseClientCertificate(ClientCertificateOutcome outcome, const std::string& certificate,
                                          const std::string& key)
{
    const std::string shownCertificate = "Certificate " + WithControlsShown(certificate);
    const std::string shownKey = "Key " + WithControlsShown(key);
    switch (outcome) {
    case ClientCertificateOutcome::Unavailable: FailRun("TLS Error: the TLS library cannot be loaded", ExitUnavailable);
    case ClientCertificateOutcome::NoCertificate: FailRun(shownCertificate + " holds no PEM certificate!", ExitUsage);
    case ClientCertificateOutcome::NoKey: FailRun(shownKey + " holds no PEM private key!", ExitUsage);
    case ClientCertificateOutcome::KeyLocked:
        FailRun(shownKey + " is locked: set QUORLEX_KEY_PASSWORD to its passphrase!", ExitUsage);
    case ClientCertificateOutcome::KeyMismatch:
        FailRun(shownKey + " is not the key of certificate " + WithControlsShown(certificate) + "!", ExitUsage);
    case ClientCertificateOutcome::NoPkcs12:
        FailRun(shownCertificate + " holds no PKCS#12 or PEM certificate!", ExitUsage);
    case ClientCertificateOutcome::PemKeyEncrypted:
        FailRun(shownKey + " is an encrypted PEM key: on Windows give a PKCS#12 file (.pfx)!", ExitUsage);
    case ClientCertificateOutcome::KeyNotRsa:
        FailRun(shownKey + " is no RSA key: on Windows give a PKCS#12 file (.pfx)!", ExitUsage);
    case ClientCertificateOutcome::NoPrivateKey: FailRun(shownCertificate + " has no private key!", ExitUsage);
    case ClientCertificateOutcome::KeyApart:
        FailRun("Option --key does not go with a PKCS#12 file or a certificate of the store!", ExitUsage);
    case ClientCertificateOutcome::BadThumbprint:
        FailRun(shownCertificate + " is not store: and a SHA-1 thumbprint of 40 hex digits!", ExitUsage);
    case ClientCertificateOutcome::NotInStore:
        FailRun(shownCertificate + " is not in the user's certificate store (MY)!", ExitUsage);
    default: FailRun("Client certificates are not taken on this system!", ExitUsage);
    }
}

// The configuration's cert and key, where the configuration is asked and
// the command line gives no --cert: false without a cert there.
bool ConfiguredCertificate(std::string& certificate, std::string& key)
{
    if (Options().HasClientCertificate || !Options().Configured) {
        return false;
    }
    const Configuration& config = LoadConfiguration();
    certificate = config.Cert;
    key = config.HasKey ? config.Key : config.Cert;
    return config.HasCert;
}

// --cert and --key (the two of the command line, else of the
// configuration): read and checked before anything is opened.
void CheckClientCertificate(ConnectionState& state)
{
    const CommandOptions& options = Options();
    if (options.HasClientKey && !options.HasClientCertificate) {
        FailRun("Option --key needs --cert: see quorlex --help!", ExitUsage);
    }
    std::string certificate, key;
    if (!ConfiguredCertificate(certificate, key)) {
        if (!options.HasClientCertificate) {
            return;
        }
        certificate = options.ClientCertificate;
        key = options.HasClientKey ? options.ClientKey : certificate;
    }
    if (state.Mode == ServerMode::Classic) {
        FailRun("A client certificate needs smtp:// or smtps://!", ExitUsage);
    }
    if (!NamesCertificateStore(certificate)) {
        CheckReadable(certificate, "certificate");
        CheckReadable(key, "key");
    }
    ClientCertificateOutcome outcome = TakeCertificateAndKey(certificate, key);
    if (outcome != ClientCertificateOutcome::Taken) {
        RefuseClientCertificate(outcome, certificate, key);
    }
    state.ClientCertificate = true;
}

// An address for the envelope: local part, '@', domain, without angle
// brackets inside, control bytes, or blanks outside a quoted local part.
bool IsEnvelopeAddress(std::string_view address)
{
    address = BareAddress(address);
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) {
        return false;
    }
    bool quoted = address.front() == '"';
    for (char byte : address) {
        unsigned char value = static_cast<unsigned char>(byte);
        if (byte == '<' || byte == '>' || value < 0x20 || value == 0x7f || (!quoted && (byte == ' ' || byte == '\t'))) {
            return false;
        }
    }
    return true;
}

Mailbox CheckMailbox(std::string_view text, std::string_view prefix, std::string_view name)
{
    Mailbox mailbox = ParseMailbox(text);
    if (mailbox.Address.empty() || mailbox.Address == "<>") {
        FailRun(std::string(name) + " is empty!", ExitUsage);
    }
    if (!IsEnvelopeAddress(mailbox.Address)) {
        FailRun(std::string(name) + " is not a mail address!", ExitUsage);
    }
    CheckAddress(mailbox.Address, prefix, name);
    return mailbox;
}

// Lines from arguments alone, all of them ASCII.
bool BodyKnownAscii()
{
    for (int n = 5; n <= ArgumentCount(); ++n) {
        const std::string& argument = Argument(n);
        if (IsConsoleMarker(argument) || HoldsEightBit(argument)) {
            return false;
        }
    }
    return true;
}

// The addresses of list, for into: each must be a mail address that fits
// its RCPT line, and the list must hold one at least.
// The addresses the configuration's aliases or domain make of a recipient
// without a domain (cron mails "root"), where the configuration is asked;
// else the entry as it is.
std::deque<std::string> Placed;

std::vector<std::string_view> PlacedAddresses(std::string_view entry)
{
    std::string_view address = BareAddress(ParseMailbox(entry).Address);
    if (!Options().Configured || address.empty() || address.find('@') != std::string_view::npos) {
        return {entry};
    }
    std::vector<std::string> addresses;
    std::string refusal;
    if (!ResolveBareName(address, LoadConfiguration(), addresses, refusal)) {
        FailRun(refusal, ExitUsage);
    }
    std::vector<std::string_view> views;
    for (std::string& placed : addresses) {
        Placed.push_back(std::move(placed));
        views.push_back(Placed.back());
    }
    return views;
}

void AddMailboxes(std::string_view list, std::string_view name, Envelope& envelope, std::vector<Mailbox>& into)
{
    std::size_t before = into.size();
    for (std::string_view listed : SplitAddressList(list)) {
        for (std::string_view entry : PlacedAddresses(listed)) {
            Mailbox mailbox = CheckMailbox(entry, "RCPT TO:", name);
            envelope.NonAsciiAddress = envelope.NonAsciiAddress || HoldsEightBit(mailbox.Address);
            into.push_back(std::move(mailbox));
        }
    }
    if (into.size() == before) {
        FailRun(std::string(name) + " is empty!", ExitUsage);
    }
}

// The same for the lists an option was given, one list each time.
void AddOptionMailboxes(const std::vector<std::string>& lists, std::string_view name, Envelope& envelope,
                        std::vector<Mailbox>& into)
{
    for (const std::string& list : lists) {
        CheckLineBreak(list, name);
        AddMailboxes(list, name, envelope, into);
    }
}

// The key by which two envelope addresses are one mailbox: the domain is
// compared without regard to case (RFC 5321 2.4), the local part as it is;
// an address given in angle brackets is the same mailbox as it is bare.
std::string MailboxKey(std::string_view address)
{
    std::string key(BareAddress(address));
    std::size_t at = key.rfind('@');
    for (std::size_t i = at == std::string::npos ? key.size() : at + 1; i < key.size(); ++i) {
        key[i] = AsciiLower(key[i]);
    }
    return key;
}

// An address a prepared message's To, Cc or Bcc names (-t), as the
// envelope takes it.
Mailbox CheckNamedAddress(std::string_view address)
{
    if (!IsEnvelopeAddress(address) || AddressCommand("RCPT TO:", address).size() + 2 > CommandLineLimit) {
        FailRun("The message's recipient " + WithControlsShown(address.substr(0, 100)) + " is not a mail address!",
                ExitDataError);
    }
    return Mailbox{std::string(), address};
}

// Every RCPT TO once: an address named again (in To and Cc, or Cc and Bcc)
// would give some servers two copies to deliver.
void AddRecipients(const std::vector<Mailbox>& mailboxes, std::unordered_set<std::string>& seen,
                   std::vector<Mailbox>& recipients)
{
    for (const Mailbox& mailbox : mailboxes) {
        if (seen.insert(MailboxKey(mailbox.Address)).second) {
            recipients.push_back(mailbox);
        }
    }
}

// The sender and recipients of a whole message: display names, several
// recipients separated by commas, the copies and Reply-To of the options,
// and those a prepared message names (-t). Each envelope address must fit
// its line.
void CheckEnvelope(ConnectionState& state, const std::vector<std::string>& named, bool namedNeedUtf8)
{
    static Envelope envelope;
    envelope = Envelope();
    envelope.From = CheckMailbox(Argument(1), "MAIL FROM:", "Sender address");
    envelope.NonAsciiAddress = namedNeedUtf8 || HoldsEightBit(envelope.From.Address);
    if (state.Form != MessageForm::Prepared || !Argument(3).empty()) {
        AddMailboxes(Argument(3), "Recipient address", envelope, envelope.To);
    }
    const CommandOptions& options = Options();
    AddOptionMailboxes(options.Cc, "Cc address", envelope, envelope.Cc);
    std::vector<Mailbox> blind;
    AddOptionMailboxes(options.Bcc, "Bcc address", envelope, blind);
    AddOptionMailboxes(options.ReplyTo, "Reply-To address", envelope, envelope.ReplyTo);
    std::vector<Mailbox> fromMessage;
    for (const std::string& namedAddress : named) {
        for (std::string_view address : PlacedAddresses(namedAddress)) {
            fromMessage.push_back(CheckNamedAddress(address));
            envelope.NonAsciiAddress = envelope.NonAsciiAddress || HoldsEightBit(address);
        }
    }
    std::unordered_set<std::string> seen;
    AddRecipients(envelope.To, seen, envelope.Recipients);
    AddRecipients(envelope.Cc, seen, envelope.Recipients);
    AddRecipients(blind, seen, envelope.Recipients);
    AddRecipients(fromMessage, seen, envelope.Recipients);
    if (envelope.Recipients.empty()) {
        FailRun("No recipient: give RECIPIENT, --cc, --bcc or -t!", ExitUsage);
    }
    state.Addresses = &envelope;
}

// The user's header lines, as they will be folded: within HeaderLineLimit,
// and within EncodedHeaderFoldLimit where they hold encoded-words; only a
// name too long leaves no room for that.
void CheckHeaderOptions()
{
    std::string charset = TextCharset();
    for (const HeaderOption& header : Options().Headers) {
        std::string folded = TextHeader(header.Name, header.Value, charset);
        bool encoded = folded.find("=?", header.Name.size()) != std::string::npos;
        if (LongestHeaderLine(folded) > (encoded ? EncodedHeaderFoldLimit : HeaderLineLimit)) {
            FailRun("Header " + header.Name + " is too long!", ExitUsage);
        }
    }
}


// What goes after DATA: the classic form's text with no option that makes
// a whole message, else a whole message, composed or prepared.
MessageForm ChooseMessageForm(const ConnectionState& state)
{
    const CommandOptions& options = Options();
    if (options.HasMessage) {
        return MessageForm::Prepared;
    }
    return state.Mode == ServerMode::Classic && !options.Composing ? MessageForm::Classic : MessageForm::Composed;
}

void CheckClassicArguments()
{
    // Each argument is one address as it stands.
    CheckAddress(Argument(1), "MAIL FROM:", "Sender address");
    CheckAddress(Argument(3), "RCPT TO:", "Recipient address");
}

void CheckSubject()
{
    const std::string& subject = Argument(4);
    CheckLineBreak(subject, "Subject");
    if (SubjectLine(subject).size() > TextLineLimit) {
        FailRun("Subject is too long!", ExitUsage);
    }
}

void CheckComposedArguments(ConnectionState& state)
{
    CheckEnvelope(state, {}, false);
    CheckHeaderOptions();
    state.BodyKnownAscii = BodyKnownAscii();
    // One message, one character set: lines typed at the console too.
    ConvertConsoleInput();
    CheckSubject();
    // The files, once the arguments are right: opened, not yet read (the
    // HTML looked at).
    OpenAttachments(state);
    OpenHtml(state);
    // The rendering of the HTML may hold any byte of its charset.
    state.BodyKnownAscii = state.BodyKnownAscii && !state.Html.TextRendered;
}

// --message FILE SENDER SERVER [RECIPIENT]: the header is the file's, so
// neither a subject nor lines, nor an option that writes header or body.
void CheckPreparedArguments(ConnectionState& state)
{
    const CommandOptions& options = Options();
    if (!options.NotWithMessage.empty()) {
        FailRun("Option " + options.NotWithMessage + " does not go with --message: see quorlex --help!", ExitUsage);
    }
    if (ArgumentCount() > 3) {
        FailRun("With --message the message is the file's: no SUBJECT or LINE!", ExitUsage);
    }
    static PreparedMessageFacts facts;
    OpenPreparedMessage(state, options.Message, options.ReadRecipients, facts);
    CheckEnvelope(state, facts.Recipients, facts.NeedsUtf8);
    state.PreparedEightBit = facts.EightBit;
    state.BodyKnownAscii = facts.EightBit == EightBitText::None;
}

}  // namespace

void TakeConfiguredRules(CommandOptions& options, const Configuration& config, const std::string& sender)
{
    options.Configured = true;
    options.AddedFromAddress = config.HasFrom ? config.From : sender;
    switch (config.FromHeader) {
    case FromHeaderRule::Fill: options.FromRule = FromFieldRule::Fill; break;
    case FromHeaderRule::Account: options.FromRule = FromFieldRule::Replace; break;
    case FromHeaderRule::Keep: options.FromRule = FromFieldRule::Keep; break;
    }
}

void CheckArguments(ConnectionState& state)
{
    CheckLineBreak(Argument(1), "Sender address");
    CheckServer(Argument(2), state);
    CheckProxy(state);
    CheckKeyPins(state);
    CheckDeliveryRequests(state);
    CheckLineBreak(Argument(3), "Recipient address");
    state.Form = ChooseMessageForm(state);
    state.PrintOnly = Options().Print;
    switch (state.Form) {
    case MessageForm::Classic:
        CheckClassicArguments();
        CheckSubject();
        break;
    case MessageForm::Composed: CheckComposedArguments(state); break;
    case MessageForm::Prepared: CheckPreparedArguments(state); break;
    }
    CheckClientCertificate(state);
    if (state.Proxy.HasUser && !state.PrintOnly) {
        FindProxySecret(state.Proxy);
    }
    // With a client certificate the certificate is the credential, and the
    // user the identity to act as.
    if (Server.HasUser && !state.PrintOnly && state.ClientCertificate) {
        state.Login.Kind = SecretKind::Certificate;
        state.Login.User = Server.User;
    }
    // Last: a prompt for the password comes only once the rest is right.
    if (Server.HasUser && !state.PrintOnly && !state.ClientCertificate) {
        FindLoginSecret(state, Server.User, Server.Host);
    }
}

void RunMessage()
{
    static ConnectionState state;
    ResetConnectionState(state);
    PrepareTranscript(state);
    CheckArguments(state);
    BodySender sendBody = state.Form == MessageForm::Prepared ? SendPreparedMessage : SendBodyAndAttachments;
    if (state.Form != MessageForm::Prepared) {
        PrepareConsoleBody(state);
    }
    if (state.PrintOnly) {
        PrintMessage(state, sendBody);
        EndRun(ExitOk);
    }
    OpenServerConnection(state);
    RunMailDialogue(state, sendBody);
    EndRun(ExitOk);
}
