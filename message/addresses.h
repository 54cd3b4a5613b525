// Mail addresses as the arguments give them, for the envelope and for the
// From and To headers.
//
//   jane@example.com              a bare address: the same in both
//   <jane@example.com>, <>        a bare address too, angle brackets and all
//   Jane Doe <jane@example.com>   a display name: "Jane Doe <jane@example.com>"
//                                 in the header, jane@example.com on the envelope
//   "Doe, Jane" <jane@example.com>  the same with a quoted name
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Mailbox {
    std::string Name;          // the display name, quotes and escapes taken off; empty for none
    std::string_view Address;  // for MAIL FROM / RCPT TO and inside the header's angle brackets
};

// The sender and the recipients of a message in the submission form, read
// from the arguments before anything is opened.
struct Envelope {
    Mailbox From;
    std::vector<Mailbox> To;
    std::vector<Mailbox> Cc;
    std::vector<Mailbox> ReplyTo;  // the header's only
    // Every RCPT TO: the To, Cc and Bcc addresses, in that order, each
    // mailbox once (its first place). The Bcc ones are here alone: no
    // header names them.
    std::vector<Mailbox> Recipients;
    bool NonAsciiAddress;  // an address holds a byte over 127: the message needs SMTPUTF8
};

// How a display name goes into a header.
enum class NameForm {
    AsNeeded,  // as it is, as a quoted-string, or as encoded-words, whichever it needs
    Encoded,   // always encoded-words: they fold anywhere
};

// RFC 5322 3.2.3 atext: the bytes of an atom.
bool IsAtomText(char c);

// The address without the one pair of angle brackets it may stand in.
std::string_view BareAddress(std::string_view address);

// Splits a recipient argument at its commas: not at one inside a quoted
// string or angle brackets. Each address has its blanks (space, tab) taken
// off both ends; empty ones are dropped. They are views into list.
std::vector<std::string_view> SplitAddressList(std::string_view list);

// Reads one address. Text (blanks around it aside) that ends in '>' after
// a '<' that stands outside quotes, with something before that '<', is a
// display name and an address: the name is the text before it with each
// quoted-string's quotes and backslashes taken off (blanks kept as they
// are), the address what stands between '<' and '>' less blanks around it.
// Anything else is a bare address, blanks around it taken off. Address is
// a view into text.
Mailbox ParseMailbox(std::string_view text);

// The mailbox as a header holds it: without a name (a bare address, or an
// empty name) the address as it stands; otherwise the name, a blank and the
// address in angle brackets. The name goes as it is when it is atoms
// (atext) with single spaces between them; as a quoted-string when it holds
// any other printable byte or blank; as encoded-words in charset when
// NeedsEncodedWords says so, or form does, the first of them at most
// firstWordLimit bytes (the room left on the line it begins).
std::string HeaderMailbox(const Mailbox& mailbox, std::string_view charset, NameForm form,
                          std::size_t firstWordLimit);
