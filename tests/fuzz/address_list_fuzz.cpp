// The address-list reader: any text is taken or refused without harm; what
// it gives is addresses of the text's own bytes, none empty, none holding
// CR, LF or NUL, each read back alone as itself; a refusal gives none; and
// a list taken twice with a comma between gives its addresses twice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "message/address_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view body(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> addresses{"left over"};
    bool taken = ParseAddressList(body, addresses);
    if (!taken) {
        FUZZ_CHECK(addresses.empty());
        return 0;
    }

    std::size_t total = 0;
    for (const std::string& address : addresses) {
        FUZZ_CHECK(!address.empty());
        FUZZ_CHECK(address.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        total += address.size();
        std::vector<std::string> again;
        FUZZ_CHECK(ParseAddressList(address, again));
        FUZZ_CHECK(again.size() == 1 && again[0] == address);
    }
    // Every byte given stands for a byte of the text.
    FUZZ_CHECK(total <= body.size());

    std::string twice = std::string(body) + "," + std::string(body);
    std::vector<std::string> both;
    FUZZ_CHECK(ParseAddressList(twice, both));
    FUZZ_CHECK(both.size() == 2 * addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        FUZZ_CHECK(both[i] == addresses[i] && both[addresses.size() + i] == addresses[i]);
    }
    return 0;
}
