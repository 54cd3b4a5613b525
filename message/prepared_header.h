// The header of a prepared message (one another program wrote, handed over
// whole): its fields read as they came, the recipients of To, Cc and Bcc
// for -t, and the header as it goes out: the Bcc fields taken out, Date,
// From and Message-ID added where they are missing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The most bytes of header held before the message text goes out.
constexpr std::size_t PreparedHeaderLimit = 1024 * 1024;

// One field: its name as written, and its lines from the name on, line
// ends taken off (each continuation line begins with a blank).
struct PreparedField {
    std::string_view Name;
    std::vector<std::string_view> Lines;
};

struct PreparedHeader {
    std::vector<PreparedField> Fields;
    bool EightBit;  // a byte over 127 somewhere in the header
};

// Where the header's end is in bytes read from the message's start: the
// length of the header with the empty line that ends it (CR LF or LF);
// npos while no empty line has come.
std::size_t PreparedHeaderEnd(std::string_view bytes);

// Reads header (the bytes PreparedHeaderEnd measured, the empty line
// included) into fields that view it. False with refusal (one line,
// without its CR LF) for a line longer than lineLimit bytes, a line that is
// neither a field ("Name:" with a field name) nor the continuation of one,
// or a NUL where nulRefused.
bool ReadPreparedHeader(std::string_view header, std::size_t lineLimit, bool nulRefused, PreparedHeader& fields,
                        std::string& refusal);

// Whether a field of that name (in any case) is there.
bool HasPreparedField(const PreparedHeader& header, std::string_view name);

// The first field of that name (in any case); nullptr where there is none.
const PreparedField* FindPreparedField(const PreparedHeader& header, std::string_view name);

// The field's value: its lines joined, each fold's line end taken out (RFC
// 5322 2.2.3), the colon and nothing else before it dropped.
std::string UnfoldedValue(const PreparedField& field);

// The addresses of every field named name (To, Cc, Bcc), in order, added
// to addresses. False with refusal when one is no address list.
bool PreparedFieldAddresses(const PreparedHeader& header, std::string_view name,
                            std::vector<std::string>& addresses, std::string& refusal);

// Whether an address in a field that names mailboxes (From, Sender,
// Reply-To, To, Cc, Bcc and their Resent- kin) holds a byte over 127: the
// message then needs SMTPUTF8 (RFC 6531). A field that does not parse is
// looked at whole.
bool PreparedHeaderNeedsUtf8(const PreparedHeader& header);

// The display name and the address of a From field: "Name <address>", or
// "address (Name)" as older programs write it; quotes taken off the name.
void ReadFromField(const PreparedField& field, std::string& name, std::string& address);

// The header as it goes out: every field but Bcc and Resent-Bcc, each
// line as it came (the From field's as fromLines, where they are given),
// then the lines of added (whole header lines), then the empty line; every
// line ended by CR LF. No period is doubled here.
std::string PreparedHeaderText(const PreparedHeader& header, const std::vector<std::string>& added,
                               std::string_view fromLines = std::string_view());
