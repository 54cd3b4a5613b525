// The addresses of a bare name (a recipient without "@", as cron and mailx
// give "root"): the configuration's aliases file, then its domain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"

struct Alias {
    std::string Name;                    // as the file gives it
    std::vector<std::string> Addresses;  // each as the file gives it, blanks around it taken off
};

// The entries of an aliases file, in the file's order.
struct AliasTable {
    std::vector<Alias> Entries;
};

// Reads the text of an aliases file (the format of /etc/aliases) that
// messages call shownPath. "NAME: ADDRESS, ADDRESS..." lines; a line that
// begins with a blank (space or tab) goes on with the entry before it; a line
// whose first byte other than blanks is "#" is a comment, a blank line is
// passed over; lines end in LF or CR LF. Addresses are separated by commas
// (not those inside double quotes); empty ones are passed over. Refused,
// with the number of the first line at fault ("Configuration error:
// FILE:LINE: WHAT!"): a line that is not a comment and has no ":", an empty
// name, a line that goes on with no entry before it, a control byte (other
// than TAB), an entry without an address. Of a name given twice the first
// entry counts.
bool ParseAliases(std::string_view text, std::string_view shownPath, AliasTable& into, std::string& refusal);

// The addresses of a bare name: the entry of the table for it (names
// compared without regard to ASCII case), else the "default" entry; each of
// its addresses without "@" gets "@" and the domain behind it when there is
// one (one level: an alias's addresses are not looked up again). Without an
// entry, the name, "@" and the domain. False, with the one-line message in
// refusal, where there is neither ("No address for NAME: no alias and no
// domain!"), an address of the entry has no "@" and there is no domain
// ("No address for ADDRESS (alias NAME): no domain!"), or an address of the
// entry is a command, a file or an include ("|...", "/...", ":include:...",
// quoted or not), which this program cannot send to ("Alias NAME sends to a
// command or a file!"). A leading backslash (the local user, not looked up
// again) is taken off. Names in messages are shown with bytes outside
// printable ASCII as "?".
bool ResolveInAliases(const AliasTable* table, std::string_view name, const std::string* domain,
                      std::vector<std::string>& addresses, std::string& refusal);

// Reads the aliases file at path (a regular file of at most 1 MiB; it names
// no command, so it is not checked for its owner) and parses it: false
// with the refusal ("Configuration error: FILE: cannot be read!", ...).
bool ReadAliasesFile(const std::string& path, AliasTable& into, std::string& refusal);

// The addresses of name as ResolveInAliases gives them, with the aliases
// file of the configuration (read at the first call that needs it, again
// only when another path is asked for) and its domain. The run ends with
// ExitConfig where the aliases file cannot be read or is malformed. False,
// with the message in refusal, where the name has no address.
bool ResolveBareName(std::string_view name, const Configuration& configuration, std::vector<std::string>& addresses,
                     std::string& refusal);
