// One HTTPS request: a form posted to an OAuth endpoint, its reply read.
// HTTP/1.1 over the same TLS as the mail server's connection (the
// certificate checked against the endpoint's name, the same trust), the
// same time limits, and bounded sizes; nothing else of HTTP.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"
#include "platform/host_address.h"
#include "platform/tls.h"
#include "smtp/proxy_tunnel.h"

// An endpoint: https://HOST[:PORT][/PATH[?QUERY]]. Target is the path and
// query as the request line carries them ("/" where the URL has none); Ip
// is the host read as an address (Family None for a name).
struct HttpsUrl {
    std::string Host;
    HostAddress Ip;
    unsigned short Port;
    std::string Target;
};

// Reads url into into: https:// only, no user name in it, no fragment, a
// host and an optional port of 1 to 65535. False for anything else.
bool ParseHttpsUrl(std::string_view url, HttpsUrl& into);

enum class HttpsOutcome {
    Replied,      // a whole reply was read: Status and Body
    Unresolved,   // the host's name does not resolve
    Unreachable,  // no address could be connected to
    TlsRefused,   // the handshake failed, or the certificate was refused: Tls says how
    Closed,       // the connection ended before the reply did
    TimedOut,     // the endpoint fell silent
    Malformed,    // the reply is not HTTP/1.1 as it is read here
    TooLarge,     // the reply's header or body is over its bound
    Failed,       // the socket layer refused
    ProxyUnresolved,   // the proxy's name does not resolve
    ProxyUnreachable,  // no address of the proxy could be connected to
    ProxyRefused,      // the tunnel through the proxy failed: Proxy says how
};

struct HttpsReply {
    HttpsOutcome Outcome;
    TlsOutcome Tls;
    int Status;               // the reply's status code
    std::string ContentType;  // the Content-Type header's value, as sent
    std::string Body;         // the body, chunks joined: may hold secrets, the caller wipes it
    ProxyFailure Proxy;       // where the tunnel failed
};

// Posts form (application/x-www-form-urlencoded) to url with Accept:
// application/json and Connection: close. Where transcript is given, what
// -v shows of the exchange is appended to it, one line each: the request
// line and headers, shownForm in place of the form (the caller has put
// "***" for each secret), the status line and the headers of the reply, and
// the body's size only (the caller shows what it may of the body). Where
// proxy is given (and of a kind other than None), the connection goes
// through it as the mail connection's does (smtp/proxy_tunnel.h): the
// proxy asked for url's host by its name (socks5h://, http://), or by its
// address resolved here (socks5://); TLS is then the endpoint's as without
// it. The proxy's exchange is shown in the transcript too, the password as
// ***. proxy is only read: the renewal's thread and the mail connection
// share it.
void PostForm(const HttpsUrl& url, const ProxyState* proxy, std::string_view form, std::string_view shownForm,
              std::string* transcript, HttpsReply& reply);

// The one line a failure to get a reply is shown with ("OAuth Error: ..."),
// naming url's host, and its exit status: 68 for a name that does not
// resolve, 69 for a certificate refused, 76 for a malformed or oversized
// reply, else 75; a failure of the proxy's tunnel with the status the mail
// connection's has (75 unreachable or refused, 77 login refused, 68 a name
// the proxy cannot resolve, 76 out of its protocol).
std::string HttpsFailureLine(const HttpsUrl& url, const HttpsReply& reply, int& status);
