// The server argument: a host for the classic exchange, or the URL of a
// submission server.
//
//   HOST, HOST:PORT             the classic exchange, in the clear (port 25)
//   smtps://[USER@]HOST[:PORT]  TLS from the first byte (port 465)
//   smtp://[USER@]HOST[:PORT]   STARTTLS, required (port 587)
//
// HOST is a name or a dotted IPv4 address, or in the URL forms an IPv6
// address in brackets ([2001:db8::1], without a zone index; Host is then
// the text inside them); the scheme is matched without regard to case;
// USER is percent-decoded. In the URL forms an address is read here once:
// IPv4 as four decimal numbers from 0 to 255 without leading zeros;
// any other host made of numbers (0177.0.0.1, 127.1, 0x7f.1) is refused,
// as the socket layer would read it as an address of its own choosing. The
// classic form leaves the host to inet_addr and gethostbyname.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"

struct ServerArgument {
    ServerMode Mode;
    std::string_view Host;  // part of the text parsed
    HostAddress Address;    // the host as an address (URL forms); Family None for a name
    unsigned short Port;
    bool HasUser;
    std::string User;       // percent-decoded
};

// Whether text begins with the scheme of the submission form, smtp:// or
// smtps://, in any case: what tells the two forms apart, before anything
// else is looked at.
bool HasSubmissionScheme(std::string_view text);

// Parses text into server. A form that is refused gives false and the one
// line that says why.
bool ParseServerArgument(std::string_view text, ServerArgument& server, std::string& refusal);

// The port of a proxy URL without one (as curl has it, for each scheme).
constexpr unsigned short ProxyPort = 1080;

// The proxy URL of --proxy (or the configuration's proxy key):
//
//   socks5h://[USER@]HOST[:PORT]  SOCKS5, the server's name resolved by the proxy
//   socks5://[USER@]HOST[:PORT]   SOCKS5, the server's name resolved here
//   http://[USER@]HOST[:PORT]     an HTTP CONNECT tunnel
//
// the scheme matched without regard to case, the rest read as the
// submission form's URL is (Mode stays Classic, Port ProxyPort where none
// is given), its refusals beginning "Proxy" instead of "Server"; a user
// name longer than ProxySecretLimit is refused too.
bool ParseProxyArgument(std::string_view text, ProxyKind& kind, ServerArgument& proxy, std::string& refusal);

// ParseProxyArgument, its outcome put in into (which views proxy's host
// and user: proxy is kept for the run); the secret is not looked for.
bool ReadProxyArgument(std::string_view text, ServerArgument& proxy, ProxyState& into, std::string& refusal);
