// Base64: what is encoded decodes back; any text decodes or is refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "fuzz_check.h"

// Encodes the input and decodes it back, then feeds the same raw bytes to the decoder, which may
// refuse them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string encoded;
    AppendBase64(encoded, bytes);
    // Padding fills the last group: 4 bytes give 6 / 3 * 4 = 8 characters.
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    std::string decoded;
    FUZZ_CHECK(DecodeBase64(encoded, decoded));
    FUZZ_CHECK(decoded == bytes);
    std::string any;
    if (DecodeBase64(bytes, any)) {
        FUZZ_CHECK(any.size() <= size);
    }
    return 0;
}
