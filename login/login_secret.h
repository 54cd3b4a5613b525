// Where the secret of a login comes from, first found wins: the token in
// QUORLEX_OAUTH2_TOKEN, the token store's record of the login (its access
// token, or one renewed beside the connection: oauth/token_renewal.h), the
// password in QUORLEX_PASSWORD, the token that
// the configuration's token_command prints, else the password its
// password_command prints, the user's netrc file, a prompt at the
// terminal. Never the command line.
#pragma once

#include <string_view>

#include "common/connection_state.h"

// Finds the secret for user at host and keeps it in state.Login. Without
// one, or with one too long for a login, prints why and ends the run with
// ExitUsage (a secret command that exited with 75: ExitTempFail): nothing
// has been opened then.
void FindLoginSecret(ConnectionState& state, std::string_view user, std::string_view host);

// Finds the password of the proxy's user (proxy.User at proxy.Host):
// QUORLEX_PROXY_PASSWORD, else the netrc entry of the proxy's host; no
// command and no prompt. Keeps it in proxy.Secret, wiped at the run's end;
// without one, or with one longer than ProxySecretLimit, prints why and
// ends the run with ExitUsage.
void FindProxySecret(ProxyState& proxy);
