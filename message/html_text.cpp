/*
 * Turns HTML into plain lines of text while it streams, and separately finds the charset that the
 * start of an HTML text names. RenderHtml hands each byte to a handler chosen by the state in
 * r.Lex; the handlers collect tag names, hrefs and entities in fixed buffers, and FinishTag turns
 * a finished tag into line breaks, tabs or links. Text goes through BeginText, which first settles
 * owed blank lines and spaces, then into Out, which Flush hands to the sink. All state lives in
 * the HtmlRenderer, so a piece may end in the middle of a tag or entity. StartHtmlRendering must
 * come first, and EndHtmlRendering last, since it writes out what is still held.
 */
#include "message/html_text.h"

#include <cstring>
#include <initializer_list>

#include "common/ascii.h"
#include "platform/charset.h"

namespace {

// ---- the charset named at the start ----------------------------------------

bool IsHtmlSpace(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Finds needle in text without regard to ASCII case, from at.
std::size_t FindIgnoringCase(std::string_view text, std::string_view needle, std::size_t at)
{
    // The sum is compared rather than a difference, so a needle longer than the text, or an at
    // near its end, gives npos and no unsigned wrap.
    for (; at + needle.size() <= text.size(); ++at) {
        if (StartsIgnoringCase(text.substr(at), needle)) {
            return at;
        }
    }
    return std::string_view::npos;
}

// One attribute of a tag, from at: its name and value; at moves past it.
// False at the tag's end.
bool NextAttribute(std::string_view tag, std::size_t& at, std::string_view& name, std::string_view& value)
{
    while (at < tag.size() && (IsHtmlSpace(tag[at]) || tag[at] == '/')) {
        ++at;
    }
    if (at >= tag.size() || tag[at] == '>') {
        return false;
    }
    std::size_t start = at;
    // The name may be empty, as in "=x". The "=" is then still taken below, so a call that returns
    // true has moved at forward and the caller's loop ends.
    while (at < tag.size() && !IsHtmlSpace(tag[at]) && tag[at] != '=' && tag[at] != '>' && tag[at] != '/') {
        ++at;
    }
    name = tag.substr(start, at - start);
    value = std::string_view();
    while (at < tag.size() && IsHtmlSpace(tag[at])) {
        ++at;
    }
    // An attribute without a value: at already stands on whatever follows the blanks, ready for
    // the next call.
    if (at >= tag.size() || tag[at] != '=') {
        return true;
    }
    ++at;
    while (at < tag.size() && IsHtmlSpace(tag[at])) {
        ++at;
    }
    if (at < tag.size() && (tag[at] == '"' || tag[at] == '\'')) {
        char quote = tag[at++];
        std::size_t end = tag.find(quote, at);
        end = end == std::string_view::npos ? tag.size() : end;
        value = tag.substr(at, end - at);
        // With the closing quote missing, end is tag.size() and at lands one past it. The next
        // call tests with ">=", so it returns false.
        at = end + 1;
        return true;
    }
    start = at;
    while (at < tag.size() && !IsHtmlSpace(tag[at]) && tag[at] != '>') {
        ++at;
    }
    value = tag.substr(start, at - start);
    return true;
}

// What follows "charset=" in a Content-Type value, up to its end or a ";".
std::string_view CharsetParameter(std::string_view content)
{
    std::size_t at = FindIgnoringCase(content, "charset", 0);
    if (at == std::string_view::npos) {
        return std::string_view();
    }
    // Steps over the 7 letters of "charset". In "text/html; charset=utf-8" the word is found at
    // 11, the "=" is at 18, and the value runs from 19 to the end.
    at += 7;
    while (at < content.size() && IsHtmlSpace(content[at])) {
        ++at;
    }
    if (at >= content.size() || content[at] != '=') {
        return std::string_view();
    }
    ++at;
    while (at < content.size() && IsHtmlSpace(content[at])) {
        ++at;
    }
    if (at < content.size() && (content[at] == '"' || content[at] == '\'')) {
        char quote = content[at++];
        std::size_t end = content.find(quote, at);
        // A quote that is never closed gives no charset, unlike in NextAttribute, where such a
        // value runs to the tag's end.
        return end == std::string_view::npos ? std::string_view() : content.substr(at, end - at);
    }
    std::size_t end = at;
    while (end < content.size() && !IsHtmlSpace(content[end]) && content[end] != ';') {
        ++end;
    }
    return content.substr(at, end - at);
}

// The charset one <meta> tag names; empty when none.
std::string_view MetaCharset(std::string_view tag)
{
    std::size_t at = 0;
    std::string_view name;
    std::string_view value;
    bool contentType = false;
    std::string_view content;
    while (NextAttribute(tag, at, name, value)) {
        if (SameIgnoringCase(name, "charset")) {
            // A charset attribute settles it at once, whatever http-equiv and content say.
            return value;
        }
        if (SameIgnoringCase(name, "http-equiv")) {
            contentType = SameIgnoringCase(value, "content-type");
        } else if (SameIgnoringCase(name, "content")) {
            content = value;
        }
    }
    // Decided only after the last attribute, because content may stand before or after http-equiv.
    // The result is a view into the tag's own bytes.
    return contentType ? CharsetParameter(content) : std::string_view();
}

// ---- entities ----------------------------------------------------------------

// The names of HTML 4's Latin-1 entities, U+00A0 to U+00FF in order.
constexpr std::string_view Latin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

struct NamedEntity {
    std::string_view Name;
    char32_t Code;
};

// Names are compared with case, as "dagger" and "Dagger" are different characters.
constexpr NamedEntity OtherNames[] = {
    {"amp", '&'},        {"lt", '<'},         {"gt", '>'},         {"quot", '"'},       {"apos", '\''},
    {"euro", 0x20ac},    {"hellip", 0x2026},  {"mdash", 0x2014},   {"ndash", 0x2013},   {"lsquo", 0x2018},
    {"rsquo", 0x2019},   {"sbquo", 0x201a},   {"ldquo", 0x201c},   {"rdquo", 0x201d},   {"bdquo", 0x201e},
    {"bull", 0x2022},    {"trade", 0x2122},   {"dagger", 0x2020},  {"Dagger", 0x2021},  {"permil", 0x2030},
    {"lsaquo", 0x2039},  {"rsaquo", 0x203a},  {"ensp", 0x2002},    {"emsp", 0x2003},    {"thinsp", 0x2009},
    {"zwnj", 0x200c},    {"zwj", 0x200d},     {"lrm", 0x200e},     {"rlm", 0x200f},     {"OElig", 0x152},
    {"oelig", 0x153},    {"Scaron", 0x160},   {"scaron", 0x161},   {"Yuml", 0x178},     {"fnof", 0x192},
    {"circ", 0x2c6},     {"tilde", 0x2dc},    {"larr", 0x2190},    {"rarr", 0x2192},    {"uarr", 0x2191},
    {"darr", 0x2193},    {"minus", 0x2212},   {"infin", 0x221e},   {"ne", 0x2260},      {"le", 0x2264},
    {"ge", 0x2265}};

// What windows-1252 has at 128 to 159, which HTML reads numeric references
// there as; 0 where it has nothing.
constexpr char16_t Windows1252High[32] = {
    0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
    0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e,
    0x0178};

// Lies above the last Unicode code point, 0x10ffff, so it cannot be mistaken for a decoded
// character.
constexpr char32_t NoCharacter = 0xffffffff;
constexpr char32_t ReplacementCharacter = 0xfffd;

bool IsAsciiDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

bool IsAsciiLetter(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// Takes what follows "#": "x2014" is read as hex, "8212" as decimal, and both give 0x2014. No
// digits, or a byte that is not a digit, gives NoCharacter, and EndEntity then leaves the entity
// as written.
char32_t NumericEntity(std::string_view digits)
{
    bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
    digits.remove_prefix(hex ? 1 : 0);
    if (digits.empty()) {
        return NoCharacter;
    }
    unsigned long value = 0;
    for (char byte : digits) {
        int digit = hex ? HexDigitValue(byte) : (IsAsciiDigit(byte) ? byte - '0' : -1);
        if (digit < 0) {
            return NoCharacter;
        }
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
        // Held at 0x110000, one past the last code point, so a long row of digits cannot overflow:
        // the largest step, 0x110000 * 16 + 15, still fits in 32 bits.
        value = value > 0x110000 ? 0x110000 : value;
    }
    // "&#150;" is 0x96, so entry 0x16 gives 0x2013, the en dash. Where the table has 0 the value
    // stays as it is, and PutCharacter drops it from text.
    if (value >= 0x80 && value < 0xa0 && Windows1252High[value - 0x80] != 0) {
        return Windows1252High[value - 0x80];
    }
    bool surrogate = value >= 0xd800 && value <= 0xdfff;
    // Zero, surrogates and values past Unicode's end become U+FFFD, so EncodeCharacter is not
    // given a code that UTF-8 cannot carry.
    return value == 0 || value >= 0x110000 || surrogate ? ReplacementCharacter : static_cast<char32_t>(value);
}

// The character an entity's name (between "&" and ";") stands for;
// NoCharacter for one not known.
char32_t EntityCharacter(std::string_view name)
{
    if (!name.empty() && name[0] == '#') {
        return NumericEntity(name.substr(1));
    }
    for (std::size_t i = 0; i < 96; ++i) {
        if (Latin1Names[i] == name) {
            // The place in the table is the offset from U+00A0: "eacute" is entry 73, and 0xa0 +
            // 73 is 0xe9.
            return static_cast<char32_t>(0xa0 + i);
        }
    }
    for (const NamedEntity& entity : OtherNames) {
        if (entity.Name == name) {
            return entity.Code;
        }
    }
    return NoCharacter;
}

// The character in the rendering's charset; returns its length in out (4
// bytes of room).
std::size_t EncodeCharacter(HtmlCharsetKind kind, char32_t code, char* out)
{
    // ASCII is one and the same byte for the three kinds, so it is settled before kind is looked
    // at.
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (kind == HtmlCharsetKind::Latin1) {
        // From 0xa0 to 0xff the byte equals the code point. Anything else becomes "?", so the euro
        // sign does too, even where the charset given was windows-1252.
        out[0] = code >= 0xa0 && code <= 0xff ? static_cast<char>(code) : '?';
        return 1;
    }
    if (kind == HtmlCharsetKind::Other) {
        out[0] = '?';
        return 1;
    }
    // UTF-8 by length: 0xe9 gives the two bytes c3 a9, and 0x20ac gives the three bytes e2 82 ac.
    if (code < 0x800) {
        out[0] = static_cast<char>(0xc0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3f));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (code & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (code & 0x3f));
    return 4;
}

bool IsEntityByte(char byte)
{
    return IsAsciiLetter(byte) || IsAsciiDigit(byte) || byte == '#';
}

// ---- the lines made ------------------------------------------------------------

void Flush(HtmlRenderer& r)
{
    // The view points into Out, which is filled again afterwards, so the sink has to use or copy
    // the bytes before it returns.
    if (r.OutLength > 0) {
        r.Sink.Text(r.Sink.Context, std::string_view(r.Out, r.OutLength));
        r.OutLength = 0;
    }
}

void Put(HtmlRenderer& r, const char* bytes, std::size_t length)
{
    while (length > 0) {
        // A full buffer is emptied only when more bytes come, so take is at least 1 and the loop
        // ends. With 510 bytes held, 5 more go as 2, a flush, then 3, which is how a character can
        // be cut between two calls.
        if (r.OutLength == HtmlOutLimit) {
            Flush(r);
        }
        std::size_t take = length < HtmlOutLimit - r.OutLength ? length : HtmlOutLimit - r.OutLength;
        std::memcpy(r.Out + r.OutLength, bytes, take);
        r.OutLength += take;
        bytes += take;
        length -= take;
    }
}

void BreakLine(HtmlRenderer& r)
{
    // The bytes held must reach the sink before its LineEnd, or they would land on the next line.
    Flush(r);
    r.Sink.LineEnd(r.Sink.Context);
    ++r.Lines;
    // Has to be read from LineHasText before that is cleared on the next line.
    r.LastLineEmpty = !r.LineHasText;
    r.LineHasText = false;
    // Dropping the waiting blank is what keeps a line from ending in a space.
    r.PendingSpace = false;
    r.AfterTab = false;
}

void EndBlock(HtmlRenderer& r)
{
    // Ends a line only if it holds text, so a run such as "</li></ul></div>" makes one line end,
    // not three.
    if (r.LineHasText) {
        BreakLine(r);
    }
}

void Paragraph(HtmlRenderer& r)
{
    EndBlock(r);
    // Only noted here; BeginText makes the empty line once text follows. So "</p><p>" gives one
    // empty line, and a paragraph at the end of the HTML leaves none behind it.
    r.WantBlankLine = true;
}

// Text is about to go: the empty line of a paragraph, and the blank that
// stood between it and the text before, go first.
void BeginText(HtmlRenderer& r)
{
    if (r.WantBlankLine) {
        r.WantBlankLine = false;
        // For "<p>a</p><p>b", nothing goes before "a" as Lines is 0. "</p>" ends the line of "a",
        // and before "b" this second BreakLine makes the empty one. After an empty line, as from
        // two <br>, no other is added.
        if (r.Lines > 0 && !r.LastLineEmpty && !r.LineHasText) {
            BreakLine(r);
        }
    }
    if (r.PendingSpace) {
        Put(r, " ", 1);
        r.PendingSpace = false;
    }
    r.LineHasText = true;
    r.AfterTab = false;
    // Tells EndLink whether the open link has shown any text since OpenLink.
    r.LinkHasText = r.LinkHasText || r.LinkOpen;
}

void PutText(HtmlRenderer& r, const char* bytes, std::size_t length)
{
    BeginText(r);
    Put(r, bytes, length);
}

// Blanks and line ends between words.
void Space(HtmlRenderer& r, char byte)
{
    if (r.PreDepth > 0) {
        if (byte == '\n') {
            // A line end that comes directly after <pre> is skipped; later ones break the line
            // even when it is empty, so empty lines in <pre> stay.
            if (!r.PreStart) {
                BreakLine(r);
            }
        } else if (byte == ' ' || byte == '\t') {
            PutText(r, &byte, 1);
        }
        r.PreStart = false;
        return;
    }
    // A blank is only noted, not written, so a run of them leaves one space. At the start of a
    // line or after a cell's tab it is not even noted.
    if (r.LineHasText && !r.AfterTab) {
        r.PendingSpace = true;
    }
}

void PutCharacter(HtmlRenderer& r, char32_t code)
{
    // Decoded blanks behave like blanks in the source, so "&#32;&#32;" also shrinks to one space
    // outside <pre>.
    if (code == ' ' || code == '\t' || code == '\n' || code == '\r' || code == '\f') {
        Space(r, static_cast<char>(code));
        return;
    }
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) {
        return;
    }
    // Written as text rather than passed to Space, so several in a row stay and they count as text
    // on the line.
    if (code == 0xa0) {
        PutText(r, " ", 1);
        return;
    }
    char bytes[4];
    PutText(r, bytes, EncodeCharacter(r.Kind, code, bytes));
}

void CellTab(HtmlRenderer& r)
{
    // The first cell of a row gets no tab; FinishTag sets the count back to 0 at a <tr> or
    // <table>.
    if (r.Cells++ > 0) {
        r.PendingSpace = false;
        PutText(r, "\t", 1);
        // Must follow PutText, because BeginText clears the flag.
        r.AfterTab = true;
    }
}

// The link's URL, behind its text: " <URL>".
void EndLink(HtmlRenderer& r)
{
    if (!r.LinkOpen) {
        return;
    }
    r.LinkOpen = false;
    // Asks for one space between the link's text and "<". If the line has been broken since that
    // text, the URL starts the new line without one.
    if (r.LinkHasText && r.LineHasText) {
        r.PendingSpace = true;
    }
    // BeginText is called directly so that an owed blank line or space goes in front of "<"; the
    // pieces after it belong to the same text.
    BeginText(r);
    Put(r, "<", 1);
    Put(r, r.Href, r.HrefLength);
    Put(r, ">", 1);
}

// ---- the tags ----------------------------------------------------------------

bool NameIs(const HtmlRenderer& r, std::string_view name)
{
    // The length is compared first, so a name over HtmlNameLimit, whose NameLength is 17, cannot
    // match and memcmp stays within Name.
    return r.NameLength == name.size() && std::memcmp(r.Name, name.data(), name.size()) == 0;
}

bool NameIsOneOf(const HtmlRenderer& r, std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names) {
        if (NameIs(r, name)) {
            return true;
        }
    }
    return false;
}

// RawEnd keeps a view of one of these literals between calls, which works because literals last as
// long as the program.
constexpr std::string_view ScriptEnd = "</script";
constexpr std::string_view StyleEnd = "</style";
constexpr std::string_view TitleEnd = "</title";

// A link is shown where its href leads somewhere outside the text.
bool ShowsHref(const HtmlRenderer& r)
{
    // An href such as "#top" points into the same text and is not shown. The length test comes
    // first because Href[0] means nothing when it is empty.
    return r.HrefLength > 0 && !r.HrefTooLong && r.Href[0] != '#';
}

void OpenLink(HtmlRenderer& r)
{
    // A new <a> ends a link still open, so links do not nest. BeginValue has already done this if
    // the tag has an href; this covers an <a> without one.
    EndLink(r);
    if (r.HrefInTag && ShowsHref(r)) {
        r.LinkOpen = true;
        r.LinkHasText = false;
    }
}

// What a whole tag does to the text.
void FinishTag(HtmlRenderer& r)
{
    // Set before the rules below, since script, style and title replace it with RawText.
    r.Lex = HtmlLex::Text;
    if (NameIs(r, "br")) {
        // Breaks even an empty line, so "<br><br>" leaves an empty one, where EndBlock would add
        // nothing.
        BreakLine(r);
    } else if (NameIsOneOf(r, {"p", "h1", "h2", "h3", "h4", "h5", "h6"})) {
        Paragraph(r);
    } else if (NameIsOneOf(r, {"tr", "table"})) {
        EndBlock(r);
        r.Cells = 0;
    } else if (NameIsOneOf(r, {"td", "th"})) {
        if (!r.Closing) {
            CellTab(r);
        }
    } else if (NameIs(r, "a")) {
        if (r.Closing) {
            EndLink(r);
        } else {
            OpenLink(r);
        }
    } else if (NameIs(r, "pre")) {
        EndBlock(r);
        // A stray "</pre>" leaves the depth at 0; the count is unsigned and would otherwise wrap,
        // leaving the rest of the text as if in <pre>.
        r.PreDepth = r.Closing ? (r.PreDepth > 0 ? r.PreDepth - 1 : 0) : r.PreDepth + 1;
        r.PreStart = !r.Closing;
    } else if (NameIsOneOf(r, {"div", "li", "ul", "ol", "dl", "dt", "dd", "blockquote", "hr", "section", "article",
                               "header", "footer", "nav", "aside", "main", "form", "address", "figure",
                               "figcaption", "center"})) {
        EndBlock(r);
    } else if (!r.Closing && NameIsOneOf(r, {"script", "style", "title"})) {
        r.RawEnd = NameIs(r, "script") ? ScriptEnd : NameIs(r, "style") ? StyleEnd : TitleEnd;
        r.RawMatched = 0;
        r.Lex = HtmlLex::RawText;
    }
    // Cleared after each tag, so an <a> without an href cannot show the URL left in Href by an
    // earlier link.
    r.HrefInTag = false;
}

void AddName(char* name, std::size_t& length, char byte)
{
    if (length < HtmlNameLimit) {
        name[length] = AsciiLower(byte);
    }
    // The length stops at HtmlNameLimit + 1. A 20-letter name ends with 17, which marks it as too
    // long without writing past the buffer.
    length += length <= HtmlNameLimit ? 1 : 0;
}

void AddHrefByte(HtmlRenderer& r, char byte)
{
    // The byte after the 2048th marks the whole href as too long; ShowsHref then hides the link
    // instead of showing a cut URL.
    if (r.HrefLength == HtmlLinkLimit) {
        r.HrefTooLong = true;
        return;
    }
    r.Href[r.HrefLength++] = byte;
}

void AddHrefBytes(HtmlRenderer& r, const char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        AddHrefByte(r, bytes[i]);
    }
}

