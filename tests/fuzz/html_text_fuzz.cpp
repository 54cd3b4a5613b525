// The HTML's plain rendering: the text it hands on never holds a CR, LF,
// NUL or other control byte but a tab (and ESC), and ends in a line end
// where it holds anything; and the pieces the HTML comes in change nothing. The charset prescan finds a MIME token or nothing.
//
// The first byte chooses the charset and the size of the pieces (1 to 64
// bytes); the rest is the HTML.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "message/html_text.h"

namespace {

void Collect(void* context, std::string_view bytes)
{
    for (char byte : bytes) {
        unsigned char value = static_cast<unsigned char>(byte);
        FUZZ_CHECK(value >= 0x20 || byte == '\t' || byte == 0x1b);
        FUZZ_CHECK(value != 0x7f);
    }
    *static_cast<std::string*>(context) += bytes;
}

void CollectLineEnd(void* context)
{
    *static_cast<std::string*>(context) += '\n';
}

std::string Rendered(std::string_view html, std::string_view charset, std::size_t piece)
{
    std::string text;
    HtmlRenderer renderer;
    StartHtmlRendering(renderer, HtmlTextSink{Collect, CollectLineEnd, &text}, charset);
    while (!html.empty()) {
        std::size_t take = piece < html.size() ? piece : html.size();
        RenderHtml(renderer, html.substr(0, take));
        html.remove_prefix(take);
    }
    EndHtmlRendering(renderer);
    return text;
}

constexpr std::string_view Charsets[] = {"UTF-8", "ISO-8859-1", "Shift_JIS", "KOI8-R"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    std::string_view charset = Charsets[data[0] & 3];
    std::size_t piece = static_cast<std::size_t>((data[0] >> 2) + 1);
    std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string whole = Rendered(html, charset, html.size() + 1);
    FUZZ_CHECK(whole == Rendered(html, charset, piece));
    FUZZ_CHECK(whole.empty() || whole.back() == '\n');
    std::string named = HtmlDeclaredCharset(html);
    for (char byte : named) {
        bool token = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                     std::string_view("-_.:+").find(byte) != std::string_view::npos;
        FUZZ_CHECK(token);
    }
    return 0;
}
