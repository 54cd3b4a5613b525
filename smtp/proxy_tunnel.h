// The tunnel through a proxy to the server (--proxy): SOCKS5 (RFC 1928,
// with RFC 1929's user and password) or HTTP CONNECT (RFC 9110 9.3.6,
// Basic authentication). Once it stands, the exchange runs through it as
// it would on a direct connection.
#pragma once

#include "common/connection_state.h"

// On state.Socket, connected to the proxy and non-blocking: asks the proxy
// to connect to state.Proxy.Target (or the server's name where it is None)
// at state.ServerPort, logging in with state.Proxy's user and secret where
// there is a user (the secret is wiped once it has gone). The whole
// exchange must end within GreetingTimeoutMs. Not one byte past the
// proxy's reply is read: what follows is the server's. A failure prints
// its one line and ends the run: the proxy closed, reset or fell silent
// (75), refused the login (77), could not reach the server (75; 68 where
// it was given the name and reports the host unreachable, as proxies
// report a name they cannot resolve), or replied out of its protocol (76).
void OpenProxyTunnel(ConnectionState& state);
