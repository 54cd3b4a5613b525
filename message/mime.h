// The pieces of a multipart/mixed message (RFC 2046 5.1): the boundary, the
// headers of the text part and of each attached file, the closing
// delimiter, the file names as header parameters (RFC 2231 and, beside it
// for older readers, RFC 2047), and the media type of a file by its name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Random bytes in a boundary: 144 bits.
constexpr std::size_t BoundaryRandomBytes = 18;

// A new boundary: "=_" and BoundaryRandomBytes random bytes in hexadecimal.
// False when the system gives no random bytes.
//
// Why it can never be part of the text: the text part streams from
// standard input and cannot be searched for the boundary before it is sent,
// so the boundary is one nobody can guess into the text (144 random bits).
// A base64 line holds nothing but the 65 characters of base64, never "-",
// and a quoted-printable line never holds "=_" ("=" is always followed by
// two hexadecimal digits or the line's end there).
bool NewBoundary(std::string& boundary);

// The MIME headers of a multipart message, each line ended by CR LF:
// MIME-Version, the Content-Type multipart/SUBTYPE ("mixed",
// "alternative") with its boundary, and Content-Transfer-Encoding: 8bit
// when a part in it is 8bit.
std::string MultipartHeaders(std::string_view subtype, std::string_view boundary, bool eightBit);

// The header of a multipart nested in a part, for behind its delimiter
// line: Content-Type multipart/SUBTYPE with type= where rootType is not
// empty (multipart/related, RFC 2387 3.1) and the boundary,
// Content-Transfer-Encoding: 8bit when a part in it is 8bit, and the empty
// line that ends it.
std::string MultipartPartHeader(std::string_view subtype, std::string_view boundary, std::string_view rootType,
                                bool eightBit);

// The header of the text part, from the end of the message's header (its
// empty line) on: the first boundary line, Content-Type text/plain with the
// charset, Content-Transfer-Encoding, and the empty line that ends them.
std::string TextPartStart(std::string_view boundary, std::string_view charset, std::string_view encodingName);

// The same for an HTML part: Content-Type text/html.
std::string HtmlPartStart(std::string_view boundary, std::string_view charset, std::string_view encodingName);

// Wire lines that end the part before and begin an attached file's: CR LF
// and the boundary line, Content-Type with the name= parameter,
// Content-Disposition: attachment with filename=, Content-Transfer-Encoding:
// base64, and the empty line. fileName is the file's base name, in charset.
// No line begins with a period.
std::string AttachmentPartStart(std::string_view boundary, std::string_view fileName, std::string_view mediaType,
                                std::string_view charset);

// The same for a file beside the HTML (multipart/related):
// Content-Disposition: inline, and Content-ID with contentId ("<...>").
std::string InlinePartStart(std::string_view boundary, std::string_view fileName, std::string_view mediaType,
                            std::string_view charset, std::string_view contentId);

// The name in the Content-ID of an inline file (RFC 2392): its base name,
// each character of charset that is not one of a dot-atom (RFC 5322 3.2.3:
// an atext, or a period between two of them) made "_"; "_" for an empty one.
std::string ContentIdName(std::string_view fileName, std::string_view charset);

// The Content-IDs of inline files by their names (ContentIdName), in order:
// "<NAME@quorlex>", a name given again numbered in front of its extension
// ("logo-2.png"), never one that another file has as it is.
std::vector<std::string> InlineContentIds(const std::vector<std::string>& names);

// CR LF and the closing boundary line, "--BOUNDARY--", with its CR LF.
std::string ClosingDelimiter(std::string_view boundary);

// A parameter of a structured header as RFC 2231 writes it, for a line of
// its own behind a blank: NAME="VALUE" (a quoted-string) when the value is
// printable ASCII without "=?"; else NAME*=CHARSET''%XX... with every byte
// but letters, digits and "!#$&+-.^_`|~" as %XX. Where that would make a
// line longer than 78 bytes with its blank in front and ";" behind, it is
// cut into sections NAME*0, NAME*1, ... (a %XX or a \-escape never cut),
// one a line: the sections are joined by ";" CR LF and a blank.
std::string Rfc2231Parameter(std::string_view name, std::string_view value, std::string_view charset);

// The name= parameter of Content-Type for older readers: NAME="VALUE" as a
// quoted-string when the value is printable ASCII without "=?" (cut into
// sections as Rfc2231Parameter cuts them where it is too long for a line of
// its own), else with the value as RFC 2047 encoded-words in charset inside
// the quotes.
std::string Rfc2047NameParameter(std::string_view value, std::string_view charset);

// The last part of path: what follows the last of separators in it (the
// whole path when it holds none).
std::string_view BaseName(std::string_view path, std::string_view separators);

// The extension of a file name, in ASCII lower case: what follows its last
// period, unless that is its first byte or its last; empty when none.
std::string FileExtension(std::string_view fileName);

// Whether text is a media type as a header can carry it: a type and a
// subtype of token characters (RFC 2045 5.1), separated by "/".
bool IsMediaType(std::string_view text);

// application/octet-stream: what a file is whose type is not known.
constexpr std::string_view UnknownMediaType = "application/octet-stream";
