// A login by a token of the token store (oauth/token_store.h): the access
// token stored, where it is good for at least StoredTokenMargin more
// seconds; else a new one from the provider's token endpoint by the
// refresh token (RFC 6749 6), asked for on a thread of its own while the
// connection to the mail server opens, and stored (the refresh token too,
// where the provider sends a new one). The login waits for it just before
// AUTH (LoginState.AwaitToken); a token the server refuses is renewed once
// more, then (LoginState.RenewToken).
//
// The thread prints nothing and never ends the run: it leaves its outcome,
// the line that says what went wrong and its part of the -v transcript in
// the run's TokenRenewal, which the main thread shows. The run's end waits
// for it (AwaitAtEnd), whatever ends the run.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/connection_state.h"

// An access token is taken from the store only while it is good for this
// many more seconds: the login, and the server's own check, still fit in.
constexpr long long StoredTokenMargin = 60;

// Where the store holds a record for user at host: true, the login in state
// is by a token (Kind Token), and either the stored one is in
// state.Login.Secret, or its renewal has begun. tokenLimit is the longest
// token a response line holds. False where there is no record (or no store
// folder to look in). A record refused (its file or folder not the user's
// alone, unreadable, or no record) ends the run with ExitConfig and the
// store's line, and a provider that cannot be told (no token endpoint, no
// client id, an endpoint not https://) with ExitUsage, before anything is
// opened.
bool StartStoredTokenLogin(ConnectionState& state, std::string_view user, std::string_view host,
                           std::size_t tokenLimit);
