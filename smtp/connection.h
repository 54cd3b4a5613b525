// The TCP connection to the server that argument 2 names (state.ServerHost,
// state.ServerPort).
#pragma once

#include <string_view>

#include "common/connection_state.h"

// Starts the socket layer, takes the local host name, resolves the server
// and connects: the classic form to one IPv4 address (inet_addr, else
// gethostbyname), the submission form to the address of the server
// argument or those the name resolves to, IPv6 and IPv4, raced
// (smtp/connection_race.h), each attempt within ConnectAttemptTimeoutMs.
// With a proxy (state.Proxy), in either form: the server's name resolved
// here only for socks5:// (or where it is an address), the proxy's
// addresses raced, then the tunnel (smtp/proxy_tunnel.h). A failure prints
// its one message line and ends the run.
void OpenServerConnection(ConnectionState& state);

// Ends TLS where it runs, closes the socket and shuts the socket layer down;
// results are not looked at.
void CloseServerConnection(ConnectionState& state);

// Starts the socket layer and reads the local host name into
// state.HostName (for HELO and the Message-ID); OpenServerConnection does it.
void ReadLocalHostName(ConnectionState& state);

// Closes the connection (nothing more is sent), prints message and ends
// the run with status.
[[noreturn]] void FailConnection(ConnectionState& state, std::string_view message, int status);
