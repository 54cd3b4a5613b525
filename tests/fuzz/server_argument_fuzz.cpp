// The server argument: whatever is taken names a host inside the text, a
// port from 1 to 65535, an IPv4 address only as its strict dotted text, an
// IPv6 one only in brackets (its shortest text read back the same), and a
// user without control bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "app/server_argument.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ServerArgument server;
    std::string refusal;
    if (!ParseServerArgument(text, server, refusal)) {
        FUZZ_CHECK(!refusal.empty());
        FUZZ_CHECK(refusal.find_first_of("\r\n") == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(server.Port >= 1);
    FUZZ_CHECK(server.Host.data() >= text.data() && server.Host.data() + server.Host.size() <= text.data() + size);
    // A colon only inside an IPv6 address, which is never the classic
    // form's and holds no zone.
    if (server.Address.Family == AddressFamily::Ipv6) {
        FUZZ_CHECK(server.Mode != ServerMode::Classic);
        FUZZ_CHECK(server.Host.find_first_of("%[]") == std::string_view::npos);
        // Its shortest text reads back as the same bytes.
        ServerArgument again;
        std::string why;
        FUZZ_CHECK(ParseServerArgument("smtps://[" + AddressText(server.Address) + "]", again, why));
        FUZZ_CHECK(again.Address.Family == AddressFamily::Ipv6);
        FUZZ_CHECK(std::memcmp(again.Address.Bytes, server.Address.Bytes, 16) == 0);
    } else {
        FUZZ_CHECK(server.Host.find(':') == std::string_view::npos);
    }
    if (server.Mode != ServerMode::Classic) {
        FUZZ_CHECK(!server.Host.empty());
        FUZZ_CHECK(server.Host.find_first_of("/?#@[") == std::string_view::npos);
    }
    // An address taken is the host written in strict dotted decimal, and
    // only in the URL forms.
    if (server.Address.Family == AddressFamily::Ipv4) {
        FUZZ_CHECK(server.Mode != ServerMode::Classic);
        const unsigned char* b = server.Address.Bytes;
        std::string dotted = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                             std::to_string(b[3]);
        FUZZ_CHECK(server.Host == dotted);
    }
    if (server.HasUser) {
        FUZZ_CHECK(server.Mode != ServerMode::Classic);
        FUZZ_CHECK(!server.User.empty());
        for (char byte : server.User) {
            FUZZ_CHECK(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7f);
        }
    }
    return 0;
}
