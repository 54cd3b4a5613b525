#include "body/html_part.h"

#include <cstring>
#include <string>
#include <vector>

#include "body/attachments.h"
#include "body/body_sources.h"
#include "common/ascii.h"
#include "common/arguments.h"
#include "common/options.h"
#include "common/run_end.h"
#include "message/html_text.h"
#include "message/mime.h"
#include "message/quoted_printable.h"
#include "platform/charset.h"
#include "platform/input_file.h"
#include "smtp/connection.h"
#include "smtp/line_sender.h"

namespace {

FilePart Html;
std::string Charset;
std::vector<FilePart> InlineParts;
std::string AlternativeBoundary;
std::string RelatedBoundary;

// Bytes read at once: as much as one read over TLS takes, and room for a
// line cut by the end of the read before.
constexpr std::size_t ReadSize = TlsBufferUse;
char Block[ReadSize + LineLimit];
std::size_t Filled;

// ---- the look before the connection ---------------------------------------

struct HtmlScan {
    std::uint64_t Column;  // bytes of the current line so far, a CR at its end too
    bool EndsInCr;         // the last of them is a CR
    bool LinesFit;
    unsigned char Any;     // every byte or-ed
};

void ScanHtml(HtmlScan& scan, const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        scan.Any |= static_cast<unsigned char>(data[i]);
    }
    if (std::memchr(data, '\0', size) != nullptr) {
        scan.LinesFit = false;
    }
    const char* end = data + size;
    while (data < end) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const char* stop = lf == nullptr ? end : lf;
        std::size_t length = static_cast<std::size_t>(stop - data);
        if (length > 0) {
            // A CR but the last of the line's bytes, or one with more of
            // the line behind it, is a lone one.
            const char* cr = static_cast<const char*>(std::memchr(data, '\r', length));
            scan.LinesFit = scan.LinesFit && !scan.EndsInCr && (cr == nullptr || cr == stop - 1);
            scan.EndsInCr = stop[-1] == '\r';
            scan.Column += length;
        }
        if (lf == nullptr) {
            return;
        }
        scan.LinesFit = scan.LinesFit && scan.Column - (scan.EndsInCr ? 1 : 0) <= TextLineLimit;
        scan.Column = 0;
        scan.EndsInCr = false;
        data = lf + 1;
    }
}

[[noreturn]] void FailOpening()
{
    FailRun("Cannot read HTML file " + WithControlsShown(Html.Path) + "!", ExitNoInput);
}

