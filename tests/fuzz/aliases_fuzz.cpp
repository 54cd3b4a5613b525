// The aliases reader: any text is taken or refused, a refusal one line of
// printable ASCII naming a line of the text; every entry has a name and
// addresses, none empty, without control bytes or blanks at their ends; a
// comment line in front and CR LF for LF change nothing but the line
// number. Every name of the table, and one more, resolves with a domain to
// addresses that all hold "@", or is refused with a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/aliases.h"
#include "config_files_fuzz.h"
#include "fuzz_check.h"

namespace {

const char Path[] = "aliases";

bool Same(const AliasTable& a, const AliasTable& b)
{
    if (a.Entries.size() != b.Entries.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.Entries.size(); ++i) {
        if (a.Entries[i].Name != b.Entries[i].Name || a.Entries[i].Addresses != b.Entries[i].Addresses) {
            return false;
        }
    }
    return true;
}

void CheckWord(const std::string& word)
{
    FUZZ_CHECK(!word.empty());
    FUZZ_CHECK(word.front() != ' ' && word.front() != '\t' && word.back() != ' ' && word.back() != '\t');
    for (char c : word) {
        unsigned char byte = static_cast<unsigned char>(c);
        FUZZ_CHECK((byte >= 0x20 || c == '\t') && byte != 0x7f);
    }
}

void CheckResolved(const AliasTable& table, const std::string& name)
{
    const std::string domain = "d.example";
    std::vector<std::string> addresses;
    std::string refusal;
    if (ResolveInAliases(&table, name, &domain, addresses, refusal)) {
        FUZZ_CHECK(!addresses.empty());
        for (const std::string& address : addresses) {
            FUZZ_CHECK(address.find('@') != std::string::npos);
        }
    } else {
        FUZZ_CHECK(addresses.empty() && !refusal.empty() && refusal.back() == '!');
        for (char c : refusal) {
            FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    AliasTable table;
    std::string refusal;
    bool taken = ParseAliases(text, Path, table, refusal);
    std::size_t lines = LinesIn(text);
    if (taken) {
        for (const Alias& entry : table.Entries) {
            CheckWord(entry.Name);
            FUZZ_CHECK(!entry.Addresses.empty());
            for (const std::string& address : entry.Addresses) {
                CheckWord(address);
            }
            CheckResolved(table, entry.Name);
        }
        CheckResolved(table, "nobody-listed");
    } else {
        FUZZ_CHECK(table.Entries.empty());
        std::size_t line = RefusedLine(refusal, Path);
        FUZZ_CHECK(line >= 1 && line <= lines);
    }

    AliasTable again;
    std::string second;
    FUZZ_CHECK(ParseAliases("# quorlex\n" + std::string(text), Path, again, second) == taken);
    FUZZ_CHECK(Same(table, again));
    FUZZ_CHECK(taken || RefusedLine(second, Path) == RefusedLine(refusal, Path) + 1);

    if (text.find('\r') == std::string_view::npos) {
        std::string crlf = WithCrLf(text);
        FUZZ_CHECK(ParseAliases(crlf, Path, again, second) == taken);
        FUZZ_CHECK(Same(table, again));
        FUZZ_CHECK(taken || second == refusal);
    }
    return 0;
}
