#include "app/options.h"

#include <utility>

#include "common/ascii.h"
#include "message/headers.h"

namespace {

enum class OptionName {
    Attach,
    Html,
    Inline,
    Cc,
    Bcc,
    ReplyTo,
    Header,
    Message,
    ReadRecipients,
    Print,
    Proxy,
    Pin,
    Cert,
    Key,
    DsnNotify,
    DsnReturn,
    DsnEnvelopeId,
    RequireTls,
    Authorize,
    NoBrowser,
    Verbose,
    Quiet,
    Help,
    Version
};

// What an option does to the message, one bit each.
constexpr unsigned Composes = 1u << 0;        // a whole message is made of the arguments
constexpr unsigned NotWithMessage = 1u << 1;  // a prepared message has no use for it

// One row for each option: how it is written, what its value is called
// (empty: it takes none), what it does to the message, and its line in
// --help.
struct OptionRule {
    char Short;  // 0: no short form
    std::string_view Long;
    std::string_view Value;
    unsigned Kind;
    std::string_view Help;
    OptionName Name;
};

constexpr OptionRule Rules[] = {
    {'a', "attach", "FILE", Composes | NotWithMessage, "FILE as an attachment (again for more)", OptionName::Attach},
    {0, "html", "FILE", Composes | NotWithMessage, "FILE as the HTML form of the text", OptionName::Html},
    {0, "inline", "FILE", Composes | NotWithMessage, "FILE beside the HTML, as cid:NAME@quorlex", OptionName::Inline},
    {0, "cc", "ADDRESS", Composes, "a copy to ADDRESS, in Cc (a comma list too)", OptionName::Cc},
    {0, "bcc", "ADDRESS", Composes, "a blind copy to ADDRESS, in no header", OptionName::Bcc},
    {0, "reply-to", "ADDRESS", Composes | NotWithMessage, "replies go to ADDRESS (Reply-To)", OptionName::ReplyTo},
    {'H', "header", "\"NAME: VALUE\"", Composes | NotWithMessage, "a header line of your own", OptionName::Header},
    {'m', "message", "FILE", 0, "a whole message from FILE (- standard input)", OptionName::Message},
    {'t', "read-recipients", "", 0, "with --message: also to its To, Cc and Bcc", OptionName::ReadRecipients},
    {0, "print", "", 0, "the message to standard output, sent nowhere", OptionName::Print},
    {0, "proxy", "URL", 0, "through a proxy: socks5h://, socks5://, http://", OptionName::Proxy},
    {0, "pin", "sha256//BASE64", 0, "the server's key must be this one (a ; list)", OptionName::Pin},
    {0, "cert", "FILE", 0, "a client cert (PEM; Windows also .pfx, store:)", OptionName::Cert},
    {0, "key", "FILE", 0, "its key (PEM), if not in the certificate's file", OptionName::Key},
    {0, "dsn-notify", "never|LIST", 0, "delivery reports: never or success,failure,delay", OptionName::DsnNotify},
    {0, "dsn-return", "full|hdrs", 0, "what a delivery report returns of the message", OptionName::DsnReturn},
    {0, "dsn-envid", "ID", 0, "the envelope ID delivery reports name", OptionName::DsnEnvelopeId},
    {0, "require-tls", "", 0, "every relay must use TLS (REQUIRETLS)", OptionName::RequireTls},
    {0, "authorize", "SERVER-URL", 0, "the first OAuth login of smtps://USER@HOST", OptionName::Authorize},
    {0, "no-browser", "", 0, "with --authorize: the address pasted back", OptionName::NoBrowser},
    {'v', "verbose", "", 0, "the conversation on standard error", OptionName::Verbose},
    {'q', "quiet", "", 0, "no progress line on standard error", OptionName::Quiet},
    {'h', "help", "", 0, "this text", OptionName::Help},
    {0, "version", "", 0, "the version and the TLS library", OptionName::Version},
};

// Where the help text's descriptions begin.
constexpr std::size_t HelpColumn = 31;

// The option as a refusal names it: the word up to any '=', bytes that
// cannot be printed shown as '?'.
std::string Shown(std::string_view word)
{
    std::string shown(word.substr(0, word.find('=')));
    for (char& byte : shown) {
        unsigned char value = static_cast<unsigned char>(byte);
        byte = value < 0x20 || value > 0x7e ? '?' : byte;
    }
    return shown;
}

// Gives the row for a word, or null when none matches. A short option is exactly two bytes, so
// "-vq" and "-afile" are unknown rather than split. The value is set only when the word holds '=',
// which hasInline reports.
const OptionRule* FindRule(std::string_view word, std::string_view& inlineValue, bool& hasInline)
{
    hasInline = false;
    if (word.size() == 2 && word[0] == '-' && word[1] != '-') {
        for (const OptionRule& rule : Rules) {
            // Zero marks a missing short form, so it must not match a NUL byte behind the dash.
            if (rule.Short != 0 && rule.Short == word[1]) {
                return &rule;
            }
        }
        return nullptr;
    }
    if (word.size() < 3 || word.substr(0, 2) != "--") {
        return nullptr;
    }
    std::string_view name = word.substr(2);
    // The first '=' divides the word, so the value may hold more of them. "--cc=" still counts as
    // having a value, an empty one, and the next word is left alone.
    std::size_t equals = name.find('=');
    if (equals != std::string_view::npos) {
        inlineValue = name.substr(equals + 1);
        hasInline = true;
        name = name.substr(0, equals);
    }
    for (const OptionRule& rule : Rules) {
        if (rule.Long == name) {
            return &rule;
        }
    }
    return nullptr;
}

// "Name: value": a field name, not one the program writes, and a value
// without CR or LF.
bool TakeHeader(std::string_view text, HeaderOption& header, std::string& refusal)
{
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        refusal = "Header holds no colon after its name!";
        return false;
    }
    std::string_view name = text.substr(0, colon);
    std::string_view value = WithoutBlanks(text.substr(colon + 1));
    if (name.empty()) {
        refusal = "Header name is empty!";
        return false;
    }
    if (!IsFieldName(name)) {
        refusal = "Header name holds a blank or a byte outside printable ASCII!";
        return false;
    }
    std::string shown(name);
    if (IsComposedHeaderName(name)) {
        refusal = "Header " + shown + " is one the program writes itself!";
        return false;
    }
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        refusal = "Header " + shown + " holds a line break!";
        return false;
    }
    header.Name = shown;
    header.Value = std::string(value);
    return true;
}

