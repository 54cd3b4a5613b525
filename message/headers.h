// The header of the message (RFC 5322, MIME): Date, From, Reply-To, To, Cc,
// Subject, Message-ID, the user's own header lines, MIME-Version,
// Content-Type, Content-Transfer-Encoding, in that order, each folded at its
// blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/options.h"
#include "message/addresses.h"
#include "message/header_lines.h"

enum class BodyEncoding {
    SevenBit,         // the body is known to be ASCII
    EightBit,         // as it is; the server takes 8BITMIME
    QuotedPrintable,  // through the quoted-printable encoder
};

struct HeaderFields {
    std::string_view Date;       // FormatDate's text
    Mailbox From;
    std::vector<Mailbox> To;     // none: no To header
    std::string_view Subject;
    std::string_view MessageId;  // "<...@...>"; empty: no Message-ID header
    std::string_view Charset;    // a MIME name, TextCharset's
    BodyEncoding Encoding;
    std::vector<Mailbox> Cc;       // none: no Cc header
    std::vector<Mailbox> ReplyTo;  // none: no Reply-To header
    std::vector<HeaderOption> Extra;  // the user's own, checked (IsFieldName, IsComposedHeaderName)
    // A message with attachments: multipart/mixed with this boundary, the
    // text its first part. Empty: text/plain.
    std::string_view Boundary;
    // A message with an HTML form of the text: multipart/alternative with
    // this boundary (the first part of the multipart/mixed where there is
    // one), the text its first part; whether the HTML goes 8bit; the text
    // part's charset where it is not Charset (the HTML's rendering).
    std::string_view Alternative;
    bool HtmlEightBit = false;
    std::string_view TextPartCharset;
};

// The Subject header, folded: the text as it is when NeedsEncodedWords
// allows and it folds to lines within HeaderLineLimit; else as encoded-words
// in charset, in lines of at most EncodedHeaderFoldLimit. An empty subject
// gives "Subject:".
std::string SubjectHeader(std::string_view subject, std::string_view charset);

// A header of unstructured text (RFC 5322 3.2.5), as the Subject is made:
// "NAME:" and the text as it is when NeedsEncodedWords allows and it folds
// to lines within HeaderLineLimit; else as encoded-words in charset, the
// first sized from the room the name leaves on its line. An empty text
// gives "NAME:".
std::string TextHeader(std::string_view name, std::string_view text, std::string_view charset);

// The longest line of a folded header.
std::size_t LongestHeaderLine(std::string_view folded);

// A field name (RFC 5322 3.6.8): one byte or more, each printable ASCII
// (33 to 126) other than ':'.
bool IsFieldName(std::string_view name);

// Whether the name (in any case) is one of the headers ComposeHeader writes
// itself and the user may not add: Date, From, Reply-To, To, Cc, Subject,
// Message-ID, MIME-Version, every Content-* header; and Bcc, which the blind
// copies never get.
bool IsComposedHeaderName(std::string_view name);

// "NAME: " and the mailboxes separated by ", ", folded. When a line would
// still be longer than HeaderLineLimit the names go as encoded-words, which
// fold anywhere; an address itself never folds.
std::string AddressHeader(std::string_view name, const std::vector<Mailbox>& mailboxes, std::string_view charset);

// The whole header: each header's lines ended by CR LF, and the empty line
// that ends the header (so the text ends in CR LF CR LF); with a boundary,
// behind it the first boundary line and the text part's header (with both,
// the multipart/alternative part's header and its first boundary line in
// front of it), which ends in an empty line too (message/mime.h). No line begins
// with a period but one of a user's header whose name does.
std::string ComposeHeader(const HeaderFields& fields);
