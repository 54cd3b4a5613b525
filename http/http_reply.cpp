#include "http/http_reply.h"

#include "common/ascii.h"
#include "platform/wipe.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c)
{
    if (IsDigit(c)) {
        return c - '0';
    }
    char lower = AsciiLower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// A byte of a field name (RFC 9110 5.6.2, tchar).
bool IsTokenByte(char c)
{
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || IsDigit(c)) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Text of a field value or a reason phrase: no control byte but the tab.
bool IsFieldText(std::string_view text)
{
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

bool IsHeaderPhase(HttpPhase phase)
{
    return phase == HttpPhase::StatusLine || phase == HttpPhase::Fields || phase == HttpPhase::Trailer;
}

HttpReadResult Finish(HttpReplyReader& reader, HttpReadResult result)
{
    if (result != HttpReadResult::More) {
        reader.Phase = HttpPhase::Ended;
    }
    return result;
}

// "HTTP/1.x NNN[ reason]", the status 100 to 599.
HttpReadResult TakeStatusLine(HttpReplyReader& reader, std::string_view line)
{
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !IsDigit(line[7]) || line[8] != ' ' ||
        line[9] < '1' || line[9] > '5' || !IsDigit(line[10]) || !IsDigit(line[11])) {
        return HttpReadResult::Malformed;
    }
    if (line.size() > 12 && (line[12] != ' ' || !IsFieldText(line.substr(13)))) {
        return HttpReadResult::Malformed;
    }
    reader.Status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    reader.Chunked = false;
    reader.HasLength = false;
    reader.Remaining = 0;
    reader.ContentType.clear();
    reader.Head.assign(line);
    reader.Head += '\n';
    reader.Phase = HttpPhase::Fields;
    return HttpReadResult::More;
}

// Content-Length: digits only; given twice, the same both times.
HttpReadResult TakeContentLength(HttpReplyReader& reader, std::string_view value)
{
    if (value.empty()) {
        return HttpReadResult::Malformed;
    }
    unsigned long long length = 0;
    for (char c : value) {
        if (!IsDigit(c)) {
            return HttpReadResult::Malformed;
        }
        if (length > HttpBodyLimit) {
            return HttpReadResult::TooLarge;
        }
        length = length * 10 + static_cast<unsigned>(c - '0');
    }
    if (reader.HasLength && reader.Remaining != length) {
        return HttpReadResult::Malformed;
    }
    if (length > HttpBodyLimit) {
        return HttpReadResult::TooLarge;
    }
    reader.HasLength = true;
    reader.Remaining = length;
    return HttpReadResult::More;
}

HttpReadResult TakeField(HttpReplyReader& reader, std::string_view line)
{
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return HttpReadResult::Malformed;
    }
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
        if (!IsTokenByte(c)) {
            return HttpReadResult::Malformed;
        }
    }
    std::string_view value = WithoutBlanks(line.substr(colon + 1));
    if (!IsFieldText(value)) {
        return HttpReadResult::Malformed;
    }
    reader.Head.append(line);
    reader.Head += '\n';
    if (SameIgnoringCase(name, "content-length")) {
        return TakeContentLength(reader, value);
    }
    if (SameIgnoringCase(name, "transfer-encoding")) {
        // The one coding read here; any other (gzip, ...) cannot be undone.
        if (reader.Chunked || !SameIgnoringCase(value, "chunked")) {
            return HttpReadResult::Malformed;
        }
        reader.Chunked = true;
        return HttpReadResult::More;
    }
    if (SameIgnoringCase(name, "content-type") && reader.ContentType.empty()) {
        reader.ContentType.assign(value);
    }
    return HttpReadResult::More;
}

// The empty line after the fields: an interim reply gives way to the next,
// the final one's body begins.
HttpReadResult EndFields(HttpReplyReader& reader)
{
    if (reader.Status < 200) {
        // 101 would switch protocols, which this request never asks for.
        if (reader.Status == 101) {
            return HttpReadResult::Malformed;
        }
        reader.Phase = HttpPhase::StatusLine;
        return HttpReadResult::More;
    }
    if (reader.Chunked && reader.HasLength) {
        return HttpReadResult::Malformed;
    }
    if (reader.Status == 204 || reader.Status == 304) {
        return HttpReadResult::Done;
    }
    if (reader.Chunked) {
        reader.Phase = HttpPhase::ChunkSize;
        return HttpReadResult::More;
    }
    if (!reader.HasLength) {
        reader.Phase = HttpPhase::BodyToClose;
        return HttpReadResult::More;
    }
    if (reader.Remaining == 0) {
        return HttpReadResult::Done;
    }
    reader.Phase = HttpPhase::LengthBody;
    return HttpReadResult::More;
}

// "HEX[ ;extension...]": the extensions are dropped.
HttpReadResult TakeChunkSize(HttpReplyReader& reader, std::string_view line)
{
    unsigned long long size = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && HexDigitValue(line[digits]) >= 0; ++digits) {
        if (size > HttpBodyLimit) {
            return HttpReadResult::TooLarge;
        }
        size = size * 16 + static_cast<unsigned>(HexDigitValue(line[digits]));
    }
    std::string_view rest = WithoutBlanks(line.substr(digits));
    if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
        return HttpReadResult::Malformed;
    }
    if (size == 0) {
        reader.Phase = HttpPhase::Trailer;
        return HttpReadResult::More;
    }
    if (size > HttpBodyLimit - reader.Body.size()) {
        return HttpReadResult::TooLarge;
    }
    reader.Remaining = size;
    reader.Phase = HttpPhase::ChunkData;
    return HttpReadResult::More;
}

