// The TCP connection to the server that argument 2 names (state.ServerHost,
// state.ServerPort).
#pragma once

#include <string_view>

#include "common/connection_state.h"

// Starts the socket layer, takes the local host name, creates the socket,
// resolves the server and connects. A failure prints its one message line and
// ends the run.
void OpenServerConnection(ConnectionState& state);

// Ends TLS where it runs, closes the socket and shuts the socket layer down;
// results are not looked at.
void CloseServerConnection(ConnectionState& state);

// Closes the connection (nothing more is sent), prints message and ends
// the run with status.
[[noreturn]] void FailConnection(ConnectionState& state, std::string_view message, int status);
