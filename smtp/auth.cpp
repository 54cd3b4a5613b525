#include "smtp/auth.h"

#include "platform/wipe.h"

#include <cstring>

#include "common/base64.h"
#include "common/run_end.h"
#include "smtp/commands.h"
#include "smtp/connection.h"
#include "smtp/line_sender.h"
#include "smtp/reply_reader.h"
#include "smtp/secret_echo.h"
#include "smtp/transcript.h"

namespace {

enum class Mechanism { None, Plain, Login, XOAuth2, OAuthBearer, External };

Mechanism ChooseMechanism(SecretKind kind, unsigned offers)
{
    if (kind == SecretKind::Certificate) {
        return (offers & OffersAuthExternal) ? Mechanism::External : Mechanism::None;
    }
    if (kind == SecretKind::Token) {
        if (offers & OffersAuthXOAuth2) {
            return Mechanism::XOAuth2;
        }
        return (offers & OffersAuthOAuthBearer) ? Mechanism::OAuthBearer : Mechanism::None;
    }
    if (offers & OffersAuthPlain) {
        return Mechanism::Plain;
    }
    return (offers & OffersAuthLogin) ? Mechanism::Login : Mechanism::None;
}

std::string Encoded(std::string_view bytes)
{
    std::string encoded;
    AppendBase64(encoded, bytes);
    return encoded;
}

// Sends a line that holds the secret, then wipes it from the queue and from
// line. The line goes out at once: nothing else shares its block.
void SendSecretLine(ConnectionState& state, std::string& line)
{
    FlushOutput(state);
    SendLine(state, line);
    std::size_t queued = state.OutputLength;
    FlushOutput(state);
    WipeMemory(state.Output, queued);
    WipeString(line);
}

int StatusOfLoginRefusal(int code)
{
    return code / 100 == 4 ? ExitTempFail : ExitNoPermission;
}

void AwaitLoginReply(ConnectionState& state)
{
    AwaitWholeReply(state, CommandTimeoutMs);
}

[[noreturn]] void RefuseLogin(ConnectionState& state)
{
    HideLoginLines(state, false);  // the QUIT that follows holds no secret
    WipeMemory(state.Login.Secret, sizeof state.Login.Secret);
    EndWithRefusal(state, StatusOfLoginRefusal(state.Reply.Code));
}

void ExpectChallenge(ConnectionState& state)
{
    AwaitLoginReply(state);
    if (state.Reply.Code != 334) {
        RefuseLogin(state);
    }
}

// What follows the token in the responses of XOAUTH2 and OAUTHBEARER.
constexpr std::size_t TokenClosing = 2;  // "\1\1"

// AUTH with its first response: on the AUTH line when the line stays within
// the command limit (RFC 4954 4), else on a line of its own after the
// server's 334. The secret ends the response, but for the closing bytes
// after it.
void SendAuth(ConnectionState& state, std::string_view mechanism, std::string response, std::size_t closing)
{
    std::string line = "AUTH " + std::string(mechanism);
    std::string encoded = Encoded(response);
    KeepSentSecret(state, response, response.size() - closing - state.Login.SecretLength);
    WipeString(response);
    if (line.size() + 1 + encoded.size() + 2 <= CommandLineLimit) {
        line += ' ';
        line += encoded;
        WipeString(encoded);
        SendSecretLine(state, line);
        return;
    }
    SendLine(state, line);
    ExpectChallenge(state);
    SendSecretLine(state, encoded);
}

// A 334 where the mechanism has nothing more to send: the server does not
// keep to the exchange. The login is cancelled with "*" (RFC 4954 4) and
// the reply to it (a 501) taken; then QUIT, as after a refusal. The line
// shown is the server's 334 line.
[[noreturn]] void CancelLogin(ConnectionState& state)
{
    WipeMemory(state.Login.Secret, sizeof state.Login.Secret);
    HideLoginLines(state, false);  // "*" and the QUIT after it hold no secret
    std::string message = "Server Error: " + ShownReplyLine(state.Reply, state.Login);
    SendLine(state, "*");
    if (AwaitReply(state, CommandTimeoutMs) != ReplyOutcome::Received) {
        FailConnection(state, message, ExitProtocol);
    }
    EndWithQuit(state, message, ExitProtocol);
}

// The last reply: 235 is in. A token refused with a 334 (an error report in
// base64 JSON) is answered with abandon, then the final reply is taken; a
// password's mechanisms have nothing to abandon with (nullptr). Any other
// 334 is cancelled. False where the server refused a token with 535 and
// mayRetry: the caller may log in again with a new one; any other refusal
// ends the run.
bool FinishLogin(ConnectionState& state, const char* abandon, bool mayRetry = false)
{
    AwaitLoginReply(state);
    if (state.Reply.Code == 334 && abandon != nullptr) {
        SendLine(state, abandon);
        AwaitLoginReply(state);
    }
    if (state.Reply.Code == 334) {
        CancelLogin(state);
    }
    if (state.Reply.Code == 235) {
        return true;
    }
    if (!mayRetry || state.Reply.Code != 535) {
        RefuseLogin(state);
    }
    return false;
}

// One AUTH with the token in state.Login; false where it was refused and
// mayRetry (FinishLogin).
bool SendToken(ConnectionState& state, Mechanism mechanism, bool mayRetry)
{
    LoginState& login = state.Login;
    std::string_view token(login.Secret, login.SecretLength);
    if (mechanism == Mechanism::XOAuth2) {
        SendAuth(state, "XOAUTH2", XOAuth2Response(login.User, token), TokenClosing);
        return FinishLogin(state, "", mayRetry);  // an empty line
    }
    SendAuth(state, "OAUTHBEARER", OAuthBearerResponse(login.User, state.ServerHost, state.ServerPort, token),
             TokenClosing);
    return FinishLogin(state, "AQ==", mayRetry);  // a lone ^A (RFC 7628 3.2.3)
}

// Ends the run where a token from the store did not come: its line and
// status, after QUIT.
void EndUnlessToken(ConnectionState& state, TokenStep step)
{
    std::string problem;
    int status = 0;
    if (!step(state, problem, status)) {
        HideLoginLines(state, false);
        WipeMemory(state.Login.Secret, sizeof state.Login.Secret);
        EndWithQuit(state, problem, status);
    }
}

// A token login. The store's token may still be renewing beside the
// connection: it is waited for here, just before AUTH. Where the server
// refuses it, it is renewed once and AUTH tried once more.
void LogInWithToken(ConnectionState& state, Mechanism mechanism)
{
    LoginState& login = state.Login;
    if (login.AwaitToken != nullptr) {
        EndUnlessToken(state, login.AwaitToken);
    }
    if (SendToken(state, mechanism, login.RenewToken != nullptr)) {
        return;
    }
    EndUnlessToken(state, login.RenewToken);
    SendToken(state, mechanism, false);
}

void LogInWithLogin(ConnectionState& state, std::string_view user, std::string_view password)
{
    SendLine(state, "AUTH LOGIN");
    ExpectChallenge(state);
    std::string line = Encoded(user);
    SendLine(state, line);
    ExpectChallenge(state);
    line = Encoded(password);
    KeepSentSecret(state, password, 0);
    SendSecretLine(state, line);
}

// The AUTH PLAIN line with its response.
std::size_t PlainAuthLineSize(const LoginState& login)
{
    std::size_t response = 2 + login.User.size() + login.SecretLength;
    return std::string_view("AUTH PLAIN ").size() + (response + 2) / 3 * 4 + 2;
}

std::string ShownAuthOffered(const ConnectionState& state)
{
    if ((state.Extensions & OffersAuth) == 0) {
        return "no AUTH";
    }
    std::string shown = "AUTH";
    if (state.AuthOfferedLength > 0) {
        shown += ' ';
        shown.append(state.AuthOffered, state.AuthOfferedLength);
    }
    return ShownText(shown);
}

}  // namespace

