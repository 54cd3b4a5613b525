// What the program reads of an HTML text it sends (--html): the character
// set the text names, and its plain rendering, which goes as the text part
// where no line is given so that no message goes as HTML alone.
//
// The rendering streams: the HTML comes in pieces of any size, and the
// lines of text go to a sink as they are made, through bounded buffers, so
// that a text of any size takes the same memory.
//
//   HtmlRenderer renderer;
//   StartHtmlRendering(renderer, sink, charset);
//   for each piece of the file: RenderHtml(renderer, piece);
//   EndHtmlRendering(renderer);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where the HTML5 prescan looks for a <meta> that names the charset.
constexpr std::size_t HtmlCharsetPrescan = 1024;

// The charset the start of an HTML text names, as it spells it: a UTF-8
// byte-order mark, else the first <meta charset=...>, or <meta
// http-equiv="Content-Type" content="...; charset=...">, within the first
// HtmlCharsetPrescan bytes; empty when none does, or when the name is not a
// MIME token (letters, digits and "-_.:+").
std::string HtmlDeclaredCharset(std::string_view start);

// Takes the rendering: Text gets bytes of the current line (never a CR or
// LF; a character may be cut between two calls), LineEnd ends the line.
struct HtmlTextSink {
    void (*Text)(void* context, std::string_view bytes);
    void (*LineEnd)(void* context);
    void* Context;
};

// Bytes of a tag's or attribute's name that are kept: a longer one is
// none that the renderer knows.
constexpr std::size_t HtmlNameLimit = 16;
// Bytes of an entity between "&" and ";".
constexpr std::size_t HtmlEntityLimit = 32;
// Bytes of a link's href kept; a longer one is not shown.
constexpr std::size_t HtmlLinkLimit = 2048;
// Bytes of text held before they go to the sink.
constexpr std::size_t HtmlOutLimit = 512;

enum class HtmlLex : unsigned char {
    Text,
    Entity,
    TagOpen,         // "<"
    TagName,
    BeforeAttribute,
    AttributeName,
    AfterAttributeName,
    BeforeValue,
    QuotedValue,
    UnquotedValue,
    MarkupOpen,      // "<!"
    Comment,         // "<!--" to "-->"
    Bogus,           // "<!...>", "<?...>" and the like, to ">"
    RawText,         // the contents of script, style and title, to their end tag
};

enum class HtmlCharsetKind : unsigned char { Utf8, Latin1, Other };

struct HtmlRenderer {
    HtmlTextSink Sink;
    HtmlCharsetKind Kind;
    HtmlLex Lex;
    HtmlLex EntityFrom;  // Text, or a value: where an entity goes back to
    // The tag being read: its name in ASCII lower case (NameLength past
    // HtmlNameLimit: one not known), whether it closes, the attribute's name.
    char Name[HtmlNameLimit];
    std::size_t NameLength;
    bool Closing;
    char Attribute[HtmlNameLimit];
    std::size_t AttributeLength;
    char Quote;
    bool TakingHref;
    char Entity[HtmlEntityLimit];
    std::size_t EntityLength;
    std::size_t Dashes;  // "-" in a row, in a comment or "<!"
    // Script, style or title: the end tag looked for ("</script"), and how
    // much of it has been met.
    std::string_view RawEnd;
    std::size_t RawMatched;
    // A link's href (in its tag, then while its text goes), decoded.
    char Href[HtmlLinkLimit];
    std::size_t HrefLength;
    bool HrefTooLong;
    bool HrefInTag;
    bool LinkOpen;
    bool LinkHasText;
    // The lines made: whether the current one holds text, a blank waits to
    // go in front of the next text, the last bytes were a cell's tab, an
    // empty line waits for the next text (a paragraph), lines so far, and
    // whether the last was empty.
    bool LineHasText;
    bool PendingSpace;
    bool AfterTab;
    bool WantBlankLine;
    bool LastLineEmpty;
    unsigned long long Lines;
    std::size_t Cells;  // cells begun in the current table row
    std::size_t PreDepth;
    bool PreStart;      // just after <pre>: a line end there is not text
    char Out[HtmlOutLimit];
    std::size_t OutLength;
};

// Sets renderer up to hand its lines to sink; charset (the HTML's, a MIME
// name) is what decoded entities are written in: UTF-8, Latin-1 (ISO-8859-1
// and windows-1252: what they hold of Latin-1), else ASCII alone, with "?"
// for a character that the set cannot hold.
void StartHtmlRendering(HtmlRenderer& renderer, HtmlTextSink sink, std::string_view charset);

// Renders the next bytes of the HTML. Tags are dropped; <br> ends a line;
// <p> and the headings <h1> to <h6> stand on lines of their own with an
// empty line between them and the text around; <div>, <tr>, <li> and the
// other blocks (table, ul, ol, dl, dt, dd, blockquote, pre, hr, section,
// article, header, footer, nav, aside, main, form, address, figure,
// figcaption, center) begin and end lines; the cells of a row (<td>, <th>)
// are separated by a tab; a link (<a href>) is its text and " <URL>"; the
// contents of <script>, <style> and <title> and comments are dropped;
// entities are decoded (the named ones of HTML 4's Latin-1 set and a few
// more, and numeric ones, those of 128 to 159 as windows-1252 has them);
// blanks and line ends run together into one space, and none begins or
// ends a line, but in <pre>, where they stay; &nbsp; is a space that
// stays. Control bytes are dropped.
void RenderHtml(HtmlRenderer& renderer, std::string_view bytes);

// The end of the HTML: an entity, a link or a line not ended yet goes.
void EndHtmlRendering(HtmlRenderer& renderer);
