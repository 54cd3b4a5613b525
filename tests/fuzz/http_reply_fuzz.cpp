// The HTTP reply reader: a reply taken in pieces gives what it gives taken
// whole, within its bounds. The first byte chooses the size of the pieces
// (its low bits) and whether the connection ends behind the bytes (its top
// bit).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "http/http_reply.h"

namespace {

HttpReadResult Take(HttpReplyReader& reader, std::string_view bytes, std::size_t piece, bool closed)
{
    StartHttpReply(reader);
    HttpReadResult result = HttpReadResult::More;
    while (result == HttpReadResult::More && !bytes.empty()) {
        std::size_t size = piece == 0 || piece > bytes.size() ? bytes.size() : piece;
        result = TakeHttpBytes(reader, bytes.substr(0, size));
        bytes.remove_prefix(size);
        FUZZ_CHECK(reader.Body.size() <= HttpBodyLimit);
        FUZZ_CHECK(reader.HeaderBytes <= HttpHeaderLimit);
        FUZZ_CHECK(reader.Fields <= HttpFieldLimit);
    }
    if (result == HttpReadResult::More && closed) {
        result = EndHttpReply(reader);
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    std::size_t piece = data[0] % 64;
    bool closed = (data[0] & 0x80) != 0;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    HttpReplyReader whole;
    HttpReplyReader cut;
    HttpReadResult wholeResult = Take(whole, bytes, 0, closed);
    HttpReadResult cutResult = Take(cut, bytes, piece, closed);
    FUZZ_CHECK(wholeResult == cutResult);
    FUZZ_CHECK(closed ? wholeResult != HttpReadResult::More : wholeResult != HttpReadResult::Truncated);
    if (wholeResult == HttpReadResult::Done) {
        FUZZ_CHECK(whole.Status >= 200 && whole.Status <= 599);
        FUZZ_CHECK(whole.Status == cut.Status);
        FUZZ_CHECK(whole.Body == cut.Body);
        FUZZ_CHECK(whole.ContentType == cut.ContentType);
        FUZZ_CHECK(whole.Head == cut.Head);
    }
    WipeHttpReply(whole);
    WipeHttpReply(cut);
    FUZZ_CHECK(whole.Body.empty() && cut.Body.empty());
    return 0;
}
