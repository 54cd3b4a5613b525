/*
 * Formats the lines of the -v transcript, writes them to standard error, and keeps the flags that
 * decide what is shown. PrepareTranscript has to run first, since the other functions read the
 * flags it sets. Lines in both directions go through Show, which bounds and cleans their text
 * after the prefix. Around the message text the calls come in the order header, body, end, and the
 * size reported is the difference between two readings of one byte counter.
 */
#include "smtp/transcript.h"

#include <string>

#include "common/options.h"
#include "common/status_line.h"
#include "platform/console.h"
#include "platform/tls.h"
#include "smtp/progress.h"
#include "smtp/reply_reader.h"
#include "smtp/secret_echo.h"

namespace {

// What is shown of a line: as ShownText has it, cut to LineLimit bytes.
std::string Bounded(std::string_view text)
{
    // The cut comes before ShownText, so an overlong line is not converted whole. The prefix that
    // Show adds is outside the limit.
    return ShownText(text.substr(0, LineLimit));
}

void Show(std::string_view prefix, std::string_view text)
{
    std::string line(prefix);
    line += Bounded(text);
    PrintErrorLine(line);
}

// A login line without its secret: "AUTH MECHANISM ***" for an AUTH line
// that holds a response, "***" for a line of the exchange after it.
std::string WithoutSecret(std::string_view line)
{
    if (line.empty()) {
        return std::string();
    }
    if (line.substr(0, 5) != "AUTH ") {
        return "***";
    }
    // The search starts after "AUTH ": in "AUTH PLAIN abc" it finds the blank at 10 and gives
    // "AUTH PLAIN ***", while "AUTH LOGIN" has no second blank and holds nothing to hide.
    std::size_t blank = line.find(' ', 5);
    if (blank == std::string_view::npos) {
        return std::string(line);
    }
    return std::string(line.substr(0, blank)) + " ***";
}

void ShowFact(std::string_view name, const std::string& value)
{
    // A fact the TLS session does not give is left out, so no label stands without a value.
    if (!value.empty()) {
        Show("* " + std::string(name) + ": ", value);
    }
}

unsigned long long BytesSentAndQueued(const ConnectionState& state)
{
    // Queued bytes count too, so the figure does not depend on when the output buffer was last
    // written out.
    return state.BytesSent + state.OutputLength;
}

}  // namespace

void PrepareTranscript(ConnectionState& state)
{
    const CommandOptions& options = Options();
    // A message printed is no conversation, and has no progress to show.
    state.Transcript.On = options.Verbose && !options.Print;
    state.Progress.Possible = !options.Verbose && !options.Quiet && !options.Print && StandardErrorIsTerminal();
}

void ShowSentLine(const ConnectionState& state, std::string_view line)
{
    if (state.Transcript.HideSecrets) {
        Show("> ", WithoutSecret(line));
        return;
    }
    Show("> ", line);
}

void ShowReceivedLine(const ConnectionState& state)
{
    Show("< ", WithoutSecretEcho(state.Login, std::string_view(state.Reply.LastLine, state.Reply.LastLineLength)));
}

void ShowProxyLine(const ConnectionState&, bool sent, std::string_view line)
{
    Show(sent ? "> " : "< ", line);
}

void ShowTls(const ConnectionState& state)
{
    TlsDescription tls;
    if (!state.Transcript.On || !DescribeTls(state.Link, tls)) {
        return;
    }
    ShowFact("TLS version", tls.Version);
    ShowFact("TLS cipher", tls.Cipher);
    ShowFact("server certificate subject", tls.Subject);
    ShowFact("server certificate issuer", tls.Issuer);
    ShowFact("server certificate expires", tls.Expires);
    ShowFact("server certificate checked against", tls.CheckedName);
    ShowFact("client certificate subject", tls.ClientSubject);
    ShowFact("client certificate issuer", tls.ClientIssuer);
}

void ShowKeyPin(const ConnectionState& state, const std::string& pin)
{
    if (state.Transcript.On) {
        ShowFact("server key pin", pin);
    }
}

void HideLoginLines(ConnectionState& state, bool hide)
{
    state.Transcript.HideSecrets = hide;
}

void BeginMessageHeader(ConnectionState& state)
{
    state.Transcript.InHeader = state.Transcript.On;
}

void BeginMessageBody(ConnectionState& state)
{
    state.Transcript.InHeader = false;
    state.Transcript.InText = true;
    // Read even with the transcript off. With 1200 here and 5200 in EndMessageText, the line shown
    // says 4000 bytes.
    state.Transcript.TextStart = BytesSentAndQueued(state);
    StartProgress(state);
}

void EndMessageText(ConnectionState& state)
{
    // Comes before the check below, so progress is ended even where no body was begun.
    EndProgress(state);
    if (!state.Transcript.InText) {
        return;
    }
    state.Transcript.InText = false;
    if (state.Transcript.On) {
        unsigned long long bytes = BytesSentAndQueued(state) - state.Transcript.TextStart;
        PrintErrorLine("> [message text: " + std::to_string(bytes) + " bytes]");
    }
}