std::string PlainResponse(std::string_view user, std::string_view password)
{
    std::string response(1, '\0');
    response += user;
    response += '\0';
    response += password;
    return response;
}

std::string XOAuth2Response(std::string_view user, std::string_view token)
{
    std::string response = "user=";
    response += user;
    response += "\1auth=Bearer ";
    response += token;
    response += "\1\1";
    return response;
}

std::string OAuthBearerResponse(std::string_view user, std::string_view host, unsigned short port,
                                std::string_view token)
{
    // The GS2 header names the user; "," and "=" in it are escaped.
    std::string response = "n,a=";
    for (char byte : user) {
        if (byte == ',') {
            response += "=2C";
        } else if (byte == '=') {
            response += "=3D";
        } else {
            response += byte;
        }
    }
    response += ",\1host=";
    response += host;
    response += "\1port=";
    response += std::to_string(port);
    response += "\1auth=Bearer ";
    response += token;
    response += "\1\1";
    return response;
}

std::size_t LongestResponseLine(SecretKind kind, std::string_view user, std::string_view host,
                                std::size_t secretLength)
{
    std::string secret(secretLength, 'x');
    std::size_t raw = kind == SecretKind::Token
                          ? OAuthBearerResponse(user, host, 65535, secret).size()
                          : PlainResponse(user, secret).size();
    return (raw + 2) / 3 * 4;
}

