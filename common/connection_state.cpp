#include "common/connection_state.h"

#include <cstring>

#include "platform/console.h"

void ResetConnectionState(ConnectionState& state)
{
    std::memset(&state, 0, sizeof state);
    state.Socket = INVALID_SOCKET;
    state.Input.Read = ReadStandardInput;
    state.Input.MayWait = StandardInputMayWait;
    state.Input.Wait = WaitForStandardInput;
    UsePlainTransport(state.Link);
}
