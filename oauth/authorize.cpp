/*
 * Carries a login's authorization from the provider's endpoints to a stored token record.
 * Authorize picks the device or the browser flow; both report through one GrantReply, whose
 * Outcome says whether the tokens came or what ended the run. The device flow shows a code and
 * polls the token endpoint; the browser flow prints an address, takes the code from a loopback
 * request or a pasted line, and exchanges it. In the browser flow a BrowserRun ties the steps
 * together, since the state, redirect address and verifier must match from first to last.
 * StoreAuthorization is a separate call, to be made once tokens have been granted.
 */
#include "oauth/authorize.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "common/ascii.h"
#include "common/base64.h"
#include "common/connection_state.h"
#include "common/run_end.h"
#include "common/sha256.h"
#include "common/status_line.h"
#include "http/form_body.h"
#include "oauth/device_code.h"
#include "oauth/token_store.h"
#include "platform/console.h"
#include "platform/loopback_listener.h"
#include "platform/random.h"
#include "platform/transport.h"
#include "platform/wipe.h"

namespace {

// How long the user has to come back from the browser: the whole
// authorization, sign-in and consent included, may take minutes.
constexpr long BrowserWaitMs = 5 * TimeoutMinuteMs;
// How long one of the browser's connections may take to send its request.
constexpr long RequestWaitMs = TimeoutMinuteMs / 6;
// The request line and headers of the browser's request, and the line
// pasted back: what an authorization address may hold, and more.
constexpr std::size_t RequestLimit = 8192;
// How long a run waits for another that holds the store's lock.
constexpr long StoreLockWaitMs = TimeoutMinuteMs / 2;

// Sets only the three members that tell of an end without tokens; whatever else granted holds
// stays as it was, so callers that need a fresh reply reset it themselves.
void Fail(GrantReply& granted, GrantOutcome outcome, std::string problem, int status)
{
    granted.Outcome = outcome;
    granted.Problem = std::move(problem);
    granted.Status = status;
}

// What -v shows of the exchanges so far, on standard error, one line each.
void ShowExchange(const AuthorizationRequest& request)
{
    if (request.Transcript == nullptr) {
        return;
    }
    // The view looks into the transcript itself, so the string may be cleared only after the loop.
    // The clearing keeps the next call from printing the same exchange twice.
    std::string_view text = *request.Transcript;
    while (!text.empty()) {
        PrintErrorLine(TakeLfLine(text));
    }
    request.Transcript->clear();
}

// Lines that must be seen while the run waits.
void Tell(std::string_view line)
{
    // Without the flush the address or code could sit in a buffer while the run waits for a user
    // who has not seen it.
    PrintLine(line);
    FlushStandardOutput();
}

// The endpoint at url (named what, for the messages), read into into.
bool TakeEndpoint(const std::string& url, std::string_view what, HttpsUrl& into, GrantReply& granted)
{
    if (url.empty() || !ParseHttpsUrl(url, into)) {
        Fail(granted, GrantOutcome::Refused, "OAuth Error: no https:// " + std::string(what) + " is known!",
             ExitConfig);
        return false;
    }
    return true;
}

// -- The device flow ----------------------------------------------------------

void WaitSeconds(long long seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// One poll of the token endpoint with the device code.
void PollToken(const AuthorizationRequest& request, const HttpsUrl& tokenUrl, const DeviceAuthorization& device,
               GrantReply& granted)
{
    const OAuthProvider& provider = *request.Provider;
    FormField fields[] = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code", false},
                          {"device_code", device.DeviceCode, true},
                          {"client_id", provider.ClientId, false},
                          {"client_secret", provider.ClientSecret, true}};
    // The last poll's reply is wiped and reset, so that nothing of a Pending or SlowDown answer is
    // left beside the next one.
    WipeGrantReply(granted);
    granted = GrantReply{};
    // The client secret is the last field, so a count of 3 leaves it out for a client that has
    // none.
    RequestToken(tokenUrl, request.Proxy, fields, provider.ClientSecret.empty() ? 3 : 4, request.Transcript, granted);
    ShowExchange(request);
}

// Shared by the two ways a code can expire: this run's own clock and the endpoint's answer.
constexpr std::string_view RanOut =
    "OAuth Error: the code ran out before the authorization ended: run quorlex --authorize again!";

// Polls until the user has answered, the code runs out or the endpoint
// ends it (RFC 8628 3.5).
void PollUntilAnswered(const AuthorizationRequest& request, const HttpsUrl& tokenUrl,
                       const DeviceAuthorization& device, GrantReply& granted)
{
    WaitClock::time_point end = WaitClock::now() + std::chrono::seconds(device.ExpiresIn);
    long long interval = device.Interval;
    for (;;) {
        // Gives up before a sleep that would end at or past the expiry, as that poll could only
        // fail. With ExpiresIn 10 and an interval of 5, the first poll comes after 5 seconds; the
        // next would fall at 10 or later, so the run ends there without sleeping again.
        if (WaitClock::now() + std::chrono::seconds(interval) >= end) {
            Fail(granted, GrantOutcome::Expired, std::string(RanOut), ExitTempFail);
            return;
        }
        WaitSeconds(interval);
        PollToken(request, tokenUrl, device, granted);
        switch (granted.Outcome) {
        case GrantOutcome::Pending: continue;
        // The longer interval holds for the rest of the run, not for one poll: from 5 seconds, two
        // SlowDown answers make it 10 and then 15.
        case GrantOutcome::SlowDown: interval += 5; continue;
        case GrantOutcome::Denied:
            Fail(granted, granted.Outcome, "OAuth Error: the authorization was refused at " +
                 ShownFromProvider(request.Provider->Name) + "!", ExitNoPermission);
            return;
        case GrantOutcome::Expired: Fail(granted, granted.Outcome, std::string(RanOut), ExitTempFail); return;
        // Granted ends here too, with the tokens in granted; other failures keep the Problem and
        // Status that RequestToken gave them.
        default: return;
        }
    }
}

// Runs the device flow in order: both endpoints checked, a code fetched, the user told where to
// go, then the polling. The token endpoint is checked before a code is asked for, so that the user
// is never sent to enter a code this run could not redeem.
void AuthorizeOnDevice(const AuthorizationRequest& request, GrantReply& granted)
{
    const OAuthProvider& provider = *request.Provider;
    HttpsUrl deviceUrl;
    HttpsUrl tokenUrl;
    if (!TakeEndpoint(provider.DeviceUrl, "device endpoint", deviceUrl, granted) ||
        !TakeEndpoint(provider.TokenUrl, "token endpoint", tokenUrl, granted)) {
        return;
    }
    DeviceAuthorization device{};
    std::string problem;
    int status = 0;
    bool given = RequestDeviceCode(deviceUrl, request.Proxy, provider, request.Transcript, device, problem, status);
    // Shown before the result is looked at, so that -v also prints an exchange that failed.
    ShowExchange(request);
    if (!given) {
        Fail(granted, GrantOutcome::Refused, problem, status);
        return;
    }
    std::string login = std::string(request.User) + " at " + std::string(request.Host);
    // The complete address already carries the user code, so the user only compares it; with the
    // plain address the code has to be typed in.
    if (!device.VerificationUriComplete.empty()) {
        Tell("To authorize quorlex for " + login + ", open " + ShownFromProvider(device.VerificationUriComplete));
        Tell("and check that it shows the code " + ShownFromProvider(device.UserCode));
    } else {
        Tell("To authorize quorlex for " + login + ", open " + ShownFromProvider(device.VerificationUri));
        Tell("and enter the code " + ShownFromProvider(device.UserCode));
    }
    PollUntilAnswered(request, tokenUrl, device, granted);
    // Reached after every end of the polling, granted or not: the device code is of no use from
    // here on.
    WipeDeviceAuthorization(device);
}

// -- The browser flow ---------------------------------------------------------

// BASE64URL without padding (RFC 7636 appendix A): base64's text with the
// two letters of the URL alphabet, its "=" dropped.
std::string Base64Url(std::string_view bytes)
{
    std::string text;
    AppendBase64(text, bytes);
    // Base64 pads to a multiple of four: 16 bytes give 24 characters with two "=", so 22 stay; 32
    // bytes give 44 with one, so 43 stay; 48 bytes give 64 and no padding.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& letter : text) {
        letter = letter == '+' ? '-' : letter == '/' ? '_' : letter;
    }
    return text;
}