// A field of the trailer is counted against the header's bounds, then dropped.
HttpReadResult TakeTrailerLine(std::string_view line)
{
    if (line.empty()) {
        return HttpReadResult::Done;
    }
    std::size_t colon = line.find(':');
    return colon == 0 || colon == std::string_view::npos ? HttpReadResult::Malformed : HttpReadResult::More;
}

// A whole line, its LF (and a CR before it) taken off.
HttpReadResult TakeLine(HttpReplyReader& reader, std::string_view line)
{
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
        return HttpReadResult::Malformed;
    }
    bool isField = (reader.Phase == HttpPhase::Fields || reader.Phase == HttpPhase::Trailer) && !line.empty();
    if (isField && reader.Fields == HttpFieldLimit) {
        return HttpReadResult::TooLarge;
    }
    reader.Fields += isField ? 1 : 0;
    switch (reader.Phase) {
    case HttpPhase::StatusLine:
        return TakeStatusLine(reader, line);
    case HttpPhase::Fields:
        if (line.empty()) {
            return EndFields(reader);
        }
        return IsBlank(line.front()) ? HttpReadResult::Malformed : TakeField(reader, line);
    case HttpPhase::ChunkSize:
        return TakeChunkSize(reader, line);
    case HttpPhase::ChunkEnd:
        reader.Phase = HttpPhase::ChunkSize;
        return line.empty() ? HttpReadResult::More : HttpReadResult::Malformed;
    case HttpPhase::Trailer:
        return TakeTrailerLine(line);
    default:
        break;
    }
    return HttpReadResult::Malformed;
}

// Gathers bytes of a line up to its LF, within the line's bound.
HttpReadResult TakeLineBytes(HttpReplyReader& reader, std::string_view& bytes)
{
    std::size_t end = bytes.find('\n');
    std::size_t taken = end == std::string_view::npos ? bytes.size() : end;
    bool header = IsHeaderPhase(reader.Phase);
    std::size_t room = header ? HttpHeaderLimit - reader.HeaderBytes : HttpChunkLineLimit;
    if (taken > room || reader.Line.size() > room - taken) {
        return HttpReadResult::TooLarge;
    }
    reader.Line.append(bytes.substr(0, taken));
    if (end == std::string_view::npos) {
        bytes = std::string_view();
        return HttpReadResult::More;
    }
    bytes.remove_prefix(end + 1);
    if (header) {
        if (reader.Line.size() + 1 > room) {
            return HttpReadResult::TooLarge;
        }
        reader.HeaderBytes += reader.Line.size() + 1;
    }
    std::string_view line = reader.Line;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    HttpReadResult result = TakeLine(reader, line);
    reader.Line.clear();
    return result;
}

// Body bytes: of the length, the chunk, or up to the end of the connection.
HttpReadResult TakeBodyBytes(HttpReplyReader& reader, std::string_view& bytes)
{
    if (reader.Phase == HttpPhase::BodyToClose) {
        if (bytes.size() > HttpBodyLimit - reader.Body.size()) {
            return HttpReadResult::TooLarge;
        }
        reader.Body.append(bytes);
        bytes = std::string_view();
        return HttpReadResult::More;
    }
    std::size_t taken = bytes.size() < reader.Remaining ? bytes.size() : static_cast<std::size_t>(reader.Remaining);
    reader.Body.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    reader.Remaining -= taken;
    if (reader.Remaining > 0) {
        return HttpReadResult::More;
    }
    if (reader.Phase == HttpPhase::LengthBody) {
        return HttpReadResult::Done;
    }
    reader.Phase = HttpPhase::ChunkEnd;
    return HttpReadResult::More;
}

}  // namespace

void StartHttpReply(HttpReplyReader& reader)
{
    reader.Phase = HttpPhase::StatusLine;
    reader.Line.clear();
    reader.HeaderBytes = 0;
    reader.Fields = 0;
    reader.Status = 0;
    reader.Chunked = false;
    reader.HasLength = false;
    reader.Remaining = 0;
    reader.ContentType.clear();
    reader.Head.clear();
    reader.Body.clear();
    // Room for the whole body at once: it is never moved, and so never
    // left behind in memory that is not wiped.
    reader.Body.reserve(HttpBodyLimit);
}

HttpReadResult TakeHttpBytes(HttpReplyReader& reader, std::string_view bytes)
{
    if (reader.Phase == HttpPhase::Ended) {
        return HttpReadResult::Done;
    }
    while (!bytes.empty()) {
        bool body = reader.Phase == HttpPhase::LengthBody || reader.Phase == HttpPhase::ChunkData ||
                    reader.Phase == HttpPhase::BodyToClose;
        HttpReadResult result = body ? TakeBodyBytes(reader, bytes) : TakeLineBytes(reader, bytes);
        if (result != HttpReadResult::More) {
            return Finish(reader, result);
        }
    }
    return HttpReadResult::More;
}

HttpReadResult EndHttpReply(HttpReplyReader& reader)
{
    HttpPhase phase = reader.Phase;
    reader.Phase = HttpPhase::Ended;
    return phase == HttpPhase::BodyToClose || phase == HttpPhase::Ended ? HttpReadResult::Done
                                                                         : HttpReadResult::Truncated;
}

void WipeHttpReply(HttpReplyReader& reader)
{
    WipeString(reader.Line);
    WipeString(reader.ContentType);
    WipeString(reader.Head);
    WipeString(reader.Body);
}
