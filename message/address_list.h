// The recipients of a prepared message, read from the body of its To, Cc or
// Bcc field (RFC 5322 3.4 address-list, with the obsolete forms of 4.4), as
// they go on RCPT TO.
//
//   Jane Doe <jane@example.com>, "Doe, J." <j@example.com>
//                          jane@example.com and j@example.com
//   team: a@example.com, (the boss) b@example.com;, undisclosed-recipients:;
//                          a@example.com and b@example.com
//   <@relay.example,@gw.example:x@example.com>    x@example.com
//   root                   root: a bare local part, which cron and the
//                          callers of sendmail write; the caller adds a domain
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The mailboxes of an address-list field body, in their order. Each is an
// bare address (local-part@domain) with its comments and folding white space taken out: the words
// of the local part with single periods between them, a quoted-string as
// written (a fold inside it unfolded: its line break taken out, its blanks
// kept), then '@' and the domain's atoms with periods between them or its
// domain literal in brackets (blanks and folds inside taken out, quoted-pairs
// kept). Display names (atoms, quoted strings, RFC 2047 encoded-words, which
// are atoms here), comments (nested, with quoted-pairs), groups (an empty
// one gives no address), an obsolete route in the angle brackets (dropped)
// and empty members (",,") are taken; a line break is one only as part of
// a fold (CR LF or LF, then a space or tab). Bytes over 127 (RFC 6532) go
// as atext in atoms, quoted strings, domain literals and comments. The
// obsolete control bytes of quoted strings and domain literals (4.4) are
// taken and kept: whether one may go on the wire is the caller's to say.
//
// Beyond the RFC, a mailbox may be a bare local part without '@' (in angle
// brackets or not): its address is that local part alone, for the caller
// to add a domain to.
//
// An empty body, or one of comments and blanks only, gives no address.
// Anything else that does not read as an address list (an unclosed quote,
// comment, domain literal, angle bracket or group; two mailboxes without a
// comma between them; a NUL, or a CR or LF outside a fold; a byte that
// belongs nowhere) gives false and leaves addresses empty. The addresses
// hold no CR, LF or NUL, and none is empty. The work is linear in the
// length of the body.
bool ParseAddressList(std::string_view fieldBody, std::vector<std::string>& addresses);