// Makes URL-ready text of the given number of random bytes, at most 48, the size of the buffer. On
// false, text is left untouched.
bool RandomText(std::size_t bytes, std::string& text)
{
    unsigned char random[48];
    if (bytes > sizeof random || !FillRandom(random, bytes)) {
        return false;
    }
    text = Base64Url(std::string_view(reinterpret_cast<const char*>(random), bytes));
    // The raw bytes would give the verifier or state again, so they do not stay on the stack.
    WipeMemory(random, sizeof random);
    return true;
}

// The secrets and facts of one browser authorization.
struct BrowserRun {
    std::string Verifier;  // secrets: wiped at the end
    // Sent in the authorization address and compared with what the browser brings back, which ties
    // the redirect to this run.
    std::string State;
    // Has to be the same text in the authorization address and in the token request, or the
    // provider refuses the exchange (RFC 6749 4.1.3).
    std::string RedirectUri;
    // Filled by ReadRedirectQuery, spent by ExchangeCode.
    std::string Code;
};

// Called once the exchange is over or has been given up; ExchangeCode needs both strings until
// then.
void WipeBrowserRun(BrowserRun& run)
{
    WipeString(run.Verifier);
    WipeString(run.Code);
}

// The authorization address (RFC 6749 4.1.1, RFC 7636 4.3).
std::string AuthorizationAddress(const OAuthProvider& provider, const BrowserRun& run)
{
    // Only the hash goes into the address. The verifier itself is first sent in ExchangeCode,
    // where the provider hashes it and compares the two.
    std::string challenge = CodeChallenge(run.Verifier);
    FormField fields[] = {{"response_type", "code", false},
                          {"client_id", provider.ClientId, false},
                          {"redirect_uri", run.RedirectUri, false},
                          {"scope", provider.Scope, false},
                          {"state", run.State, false},
                          {"code_challenge", challenge, false},
                          {"code_challenge_method", "S256", false},
                          // Google sends a refresh token only to an offline
                          // request whose consent was asked for.
                          {"access_type", "offline", false},
                          {"prompt", "consent", false}};
    // The two fields meant for Google stand last, so the shorter count of 7 drops exactly those.
    std::size_t count = provider.Name == "Google" ? 9 : 7;
    std::string query;
    std::string shown;
    EncodeForm(fields, count, query, shown);
    std::string address = provider.AuthorizeUrl;
    // A configured address may have a query of its own: "/auth?x=1" goes on with
    // "&response_type=code", while "/auth" goes on with "?response_type=code".
    address += address.find('?') == std::string::npos ? '?' : '&';
    return address + query;
}

