#include "oauth/token_renewal.h"

#include <cstring>
#include <ctime>
#include <string>

#include "common/run_end.h"
#include "common/status_line.h"
#include "config/config_text.h"
#include "config/configuration.h"
#include "http/form_body.h"
#include "http/https_post.h"
#include "oauth/providers.h"
#include "oauth/token_endpoint.h"
#include "oauth/token_store.h"
#include "platform/background.h"
#include "platform/wipe.h"

// The renewal of one run: what the work is given before it starts, and
// what it leaves. The main thread reads the second part only once the work
// has been waited for.
struct TokenRenewal {
    std::string Path;  // the record's
    std::string ShownLogin;  // "USER at HOST", as messages show it
    std::string ServerUrl;   // what --authorize is to be given, as messages show it
    OAuthProvider Provider;
    HttpsUrl TokenUrl;
    std::size_t TokenLimit;
    bool Transcribe;
    const ProxyState* Proxy;  // the run's, read alone: the mail connection uses it beside the thread
    std::string Refused;  // a token the server refused: not to be taken again (a secret)
    BackgroundWork Work;
    bool Renewed;  // the token has been renewed after a refusal

    bool Taken;               // AccessToken is the one to log in with
    std::string AccessToken;  // a secret
    std::string Problem;      // where none was taken: the line to end the run with
    int Status;
    std::string Warning;     // a line to show, the run going on (the record could not be written)
    std::string Transcript;  // what -v shows of the exchange
};

namespace {

// The store's lock is held for one exchange with the endpoint at most.
constexpr long LockWaitMs = 5 * TimeoutMinuteMs;

long long Now()
{
    return static_cast<long long>(std::time(nullptr));
}

bool StillGood(const TokenRecord& record)
{
    return !record.AccessToken.empty() && record.ExpiresAt >= Now() + StoredTokenMargin;
}

// A user name as the server URL writes it: every byte but the unreserved
// ones (RFC 3986 2.3) as %XX, so that an "@" in it stays the user's.
std::string EncodedUser(std::string_view user)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char byte : user) {
        unsigned char value = static_cast<unsigned char>(byte);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            encoded += byte;
        } else {
            encoded += '%';
            encoded += Hex[value >> 4];
            encoded += Hex[value & 15];
        }
    }
    return encoded;
}

std::string ServerUrlOf(const ConnectionState& state, std::string_view user, std::string_view host)
{
    bool implicit = state.Mode == ServerMode::ImplicitTls;
    unsigned short usual = implicit ? SubmissionsPort : SubmissionPort;
    std::string url = implicit ? "smtps://" : "smtp://";
    url += EncodedUser(user) + "@";
    url += state.ServerIp.Family == AddressFamily::Ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    if (state.ServerPort != usual) {
        url += ":" + std::to_string(state.ServerPort);
    }
    return ShownText(url);
}

void TakeToken(TokenRenewal& renewal, std::string& token)
{
    WipeString(renewal.AccessToken);
    renewal.AccessToken.swap(token);
    renewal.Taken = true;
}

void Fail(TokenRenewal& renewal, std::string problem, int status)
{
    renewal.Taken = false;
    renewal.Problem = std::move(problem);
    renewal.Status = status;
}

// The grant's reply turned into the run's outcome; a new record written
// where tokens came.
void TakeGrant(TokenRenewal& renewal, TokenRecord& record, GrantReply& reply)
{
    if (reply.Outcome == GrantOutcome::InvalidGrant) {
        Fail(renewal,
             "OAuth Error: the provider no longer takes the refresh token of " + renewal.ShownLogin +
                 ": run quorlex --authorize " + renewal.ServerUrl + " again!",
             ExitNoPermission);
        return;
    }
    if (reply.Outcome != GrantOutcome::Granted) {
        Fail(renewal, reply.Problem, reply.Status);
        return;
    }
    if (reply.AccessToken.empty() || reply.AccessToken.size() > renewal.TokenLimit) {
        Fail(renewal, "OAuth Error: the token from " + ShownText(renewal.Provider.Name) + " does not fit a login!",
             ExitProtocol);
        return;  // the record stays as it was
    }
    if (!reply.RefreshToken.empty()) {
        WipeString(record.RefreshToken);
        record.RefreshToken.swap(reply.RefreshToken);
    }
    WipeString(record.AccessToken);
    record.AccessToken = reply.AccessToken;
    record.ExpiresAt = reply.ExpiresIn > 0 ? Now() + reply.ExpiresIn : 0;
    std::string refusal;
    if (!WriteTokenRecord(renewal.Path, record, refusal)) {
        renewal.Warning = refusal;
    }
    TakeToken(renewal, reply.AccessToken);
}

