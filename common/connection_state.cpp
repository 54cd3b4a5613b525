/*
 * Puts the connection record into its start state by clearing the fields around the two large
 * buffers, then setting those that need more than zero bytes; the layout checks stop the build if
 * a field moves out of the clearing's reach.
 */
#include "common/connection_state.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/console.h"

// Everything but the two large buffers lies in front of them.
static_assert(std::is_standard_layout<ConnectionState>::value, "offsetof needs a standard layout");
static_assert(offsetof(ConnectionState, Input) == offsetof(ConnectionState, Output) + OutputBufferSize &&
                  sizeof(ConnectionState) == offsetof(ConnectionState, Input) + sizeof(ConsoleInput),
              "Output and Input come last");
static_assert(sizeof(ConsoleInput) == offsetof(ConsoleInput, Buffer) + InputBufferSize, "Buffer comes last");

void ResetConnectionState(ConnectionState& state)
{
    // Plain bytes all through, but for the views of names.
    std::memset(static_cast<void*>(&state), 0, offsetof(ConnectionState, Output));
    // Input lies behind Output, so the first clearing does not reach its fields.
    std::memset(static_cast<void*>(&state.Input), 0, offsetof(ConsoleInput, Buffer));
    state.ServerHost = std::string_view();
    state.Boundary = std::string_view();
    state.Proxy.Host = std::string_view();
    state.Proxy.User = std::string_view();
    state.Html.Charset = std::string_view();
    state.Html.AlternativeBoundary = std::string_view();
    state.Html.RelatedBoundary = std::string_view();
    // Zero can be a real socket's number, so clearing alone would not mean none.
    state.Socket = INVALID_SOCKET;
    // A test's own source must be set after this call, which overwrites all three pointers.
    state.Input.Read = ReadStandardInput;
    state.Input.MayWait = StandardInputMayWait;
    state.Input.Wait = WaitForStandardInput;
    // Has to follow the clearing, which covers Link too.
    UsePlainTransport(state.Link);
}
