// The pins of the server's key (--pin), as curl writes them: "sha256//"
// and the base64 of the SHA-256 of the key's DER SubjectPublicKeyInfo,
// several split by ';'. With pins, the key the server shows after the
// handshake must be one of them, beside the chain and the name.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"

// Reads text into state's pins: at most KeyPinLimit, each "sha256//" and 44
// characters of base64 (padded, the digest's bits only, no blank). False,
// with the refusal to show, for anything else.
bool TakeKeyPins(std::string_view text, ConnectionState& state, std::string& refusal);

// Whether digest is one of state's pins.
bool IsPinned(const ConnectionState& state, const unsigned char (&digest)[ServerKeyDigestSize]);

// The pin of digest, as it is written.
std::string KeyPinText(const unsigned char (&digest)[ServerKeyDigestSize]);
