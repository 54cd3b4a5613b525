#include "platform/utf8_input.h"

#include <cstring>

namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// The byte order mark (U+FEFF) in UTF-8 and in UTF-16 of either order: the
// input is taken as the text it begins. No two begin with the same byte.
struct ByteOrderMark {
    unsigned char Bytes[3];
    std::size_t Size;
    InputText Text;
};
constexpr ByteOrderMark ByteOrderMarks[] = {
    {{0xEF, 0xBB, 0xBF}, 3, InputText::Utf8},
    {{0xFF, 0xFE}, 2, InputText::Utf16Le},
    {{0xFE, 0xFF}, 2, InputText::Utf16Be},
};

// Bytes from data that are ASCII.
std::size_t AsciiRun(const unsigned char* data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && data[at] < 0x80) {
        ++at;
    }
    return at;
}

enum class Mark { None, Whole, Begun };

// The mark at data, which holds a byte at least: mark says which.
Mark ByteOrderMarkAt(const unsigned char* data, std::size_t size, const ByteOrderMark*& mark)
{
    for (const ByteOrderMark& candidate : ByteOrderMarks) {
        std::size_t look = size < candidate.Size ? size : candidate.Size;
        if (std::memcmp(data, candidate.Bytes, look) == 0) {
            mark = &candidate;
            return look == candidate.Size ? Mark::Whole : Mark::Begun;
        }
    }
    return Mark::None;
}

}  // namespace

int Utf8CharacterAt(const unsigned char* data, std::size_t size)
{
    unsigned char lead = data[0];
    if (lead < 0x80) {
        return 1;
    }
    // The second byte's range, which rules out overlong forms, surrogates
    // and what lies past U+10FFFF (RFC 3629 4).
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (InRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (InRange(lead, 0xE0, 0xEF)) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (InRange(lead, 0xF0, 0xF4)) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) == size) {
            return Utf8Cut;
        }
        if (!InRange(data[i], i == 1 ? low : 0x80, i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

bool IsUtf8Text(const unsigned char* data, std::size_t size, bool ended)
{
    std::size_t at = 0;
    while (at < size) {
        at += AsciiRun(data + at, size - at);
        if (at == size) {
            break;
        }
        int length = Utf8CharacterAt(data + at, size - at);
        if (length == Utf8Cut) {
            return !ended;
        }
        if (length == 0) {
            return false;
        }
        at += static_cast<std::size_t>(length);
    }
    return true;
}

namespace {

// UTF-8 from at on: characters as they are, any other byte as a character
// of the other set. Returns where it stopped: size, or a character cut
// short that waits for more.
std::size_t TakeUtf8(const InputConverter& converter, const unsigned char* data, std::size_t at, std::size_t size,
                     bool ended, char* out, std::size_t& written)
{
    while (at < size) {
        std::size_t ascii = AsciiRun(data + at, size - at);
        std::memcpy(out + written, data + at, ascii);
        written += ascii;
        at += ascii;
        if (at == size) {
            break;
        }
        int length = Utf8CharacterAt(data + at, size - at);
        if (length == Utf8Cut && !ended) {
            break;
        }
        if (length > 0) {
            std::memcpy(out + written, data + at, static_cast<std::size_t>(length));
            written += static_cast<std::size_t>(length);
            at += static_cast<std::size_t>(length);
        } else {
            written += converter.Other.Convert(reinterpret_cast<const char*>(data + at), 1, out + written);
            ++at;
        }
    }
    return at;
}

// The other set from at on, in whole characters unless nothing follows.
std::size_t TakeOther(const InputConverter& converter, const char* data, std::size_t at, std::size_t size,
                      bool ended, char* out, std::size_t& written)
{
    std::size_t take = ended ? size - at : converter.Other.Whole(data + at, size - at);
    if (take > 0) {
        written += converter.Other.Convert(data + at, take, out + written);
    }
    return at + take;
}

// UTF-8 of one character (no surrogate) at out; the bytes written.
std::size_t EncodeUtf8(unsigned long code, char* out)
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    std::size_t length = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    constexpr unsigned char Lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (code & 0x3F));
        code >>= 6;
    }
    out[0] = static_cast<char>(Lead[length] | code);
    return length;
}

// The UTF-16 unit at data, in the input's order.
unsigned long Utf16UnitAt(const unsigned char* data, InputText text)
{
    return text == InputText::Utf16Be ? (data[0] << 8 | data[1]) : (data[1] << 8 | data[0]);
}

bool InUnitRange(unsigned long unit, unsigned long low, unsigned long high)
{
    return unit >= low && unit <= high;
}

// What stands for a surrogate without its other half, and for a byte left
// over at the end: U+FFFD.
constexpr unsigned long Replacement = 0xFFFD;

// UTF-16 from at on, a character at a time. A unit cut short by the end of
// the read, or a high surrogate whose other half may follow, waits for
// more; unless ended: then each is U+FFFD. Returns where it stopped.
std::size_t TakeUtf16(InputText text, const unsigned char* data, std::size_t at, std::size_t size, bool ended,
                      char* out, std::size_t& written)
{
    while (size - at >= 2) {
        unsigned long unit = Utf16UnitAt(data + at, text);
        std::size_t take = 2;
        unsigned long code = unit;
        if (InUnitRange(unit, 0xD800, 0xDBFF)) {
            if (size - at < 4 && !ended) {
                return at;
            }
            unsigned long low = size - at >= 4 ? Utf16UnitAt(data + at + 2, text) : 0;
            bool pair = InUnitRange(low, 0xDC00, 0xDFFF);
            code = pair ? 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00) : Replacement;
            take = pair ? 4 : 2;
        } else if (InUnitRange(unit, 0xDC00, 0xDFFF)) {
            code = Replacement;
        }
        written += EncodeUtf8(code, out + written);
        at += take;
    }
    if (at < size && ended) {
        written += EncodeUtf8(Replacement, out + written);
        at = size;
    }
    return at;
}

// Where the first character above 127 is, at at: chooses how the input is
// taken, from what lies ahead. False when the choice waits for more.
bool ChooseText(InputConverter& converter, const unsigned char* data, std::size_t at, std::size_t size, bool ended)
{
    if (!ended && Utf8CharacterAt(data + at, size - at) == Utf8Cut) {
        return false;
    }
    converter.Text = IsUtf8Text(data + at, size - at, ended) ? InputText::Utf8 : InputText::Other;
    return true;
}

}  // namespace

std::size_t ConvertInput(InputConverter& converter, const char* data, std::size_t size, bool ended, char* out,
                         std::size_t& written)
{
    written = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t at = 0;
    if (!converter.Begun && size > 0) {
        const ByteOrderMark* mark = nullptr;
        Mark found = ByteOrderMarkAt(bytes, size, mark);
        if (found == Mark::Begun && !ended) {
            return 0;
        }
        converter.Begun = true;
        if (found == Mark::Whole) {
            converter.Text = mark->Text;
            at = mark->Size;
        }
    }
    if (converter.Text == InputText::Utf16Le || converter.Text == InputText::Utf16Be) {
        return TakeUtf16(converter.Text, bytes, at, size, ended, out, written);
    }
    if (converter.Text == InputText::Undecided) {
        std::size_t ascii = AsciiRun(bytes, size);
        std::memcpy(out, data, ascii);
        written = ascii;
        at = ascii;
        if (at == size || !ChooseText(converter, bytes, at, size, ended)) {
            return at;
        }
    }
    if (converter.Text == InputText::Utf8) {
        return TakeUtf8(converter, bytes, at, size, ended, out, written);
    }
    return TakeOther(converter, data, at, size, ended, out, written);
}
