#include "platform/utf8_input.h"

#include <cstring>

namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// The byte order mark in UTF-8 (U+FEFF).
constexpr unsigned char ByteOrderMark[] = {0xEF, 0xBB, 0xBF};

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

Mark ByteOrderMarkAt(const unsigned char* data, std::size_t size)
{
    std::size_t look = size < sizeof ByteOrderMark ? size : sizeof ByteOrderMark;
    if (std::memcmp(data, ByteOrderMark, look) != 0) {
        return Mark::None;
    }
    return look == sizeof ByteOrderMark ? Mark::Whole : Mark::Begun;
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
        Mark mark = ByteOrderMarkAt(bytes, size);
        if (mark == Mark::Begun && !ended) {
            return 0;
        }
        converter.Begun = true;
        if (mark == Mark::Whole) {
            converter.Text = InputText::Utf8;
            at = sizeof ByteOrderMark;
        }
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