void BeginValue(HtmlRenderer& r)
{
    // AddName has put the name in lower case, so "HREF" matches too. An href on an end tag or on
    // another element is passed over.
    r.TakingHref = !r.Closing && NameIs(r, "a") && r.AttributeLength == 4 && std::memcmp(r.Attribute, "href", 4) == 0;
    if (r.TakingHref) {
        // Must come before HrefLength is reset, because EndLink still writes the old URL from
        // Href.
        EndLink(r);  // the href of the link before is of no more use
        r.HrefLength = 0;
        r.HrefTooLong = false;
        r.HrefInTag = true;
    }
}

// A byte of a value: an href's goes into it, but blanks and control bytes.
void ValueByte(HtmlRenderer& r, char byte)
{
    // The cast keeps bytes of 0x80 and up, which would be negative where char is signed. Dropping
    // blanks joins a URL that was wrapped over several lines.
    if (r.TakingHref && static_cast<unsigned char>(byte) > 0x20 && byte != 0x7f) {
        AddHrefByte(r, byte);
    }
}

// The entity read, decoded into the text or the href; one not known goes as
// it came.
void EndEntity(HtmlRenderer& r, bool semicolon)
{
    // Goes back to the state the entity began in, so that EntityByte can read the ending byte
    // again there.
    r.Lex = r.EntityFrom;
    std::string_view name(r.Entity, r.EntityLength);
    char32_t code = semicolon ? EntityCharacter(name) : NoCharacter;
    bool inValue = r.EntityFrom != HtmlLex::Text;
    if (code == NoCharacter) {
        if (inValue) {
            if (r.TakingHref) {
                AddHrefByte(r, '&');
                AddHrefBytes(r, r.Entity, r.EntityLength);
                if (semicolon) {
                    AddHrefByte(r, ';');
                }
            }
            return;
        }
        PutText(r, "&", 1);
        Put(r, r.Entity, r.EntityLength);
        if (semicolon) {
            Put(r, ";", 1);
        }
        return;
    }
    if (!inValue) {
        // Goes through PutCharacter so that decoded blanks and control characters follow the rules
        // for text.
        PutCharacter(r, code);
    } else if (r.TakingHref && code > 0x20 && code != 0x7f) {
        char bytes[4];
        AddHrefBytes(r, bytes, EncodeCharacter(r.Kind, code, bytes));
    }
}

