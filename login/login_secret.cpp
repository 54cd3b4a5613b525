#include "login/login_secret.h"

#include "platform/wipe.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/run_end.h"
#include "config/configuration.h"
#include "login/netrc.h"
#include "login/secret_command.h"
#include "oauth/token_renewal.h"
#include "platform/environment.h"
#include "platform/terminal.h"
#include "platform/user_files.h"
#include "smtp/auth.h"

namespace {

// A netrc file larger than this is not one.
constexpr std::size_t NetrcSizeLimit = 1024 * 1024;

bool FromNetrc(std::string_view user, std::string_view host, std::string& secret)
{
    for (const std::string& path : NetrcPaths()) {
        std::string text;
        if (!ReadUserFile(path, NetrcSizeLimit, text)) {
            WipeString(text);
            continue;
        }
        bool found = FindNetrcPassword(text, host, user, secret);
        WipeString(text);
        // The first file that can be read decides: when no entry in it fits, the later paths are
        // not tried.
        return found;
    }
    return false;
}

constexpr const char* PasswordTooLong = "The password is too long for a login!";

bool FromPrompt(std::string_view user, std::string_view host, std::string& secret)
{
    // With standard input redirected nobody is asked, and FindLoginSecret goes on to its own
    // message.
    if (!StandardInputIsTerminal()) {
        return false;
    }
    std::string prompt = "Password for " + std::string(user) + " at " + std::string(host) + ": ";
    TerminalRead read = ReadSecretFromTerminal(prompt, secret);
    if (read == TerminalRead::TooLong) {
        FailRun(PasswordTooLong, ExitUsage);
    }
    // Only Enter typed is no password.
    return read == TerminalRead::Line && !secret.empty();
}

// Moves secret into state.Login, refusing one that no response line holds
// with the line tooLong.
void KeepSecret(ConnectionState& state, SecretKind kind, std::string& secret, std::string_view user,
                std::string_view host, std::string_view tooLong)
{
    bool fits = secret.size() < sizeof state.Login.Secret &&
                LongestResponseLine(kind, user, host, secret.size()) + 2 <= AuthLineLimit;
    if (fits) {
        std::memcpy(state.Login.Secret, secret.data(), secret.size());
        state.Login.SecretLength = secret.size();
        WipeAtEnd(state.Login.Secret, sizeof state.Login.Secret);
        state.Login.Kind = kind;
        state.Login.User = user;
    }
    WipeString(secret);
    if (!fits) {
        FailRun(tooLong, ExitUsage);
    }
}

// The longest token that KeepSecret would take for this login.
std::size_t LongestToken(std::string_view user, std::string_view host)
{
    std::size_t fits = 0;
    std::size_t over = SecretLimit;  // never taken: the secret holds less
    while (over - fits > 1) {
        std::size_t middle = fits + (over - fits) / 2;
        bool taken = LongestResponseLine(SecretKind::Token, user, host, middle) + 2 <= AuthLineLimit;
        (taken ? fits : over) = middle;
    }
    return fits;
}

// The configuration's token_command, else its password_command; false where
// it names neither. The configuration is read only now: a login needs a
// secret, and the environment gave none.
bool FromCommand(ConnectionState& state, std::string_view user, std::string_view host, std::string& secret)
{
    const Configuration& configuration = LoadConfiguration();
    if (!configuration.HasTokenCommand && !configuration.HasPasswordCommand) {
        return false;
    }
    SecretCommand command =
        configuration.HasTokenCommand
            ? SecretCommand{"token_command", "token", &configuration.TokenCommand, configuration.Path}
            : SecretCommand{"password_command", "password", &configuration.PasswordCommand, configuration.Path};
    RunSecretCommand(command, secret);
    KeepSecret(state, configuration.HasTokenCommand ? SecretKind::Token : SecretKind::Password, secret, user, host,
               SecretTooLong(command));
    return true;
}

}  // namespace

void FindLoginSecret(ConnectionState& state, std::string_view user, std::string_view host)
{
    std::string secret;
    if (SecretVariable("QUORLEX_OAUTH2_TOKEN", secret)) {
        KeepSecret(state, SecretKind::Token, secret, user, host,
                   "The token in QUORLEX_OAUTH2_TOKEN is too long for a login!");
        return;
    }
    if (StartStoredTokenLogin(state, user, host, LongestToken(user, host))) {
        return;
    }
    bool fromVariable = SecretVariable("QUORLEX_PASSWORD", secret);
    if (!fromVariable && FromCommand(state, user, host, secret)) {
        return;
    }
    bool found = fromVariable || FromNetrc(user, host, secret) || FromPrompt(user, host, secret);
    if (!found) {
        WipeString(secret);
        FailRun("No password for " + std::string(user) + " at " + std::string(host) +
                    ": set QUORLEX_PASSWORD!",
                ExitUsage);
    }
    KeepSecret(state, SecretKind::Password, secret, user, host, PasswordTooLong);
}

void FindProxySecret(ProxyState& proxy)
{
    std::string secret;
    bool found = SecretVariable("QUORLEX_PROXY_PASSWORD", secret) || FromNetrc(proxy.User, proxy.Host, secret);
    bool fits = secret.size() <= sizeof proxy.Secret;
    if (found && fits) {
        std::memcpy(proxy.Secret, secret.data(), secret.size());
        proxy.SecretLength = secret.size();
        WipeAtEnd(proxy.Secret, sizeof proxy.Secret);
    }
    WipeString(secret);
    if (!found) {
        FailRun("No password for " + std::string(proxy.User) + " at the proxy " + std::string(proxy.Host) +
                    ": set QUORLEX_PROXY_PASSWORD!",
                ExitUsage);
    }
    if (!fits) {
        FailRun("The proxy's password is longer than 255 bytes!", ExitUsage);
    }
}
