// --print: the message that would go after DATA, written to standard
// output as it would be sent (the doubled periods undone), and nothing
// opened. A server that takes 8-bit text is assumed for the submission
// form; the classic form's HELO offers none.
#pragma once

#include "common/connection_state.h"
#include "smtp/commands.h"

void PrintMessage(ConnectionState& state, BodySender sendBody);