// The query of an address or request target: after "?", without "#...".
std::string_view QueryOf(std::string_view target)
{
    // "/?code=a&state=b#top" gives "code=a&state=b". A target without "?" gives an empty view, in
    // which ReadRedirectQuery finds nothing.
    std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(question + 1);
    return query.substr(0, query.find('#'));
}

// What a redirect that is not the code makes of the run.
void FailRedirect(RedirectOutcome outcome, std::string_view error, GrantReply& granted)
{
    // Callers pass neither Code nor NotRedirect, so the default case stands for NoCode.
    switch (outcome) {
    case RedirectOutcome::WrongState:
        Fail(granted, GrantOutcome::Refused,
             "OAuth Error: the browser came back with a state that is not this run's: nothing is authorized!",
             ExitNoPermission);
        break;
    case RedirectOutcome::Refused:
        Fail(granted, GrantOutcome::Denied,
             "OAuth Error: the authorization was refused: " + ShownFromProvider(error) + "!", ExitNoPermission);
        break;
    default:
        Fail(granted, GrantOutcome::Malformed, "OAuth Error: the browser came back without a code!", ExitProtocol);
        break;
    }
}

// The browser's request on socket: its request line and headers, within
// RequestWaitMs, into request; false where it closes, falls silent or
// sends more than RequestLimit without an end to its headers.
bool ReadBrowserRequest(SOCKET socket, char (&buffer)[RequestLimit], std::string_view& request)
{
    // Made once, outside the loop, so that it covers the whole request and does not start anew
    // with each piece received.
    WaitLimit limit = WithinMs(RequestWaitMs);
    std::size_t held = 0;
    while (held < sizeof buffer) {
        std::size_t got = 0;
        if (ReceiveOnSocket(socket, buffer + held, sizeof buffer - held, limit, got) != TransferResult::Done) {
            return false;
        }
        held += got;
        // Searches all that is held, not just the new piece, because the blank line can be split:
        // "\r\n\r" may end one read and "\n" begin the next. The request handed out is a view into
        // the caller's buffer and lasts only as long as that does.
        std::string_view text(buffer, held);
        std::size_t end = text.find("\r\n\r\n");
        if (end != std::string_view::npos) {
            request = text.substr(0, end);
            return true;
        }
    }
    return false;
}

