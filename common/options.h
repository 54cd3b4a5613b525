// The options of the run: what the command line gives before the sender
// (app/options.h takes them off it), in one record for every part to read.
#pragma once

#include <string>
#include <vector>

// A header line of the user's, "Name: value", split at its first colon, the
// blanks around the value taken off; checked when it was taken.
struct HeaderOption {
    std::string Name;
    std::string Value;
};

// What becomes of a prepared message's From field.
enum class FromFieldRule {
    Keep,     // as it is
    Fill,     // one whose address has no domain (cron's "root (Cron Daemon)") gets AddedFromAddress
    Replace,  // always AddedFromAddress, its display name kept
};

struct CommandOptions {
    // The files to attach, as the command line names them, in the order given.
    std::vector<std::string> Attachments;
    // --html: the HTML form of the text; --inline: the files its cid: URLs
    // name, in the order given.
    std::string Html;
    bool HasHtml;
    std::vector<std::string> Inline;
    // Each a comma list, as the recipient argument is, in the order given.
    std::vector<std::string> Cc;
    std::vector<std::string> Bcc;
    std::vector<std::string> ReplyTo;
    std::vector<HeaderOption> Headers;
    // --message: the path of a prepared message ("-": standard input).
    std::string Message;
    bool HasMessage;
    bool ReadRecipients;  // -t: the recipients of its To, Cc and Bcc too
    bool Print;           // --print: the message to standard output, nothing sent
    // --proxy: the proxy URL, as given (app/server_argument.h reads it).
    std::string Proxy;
    bool HasProxy;
    // --pin: the pins of the server's key, as given (smtp/key_pins.h reads them).
    std::string Pins;
    bool HasPins;
    // --cert and --key: the client certificate's file and its key's, as
    // given (the key in the certificate's file without --key).
    std::string ClientCertificate;
    bool HasClientCertificate;
    std::string ClientKey;
    bool HasClientKey;
    // --dsn-notify, --dsn-return, --dsn-envid (the sendmail command line's
    // -N, -R, -V), as given (smtp/delivery_status.h reads them);
    // --require-tls.
    std::string DsnNotify;
    bool HasDsnNotify;
    std::string DsnReturn;
    bool HasDsnReturn;
    std::string DsnEnvelopeId;
    bool HasDsnEnvelopeId;
    bool RequireTls;
    // The sendmail command line: a line holding only "." ends the message
    // (unless -i), the recipients without a domain are placed by the
    // configuration, and its From rule applies.
    bool Sendmail;
    bool DotEndsMessage;
    // The configuration is asked for what the command line leaves out: the
    // sendmail command line, and a SERVER of "-".
    bool Configured;
    // A From that is added (or filled in) by the configuration: -F's name,
    // and the configuration's address ("from"), else the sender's.
    std::string AddedFromName;
    std::string AddedFromAddress;
    FromFieldRule FromRule;
    // --authorize: the server URL whose login is authorized, as given
    // (app/server_argument.h reads it); --no-browser with it.
    std::string Authorize;
    bool HasAuthorize;
    bool NoBrowser;
    bool Verbose;
    bool Quiet;
    bool Help;
    bool Version;
    // Whether an option that makes a whole message of the arguments was
    // given (-a, --html, --inline, --cc, --bcc, --reply-to, -H): the classic
    // form then sends one too.
    bool Composing;
    // The first option given that a prepared message has no use for (-a,
    // --html, --inline, -H, --reply-to), as it was written; empty when there
    // is none.
    std::string NotWithMessage;
};

// The options of this run; none until the entry routine has set them. The
// texts stay where they are for the rest of the run.
const CommandOptions& Options();

void SetOptions(CommandOptions options);
