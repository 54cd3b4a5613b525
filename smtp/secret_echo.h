// The login's secret in what the server says. A server may quote what a
// login sent it (the base64 that came, a piece of it, the response decoded,
// the password alone, encoded afresh), and every line of the server's that
// is shown after the secret has gone holds none of it: each stretch of it
// that echoes the secret shows as "***".
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"

// Keeps response, what a login line carries before base64 (LOGIN's
// password line: the password), with the secret (state.Login.Secret) at
// secretAt, for the rest of the run; EndRun wipes it. Called before the
// line goes.
void KeepSentSecret(ConnectionState& state, std::string_view response, std::size_t secretAt);

// line with "***" for each stretch of it that is
//   - the secret, wherever it stands;
//   - at least RawEchoMinimum bytes as they stand in the response kept,
//     touching the secret there;
//   - at least Base64EchoMinimum characters as they stand in the
//     response's base64, touching the characters the secret's bytes go
//     into, or in the base64 of the secret alone at any of the three
//     places a byte can take in a group of three (the characters the
//     secret alone decides).
// Stretches that overlap or meet show as one "***". Before a login's
// secret has gone: line as it is.
std::string WithoutSecretEcho(const LoginState& login, std::string_view line);

// How long a stretch must be to count as an echo. A server quotes a login
// whole, or cut where its own text ends; what is left over at a cut is
// taken with the bytes around it, which the response holds too. Shorter
// stretches than these are the server's own words as often as not: 3 bytes
// of a password in a row, or 5 base64 characters (30 bits) of a token's
// 12 kB, turn up in ordinary text by chance, and would take its words away.
constexpr std::size_t RawEchoMinimum = 4;
constexpr std::size_t Base64EchoMinimum = 6;
