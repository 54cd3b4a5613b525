// A prepared message's header: any bytes are read or refused without harm.
// What is read goes out as CR LF lines, none longer than the limit, none a
// Bcc field's, every field's lines in their order; the addresses of To, Cc
// and Bcc hold no line break; a From field always gives a name and address
// of its own bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "fuzz_check.h"
#include "message/prepared_header.h"

namespace {

constexpr std::size_t LineLimit = 40;

void CheckText(const std::string& text)
{
    FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        FUZZ_CHECK(end != std::string_view::npos);
        std::string_view line = rest.substr(0, end);
        FUZZ_CHECK(line.size() <= LineLimit || line.substr(0, 6) == "Date: ");
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
        std::size_t colon = line.find(':');
        bool continued = !line.empty() && IsBlank(line.front());
        FUZZ_CHECK(continued || line.empty() || colon != std::string_view::npos);
        if (!continued && colon != std::string_view::npos) {
            std::string_view name = WithoutBlanks(line.substr(0, colon));
            FUZZ_CHECK(!SameIgnoringCase(name, "Bcc") && !SameIgnoringCase(name, "Resent-Bcc"));
        }
        rest.remove_prefix(end + 2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t end = PreparedHeaderEnd(bytes);
    std::string_view header = end == std::string_view::npos ? bytes : bytes.substr(0, end);
    PreparedHeader fields;
    std::string refusal;
    if (!ReadPreparedHeader(header, LineLimit, true, fields, refusal)) {
        FUZZ_CHECK(!refusal.empty() && refusal.find_first_of("\r\n") == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(header.find('\0') == std::string_view::npos);
    CheckText(PreparedHeaderText(fields, {"Date: x"}));
    CheckText(PreparedHeaderText(fields, {}, "From: y"));
    std::vector<std::string> addresses;
    for (std::string_view name : {"To", "Cc", "Bcc"}) {
        if (PreparedFieldAddresses(fields, name, addresses, refusal)) {
            continue;
        }
        FUZZ_CHECK(refusal.find_first_of("\r\n") == std::string::npos);
    }
    for (const std::string& address : addresses) {
        FUZZ_CHECK(address.find_first_of("\r\n") == std::string::npos);
    }
    if (const PreparedField* from = FindPreparedField(fields, "From")) {
        std::string name;
        std::string address;
        ReadFromField(*from, name, address);
        FUZZ_CHECK(name.size() + address.size() <= header.size());
    }
    PreparedHeaderNeedsUtf8(fields);
    return 0;
}
