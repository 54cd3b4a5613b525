// The SMTP exchange, from the server's greeting to QUIT.
#pragma once

#include <string>
#include <string_view>

#include "common/connection_state.h"
#include "smtp/commands.h"

// The header line of the classic form's message.
std::string SubjectLine(std::string_view subject);

// The whole exchange, in the form state.Mode says: the classic one (HELO),
// or the submission one (EHLO, with TLS from the first byte or after
// STARTTLS). Prints "Done!" once the server took the message.
void RunMailDialogue(ConnectionState& state, BodySender sendBody);

// The classic form's text after DATA: the Subject line, the empty line
// that ends the header, and the body between an empty first and an empty
// last line.
void SendClassicText(ConnectionState& state, BodySender sendBody);
