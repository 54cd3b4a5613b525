// The configuration reader: any text is taken or refused. A refusal is one
// line of printable ASCII that names the path and a line of the text; what
// is taken has values without control bytes or blanks at their ends, each
// standing in the text, and written back as "key = value" lines it reads as
// the same; a comment line in front, and CR LF for LF, change nothing but
// the line number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "config_files_fuzz.h"
#include "fuzz_check.h"

namespace {

const char Path[] = "/etc/quorlex.conf";

bool Same(const Configuration& a, const Configuration& b)
{
    return a.Found == b.Found && a.HasServer == b.HasServer && a.Server == b.Server && a.HasFrom == b.HasFrom &&
           a.From == b.From && a.HasDomain == b.HasDomain && a.Domain == b.Domain && a.HasAliases == b.HasAliases &&
           a.Aliases == b.Aliases && a.FromHeader == b.FromHeader && a.HasPasswordCommand == b.HasPasswordCommand &&
           a.PasswordCommand == b.PasswordCommand && a.HasTokenCommand == b.HasTokenCommand &&
           a.TokenCommand == b.TokenCommand && a.HasProxy == b.HasProxy && a.Proxy == b.Proxy &&
           a.HasPin == b.HasPin && a.Pin == b.Pin && a.HasCert == b.HasCert && a.Cert == b.Cert &&
           a.HasKey == b.HasKey && a.Key == b.Key;
}

void CheckValue(std::string_view text, bool has, const std::string& value)
{
    if (!has) {
        FUZZ_CHECK(value.empty());
        return;
    }
    FUZZ_CHECK(!value.empty());
    FUZZ_CHECK(value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t');
    for (char c : value) {
        unsigned char byte = static_cast<unsigned char>(c);
        FUZZ_CHECK((byte >= 0x20 || c == '\t') && byte != 0x7f);
    }
    FUZZ_CHECK(text.find(value) != std::string_view::npos);
}

std::string WrittenBack(const Configuration& c)
{
    std::string text;
    auto add = [&text](const char* key, bool has, const std::string& value) {
        if (has) {
            text += std::string(key) + " = " + value + "\n";
        }
    };
    add("server", c.HasServer, c.Server);
    add("from", c.HasFrom, c.From);
    add("domain", c.HasDomain, c.Domain);
    add("aliases", c.HasAliases, c.Aliases);
    add("password_command", c.HasPasswordCommand, c.PasswordCommand);
    add("token_command", c.HasTokenCommand, c.TokenCommand);
    add("proxy", c.HasProxy, c.Proxy);
    add("pin", c.HasPin, c.Pin);
    add("cert", c.HasCert, c.Cert);
    add("key", c.HasKey, c.Key);
    const char* rules[] = {"fill", "account", "keep"};
    text += std::string("from_header = ") + rules[static_cast<int>(c.FromHeader)] + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Configuration into{};
    std::string refusal;
    bool taken = ParseConfiguration(text, Path, into, refusal);
    std::size_t lines = LinesIn(text);
    if (taken) {
        FUZZ_CHECK(into.Found && into.Path == Path);
        CheckValue(text, into.HasServer, into.Server);
        CheckValue(text, into.HasFrom, into.From);
        CheckValue(text, into.HasDomain, into.Domain);
        CheckValue(text, into.HasAliases, into.Aliases);
        CheckValue(text, into.HasPasswordCommand, into.PasswordCommand);
        CheckValue(text, into.HasTokenCommand, into.TokenCommand);
        CheckValue(text, into.HasProxy, into.Proxy);
        CheckValue(text, into.HasPin, into.Pin);
        CheckValue(text, into.HasCert, into.Cert);
        CheckValue(text, into.HasKey, into.Key);
        FUZZ_CHECK(into.HasCert || !into.HasKey);
        Configuration again{};
        std::string none;
        FUZZ_CHECK(ParseConfiguration(WrittenBack(into), Path, again, none));
        FUZZ_CHECK(Same(into, again));
    } else {
        FUZZ_CHECK(!into.Found);
        std::size_t line = RefusedLine(refusal, Path);
        FUZZ_CHECK(line >= 1 && line <= lines);
    }

    // A comment line in front: the same, one line later. (A byte order mark
    // stays at the start.)
    std::string_view body = text;
    std::string mark;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
        mark = "\xEF\xBB\xBF";
        body.remove_prefix(3);
    }
    std::string framed = mark + "# quorlex\n" + std::string(body);
    Configuration again{};
    std::string second;
    FUZZ_CHECK(ParseConfiguration(framed, Path, again, second) == taken);
    FUZZ_CHECK(Same(into, again));
    if (!taken) {
        FUZZ_CHECK(RefusedLine(second, Path) == RefusedLine(refusal, Path) + 1);
        FUZZ_CHECK(second.substr(second.find(": ", 21)) == refusal.substr(refusal.find(": ", 21)));
    }

    // CR LF line ends for LF ones, where the text holds no CR of its own.
    if (text.find('\r') == std::string_view::npos) {
        std::string crlf = WithCrLf(text);
        again = Configuration{};
        FUZZ_CHECK(ParseConfiguration(crlf, Path, again, second) == taken);
        FUZZ_CHECK(Same(into, again));
        FUZZ_CHECK(taken || second == refusal);
    }
    return 0;
}
