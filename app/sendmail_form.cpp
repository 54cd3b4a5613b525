#include "app/sendmail_form.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/message_run.h"
#include "common/arguments.h"
#include "common/ascii.h"
#include "common/options.h"
#include "common/run_end.h"
#include "config/configuration.h"
#include "platform/environment.h"
#include "platform/input_file.h"

namespace {

// The name without its folders, and on Windows without ".exe".
std::string BaseProgramName(std::string_view name)
{
    std::size_t slash = name.find_last_of(PathSeparators());
    std::string base(name.substr(slash == std::string_view::npos ? 0 : slash + 1));
    for (char& byte : base) {
        byte = AsciiLower(byte);
    }
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".exe") == 0) {
        base.resize(base.size() - 4);
    }
    return base;
}

// What the sendmail command line gives.
struct SendmailCall {
    CommandOptions Options;
    bool HasSender;
    std::string Sender;
    std::vector<std::string> Recipients;
};

std::string Shown(std::string_view flag)
{
    std::string shown(flag.substr(0, 40));
    for (char& byte : shown) {
        unsigned char value = static_cast<unsigned char>(byte);
        byte = value < 0x20 || value > 0x7e ? '?' : byte;
    }
    return shown;
}

// The flags that callers pass and that change nothing here: delivery
// modes, error modes, 8-bit and queue settings of sendmail's own.
bool IsIgnoredFlag(std::string_view flag)
{
    for (std::string_view ignored : {"-bm", "-odi", "-odb", "-oem", "-oee", "-oep", "-om", "-G", "-U", "-n"}) {
        if (flag == ignored) {
            return true;
        }
    }
    // -oXVALUE: any other option of sendmail's, with its value in the word.
    return flag.size() > 2 && flag.substr(0, 2) == "-o" && flag != "-oi";
}

// The flags that ask for what a sender of one message does not do.
bool IsQueueFlag(std::string_view flag)
{
    return flag == "-bs" || flag == "-bp" || flag == "-bd" || flag.substr(0, 2) == "-q";
}

// A flag with a value: in the same word (-fADDR) or the next (-f ADDR).
// Returns whether flag is one; at moves past what it took.
bool TakeValued(const std::vector<std::string>& words, std::size_t& at, char letter, std::string& value)
{
    const std::string& word = words[at];
    if (word.size() < 2 || word[0] != '-' || word[1] != letter) {
        return false;
    }
    if (word.size() > 2) {
        value = word.substr(2);
        ++at;
        return true;
    }
    if (at + 1 == words.size()) {
        FailRun("Flag -" + std::string(1, letter) + " needs a value: see man quorlex!", ExitUsage);
    }
    value = words[at + 1];
    at += 2;
    return true;
}

bool TakeFlag(const std::vector<std::string>& words, std::size_t& at, SendmailCall& call)
{
    const std::string& flag = words[at];
    std::string value;
    if (TakeValued(words, at, 'f', value) || TakeValued(words, at, 'r', value)) {
        call.HasSender = true;
        call.Sender = value;
        return true;
    }
    if (TakeValued(words, at, 'F', value)) {
        call.Options.AddedFromName = value;
        return true;
    }
    // Delivery status requests: -N NOTIFY, -R RET, -V ENVID.
    if (TakeValued(words, at, 'N', value)) {
        call.Options.DsnNotify = value;
        call.Options.HasDsnNotify = true;
        return true;
    }
    if (TakeValued(words, at, 'R', value)) {
        call.Options.DsnReturn = value;
        call.Options.HasDsnReturn = true;
        return true;
    }
    if (TakeValued(words, at, 'V', value)) {
        call.Options.DsnEnvelopeId = value;
        call.Options.HasDsnEnvelopeId = true;
        return true;
    }
    // Ignored, with their values: -B TYPE, -L TAG, -O OPTION=VALUE.
    if (TakeValued(words, at, 'B', value) || TakeValued(words, at, 'L', value) ||
        TakeValued(words, at, 'O', value)) {
        return true;
    }
    ++at;
    if (flag == "-t") {
        call.Options.ReadRecipients = true;
    } else if (flag == "-i" || flag == "-oi") {
        call.Options.DotEndsMessage = false;
    } else if (flag == "-v") {
        call.Options.Verbose = true;
    } else if (IsQueueFlag(flag)) {
        FailRun("Flag " + Shown(flag) + " is not taken: quorlex sends one message and keeps no queue!", ExitUsage);
    } else if (!IsIgnoredFlag(flag)) {
        FailRun("Unknown flag " + Shown(flag) + ": see man quorlex!", ExitUsage);
    }
    return true;
}

SendmailCall ReadSendmailCall()
{
    std::vector<std::string> words;
    for (int n = 1; n <= ArgumentCount(); ++n) {
        words.push_back(Argument(n));
    }
    SendmailCall call{};
    call.Options.DotEndsMessage = true;
    std::size_t at = !words.empty() && words[0] == "--sendmail" ? 1 : 0;
    while (at < words.size() && words[at].size() > 1 && words[at][0] == '-') {
        if (words[at] == "--") {
            ++at;
            break;
        }
        TakeFlag(words, at, call);
    }
    call.Recipients.assign(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
    return call;
}

// The envelope sender where -f gives none: the configuration's, else the
// user's name at this machine.
std::string DefaultSender(const Configuration& config)
{
    if (config.HasFrom) {
        return config.From;
    }
    return LocalUserName() + "@" + LocalHostName();
}

std::string JoinedRecipients(const std::vector<std::string>& recipients)
{
    std::string list;
    for (const std::string& recipient : recipients) {
        list += list.empty() ? "" : ", ";
        list += recipient;
    }
    return list;
}

}  // namespace

bool StartsSendmail(const std::vector<std::string>& words)
{
    if (words.empty()) {
        return false;
    }
    return BaseProgramName(words[0]) == "sendmail" || (words.size() > 1 && words[1] == "--sendmail");
}

void RunSendmailForm()
{
    ReportLikeSendmail();
    SendmailCall call = ReadSendmailCall();
    const Configuration& config = LoadConfiguration();
    if (!config.HasServer) {
        FailRun(config.Found ? "The configuration " + config.Path + " names no server!"
                             : std::string("No configuration names the server: see man quorlex!"),
                ExitConfig);
    }
    CommandOptions& options = call.Options;
    options.HasMessage = true;
    options.Message = "-";
    options.Sendmail = true;
    options.Quiet = true;  // no progress line for a caller's pipe
    std::string sender = call.HasSender ? call.Sender : DefaultSender(config);
    TakeConfiguredRules(options, config, sender);
    SetOptions(std::move(options));
    SetArguments({sender, config.Server, JoinedRecipients(call.Recipients)});
    RunMessage();
}