bool TakeValue(const OptionRule& rule, std::string_view value, CommandOptions& options, std::string& refusal)
{
    switch (rule.Name) {
    case OptionName::Attach: options.Attachments.emplace_back(value); break;
    case OptionName::Html:
        if (options.HasHtml) {
            refusal = "Option --html is given twice: see quorlex --help!";
            return false;
        }
        options.Html = std::string(value);
        options.HasHtml = true;
        break;
    case OptionName::Inline: options.Inline.emplace_back(value); break;
    case OptionName::Cc: options.Cc.emplace_back(value); break;
    case OptionName::Bcc: options.Bcc.emplace_back(value); break;
    case OptionName::ReplyTo: options.ReplyTo.emplace_back(value); break;
    case OptionName::Header: {
        HeaderOption header;
        if (!TakeHeader(value, header, refusal)) {
            return false;
        }
        options.Headers.push_back(std::move(header));
        break;
    }
    case OptionName::Message:
        options.Message = std::string(value);
        options.HasMessage = true;
        break;
    case OptionName::ReadRecipients: options.ReadRecipients = true; break;
    case OptionName::Print: options.Print = true; break;
    case OptionName::Proxy:
        options.Proxy = std::string(value);
        options.HasProxy = true;
        break;
    case OptionName::Pin:
        options.Pins = std::string(value);
        options.HasPins = true;
        break;
    case OptionName::Cert:
        options.ClientCertificate = std::string(value);
        options.HasClientCertificate = true;
        break;
    case OptionName::Key:
        options.ClientKey = std::string(value);
        options.HasClientKey = true;
        break;
    case OptionName::DsnNotify:
        options.DsnNotify = std::string(value);
        options.HasDsnNotify = true;
        break;
    case OptionName::DsnReturn:
        options.DsnReturn = std::string(value);
        options.HasDsnReturn = true;
        break;
    case OptionName::DsnEnvelopeId:
        options.DsnEnvelopeId = std::string(value);
        options.HasDsnEnvelopeId = true;
        break;
    case OptionName::RequireTls: options.RequireTls = true; break;
    case OptionName::Authorize:
        options.Authorize = std::string(value);
        options.HasAuthorize = true;
        break;
    case OptionName::NoBrowser: options.NoBrowser = true; break;
    case OptionName::Verbose: options.Verbose = true; break;
    case OptionName::Quiet: options.Quiet = true; break;
    case OptionName::Help: options.Help = true; break;
    case OptionName::Version: options.Version = true; break;
    }
    return true;
}

std::string HelpLine(const OptionRule& rule)
{
    std::string line = "  ";
    if (rule.Short != 0) {
        line += '-';
        line += rule.Short;
        line += ", ";
    }
    line += "--";
    line += rule.Long;
    if (!rule.Value.empty()) {
        line += ' ';
        line += rule.Value;
    }
    line.resize(HelpColumn, ' ');
    line += rule.Help;
    return line;
}

}  // namespace

bool ParseOptions(const std::vector<std::string_view>& words, CommandOptions& options, std::size_t& taken,
                  std::string& refusal)
{
    options = CommandOptions();
    std::size_t at = 0;
    while (at < words.size() && !words[at].empty() && words[at][0] == '-') {
        std::string_view word = words[at++];
        if (word == "--") {
            break;
        }
        std::string_view value;
        bool hasInline = false;
        const OptionRule* rule = FindRule(word, value, hasInline);
        if (rule == nullptr) {
            refusal = "Unknown option " + Shown(word) + ": see quorlex --help!";
            return false;
        }
        if (rule->Value.empty() && hasInline) {
            refusal = "Option " + Shown(word) + " takes no value: see quorlex --help!";
            return false;
        }
        if (!rule->Value.empty() && !hasInline) {
            if (at == words.size()) {
                refusal = "Option " + Shown(word) + " needs a value: see quorlex --help!";
                return false;
            }
            value = words[at++];
        }
        if (!TakeValue(*rule, value, options, refusal)) {
            return false;
        }
        options.Composing = options.Composing || (rule->Kind & Composes) != 0;
        if ((rule->Kind & NotWithMessage) != 0 && options.NotWithMessage.empty()) {
            options.NotWithMessage = Shown(word);
        }
    }
    if (!options.Inline.empty() && !options.HasHtml) {
        refusal = "Option --inline needs --html: see quorlex --help!";
        return false;
    }
    if (options.NoBrowser && !options.HasAuthorize) {
        refusal = "Option --no-browser needs --authorize: see quorlex --help!";
        return false;
    }
    taken = at;
    return true;
}

std::vector<std::string> OptionHelpLines()
{
    std::vector<std::string> lines;
    for (const OptionRule& rule : Rules) {
        lines.push_back(HelpLine(rule));
    }
    return lines;
}
