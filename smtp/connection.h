// The TCP connection to port 25 of the server named by argument 2.
#pragma once

#include "common/connection_state.h"

// Starts the socket layer, takes the local host name, creates the socket,
// resolves argument 2 and connects. A failure prints its one message line and
// ends the run.
void OpenServerConnection(ConnectionState& state);

// Closes the socket and shuts the socket layer down; results are not looked at.
void CloseServerConnection(ConnectionState& state);
