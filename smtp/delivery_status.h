// Delivery status requests (RFC 3461): the values of NOTIFY, RET and ENVID
// read and checked as the options give them, and xtext, the form ENVID and
// ORCPT's address take on the wire.
#pragma once

#include <string>
#include <string_view>

// Bytes as xtext (RFC 3461 4): '!' to '~' as they are, but for '+' and
// '=', which go, like every other byte, as '+' and two upper-case hex digits.
std::string Xtext(std::string_view bytes);

// "never", or a comma list of success, failure and delay, each once, in any
// case: into NOTIFY's value (upper case, in the order given).
bool ReadNotify(std::string_view text, std::string& notify);

// "full" or "hdrs", in any case: into RET's value.
bool ReadReturn(std::string_view text, std::string& value);

// An envelope ID of printable ASCII, 1 to 100 bytes as xtext: into ENVID's
// value.
bool ReadEnvelopeId(std::string_view text, std::string& envelopeId);