void BeginEntity(HtmlRenderer& r)
{
    // The state has to be saved before Lex is overwritten below.
    r.EntityFrom = r.Lex;
    r.EntityLength = 0;
    r.Lex = HtmlLex::Entity;
}

// A byte of text that is neither markup nor a blank: control bytes go
// (ESC stays, for ISO-2022-JP).
bool IsPlainText(unsigned char byte)
{
    return byte != '<' && byte != '&' && (byte > 0x20 || byte == 0x1b) && byte != 0x7f;
}

// Text up to the next byte that needs a look of its own; returns the bytes
// taken.
std::size_t TakeText(HtmlRenderer& r, std::string_view bytes)
{
    // bytes must not be empty, as bytes[0] is read when no run is found. At least 1 is returned,
    // so RenderHtml's loop moves on.
    std::size_t run = 0;
    while (run < bytes.size() && IsPlainText(static_cast<unsigned char>(bytes[run]))) {
        ++run;
    }
    if (run > 0) {
        // The run goes out as it came, in the HTML's own charset; only decoded entities pass
        // through EncodeCharacter.
        PutText(r, bytes.data(), run);
        r.PreStart = false;
        return run;
    }
    char byte = bytes[0];
    if (byte == '<') {
        r.Lex = HtmlLex::TagOpen;
    } else if (byte == '&') {
        BeginEntity(r);
    } else if (IsHtmlSpace(byte)) {
        Space(r, byte);
    }
    return 1;
}

