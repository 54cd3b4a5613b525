/*
 * Turns the text of an aliases file into a table of names with their addresses, and a recipient
 * name without a domain into the addresses to send to. ResolveBareName is the way in that uses the
 * configuration: it has the file read and parsed when needed, then looks the name up. Parsing and
 * lookup report a refusal as text and a false result, and leave no partial table or address list
 * behind; only ResolveBareName ends the run, when the file cannot be used.
 */
#include "config/aliases.h"

#include <cstddef>

#include "common/ascii.h"
#include "common/run_end.h"
#include "config/config_text.h"
#include "platform/config_file.h"

namespace {

// ReadAliasesFile names this limit as "1 MiB" in its refusal, so the two must change together.
constexpr std::size_t AliasesSizeLimit = 1024 * 1024;

// Appends the addresses of text, separated by commas outside double quotes.
void AddAddresses(std::string_view text, std::vector<std::string>& addresses)
{
    bool quoted = false;
    std::size_t start = 0;
    // Runs one past the last character so that the end of the text closes the last address as a
    // comma would. For example, "a, b"@x.org, c gives two addresses, as the first comma is inside
    // quotes. Empty pieces are dropped, so a comma at the end of a line adds nothing.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"') {
            quoted = !quoted;
        }
        if (i == text.size() || (text[i] == ',' && !quoted)) {
            std::string_view address = WithoutBlanks(text.substr(start, i - start));
            if (!address.empty()) {
                addresses.emplace_back(address);
            }
            start = i + 1;
        }
    }
}

// A command ("|..."), a file ("/...") or an include, quoted or not.
bool IsNoAddress(std::string_view address)
{
    // Only an opening quote is taken off, which is enough as just the start of the address is
    // looked at: "|prog" in quotes is judged as |prog.
    if (!address.empty() && address.front() == '"') {
        address.remove_prefix(1);
    }
    return !address.empty() &&
           (address.front() == '|' || address.front() == '/' || SameIgnoringCase(address.substr(0, 9), ":include:"));
}

// The first entry of a name wins, so a later duplicate is kept in the table but not found. The
// pointer is into the table and holds only while its entries are unchanged.
const Alias* EntryOf(const AliasTable& table, std::string_view name)
{
    for (const Alias& entry : table.Entries) {
        if (SameIgnoringCase(entry.Name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

bool ParseAliases(std::string_view text, std::string_view shownPath, AliasTable& into, std::string& refusal)
{
    into.Entries.clear();
    std::size_t number = 0;
    std::size_t entryLine = 0;  // the line the last entry began on; 0 before the first
    std::string wrong;
    while (wrong.empty() && !text.empty()) {
        ++number;
        std::string_view line = TakeLfLine(text);
        std::string_view content = WithoutBlanks(line);
        if (IsPassedOver(content)) {
            continue;
        }
        if (HoldsControlByte(content)) {
            wrong = "the line holds a control byte";
        } else if (IsBlank(line.front())) {
            if (entryLine == 0) {
                wrong = "the line goes on with no entry before it";
            } else {
                // A line that starts with a blank adds to the entry above: "ops: a," followed by "
                // b" gives ops both a and b. The quote state starts anew with each line, so a
                // quoted part cannot run over a line end.
                AddAddresses(content, into.Entries.back().Addresses);
            }
        } else if (entryLine != 0 && into.Entries.back().Addresses.empty()) {
            number = entryLine;
            wrong = "the alias has no address";
        } else {
            std::size_t colon = content.find(':');
            std::string_view name = WithoutBlanks(content.substr(0, colon));
            if (colon == std::string_view::npos) {
                wrong = "no \":\" after the name";
            } else if (name.empty()) {
                wrong = "no name before \":\"";
            } else {
                entryLine = number;
                into.Entries.push_back(Alias{std::string(name), {}});
                AddAddresses(content.substr(colon + 1), into.Entries.back().Addresses);
            }
        }
    }
    // The last entry has no following one to trigger the check in the loop, so it is made here. An
    // earlier refusal is kept, with its line number.
    if (wrong.empty() && entryLine != 0 && into.Entries.back().Addresses.empty()) {
        number = entryLine;
        wrong = "the alias has no address";
    }
    if (!wrong.empty()) {
        refusal = ConfigRefusal(std::string(shownPath) + ":" + std::to_string(number), wrong);
        into.Entries.clear();
        return false;
    }
    return true;
}

// A null table means no aliases, a null domain that none is set. Addresses are looked up only
// once: with "root: anna" in the table, root gives anna at the domain even if anna has an entry
// too, so entries that name each other cannot loop.
bool ResolveInAliases(const AliasTable* table, std::string_view name, const std::string* domain,
                      std::vector<std::string>& addresses, std::string& refusal)
{
    addresses.clear();
    const Alias* entry = table == nullptr ? nullptr : EntryOf(*table, name);
    // An entry named "default" takes the names without one of their own, so with it present the
    // name itself is not joined to the domain below.
    if (entry == nullptr && table != nullptr) {
        entry = EntryOf(*table, "default");
    }
    std::string shownName = ShownText(name, ShownKeyLimit);
    if (entry == nullptr) {
        if (domain == nullptr) {
            refusal = "No address for " + shownName + ": no alias and no domain!";
            return false;
        }
        addresses.push_back(std::string(name) + "@" + *domain);
        return true;
    }
    for (std::string_view address : entry->Addresses) {
        if (IsNoAddress(address)) {
            refusal = "Alias " + shownName + " sends to a command or a file!";
            addresses.clear();
            return false;
        }
        // The front can be read as AddAddresses stores no empty address. The backslash is not part
        // of the name: \root becomes root, and then gets the domain.
        if (address.front() == '\\') {
            address.remove_prefix(1);
        }
        if (address.find('@') != std::string_view::npos) {
            addresses.emplace_back(address);
        } else if (domain != nullptr) {
            addresses.push_back(std::string(address) + "@" + *domain);
        } else {
            refusal = "No address for " + ShownText(address, ShownKeyLimit) + " (alias " + shownName + "): no domain!";
            addresses.clear();
            return false;
        }
    }
    return true;
}

bool ReadAliasesFile(const std::string& path, AliasTable& into, std::string& refusal)
{
    std::string text;
    ConfigFileRead outcome = ReadConfigFile(path, false, AliasesSizeLimit, text);
    if (outcome != ConfigFileRead::Read) {
        refusal = ConfigRefusal(path, ConfigFileRefusal(outcome, "1 MiB"));
        return false;
    }
    return ParseAliases(text, path, into, refusal);
}

bool ResolveBareName(std::string_view name, const Configuration& configuration, std::vector<std::string>& addresses,
                     std::string& refusal)
{
    // Kept across calls so that several recipients cost one reading of the file; another path in
    // the configuration has it read again.
    static AliasTable table;
    static std::string tablePath;
    static bool tableRead = false;
    if (configuration.HasAliases && (!tableRead || tablePath != configuration.Aliases)) {
        std::string failure;
        if (!ReadAliasesFile(configuration.Aliases, table, failure)) {
            // Does not return, so the path and the flag below are set only for a table that was
            // parsed whole.
            FailRun(failure, ExitConfig);
        }
        tablePath = configuration.Aliases;
        tableRead = true;
    }
    return ResolveInAliases(configuration.HasAliases ? &table : nullptr, name,
                            configuration.HasDomain ? &configuration.Domain : nullptr, addresses, refusal);
}
