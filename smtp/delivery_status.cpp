/*
 * Checks the values of the delivery status options and turns them into the text that goes on the
 * wire. When a reader returns false, its output string is not to be used: ReadNotify may leave
 * part of a list in it, ReadEnvelopeId a text that is too long.
 */
#include "smtp/delivery_status.h"

#include "common/ascii.h"

namespace {

// The longest ENVID value (RFC 3461 4.4).
constexpr std::size_t EnvelopeIdLimit = 100;

constexpr std::string_view NotifyWords[] = {"SUCCESS", "FAILURE", "DELAY"};
constexpr std::size_t NotifyWordCount = sizeof NotifyWords / sizeof NotifyWords[0];

}  // namespace

std::string Xtext(std::string_view bytes)
{
    constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    for (char byte : bytes) {
        unsigned char value = static_cast<unsigned char>(byte);
        if (value >= 0x21 && value <= 0x7e && byte != '+' && byte != '=') {
            text += byte;
            continue;
        }
        // The high four bits pick the first digit, the low four the second: '=' is 0x3d and
        // becomes "+3D".
        text += '+';
        text += Hex[value >> 4];
        text += Hex[value & 0x0f];
    }
    return text;
}

bool ReadNotify(std::string_view text, std::string& notify)
{
    notify.clear();
    if (SameIgnoringCase(text, "never")) {
        notify = "NEVER";
        return true;
    }
    unsigned seen = 0;
    std::size_t at = 0;
    // At the very end the loop still runs once, so "delay," (6 bytes, at 6) yields an empty word
    // and is refused.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string_view word = text.substr(at, end - at);
        std::size_t found = 0;
        while (found < NotifyWordCount && !SameIgnoringCase(word, NotifyWords[found])) {
            ++found;
        }
        if (found == NotifyWordCount || (seen & (1u << found)) != 0) {
            return false;  // an empty item, another word, one twice, or never in a list
        }
        // Bit found marks NotifyWords[found]: "success,delay" leaves 5.
        seen |= 1u << found;
        notify += notify.empty() ? "" : ",";
        notify += NotifyWords[found];
        at = end + 1;
    }
    return true;
}

bool ReadReturn(std::string_view text, std::string& value)
{
    value = SameIgnoringCase(text, "full") ? "FULL" : SameIgnoringCase(text, "hdrs") ? "HDRS" : "";
    return !value.empty();
}

bool ReadEnvelopeId(std::string_view text, std::string& envelopeId)
{
    for (char byte : text) {
        if (byte < 0x20 || byte > 0x7e) {
            return false;
        }
    }
    // The limit counts encoded bytes: 33 '+' make 99 and pass, 34 make 102 and fail.
    envelopeId = Xtext(text);
    return !text.empty() && envelopeId.size() <= EnvelopeIdLimit;
}
