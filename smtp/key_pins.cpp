/*
 * Reads a list of key pins into the connection state, looks a digest up among them and writes a
 * digest as a pin. TakeKeyPins fills state.KeyPins from the front and counts each pin only once it
 * has been read whole; IsPinned looks no further than that count, so with no pins it returns
 * false.
 */
#include "smtp/key_pins.h"

#include <cstring>
#include <string>

#include "common/base64.h"

namespace {

constexpr std::string_view PinPrefix = "sha256//";
// The base64 of a digest of 32 bytes: 43 characters and one '='.
constexpr std::size_t PinDigestText = (ServerKeyDigestSize + 2) / 3 * 4;
static_assert(PinDigestText == 44, "the refusal says 44");

// One pin, "sha256//BASE64", into digest. The digest is written again and
// compared with the text, so that only one text stands for a digest.
bool TakeKeyPin(std::string_view pin, unsigned char (&digest)[ServerKeyDigestSize])
{
    if (pin.size() != PinPrefix.size() + PinDigestText || pin.substr(0, PinPrefix.size()) != PinPrefix) {
        return false;
    }
    std::string_view text = pin.substr(PinPrefix.size());
    std::string bytes;
    if (!DecodeBase64(text, bytes) || bytes.size() != ServerKeyDigestSize) {
        return false;
    }
    // 43 characters carry 258 bits, two more than the digest has; a decoder that ignored those two
    // would take four texts for one digest.
    std::string again;
    AppendBase64(again, bytes);
    if (again != text) {
        return false;
    }
    std::memcpy(digest, bytes.data(), ServerKeyDigestSize);
    return true;
}

}  // namespace

bool TakeKeyPins(std::string_view text, ConnectionState& state, std::string& refusal)
{
    state.KeyPinCount = 0;
    for (;;) {
        std::size_t semicolon = text.find(';');
        // Tested before the pin is read, so that nothing is written at index KeyPinLimit.
        if (state.KeyPinCount == KeyPinLimit) {
            refusal = "More than " + std::to_string(KeyPinLimit) + " pins!";
            return false;
        }
        if (!TakeKeyPin(text.substr(0, semicolon), state.KeyPins[state.KeyPinCount])) {
            refusal = "Pin is not sha256// and 44 characters of base64!";
            return false;
        }
        ++state.KeyPinCount;
        if (semicolon == std::string_view::npos) {
            return true;
        }
        // After a last ';' the text is empty but the loop goes round again, so a list ending in
        // ';' is refused as a bad pin.
        text.remove_prefix(semicolon + 1);
    }
}

bool IsPinned(const ConnectionState& state, const unsigned char (&digest)[ServerKeyDigestSize])
{
    for (std::size_t n = 0; n < state.KeyPinCount; ++n) {
        if (std::memcmp(state.KeyPins[n], digest, ServerKeyDigestSize) == 0) {
            return true;
        }
    }
    return false;
}

std::string KeyPinText(const unsigned char (&digest)[ServerKeyDigestSize])
{
    std::string text(PinPrefix);
    AppendBase64(text, std::string_view(reinterpret_cast<const char*>(digest), ServerKeyDigestSize));
    return text;
}
