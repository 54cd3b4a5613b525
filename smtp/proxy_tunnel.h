// The tunnel through a proxy (--proxy): SOCKS5 (RFC 1928, with RFC 1929's
// user and password) or HTTP CONNECT (RFC 9110 9.3.6, Basic
// authentication). Once it stands, the exchange runs through it as it
// would on a direct connection: the mail server's, and an OAuth endpoint's
// (http/https_post.h).
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"

// What the proxy is asked to connect to: Ip where it is an address (Family
// None: Name, which goes to the proxy as it is), at Port.
struct ProxyTarget {
    std::string_view Name;
    HostAddress Ip;
    unsigned short Port;
};

// Where the lines of the exchange go as -v shows them (the password as
// ***); Show null for nowhere.
struct ProxySink {
    void (*Show)(void* context, bool sent, std::string_view line);
    void* Context;
};

enum class ProxyFailureKind {
    None,
    SendFailed,        // the socket layer refused a send (74), or it did not go within the time (75)
    WaitFailed,        // the wait for the reply failed (74)
    Closed,            // the proxy closed or reset the connection (75)
    Silent,            // no reply within the time (75)
    NotSocks,          // a reply out of SOCKS5 (76)
    NotHttp,           // a reply that is not HTTP (76)
    TooLong,           // an HTTP reply over its bounds (76)
    NoMethod,          // no login method offered is taken (77)
    LoginRefused,      // SOCKS5: the user and password refused (77)
    HttpLoginRefused,  // HTTP 407: Reply (77)
    Unreachable,       // the proxy cannot reach the target: Reply (75)
    Unresolved,        // SOCKS5 host unreachable for a name given: Reply (68)
};

// How the exchange failed: its kind, what the proxy replied as a message
// shows it ("SOCKS reply N, NAME!", or the HTTP status line), the status.
struct ProxyFailure {
    ProxyFailureKind Kind;
    std::string Reply;
    int Status;
};

// On socket, connected to the proxy and non-blocking: asks the proxy of
// proxy to connect to target, logging in with its user and secret where
// there is a user (the secret is read, never written: it stays for the
// run, wiped at its end). The whole exchange must end within
// GreetingTimeoutMs. Not one byte past the proxy's reply is read: what
// follows is the target's. False with failure filled where it fails.
bool ExchangeWithProxy(SOCKET socket, const ProxyState& proxy, const ProxyTarget& target, const ProxySink& sink,
                       ProxyFailure& failure);

// On state.Socket, connected to the proxy and non-blocking: the exchange
// to state.Proxy.Target (or the server's name where it is None) at
// state.ServerPort. A failure prints its one line and ends the run: the
// proxy closed, reset or fell silent (75), refused the login (77), could
// not reach the server (75; 68 where it was given the name and reports the
// host unreachable, as proxies report a name they cannot resolve), or
// replied out of its protocol (76).
void OpenProxyTunnel(ConnectionState& state);
