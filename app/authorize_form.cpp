#include "app/authorize_form.h"

#include <string>

#include "app/server_argument.h"
#include "common/arguments.h"
#include "common/ascii.h"
#include "common/options.h"
#include "common/run_end.h"
#include "config/configuration.h"
#include "login/login_secret.h"
#include "oauth/authorize.h"
#include "oauth/providers.h"
#include "oauth/token_endpoint.h"
#include "platform/wipe.h"

namespace {

// The login to authorize: a submission URL with a user.
void CheckAuthorizeServer(ServerArgument& server)
{
    if (ArgumentCount() > 0) {
        FailRun("With --authorize there is no SENDER, RECIPIENT or SUBJECT: see quorlex --help!", ExitUsage);
    }
    std::string refusal;
    if (!ParseServerArgument(Options().Authorize, server, refusal)) {
        FailRun(refusal, ExitUsage);
    }
    if (server.Mode == ServerMode::Classic || !server.HasUser) {
        FailRun("Option --authorize needs smtp://USER@HOST or smtps://USER@HOST!", ExitUsage);
    }
}

// The proxy every endpoint is reached through: --proxy, else the
// configuration's, which --authorize reads for the provider anyway; its
// password found as a message run's is. proxy views holder.
void CheckAuthorizeProxy(ServerArgument& holder, ProxyState& proxy)
{
    const CommandOptions& options = Options();
    bool configured = !options.HasProxy && LoadConfiguration().HasProxy;
    if (!options.HasProxy && !configured) {
        return;
    }
    std::string refusal;
    if (!ReadProxyArgument(configured ? LoadConfiguration().Proxy : options.Proxy, holder, proxy, refusal)) {
        FailRun(refusal, ExitUsage);
    }
    if (proxy.HasUser) {
        FindProxySecret(proxy);
    }
}

// Ends the run with problem (a copy: the wipe empties granted), its tokens wiped.
[[noreturn]] void FailAuthorization(GrantReply& granted, std::string problem, int status)
{
    WipeGrantReply(granted);
    FailRun(problem, status);
}

}  // namespace

void RunAuthorizeForm()
{
    ServerArgument server{};
    CheckAuthorizeServer(server);
    ServerArgument proxyArgument{};
    ProxyState proxy{};
    CheckAuthorizeProxy(proxyArgument, proxy);
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        FailRun("Client Error: WSAStartup() failed !", ExitOsError);
    }
    OAuthProvider provider;
    std::string refusal;
    // No provider known, no client id: the run was asked wrongly, as a login is (64).
    if (!FindOAuthProvider(server.Host, provider, refusal)) {
        FailRun(refusal, ExitUsage);
    }
    std::string transcript;
    AuthorizationRequest request{&provider, server.User, server.Host, Options().NoBrowser,
                                 Options().Verbose ? &transcript : nullptr, &proxy};
    GrantReply granted{};
    Authorize(request, granted);
    WipeString(provider.ClientSecret);
    if (granted.Outcome != GrantOutcome::Granted) {
        FailAuthorization(granted, granted.Problem, granted.Status);
    }
    std::string path;
    int status = 0;
    if (!StoreAuthorization(request, granted, path, refusal, status)) {
        FailAuthorization(granted, refusal, status);
    }
    WipeGrantReply(granted);
    PrintLine("Authorized " + WithControlsShown(server.User) + " at " + std::string(server.Host) +
              ": the tokens are kept in " + WithControlsShown(path));
    EndRun(ExitOk);
}