void PostRefreshGrant(TokenRenewal& renewal, TokenRecord& record)
{
    const OAuthProvider& provider = renewal.Provider;
    FormField fields[5] = {{"grant_type", "refresh_token", false},
                           {"refresh_token", record.RefreshToken, true},
                           {"client_id", provider.ClientId, false}};
    std::size_t count = 3;
    if (!provider.ClientSecret.empty()) {
        fields[count++] = FormField{"client_secret", provider.ClientSecret, true};
    }
    if (!provider.Scope.empty()) {
        fields[count++] = FormField{"scope", provider.Scope, false};
    }
    GrantReply reply{};
    std::string* transcript = renewal.Transcribe ? &renewal.Transcript : nullptr;
    RequestToken(renewal.TokenUrl, renewal.Proxy, fields, count, transcript, reply);
    TakeGrant(renewal, record, reply);
    WipeGrantReply(reply);
}

// Under the record's lock: the record read again, as another run may have
// renewed it meanwhile (its token is then taken), else renewed here.
void RenewUnderLock(TokenRenewal& renewal)
{
    TokenLock lock{-1};
    std::string refusal;
    if (!LockTokenRecord(renewal.Path, LockWaitMs, lock, refusal)) {
        Fail(renewal, refusal, ExitTempFail);
        return;
    }
    TokenRecord record{};
    StoreRead read = ReadTokenRecord(renewal.Path, record, refusal);
    if (read == StoreRead::Missing) {
        Fail(renewal,
             "OAuth Error: no token is stored for " + renewal.ShownLogin + ": run quorlex --authorize " +
                 renewal.ServerUrl + "!",
             ExitNoPermission);
    } else if (read != StoreRead::Found) {
        Fail(renewal, refusal, ExitConfig);
    } else if (StillGood(record) && record.AccessToken != renewal.Refused) {
        TakeToken(renewal, record.AccessToken);
    } else {
        PostRefreshGrant(renewal, record);
    }
    WipeTokenRecord(record);
    UnlockTokenRecord(lock);
}

void RenewInBackground(void* context)
{
    RenewUnderLock(*static_cast<TokenRenewal*>(context));
}

// The secrets the renewal still holds, once it is of no more use.
void WipeRenewal(TokenRenewal& renewal)
{
    WipeString(renewal.Provider.ClientSecret);
    WipeString(renewal.AccessToken);
    WipeString(renewal.Refused);
}

void AwaitRenewal(void* context)
{
    TokenRenewal& renewal = *static_cast<TokenRenewal*>(context);
    WaitForBackground(renewal.Work);
    WipeRenewal(renewal);
}

// What the work left for -v and the line it asks to show, shown here on
// the main thread.
void ShowWhatWasLeft(const ConnectionState& state, TokenRenewal& renewal)
{
    std::string_view transcript = renewal.Transcript;
    while (state.Transcript.On && !transcript.empty()) {
        PrintErrorLine(ShownText(TakeLfLine(transcript)));
    }
    renewal.Transcript.clear();
    if (!renewal.Warning.empty()) {
        PrintLine(renewal.Warning);
        renewal.Warning.clear();
    }
}

// The token taken into the login; false with the line to end the run with.
bool Conclude(ConnectionState& state, TokenRenewal& renewal, std::string& problem, int& status)
{
    ShowWhatWasLeft(state, renewal);
    if (renewal.Taken && renewal.AccessToken.size() > renewal.TokenLimit) {
        Fail(renewal, "OAuth Error: the token stored for " + renewal.ShownLogin + " does not fit a login!",
             ExitProtocol);
    }
    if (!renewal.Taken) {
        WipeString(renewal.AccessToken);
        problem = renewal.Problem;
        status = renewal.Status;
        return false;
    }
    LoginState& login = state.Login;
    std::memcpy(login.Secret, renewal.AccessToken.data(), renewal.AccessToken.size());
    login.SecretLength = renewal.AccessToken.size();
    WipeString(renewal.AccessToken);
    renewal.Taken = false;
    return true;
}

