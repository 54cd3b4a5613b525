#include "common/connection_state.h"

#include <cstring>

#include "platform/console.h"

void ResetConnectionState(ConnectionState& state)
{
    // Plain bytes all through, but for the view of the server's name.
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    state.ServerHost = std::string_view();
    state.Socket = INVALID_SOCKET;
    state.Input.Read = ReadStandardInput;
    state.Input.MayWait = StandardInputMayWait;
    state.Input.Wait = WaitForStandardInput;
    UsePlainTransport(state.Link);
}