void LogIn(ConnectionState& state)
{
    LoginState& login = state.Login;
    std::string_view secret(login.Secret, login.SecretLength);
    // The AUTH line and every line after it, up to the end of the login,
    // hold the secret or go with it: the transcript shows none of them.
    HideLoginLines(state, true);
    Mechanism mechanism = ChooseMechanism(login.Kind, state.Extensions);
    switch (mechanism) {
    case Mechanism::None:
        HideLoginLines(state, false);
        WipeMemory(login.Secret, sizeof login.Secret);
        EndWithQuit(state,
                    "Server Error: the server offers no login method for this secret (" + ShownAuthOffered(state) +
                        ")!",
                    ExitUnavailable);
    case Mechanism::Plain:
        SendAuth(state, "PLAIN", PlainResponse(login.User, secret), 0);
        FinishLogin(state, nullptr);
        break;
    case Mechanism::Login:
        LogInWithLogin(state, login.User, secret);
        FinishLogin(state, nullptr);
        break;
    case Mechanism::XOAuth2:
    case Mechanism::OAuthBearer:
        LogInWithToken(state, mechanism);
        break;
    case Mechanism::External:
        // The certificate is the credential: the response is the user, the
        // identity to act as (RFC 4422 appendix A), and holds no secret.
        HideLoginLines(state, false);
        SendAuth(state, "EXTERNAL", std::string(login.User), 0);
        FinishLogin(state, nullptr);
        break;
    }
    HideLoginLines(state, false);
    WipeMemory(login.Secret, sizeof login.Secret);
    login.SecretLength = 0;
}

bool LoginLeadsGroup(const ConnectionState& state)
{
    const LoginState& login = state.Login;
    return login.Kind == SecretKind::Password && (state.Extensions & OffersPipelining) != 0 &&
           ChooseMechanism(login.Kind, state.Extensions) == Mechanism::Plain &&
           PlainAuthLineSize(login) <= CommandLineLimit;
}

void QueueGroupLogin(ConnectionState& state)
{
    LoginState& login = state.Login;
    std::string response = PlainResponse(login.User, std::string_view(login.Secret, login.SecretLength));
    KeepSentSecret(state, response, response.size() - login.SecretLength);
    std::string line = "AUTH PLAIN " + Encoded(response);
    WipeString(response);
    FlushOutput(state);  // the line stands at the queue's start
    HideLoginLines(state, true);
    SendLine(state, line);
    HideLoginLines(state, false);
    WipeString(line);
    WipeMemory(login.Secret, sizeof login.Secret);
    login.SecretLength = 0;
}

void SendGroupLogin(ConnectionState& state)
{
    if (state.ReplyHeldStart < state.ReplyHeldEnd) {
        WipeMemory(state.Output, state.OutputLength);
        state.OutputLength = 0;
        EndUnlessReceived(state, ReplyOutcome::Unasked);
    }
    FlushOutput(state);
    WipeMemory(state.Output, CommandLineLimit);
}

bool TakeGroupLoginReply(ConnectionState& state, int& status)
{
    if (state.Reply.Code == 334) {
        FailConnection(state, "Server Error: " + ShownReplyLine(state.Reply, state.Login), ExitProtocol);
    }
    status = StatusOfLoginRefusal(state.Reply.Code);
    return state.Reply.Code == 235;
}
