// The HTML form of the text (--html FILE) and the files beside it
// (--inline FILE): opened and looked at before the connection is, and sent
// behind the text part as it is read, in constant memory:
//
//   multipart/alternative
//     text/plain                  the lines given, or the HTML's rendering
//     multipart/related           only where there are inline files
//       text/html                 the file, 8bit or quoted-printable
//       each inline file          base64, Content-ID <NAME@quorlex>
#pragma once

#include "common/connection_state.h"

// Opens the HTML file and the inline files and makes the boundaries
// (state.Html). The HTML is looked at to its end: the charset its start
// names (message/html_text.h; else the text's), whether it is ASCII, and
// whether it can go as it is: every line within TextLineLimit, and no NUL
// or CR but in a CR LF. A file that is missing, no regular file or cannot
// be read ends the run: "Cannot read HTML file FILE!" or "Cannot read
// inline file FILE!", 66, nothing opened. Without --html, nothing.
void OpenHtml(ConnectionState& state);

// The text part where no line is given: the HTML's plain rendering, read
// from the file without moving its read position, as it is made.
void SendRenderedText(ConnectionState& state);

// After the text part: the HTML part (7bit or 8bit as its lines are, its
// line ends CR LF; else quoted-printable), in multipart/related with each
// inline file behind it where there are any, then the closing delimiters.
// A file that cannot be read to its end ends the run before the end of
// data, 74, as an attachment does; a NUL read into an HTML that goes as it
// is, 65. Without --html, nothing.
void SendHtmlParts(ConnectionState& state);
