// A prepared message (--message FILE, or "-" for standard input): a whole
// RFC 5322 message that another program wrote. Its header is read and
// checked before anything is opened; then, after DATA, the message goes as
// it is but for its line ends (CR LF), the doubled periods, the Bcc fields
// (taken out) and the Date, From and Message-ID fields it lacks (added).
#pragma once

#include <string>
#include <vector>

#include "common/connection_state.h"

struct PreparedMessageFacts {
    EightBitText EightBit;
    bool NeedsUtf8;  // an address in the header is not ASCII (RFC 6531)
    // With -t: the addresses of the To, Cc and Bcc fields, in order.
    std::vector<std::string> Recipients;
};

// Opens the message, reads its header (at most PreparedHeaderLimit bytes)
// and checks it: a message that cannot be opened or read ends the run with
// "Cannot read message FILE!", 66; a header that is too long, has no empty
// line after it, holds a line over 998 bytes or (submission form) a NUL,
// or, with readRecipients, a To, Cc or Bcc field that is no address list,
// ends it with 65. A regular file is looked at to its end for the same
// faults in its body; a stream as far as one read ahead goes.
void OpenPreparedMessage(ConnectionState& state, const std::string& path, bool readRecipients,
                         PreparedMessageFacts& facts);

// The message after DATA: the header with its added fields, then the body
// as it is read. A line over 998 bytes, a NUL (submission form), or a byte
// over 127 for a server that takes no 8-bit text, where the look ahead did
// not see it, ends the run before the end of the data (65, 65, 69), as
// does a read that fails (74): the server delivers nothing.
void SendPreparedMessage(ConnectionState& state);