// Sends one complete page on a connection that then ends. Content-Length counts the bytes of the
// body, so it has to be taken after the body is put together. The result of the send is not used:
// the outcome of the run does not hang on whether the page arrived.
void AnswerBrowser(SOCKET socket, std::string_view status, std::string_view message)
{
    std::string body = "<!DOCTYPE html>\r\n<html><head><title>quorlex</title></head><body><p>" +
                       std::string(message) + "</p></body></html>\r\n";
    std::string reply = "HTTP/1.1 " + std::string(status) +
                        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                        body;
    SendOnSocket(socket, reply.data(), reply.size(), WithinMs(RequestWaitMs));
}

// The page the browser gets for what its redirect said.
void AnswerRedirect(SOCKET socket, RedirectOutcome outcome)
{
    switch (outcome) {
    case RedirectOutcome::Code:
        AnswerBrowser(socket, "200 OK", "quorlex has the authorization: this window may be closed.");
        break;
    case RedirectOutcome::NotRedirect: AnswerBrowser(socket, "404 Not Found", "Nothing here."); break;
    case RedirectOutcome::Refused:
        AnswerBrowser(socket, "200 OK", "The authorization was refused: quorlex has ended. This window may be closed.");
        break;
    // WrongState and NoCode share this page; the message on the terminal tells them apart.
    default:
        AnswerBrowser(socket, "400 Bad Request",
                      "This is not the authorization quorlex asked for: nothing is authorized.");
        break;
    }
}

// One connection of the browser's: its request read and answered. The
// outcome of its query; NotRedirect for anything but a GET of "/".
RedirectOutcome TakeBrowserRequest(SOCKET socket, BrowserRun& run, std::string& error)
{
    char buffer[RequestLimit];
    std::string_view request;
    RedirectOutcome outcome = RedirectOutcome::NotRedirect;
    // A connection that brings no whole request gets no answer and counts as NotRedirect, so
    // AwaitBrowser goes on to the next one. Browsers may open a connection ahead of need and leave
    // it idle.
    if (ReadBrowserRequest(socket, buffer, request)) {
        std::string_view line = TakeLfLine(request);
        std::size_t space = line.find(' ');
        // Without a space the target has to be empty; npos + 1 would wrap to 0 and take the whole
        // line for it. "GET /?code=a&state=b HTTP/1.1" gives the target "/?code=a&state=b", and
        // "GET /favicon.ico HTTP/1.1" fails the path test below.
        std::string_view target = line.substr(space == std::string_view::npos ? line.size() : space + 1);
        target = target.substr(0, target.find(' '));
        if (line.substr(0, space) == "GET" && target.substr(0, target.find('?')) == "/") {
            outcome = ReadRedirectQuery(QueryOf(target), run.State, run.Code, error);
        }
        AnswerRedirect(socket, outcome);
    }
    // The request held the authorization code. The wipe comes last because request, line and
    // target all look into this buffer; run.Code is a string of its own.
    WipeMemory(buffer, sizeof buffer);
    return outcome;
}

