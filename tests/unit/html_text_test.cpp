/*
 * Checks the HTML to text renderer and the search for a charset declared in a document's start.
 * The renderer hands text and line ends to two callbacks, which append both to one string, so a
 * case is just HTML in and text out. A rendering is started with its sink and charset, fed any
 * number of pieces and then ended; the helper does this twice with different pieces and compares
 * the two. Two tables drive the parameterised tests.
 */
#include "message/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rendering as lines joined by "\n", each piece of text checked for
// line ends.
struct Collected {
    std::string Text;
};

// Line ends may reach the sink only through the other callback. A CR or LF inside a piece of text
// would look right in the joined string, so it is checked here, before the two are mixed.
void CollectText(void* context, std::string_view bytes)
{
    EXPECT_EQ(bytes.find_first_of("\r\n"), std::string_view::npos);
    static_cast<Collected*>(context)->Text += bytes;
}

void CollectLineEnd(void* context)
{
    static_cast<Collected*>(context)->Text += '\n';
}

// Rendered whole, and again a byte at a time: the pieces make no difference.
std::string Rendered(std::string_view html, std::string_view charset = "UTF-8")
{
    // The sink holds this object's address, so it has to outlive the rendering up to its end call.
    Collected whole;
    HtmlRenderer renderer;
    StartHtmlRendering(renderer, HtmlTextSink{CollectText, CollectLineEnd, &whole}, charset);
    RenderHtml(renderer, html);
    // Some output is settled only here: "a<" has to give "a<", while "a<b" gives just "a", so a
    // '<' at the end of the input stays undecided until the end is known.
    EndHtmlRendering(renderer);
    Collected bytewise;
    StartHtmlRendering(renderer, HtmlTextSink{CollectText, CollectLineEnd, &bytewise}, charset);
    for (char byte : html) {
        // The view covers a loop variable and is good for this call only. Cutting after each byte
        // splits tags, entities and multi-byte characters, so the renderer has to carry its state
        // between calls.
        RenderHtml(renderer, std::string_view(&byte, 1));
    }
    EndHtmlRendering(renderer);
    EXPECT_EQ(whole.Text, bytewise.Text) << html;
    return whole.Text;
}

// Charset is that of the output as well: "&eacute;" comes out as the byte E9 in ISO-8859-1, and as
// '?' in KOI8-R. Html is a std::string so that a case can hold a NUL.
struct RenderCase {
    const char* Name;
    std::string Html;
    std::string Text;
    const char* Charset;
};