// The whole file, read ahead where the queue's first pages take it: nothing
// is queued before the connection is opened.
void LookAtHtml(ConnectionState& state)
{
    HtmlScan scan{0, false, true, 0};
    std::uint64_t offset = 0;
    for (;;) {
        long got = PeekInputFile(Html.File, offset, state.Output, ReadSize);
        if (got < 0) {
            FailOpening();
        }
        if (got == 0) {
            break;
        }
        if (offset == 0) {
            Charset = HtmlDeclaredCharset(std::string_view(state.Output, static_cast<std::size_t>(got)));
        }
        ScanHtml(scan, state.Output, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    bool lastFits = scan.Column <= TextLineLimit && !scan.EndsInCr;
    state.Html.LinesFit = scan.LinesFit && lastFits;
    state.Html.Ascii = (scan.Any & 0x80) == 0;
    if (Charset.empty()) {
        Charset = TextCharset();
    }
    state.Html.Charset = Charset;
}

std::string NewBoundaryOrFail()
{
    std::string boundary;
    if (!NewBoundary(boundary)) {
        FailRun("Client Error: the system gives no random bytes for the MIME boundary!", ExitOsError);
    }
    return boundary;
}

void OpenInlineParts(ConnectionState& state)
{
    const std::vector<std::string>& paths = Options().Inline;
    std::string charset = TextCharset();
    std::vector<std::string> names;
    for (const std::string& path : paths) {
        InlineParts.push_back(OpenFilePart(path, "inline file"));
        names.push_back(ContentIdName(BaseName(path, PathSeparators()), charset));
    }
    if (InlineParts.empty()) {
        return;
    }
    RelatedBoundary = NewBoundaryOrFail();
    state.Html.RelatedBoundary = RelatedBoundary;
    std::vector<std::string> ids = InlineContentIds(names);
    for (std::size_t i = 0; i < InlineParts.size(); ++i) {
        FilePart& part = InlineParts[i];
        std::string_view name = BaseName(part.Path, PathSeparators());
        part.PartStart = InlinePartStart(RelatedBoundary, name, MediaTypeOf(name), charset, ids[i]);
        state.Progress.AttachedBytes += FilePartWireBytes(part);
    }
    state.Progress.AttachedBytes += ClosingDelimiter(RelatedBoundary).size();
}

// ---- the text part: the rendering ----------------------------------------------

void RenderedText(void* context, std::string_view bytes)
{
    AppendBodyText(*static_cast<ConnectionState*>(context), bytes);
}

void RenderedLineEnd(void* context)
{
    EndBodyLine(*static_cast<ConnectionState*>(context));
}

HtmlRenderer Renderer;

// ---- the HTML part ----------------------------------------------------------------

std::string_view EncodingName(const HtmlState& html)
{
    return html.QuotedPrintable ? "quoted-printable" : html.EightBit ? "8bit" : "7bit";
}

// What goes between the text and the HTML: the delimiter line, the
// multipart/related part's header and its first delimiter where there are
// inline files, and the HTML part's header.
std::string HtmlPartOpening(const HtmlState& html)
{
    std::string opening = "\r\n";
    if (html.RelatedBoundary.empty()) {
        return opening + HtmlPartStart(html.AlternativeBoundary, html.Charset, EncodingName(html));
    }
    opening += "--" + std::string(html.AlternativeBoundary) + "\r\n";
    opening += MultipartPartHeader("related", html.RelatedBoundary, "text/html", html.EightBit);
    return opening + HtmlPartStart(html.RelatedBoundary, html.Charset, EncodingName(html));
}

QuotedPrintableEncoder Encoder;

void SendEncodedLine(void* context, std::string_view line)
{
    SendTextLine(*static_cast<ConnectionState*>(context), line);
}

[[noreturn]] void FailReading(ConnectionState& state)
{
    FailConnection(state,
                   "Client Error: failed in the middle of reading HTML file " + WithControlsShown(Html.Path) + "!",
                   ExitIoError);
}

// Bytes of one line of an HTML that goes as it is, up to its end (ended:
// a LF, with any CR in front of it, was taken off) or cut by the end of a
// read. A CR that is no part of a CR LF ends a line too.
void SendPlainPiece(ConnectionState& state, std::string_view piece, bool ended)
{
    if (piece.find('\0') != std::string_view::npos) {
        FailConnection(state, "The message text holds a NUL byte, which 8-bit text cannot carry!", ExitDataError);
    }
    for (;;) {
        std::size_t cr = piece.find('\r');
        if (cr == std::string_view::npos) {
            break;
        }
        AppendText(state, piece.substr(0, cr));
        EndTextLine(state);
        piece.remove_prefix(cr + 1);
    }
    AppendText(state, piece);
    if (ended) {
        EndTextLine(state);
    }
}

// The same in quoted-printable: a CR or NUL inside a line is encoded.
void SendEncodedPiece(std::string_view piece, bool ended)
{
    AppendQuotedPrintable(Encoder, piece);
    if (ended) {
        EndQuotedPrintableLine(Encoder);
    }
}

// Whether the next byte sent begins a line of the HTML.
bool AtLineStart = true;

// Sends the whole lines in Block; what is left (a line cut by the end of
// the read, short enough to wait for its end) moves to its front. At the
// end of the file it goes too, not ended.
void SendBlockLines(ConnectionState& state, bool atEnd)
{
    bool encoded = state.Html.QuotedPrintable;
    std::size_t at = 0;
    while (at < Filled) {
        const char* data = Block + at;
        std::size_t size = Filled - at;
        if (!encoded && AtLineStart) {
            std::size_t taken = QueueReadyLines(state, data, size, true);
            if (taken > 0) {
                at += taken;
                continue;
            }
        }
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
        if (lf == nullptr && !atEnd && size <= TextLineLimit + 1) {
            break;  // it comes whole with the next read
        }
        // A line too long to wait for goes on in pieces, its last byte kept:
        // it may be the CR of a CR LF.
        std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - data) : atEnd ? size : size - 1;
        std::string_view piece(data, length);
        if (lf != nullptr && !piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        if (encoded) {
            SendEncodedPiece(piece, lf != nullptr);
        } else {
            SendPlainPiece(state, piece, lf != nullptr);
        }
        AtLineStart = lf != nullptr;
        at += length + (lf != nullptr ? 1 : 0);
    }
    std::memmove(Block, Block + at, Filled - at);
    Filled -= at;
}

// The HTML's bytes, as its part carries them. Returns whether its last line
// was left without its end, which the delimiter behind it then gives.
bool SendHtmlText(ConnectionState& state)
{
    if (state.Html.QuotedPrintable) {
        StartQuotedPrintable(Encoder, SendEncodedLine, &state);
    } else {
        CutTextBetweenCharacters(state, state.Html.Charset);
    }
    std::uint64_t read = 0;
    Filled = 0;
    AtLineStart = true;
    for (;;) {
        long got = ReadInputFile(Html.File, Block + Filled, ReadSize);
        if (got < 0) {
            FailReading(state);
        }
        if (got == 0) {
            break;
        }
        read += static_cast<std::uint64_t>(got);
        Filled += static_cast<std::size_t>(got);
        SendBlockLines(state, false);
    }
    SendBlockLines(state, true);
    std::uint64_t now = 0;
    if (read < Html.File.Size && (!InputFileSizeNow(Html.File, now) || now < Html.File.Size)) {
        FailReading(state);
    }
    CloseInputFile(Html.File);
    if (AtLineStart) {
        return false;
    }
    if (state.Html.QuotedPrintable) {
        EndQuotedPrintableLine(Encoder);
    } else {
        EndTextLine(state);
    }
    return true;
}

// Wire text that begins with the CR LF of a delimiter, less it where the
// line before has just been ended.
void QueueDelimited(ConnectionState& state, std::string_view text, bool lineEnded)
{
    text.remove_prefix(lineEnded ? 2 : 0);
    QueueWireText(state, text.data(), text.size());
}

}  // namespace

void OpenHtml(ConnectionState& state)
{
    const CommandOptions& options = Options();
    if (!options.HasHtml) {
        return;
    }
    Html = FilePart{options.Html, "HTML file", {}, {}};
    if (OpenInputFile(Html.Path, Html.File) != FileOpening::Opened) {
        FailOpening();
    }
    OpenInlineParts(state);
    LookAtHtml(state);
    state.Html.On = true;
    state.Html.TextRendered = ArgumentCount() < 5;
    AlternativeBoundary = NewBoundaryOrFail();
    state.Html.AlternativeBoundary = AlternativeBoundary;
    state.Progress.AttachedBytes += Html.File.Size + ClosingDelimiter(AlternativeBoundary).size();
}

void SendRenderedText(ConnectionState& state)
{
    StartHtmlRendering(Renderer, HtmlTextSink{RenderedText, RenderedLineEnd, &state}, state.Html.Charset);
    std::uint64_t offset = 0;
    for (;;) {
        long got = PeekInputFile(Html.File, offset, Block, ReadSize);
        if (got < 0) {
            FailReading(state);
        }
        if (got == 0) {
            break;
        }
        RenderHtml(Renderer, std::string_view(Block, static_cast<std::size_t>(got)));
        offset += static_cast<std::uint64_t>(got);
    }
    EndHtmlRendering(Renderer);
}

void SendHtmlParts(ConnectionState& state)
{
    if (!state.Html.On) {
        return;
    }
    std::string opening = HtmlPartOpening(state.Html);
    QueueWireText(state, opening.data(), opening.size());
    bool lineEnded = SendHtmlText(state);
    for (FilePart& part : InlineParts) {
        if (lineEnded) {
            part.PartStart.erase(0, 2);
            lineEnded = false;
        }
        SendFilePart(state, part);
    }
    if (!InlineParts.empty()) {
        QueueDelimited(state, ClosingDelimiter(RelatedBoundary), lineEnded);
        lineEnded = false;
    }
    QueueDelimited(state, ClosingDelimiter(AlternativeBoundary), lineEnded);
}
