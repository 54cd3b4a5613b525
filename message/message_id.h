// The Message-ID header's text: "<20261222150509.8f1c...@example.com>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Random bytes in each Message-ID: 128 bits, beside the time to the second.
constexpr std::size_t MessageIdRandomBytes = 16;

// The domain a Message-ID ends in: the sender address's domain (after its
// last '@', one pair of angle brackets around the address taken off), when
// it is a dot-atom or an address literal such as "[192.0.2.7]" of at most
// 255 bytes; else fallback when that is one; else "localhost".
std::string_view MessageIdDomain(std::string_view senderAddress, std::string_view fallback);

// "<" UTC time as YYYYMMDDhhmmss "." the random bytes in hex "@" domain ">".
// domain must be one MessageIdDomain gives.
std::string FormatMessageId(std::int64_t when, const unsigned char (&random)[MessageIdRandomBytes],
                            std::string_view domain);

// A new Message-ID for a message sent at now, with random bytes from the
// system. False when the system gives none: the message then goes without
// a Message-ID (the submission server may add one, RFC 6409 8.3).
bool NewMessageId(std::time_t now, std::string_view senderAddress, std::string_view fallbackDomain,
                  std::string& id);