// Some literals are split after a hex escape, as in "\x9c" "ber", because the compiler would take
// the following 'b' and 'e' as more hex digits. In the numeric cases 146 is read as a Windows-1252
// byte and gives U+2019, while 1114112 is 0x110000, one past the last code point, and gives
// U+FFFD. An href of 3000 bytes is dropped, but its link text stays.
const RenderCase RenderCases[] = {
    {"PlainText", "hello", "hello\n", "UTF-8"},
    {"BlanksRunTogether", "  a \t\r\n  b  ", "a b\n", "UTF-8"},
    {"TagsDropped", "<b>bold</b> and <i class=\"x\">it</i>", "bold and it\n", "UTF-8"},
    {"Br", "one<br>two<BR/>three<br />", "one\ntwo\nthree\n", "UTF-8"},
    {"BrTwiceAnEmptyLine", "a<br><br>b", "a\n\nb\n", "UTF-8"},
    {"Paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo\n", "UTF-8"},
    {"HeadingThenText", "<h1>Title</h1>text<h2>More</h2>", "Title\n\ntext\n\nMore\n", "UTF-8"},
    {"Divs", "<div>a</div><div>b</div>c", "a\nb\nc\n", "UTF-8"},
    {"NestedBlocksNoEmptyLines", "<div><div><div>a</div></div></div><div>b</div>", "a\nb\n", "UTF-8"},
    {"ListItems", "<ul><li>one</li><li>two</ul>after", "one\ntwo\nafter\n", "UTF-8"},
    {"TableCells", "<table><tr><th>h1</th><th>h2</th></tr><tr><td>a</td> <td> b </td></tr></table>",
     "h1\th2\na\tb\n", "UTF-8"},
    {"EmptyCellKeepsItsColumn", "<tr><td></td><td>x</td></tr>", "\tx\n", "UTF-8"},
    {"Link", "see <a href=\"https://example.com/a?b=1&amp;c=2\">the page</a>.",
     "see the page <https://example.com/a?b=1&c=2>.\n", "UTF-8"},
    {"LinkUnquotedHref", "<a href=http://x.org/>x</a>", "x <http://x.org/>\n", "UTF-8"},
    {"LinkWithoutText", "<a href='mailto:a@b.c'></a>", "<mailto:a@b.c>\n", "UTF-8"},
    {"AnchorLinkNotShown", "<a href=\"#top\">top</a>", "top\n", "UTF-8"},
    {"LinkNotClosed", "<a href=\"u\">x", "x <u>\n", "UTF-8"},
    {"LinkInsideLink", "<a href=\"1\">a<a href=\"2\">b</a>", "a <1>b <2>\n", "UTF-8"},
    {"NamedEntities", "&lt;tag&gt; &amp; &quot;q&quot; &apos;", "<tag> & \"q\" '\n", "UTF-8"},
    {"Latin1Entities", "caf&eacute; &Uuml;ber &szlig; &copy;", "caf\xc3\xa9 \xc3\x9c" "ber \xc3\x9f \xc2\xa9\n",
     "UTF-8"},
    {"TypographicEntities", "a&mdash;b&hellip; &euro;5", "a\xe2\x80\x94" "b\xe2\x80\xa6 \xe2\x82\xac" "5\n", "UTF-8"},
    {"NumericEntities", "&#65;&#x42;&#X43; &#128512;", "ABC \xf0\x9f\x98\x80\n", "UTF-8"},
    {"NumericWindows1252", "&#146;&#150;", "\xe2\x80\x99\xe2\x80\x93\n", "UTF-8"},
    {"NumericOutOfRange", "&#0;&#xD800;&#1114112;", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n", "UTF-8"},
    {"UnknownEntityAsItIs", "&bogus; &amp AT&T &", "&bogus; &amp AT&T &\n", "UTF-8"},
    {"NbspStays", "a&nbsp;&nbsp;b", "a  b\n", "UTF-8"},
    {"EntitiesInLatin1", "caf&eacute; &euro;", "caf\xe9 ?\n", "ISO-8859-1"},
    {"EntitiesInOtherSets", "caf&eacute;", "caf?\n", "KOI8-R"},
    {"BytesOfTheCharsetAsTheyAre", "caf\xe9", "caf\xe9\n", "ISO-8859-1"},
    {"ScriptAndStyleDropped", "a<script>if (x < 1) { y = '</p>'; }</script>b<style>p{}</style>c", "abc\n", "UTF-8"},
    {"ScriptEndInCapitals", "<SCRIPT type=x>x</SCRIPT >after", "after\n", "UTF-8"},
    {"ScriptNotEndedByAPrefix", "<script>a</scripts>b</script>c", "c\n", "UTF-8"},
    {"TitleDropped", "<head><title>T</title></head><body>x</body>", "x\n", "UTF-8"},
    {"Comments", "a<!-- <p>not</p> -- -->b<!---->c", "abc\n", "UTF-8"},
    {"Doctype", "<!DOCTYPE html><?xml x?>a", "a\n", "UTF-8"},
    {"LessThanAsText", "1 < 2 and 3 <4", "1 < 2 and 3 <4\n", "UTF-8"},
    {"GreaterThanInAQuotedValue", "<img alt=\"a > b\">x", "x\n", "UTF-8"},
    {"ControlBytesDropped", std::string("a\0b\x01" "c\x7f" "d", 8), "abcd\n", "UTF-8"},
    {"Pre", "<pre>\n  a  b\n\n c</pre>d", "  a  b\n\n c\nd\n", "UTF-8"},
    {"PreDropsOtherBlanks", "<pre>a\fb\r\nc</pre>", "ab\nc\n", "UTF-8"},
    {"NoTrailingBlankLines", "<p>a</p><p></p><br>", "a\n\n", "UTF-8"},
    {"Empty", "", "", "UTF-8"},
    {"UnendedTagAtTheEnd", "a<b", "a\n", "UTF-8"},
    {"LessThanAtTheEnd", "a<", "a<\n", "UTF-8"},
    {"LongUnknownTagName", "<averyveryverylongtagname>x</averyveryverylongtagname>", "x\n", "UTF-8"},
    {"TooLongHrefNotShown", "<a href=\"" + std::string(3000, 'u') + "\">x</a>", "x\n", "UTF-8"},
};

class HtmlRendering : public testing::TestWithParam<RenderCase> {};

TEST_P(HtmlRendering, MakesTheText)
{
    const RenderCase& c = GetParam();
    EXPECT_EQ(Rendered(c.Html, c.Charset), c.Text);
}

// The case name becomes part of the test's name, for which gtest takes only letters, digits and
// underscores, without duplicates.
INSTANTIATE_TEST_SUITE_P(Cases, HtmlRendering, testing::ValuesIn(RenderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) { return info.param.Name; });

struct CharsetCase {
    const char* Name;
    std::string Start;
    std::string Charset;
};

// An empty Charset means that none was found. Some names come back in another spelling (utf8 as
// UTF-8), others as written (windows-1251). A byte order mark outweighs a meta tag, and a content
// attribute counts only beside http-equiv, in either order. In the last case 1024 blanks put the
// tag just behind the part that is searched.
const CharsetCase CharsetCases[] = {
    {"MetaCharset", "<html><head><meta charset=\"utf-8\">", "UTF-8"},
    {"MetaCharsetSingleQuotes", "<meta charset='ISO-8859-15'>", "ISO-8859-15"},
    {"MetaCharsetUnquoted", "<META CHARSET=koi8-r>", "KOI8-R"},
    {"HttpEquiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">", "Shift_JIS"},
    {"HttpEquivAfterContent", "<meta content=\"text/html;charset=windows-1251\" http-equiv=content-type>",
     "windows-1251"},
    {"ContentWithoutHttpEquiv", "<meta name=x content=\"text/html; charset=koi8-r\">", ""},
    {"FirstMetaThatNamesOne", "<meta name=viewport><meta charset=utf8><meta charset=latin2>", "UTF-8"},
    {"ByteOrderMark", "\xef\xbb\xbf<meta charset=koi8-r>", "UTF-8"},
    {"NotAToken", "<meta charset=\"utf 8\">", ""},
    {"MetaLikeName", "<metadata charset=koi8-r>", ""},
    {"None", "<p>x</p>", ""},
    {"PastThePrescan", std::string(1024, ' ') + "<meta charset=koi8-r>", ""},
};

class HtmlCharset : public testing::TestWithParam<CharsetCase> {};

TEST_P(HtmlCharset, IsTheOneNamed)
{
    EXPECT_EQ(HtmlDeclaredCharset(GetParam().Start), GetParam().Charset);
}

INSTANTIATE_TEST_SUITE_P(Cases, HtmlCharset, testing::ValuesIn(CharsetCases),
                         [](const testing::TestParamInfo<CharsetCase>& info) { return info.param.Name; });

}  // namespace