// The byte after "<": a tag's name, an end tag, markup, or text after all.
void TagOpenByte(HtmlRenderer& r, char byte)
{
    r.NameLength = 0;
    r.Closing = false;
    if (IsAsciiLetter(byte)) {
        AddName(r.Name, r.NameLength, byte);
        r.Lex = HtmlLex::TagName;
    } else if (byte == '/') {
        r.Closing = true;
        r.Lex = HtmlLex::TagName;
    } else if (byte == '!') {
        r.Dashes = 0;
        r.Lex = HtmlLex::MarkupOpen;
    } else if (byte == '?') {
        r.Lex = HtmlLex::Bogus;
    } else {
        // Set before TakeText, which may change it again: in "<<b>" the first "<" becomes text and
        // the second opens a tag.
        r.Lex = HtmlLex::Text;
        PutText(r, "<", 1);
        TakeText(r, std::string_view(&byte, 1));
    }
}

void TagByte(HtmlRenderer& r, char byte)
{
    switch (r.Lex) {
    case HtmlLex::TagName:
        if (byte == '>') {
            FinishTag(r);
        } else if (IsHtmlSpace(byte) || byte == '/') {
            r.Lex = HtmlLex::BeforeAttribute;
        } else {
            AddName(r.Name, r.NameLength, byte);
        }
        return;
    case HtmlLex::BeforeAttribute:
    case HtmlLex::AfterAttributeName:
        if (byte == '>') {
            // Lets blanks stand before the "=", as in "href = x". After a finished value an "="
            // would start a new name instead.
            FinishTag(r);
        } else if (byte == '=' && r.Lex == HtmlLex::AfterAttributeName) {
            r.Lex = HtmlLex::BeforeValue;
        } else if (!IsHtmlSpace(byte) && byte != '/') {
            r.AttributeLength = 0;
            AddName(r.Attribute, r.AttributeLength, byte);
            r.Lex = HtmlLex::AttributeName;
        }
        return;
    case HtmlLex::AttributeName:
        if (byte == '>') {
            FinishTag(r);
        } else if (byte == '=') {
            r.Lex = HtmlLex::BeforeValue;
        } else if (IsHtmlSpace(byte) || byte == '/') {
            r.Lex = HtmlLex::AfterAttributeName;
        } else {
            AddName(r.Attribute, r.AttributeLength, byte);
        }
        return;
    case HtmlLex::BeforeValue:
        if (byte == '>') {
            FinishTag(r);
        } else if (byte == '"' || byte == '\'') {
            BeginValue(r);
            r.Quote = byte;
            r.Lex = HtmlLex::QuotedValue;
        } else if (!IsHtmlSpace(byte)) {
            BeginValue(r);
            r.Lex = HtmlLex::UnquotedValue;
            ValueByte(r, byte);
        }
        return;
    case HtmlLex::QuotedValue:
        // Only the quote that opened the value ends it, so a ">" or the other kind of quote within
        // is part of the value.
        if (byte == r.Quote) {
            r.TakingHref = false;
            r.Lex = HtmlLex::BeforeAttribute;
        } else if (byte == '&') {
            BeginEntity(r);
        } else {
            ValueByte(r, byte);
        }
        return;
    case HtmlLex::UnquotedValue:
        if (byte == '>') {
            r.TakingHref = false;
            FinishTag(r);
        } else if (IsHtmlSpace(byte)) {
            r.TakingHref = false;
            r.Lex = HtmlLex::BeforeAttribute;
        } else if (byte == '&') {
            BeginEntity(r);
        } else {
            ValueByte(r, byte);
        }
        return;
    default: return;
    }
}