bool AwaitToken(ConnectionState& state, std::string& problem, int& status)
{
    TokenRenewal& renewal = *state.Login.Renewal;
    if (state.Login.SecretLength > 0) {
        return true;  // the stored one, good still
    }
    WaitForBackground(renewal.Work);
    return Conclude(state, renewal, problem, status);
}

// The provider, found where a renewal is first needed.
bool FindProvider(TokenRenewal& renewal, std::string_view host, std::string& problem)
{
    if (!renewal.Provider.TokenUrl.empty()) {
        return true;
    }
    if (!FindOAuthProvider(host, renewal.Provider, problem)) {
        return false;
    }
    ParseHttpsUrl(renewal.Provider.TokenUrl, renewal.TokenUrl);
    return true;
}

// Once, after the server refused the token: renewed now, in the
// foreground, the refused one not to be taken from the store again.
bool RenewToken(ConnectionState& state, std::string& problem, int& status)
{
    TokenRenewal& renewal = *state.Login.Renewal;
    LoginState& login = state.Login;
    WipeString(renewal.Refused);
    renewal.Refused.assign(login.Secret, login.SecretLength);
    WipeMemory(login.Secret, sizeof login.Secret);
    login.SecretLength = 0;
    if (renewal.Renewed) {
        return false;
    }
    renewal.Renewed = true;
    if (!FindProvider(renewal, state.ServerHost, problem)) {
        status = ExitUsage;
        return false;
    }
    RenewUnderLock(renewal);
    bool renewed = Conclude(state, renewal, problem, status);
    WipeRenewal(renewal);  // the last renewal of the run
    return renewed;
}

// A stored token as the login's secret, where it fits.
bool TakeStoredToken(ConnectionState& state, TokenRecord& record, std::size_t tokenLimit)
{
    if (record.AccessToken.size() > tokenLimit) {
        return false;
    }
    std::memcpy(state.Login.Secret, record.AccessToken.data(), record.AccessToken.size());
    state.Login.SecretLength = record.AccessToken.size();
    return true;
}

}  // namespace

bool StartStoredTokenLogin(ConnectionState& state, std::string_view user, std::string_view host,
                           std::size_t tokenLimit)
{
    std::string path = TokenRecordPath(user, host);
    if (path.empty()) {
        return false;
    }
    TokenRecord record{};
    std::string refusal;
    StoreRead read = ReadTokenRecord(path, record, refusal);
    if (read == StoreRead::Missing) {
        return false;
    }
    if (read != StoreRead::Found) {
        FailRun(refusal, ExitConfig);
    }
    // A renewal needs the configuration: a broken one ends the run here,
    // before anything is opened.
    LoadConfiguration();
    TokenRenewal* renewal = new TokenRenewal{};
    renewal->Path = path;
    renewal->ShownLogin = ShownText(user) + " at " + ShownText(host);
    renewal->ServerUrl = ServerUrlOf(state, user, host);
    renewal->TokenLimit = tokenLimit;
    renewal->Transcribe = state.Transcript.On;
    renewal->Proxy = &state.Proxy;
    LoginState& login = state.Login;
    login.Kind = SecretKind::Token;
    login.User = user;
    login.SecretLength = 0;
    login.Renewal = renewal;
    login.AwaitToken = AwaitToken;
    login.RenewToken = RenewToken;
    bool stored = StillGood(record) && TakeStoredToken(state, record, tokenLimit);
    WipeTokenRecord(record);
    if (stored) {
        return true;
    }
    std::string problem;
    if (!FindProvider(*renewal, host, problem)) {
        FailRun(problem, ExitUsage);
    }
    AwaitAtEnd(AwaitRenewal, renewal);
    StartBackground(renewal->Work, RenewInBackground, renewal);
    return true;
}
