// One SMTP reply, taken from the bytes as they arrive: every line of a
// multi-line reply, up to the line whose code is followed by a blank or by
// nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/connection_state.h"

void BeginReply(ReplyState& reply);

// Takes bytes of the reply; stops after its last line or at a line without a
// three-digit code (Complete is then set), and after every line where
// reply.StopAtEachLine is set. The lines after the first are
// read as EHLO keywords too (Offers), without regard to case. Returns the bytes taken: those
// past the end of the reply belong to the next one.
std::size_t TakeReplyBytes(ReplyState& reply, const char* data, std::size_t length);

// Server text for a message: bytes outside printable ASCII shown as "?".
std::string ShownText(std::string_view text);

// The last line taken, for a message: without what echoes the login's
// secret (WithoutSecretEcho), as ShownText, at most ReplyShowLimit bytes.
std::string ShownReplyLine(const ReplyState& reply, const LoginState& login);
