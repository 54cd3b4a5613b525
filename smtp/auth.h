// Logging in (RFC 4954) with the secret in state.Login, by a mechanism the
// last EHLO reply lists: a password by PLAIN, else LOGIN; a bearer token by
// XOAUTH2, else OAUTHBEARER (RFC 7628); a client certificate by EXTERNAL
// (RFC 4422 appendix A), the user as the authorization identity.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"

// The responses, before base64.
std::string PlainResponse(std::string_view user, std::string_view password);
std::string XOAuth2Response(std::string_view user, std::string_view token);
std::string OAuthBearerResponse(std::string_view user, std::string_view host, unsigned short port,
                                std::string_view token);

// The length of the longest response line a secret of this kind and length
// gives, without its CR LF: longer than AuthLineLimit - 2 is too long.
std::size_t LongestResponseLine(SecretKind kind, std::string_view user, std::string_view host,
                                std::size_t secretLength);

// Logs in. A refusal prints "Server Error: " and the server's line and ends
// the run (4xx: ExitTempFail, else ExitNoPermission) after QUIT; no
// mechanism in common ends it with ExitUnavailable. A 334 after the last
// response (other than a token's error report) is cancelled with "*", and
// ends the run with ExitProtocol and the 334 line, after QUIT. The secret is wiped
// from state and from the output queue once it has gone; what went with it
// is kept to know it again in the server's lines (KeepSentSecret). A token
// of the token store (state.Login.AwaitToken set) is waited for just before
// AUTH, and where the server refuses it with 535 it is renewed once
// (RenewToken) and AUTH tried once more; a token that does not come ends
// the run with its line and status, after QUIT.
void LogIn(ConnectionState& state);

// Whether the login leads the envelope's group (RFC 4954 4): the last EHLO
// lists PIPELINING, the secret is a password that goes by PLAIN, and its
// response fits on the AUTH line, so that PLAIN ends in the one reply.
// LOGIN and the tokens' mechanisms may ask again (334) and go alone.
bool LoginLeadsGroup(const ConnectionState& state);

// Queues AUTH PLAIN with its response, first in an empty queue, for the
// group's write; the secret is wiped from state and the response kept
// (KeepSentSecret). SendGroupLogin sends the group and wipes the login from
// the queue, unless bytes came unasked before it went: then the run ends as
// AwaitReply would end it (ExitProtocol), the queue wiped unsent.
void QueueGroupLogin(ConnectionState& state);
void SendGroupLogin(ConnectionState& state);

// The reply to the AUTH that led a group, taken in turn: true for 235. A 334
// asks for more than PLAIN has, and what the server takes for the answer is
// the MAIL behind it: the connection is closed at once, the 334 line shown
// (ExitProtocol). Any other reply is a refusal of the login, reported with
// status (4xx: ExitTempFail, else ExitNoPermission).
bool TakeGroupLoginReply(ConnectionState& state, int& status);