// Takes the browser's connections until one brings the redirect, or the
// time is up.
void AwaitBrowser(SOCKET listener, BrowserRun& run, GrantReply& granted)
{
    // One limit for the whole wait: it is set before the loop, so requests for other things, such
    // as a favicon, do not start it again.
    WaitLimit limit = WithinMs(BrowserWaitMs);
    for (;;) {
        SOCKET socket = INVALID_SOCKET;
        WaitResult accepted = AcceptOnLoopback(listener, NextWaitMs(limit), socket);
        if (accepted == WaitResult::TimedOut) {
            Fail(granted, GrantOutcome::Unavailable, "OAuth Error: no browser came back within " +
                 std::to_string(BrowserWaitMs / TimeoutMinuteMs) + " minutes!", ExitTempFail);
            return;
        }
        if (accepted == WaitResult::Failed) {
            Fail(granted, GrantOutcome::Unavailable, "OAuth Error: failed while waiting for the browser!",
                 ExitIoError);
            return;
        }
        std::string error;
        RedirectOutcome outcome = TakeBrowserRequest(socket, run, error);
        // Closed before the outcome is judged, so that each way out of the loop, and the next
        // round, leaves no socket open.
        closesocket(socket);
        if (outcome == RedirectOutcome::Code) {
            // Means only that a code arrived. The tokens are still to come: AuthorizeInBrowser
            // takes this as its sign to call ExchangeCode.
            granted.Outcome = GrantOutcome::Granted;
            return;
        }
        // A redirect of any other kind ends the run, a wrong state included; only NotRedirect
        // leads back to waiting.
        if (outcome != RedirectOutcome::NotRedirect) {
            FailRedirect(outcome, error, granted);
            return;
        }
    }
}