void EntityByte(HtmlRenderer& r, char byte)
{
    if (byte == ';') {
        EndEntity(r, true);
        return;
    }
    // An entity longer than HtmlEntityLimit ends here undecoded, and its text goes on as ordinary
    // bytes.
    if (IsEntityByte(byte) && r.EntityLength < HtmlEntityLimit) {
        r.Entity[r.EntityLength++] = byte;
        return;
    }
    EndEntity(r, false);
    // The byte that ended it is read again where the entity stood.
    if (r.Lex == HtmlLex::Text) {
        TakeText(r, std::string_view(&byte, 1));
    } else {
        TagByte(r, byte);
    }
}

// "<!": a comment ("<!--"), else markup to the next ">".
void MarkupByte(HtmlRenderer& r, char byte)
{
    switch (r.Lex) {
    case HtmlLex::MarkupOpen:
        // A second "-" begins a comment. Another byte, as in "<!DOCTYPE html>", makes it markup
        // skipped to the next ">".
        if (byte == '-' && ++r.Dashes == 2) {
            r.Dashes = 0;
            r.Lex = HtmlLex::Comment;
        } else if (byte != '-') {
            r.Lex = byte == '>' ? HtmlLex::Text : HtmlLex::Bogus;
        }
        return;
    case HtmlLex::Comment:
        // Two or more dashes will do, so "--->" ends a comment as well, while a lone "->" does
        // not.
        if (byte == '>' && r.Dashes >= 2) {
            r.Lex = HtmlLex::Text;
        }
        r.Dashes = byte == '-' ? r.Dashes + 1 : 0;
        return;
    default:
        if (byte == '>') {
            r.Lex = HtmlLex::Text;
        }
        return;
    }
}

