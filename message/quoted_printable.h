// Quoted-printable (RFC 2045 6.7) for a body that must travel in 7 bits,
// encoded as it streams: a line comes in pieces of any size, and whole
// encoded lines go out to a sink as soon as they are full.
//
//   QuotedPrintableEncoder encoder;
//   StartQuotedPrintable(encoder, sink, context);
//   for each line of the body:
//       AppendQuotedPrintable(encoder, piece);   // as many pieces as it comes in
//       EndQuotedPrintableLine(encoder);
#pragma once

#include <cstddef>
#include <string_view>

// The longest encoded line, its soft line break '=' included.
constexpr std::size_t QuotedPrintableLineLimit = 76;

// Takes one encoded line, without CR LF: it ends in '=' when the input line
// goes on in the next one. The bytes are the encoder's own until it returns.
using EncodedLineSink = void (*)(void* context, std::string_view line);

struct QuotedPrintableEncoder {
    EncodedLineSink Sink;
    void* Context;
    char Line[QuotedPrintableLineLimit];  // the encoded line in the making
    std::size_t Length;
    // The one byte held back: a space or tab that goes out as it is when
    // anything follows it on the line, encoded when it ends the line.
    char HeldBlank;
    bool HoldsBlank;
};

// Sets encoder up to hand its lines to sink, with context.
void StartQuotedPrintable(QuotedPrintableEncoder& encoder, EncodedLineSink sink, void* context);

// Encodes bytes of the current input line. Printable ASCII other than '='
// goes as it is, and so do space and tab except at the end of the line;
// every other byte (control bytes, '=', bytes over 126, a stray CR or LF)
// becomes "=XX". A full encoded line goes to the sink with a soft line
// break; at most one blank is held back.
void AppendQuotedPrintable(QuotedPrintableEncoder& encoder, std::string_view bytes);

// Ends the current input line: its last encoded line goes to the sink (an
// empty one for an empty line), and the encoder is ready for the next line.
void EndQuotedPrintableLine(QuotedPrintableEncoder& encoder);
