#include "message/quoted_printable.h"

#include <cstring>

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

bool GoesAsItIs(unsigned char byte)
{
    return byte >= 33 && byte <= 126 && byte != '=';
}

// Bytes of encoded text a line holds: its soft break '=' needs the last place.
constexpr std::size_t TextRoom = QuotedPrintableLineLimit - 1;

void SoftBreak(QuotedPrintableEncoder& encoder)
{
    encoder.Line[encoder.Length] = '=';
    encoder.Sink(encoder.Context, std::string_view(encoder.Line, encoder.Length + 1));
    encoder.Length = 0;
}

// Adds token (one byte as it is, or "=XX") to the line, first handing over
// the line with a soft break when the token would not fit beside it.
void Place(QuotedPrintableEncoder& encoder, const char* token, std::size_t length)
{
    if (encoder.Length + length > TextRoom) {
        SoftBreak(encoder);
    }
    std::memcpy(encoder.Line + encoder.Length, token, length);
    encoder.Length += length;
}

// Adds bytes that all go as they are, a line's room at a time.
void PlaceRun(QuotedPrintableEncoder& encoder, std::string_view run)
{
    while (!run.empty()) {
        if (encoder.Length == TextRoom) {
            SoftBreak(encoder);
        }
        std::size_t take = run.size() < TextRoom - encoder.Length ? run.size() : TextRoom - encoder.Length;
        std::memcpy(encoder.Line + encoder.Length, run.data(), take);
        encoder.Length += take;
        run.remove_prefix(take);
    }
}

void PlaceEncoded(QuotedPrintableEncoder& encoder, unsigned char byte)
{
    char token[3] = {'=', HexDigits[byte >> 4], HexDigits[byte & 15]};
    Place(encoder, token, 3);
}

// The held blank is followed by more of the line: it goes as it is.
void ReleaseHeldBlank(QuotedPrintableEncoder& encoder)
{
    if (encoder.HoldsBlank) {
        encoder.HoldsBlank = false;
        Place(encoder, &encoder.HeldBlank, 1);
    }
}

}  // namespace

void StartQuotedPrintable(QuotedPrintableEncoder& encoder, EncodedLineSink sink, void* context)
{
    encoder.Sink = sink;
    encoder.Context = context;
    encoder.Length = 0;
    encoder.HeldBlank = ' ';
    encoder.HoldsBlank = false;
}

void AppendQuotedPrintable(QuotedPrintableEncoder& encoder, std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        ReleaseHeldBlank(encoder);
        std::size_t runEnd = at;
        while (runEnd < bytes.size() && GoesAsItIs(static_cast<unsigned char>(bytes[runEnd]))) {
            ++runEnd;
        }
        if (runEnd > at) {
            PlaceRun(encoder, bytes.substr(at, runEnd - at));
            at = runEnd;
            continue;
        }
        char c = bytes[at++];
        if (c == ' ' || c == '\t') {
            encoder.HeldBlank = c;
            encoder.HoldsBlank = true;
        } else {
            PlaceEncoded(encoder, static_cast<unsigned char>(c));
        }
    }
}

void EndQuotedPrintableLine(QuotedPrintableEncoder& encoder)
{
    if (encoder.HoldsBlank) {
        encoder.HoldsBlank = false;
        PlaceEncoded(encoder, static_cast<unsigned char>(encoder.HeldBlank));
    }
    encoder.Sink(encoder.Context, std::string_view(encoder.Line, encoder.Length));
    encoder.Length = 0;
}