// The contents of script, style or title, up to "</NAME" and a byte that
// ends a tag's name.
void RawTextByte(HtmlRenderer& r, char byte)
{
    // The whole of "</script" has been met, and this byte decides: with "</scripts" the name goes
    // on, so it is still content.
    if (r.RawMatched == r.RawEnd.size()) {
        if (IsHtmlSpace(byte) || byte == '/' || byte == '>') {
            r.NameLength = 0;
            // Sets up the name as if TagOpenByte and TagByte had read it, without the "</".
            // TagByte then takes the rest of the end tag, attributes included, and FinishTag
            // returns to Text.
            for (char name : r.RawEnd.substr(2)) {
                AddName(r.Name, r.NameLength, name);
            }
            r.Closing = true;
            r.Lex = HtmlLex::BeforeAttribute;
            TagByte(r, byte);
            return;
        }
        r.RawMatched = 0;
    }
    if (AsciiLower(byte) == r.RawEnd[r.RawMatched]) {
        ++r.RawMatched;
    } else {
        // "<" occurs only at the start of RawEnd, so after a mismatch the match can restart only
        // with this byte. That way "<</script>" is still found.
        r.RawMatched = byte == '<' ? 1 : 0;
    }
}

}  // namespace

std::string HtmlDeclaredCharset(std::string_view start)
{
    // A byte-order mark wins over whatever a <meta> says.
    if (start.size() >= 3 && start.substr(0, 3) == "\xEF\xBB\xBF") {
        return "UTF-8";
    }
    start = start.substr(0, HtmlCharsetPrescan);
    std::size_t at = 0;
    while ((at = FindIgnoringCase(start, "<meta", at)) != std::string_view::npos) {
        at += 5;
        // Skips longer names that start alike, such as "<metadata>"; the search goes on from
        // behind the five bytes just passed.
        if (at < start.size() && !IsHtmlSpace(start[at]) && start[at] != '/') {
            continue;
        }
        std::size_t end = start.find('>', at);
        std::string_view tag = start.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        std::string_view named = MetaCharset(tag);
        // A <meta> that names no charset, such as one for the viewport, is passed over. The first
        // that does settles it, and later ones are not looked at.
        if (!named.empty()) {
            return CodesetCharset(named);
        }
    }
    return std::string();
}

