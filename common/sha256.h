// SHA-256 (FIPS 180-4), for the PKCE challenge of a browser's authorization
// (RFC 7636 4.2): one digest of a short text, made here so that the
// challenge needs neither the TLS library loaded nor a hash of each
// platform's own.
#pragma once

#include <cstddef>
#include <string_view>

constexpr std::size_t Sha256Size = 32;

// The SHA-256 of data, into digest.
void Sha256(std::string_view data, unsigned char (&digest)[Sha256Size]);