// A line of standard input, at most RequestLimit bytes: what was pasted.
bool ReadPastedLine(char (&buffer)[RequestLimit], std::string_view& line)
{
    std::size_t held = 0;
    while (held < sizeof buffer) {
        // Read byte by byte, so that nothing after the line feed is taken from standard input.
        long got = ReadStandardInput(buffer + held, 1);
        // No input yet is not the end of input: the wait is followed by another try at the same
        // position.
        if (got == InputWouldWait) {
            WaitForStandardInput();
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (buffer[held] == '\n') {
            line = WithoutBlanks(std::string_view(buffer, held));
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            return true;
        }
        ++held;
    }
    line = WithoutBlanks(std::string_view(buffer, held));
    // Input that ends without a line feed still counts as a line, if it held anything. A full
    // buffer does not, since the rest of the address may be missing.
    return held > 0 && held < sizeof buffer;
}

// The --no-browser counterpart of AwaitBrowser: it leaves the same results in run.Code and
// granted, but the user has one try, with no limit on the time it takes.
void AwaitPastedAddress(BrowserRun& run, GrantReply& granted)
{
    char buffer[RequestLimit];
    std::string_view line;
    if (!ReadPastedLine(buffer, line) || line.empty()) {
        WipeMemory(buffer, sizeof buffer);
        Fail(granted, GrantOutcome::Refused, "OAuth Error: no address was pasted back: nothing is authorized!",
             ExitNoPermission);
        return;
    }
    std::string error;
    // The whole address, or only what follows its "?".
    std::string_view query = line.find('?') == std::string_view::npos ? line.substr(0, line.find('#')) : QueryOf(line);
    RedirectOutcome outcome = ReadRedirectQuery(query, run.State, run.Code, error);
    // The line and query are views into this buffer, so it is wiped only after the query has been
    // read.
    WipeMemory(buffer, sizeof buffer);
    if (outcome == RedirectOutcome::Code) {
        granted.Outcome = GrantOutcome::Granted;
        return;
    }
    // A pasted line with no state, code or error has no later request to wait for, so it ends the
    // run as one that does not belong to it.
    FailRedirect(outcome == RedirectOutcome::NotRedirect ? RedirectOutcome::WrongState : outcome, error, granted);
}

// The code exchanged for the tokens (RFC 6749 4.1.3, RFC 7636 4.5).
void ExchangeCode(const AuthorizationRequest& request, const HttpsUrl& tokenUrl, const BrowserRun& run,
                  GrantReply& granted)
{
    const OAuthProvider& provider = *request.Provider;
    FormField fields[] = {{"grant_type", "authorization_code", false},
                          {"code", run.Code, true},
                          {"redirect_uri", run.RedirectUri, false},
                          {"client_id", provider.ClientId, false},
                          {"code_verifier", run.Verifier, true},
                          {"client_secret", provider.ClientSecret, true}};
    // Clears the Granted left by the wait for the code; from here the outcome is what RequestToken
    // makes of the endpoint's reply.
    granted = GrantReply{};
    // As in PollToken, the client secret stands last and a count of 5 leaves it out.
    RequestToken(tokenUrl, request.Proxy, fields, provider.ClientSecret.empty() ? 5 : 6, request.Transcript, granted);
    ShowExchange(request);
}

// The listener (none with --no-browser, whose port is only held long
// enough to be chosen) and the address printed.
bool OpenRedirect(const AuthorizationRequest& request, BrowserRun& run, SOCKET& listener, GrantReply& granted)
{
    unsigned short port = 0;
    // Has to come before the address is printed: the port goes into the redirect address, and the
    // listener must be there before a browser can come back to it.
    if (!ListenOnLoopback(listener, port)) {
        Fail(granted, GrantOutcome::Unavailable, "OAuth Error: cannot listen on 127.0.0.1 for the browser!",
             ExitOsError);
        return false;
    }
    if (request.NoBrowser) {
        closesocket(listener);
        // AuthorizeInBrowser does not touch the listener in this mode. The redirect address keeps
        // the port all the same: the page fails to load, but the browser's address line then shows
        // the code and state to paste.
        listener = INVALID_SOCKET;
    }
    run.RedirectUri = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::string login = std::string(request.User) + " at " + std::string(request.Host);
    Tell("To authorize quorlex for " + login + ", open this address in a browser:");
    Tell(AuthorizationAddress(*request.Provider, run));
    if (request.NoBrowser) {
        Tell("The browser then goes to an address on 127.0.0.1 that does not load: paste that address here.");
    }
    return true;
}

// Runs the browser flow: endpoints checked, verifier and state made, the address shown, the code
// awaited, then exchanged. The authorization endpoint is parsed only as a check; the address shown
// is built from the provider's own text.
void AuthorizeInBrowser(const AuthorizationRequest& request, GrantReply& granted)
{
    HttpsUrl authorizeUrl;
    HttpsUrl tokenUrl;
    if (!TakeEndpoint(request.Provider->AuthorizeUrl, "authorization endpoint", authorizeUrl, granted) ||
        !TakeEndpoint(request.Provider->TokenUrl, "token endpoint", tokenUrl, granted)) {
        return;
    }
    BrowserRun run;
    // The state's 16 random bytes become 22 characters. Both values must exist before
    // OpenRedirect, which puts the state and the verifier's hash into the address.
    if (!MakeCodeVerifier(run.Verifier) || !RandomText(16, run.State)) {
        Fail(granted, GrantOutcome::Unavailable, "OAuth Error: the system gives no random bytes for the code!",
             ExitOsError);
        return;
    }
    SOCKET listener = INVALID_SOCKET;
    if (OpenRedirect(request, run, listener, granted)) {
        if (request.NoBrowser) {
            AwaitPastedAddress(run, granted);
        } else {
            AwaitBrowser(listener, run, granted);
            closesocket(listener);
        }
        if (granted.Outcome == GrantOutcome::Granted) {
            ExchangeCode(request, tokenUrl, run, granted);
        }
    }
    WipeBrowserRun(run);
}

}  // namespace