void StartHtmlRendering(HtmlRenderer& renderer, HtmlTextSink sink, std::string_view charset)
{
    // Zero is the starting value of the counts, lengths and flags. This has to come first, as it
    // would wipe the sink and states set below.
    std::memset(static_cast<void*>(&renderer), 0, sizeof renderer);
    renderer.Sink = sink;
    renderer.RawEnd = std::string_view();
    renderer.Lex = HtmlLex::Text;
    bool utf8 = SameIgnoringCase(charset, "UTF-8");
    bool latin1 = SameIgnoringCase(charset, "ISO-8859-1") || SameIgnoringCase(charset, "windows-1252");
    // With another charset the text's own bytes still pass unchanged; only decoded characters
    // beyond ASCII turn into "?".
    renderer.Kind = utf8 ? HtmlCharsetKind::Utf8 : latin1 ? HtmlCharsetKind::Latin1 : HtmlCharsetKind::Other;
}

void RenderHtml(HtmlRenderer& r, std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Text is taken in runs, the other states byte by byte. The state is tested anew each time
        // round, as a handler may have changed it.
        if (r.Lex == HtmlLex::Text) {
            at += TakeText(r, bytes.substr(at));
            continue;
        }
        char byte = bytes[at++];
        switch (r.Lex) {
        case HtmlLex::Entity: EntityByte(r, byte); break;
        case HtmlLex::TagOpen: TagOpenByte(r, byte); break;
        case HtmlLex::MarkupOpen:
        case HtmlLex::Comment:
        case HtmlLex::Bogus: MarkupByte(r, byte); break;
        case HtmlLex::RawText: RawTextByte(r, byte); break;
        default: TagByte(r, byte); break;
        }
    }
}

void EndHtmlRendering(HtmlRenderer& r)
{
    // An entity cut off by the end goes as written: a final "&amp" stays "&amp". One inside an
    // attribute value only returns to the tag.
    if (r.Lex == HtmlLex::Entity) {
        EndEntity(r, false);
    }
    // A final "<" with nothing after it is text. A tag begun but not finished is dropped.
    if (r.Lex == HtmlLex::TagOpen) {
        PutText(r, "<", 1);
    }
    // Before EndBlock, so that the URL still stands on the last line and not behind its end.
    EndLink(r);
    EndBlock(r);
    Flush(r);
}