// 48 bytes are the most RandomText takes, and they fill its 64 characters without padding, within
// the 43 to 128 that RFC 7636 allows.
bool MakeCodeVerifier(std::string& verifier)
{
    return RandomText(48, verifier);
}

// Hashes the verifier's text as it is sent, not the random bytes it was made from. The 32-byte
// digest becomes 43 characters.
std::string CodeChallenge(std::string_view verifier)
{
    unsigned char digest[Sha256Size];
    Sha256(verifier, digest);
    return Base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Judges a query in a fixed order: nothing of ours, wrong state, error, code. For this run's state
// S, "state=S&code=a" is Code, "state=S&error=access_denied" is Refused, "code=a" alone is
// WrongState and "x=1" is NotRedirect. On WrongState and Refused, code comes back wiped.
RedirectOutcome ReadRedirectQuery(std::string_view query, std::string_view state, std::string& code,
                                  std::string& error)
{
    std::string given;
    bool hasState = FindQueryValue(query, "state", given);
    bool hasCode = FindQueryValue(query, "code", code);
    bool hasError = FindQueryValue(query, "error", error);
    if (!hasState && !hasCode && !hasError) {
        return RedirectOutcome::NotRedirect;
    }
    // Tested before the error, so that an error from a redirect this run did not start is not
    // reported as the user's refusal.
    if (!hasState || given != state) {
        WipeString(code);
        return RedirectOutcome::WrongState;
    }
    if (hasError) {
        WipeString(code);
        return RedirectOutcome::Refused;
    }
    // An empty "code=" counts as no code.
    return hasCode && !code.empty() ? RedirectOutcome::Code : RedirectOutcome::NoCode;
}

// Resets granted first, so a reply used before cannot lend its outcome or tokens to this run. Any
// flow other than Device takes the browser.
void Authorize(const AuthorizationRequest& request, GrantReply& granted)
{
    granted = GrantReply{};
    if (request.Provider->Flow == AuthorizationFlow::Device) {
        AuthorizeOnDevice(request, granted);
    } else {
        AuthorizeInBrowser(request, granted);
    }
}

bool StoreAuthorization(const AuthorizationRequest& request, const GrantReply& granted, std::string& path,
                        std::string& problem, int& status)
{
    // Tested before the store is touched, so a grant that cannot be renewed never replaces a
    // record that can.
    if (granted.RefreshToken.empty()) {
        problem = "OAuth Error: " + ShownFromProvider(request.Provider->Name) +
                  " sent no refresh token, which the renewal needs: nothing is kept!";
        status = ExitUnavailable;
        return false;
    }
    path = TokenRecordPath(request.User, request.Host);
    if (path.empty()) {
        problem = "OAuth Error: no folder for the token store: HOME (LOCALAPPDATA on Windows) is not set!";
        status = ExitConfig;
        return false;
    }
    TokenLock lock{-1};
    // Another run may hold the lock; when it does not come free within the wait, the exit status
    // marks the failure as one worth trying again.
    if (!LockTokenRecord(path, StoreLockWaitMs, lock, problem)) {
        status = ExitTempFail;
        return false;
    }
    // The lifetime becomes a point in time: 3600 seconds granted at time 1000 is kept as 4600.
    // Where the reply gave no lifetime, 0 is kept.
    TokenRecord record{granted.RefreshToken, granted.AccessToken,
                       granted.ExpiresIn > 0 ? static_cast<long long>(std::time(nullptr)) + granted.ExpiresIn : 0};
    bool written = WriteTokenRecord(path, record, problem);
    // The copy is wiped and the lock given back whether or not the write succeeded; the lock is
    // held until the write is over.
    WipeTokenRecord(record);
    UnlockTokenRecord(lock);
    status = written ? ExitOk : ExitConfig;
    return written;
}
