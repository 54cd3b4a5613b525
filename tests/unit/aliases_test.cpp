/*
 * Checks how an aliases text is parsed, how a bare name becomes addresses through it, and how the
 * file is read from disk. Two parameterized suites work on text in memory: one compares the
 * refusals of ParseAliases, the other parses a text into a table and hands that table to
 * ResolveInAliases. The last fixture writes real files in a temporary folder for ReadAliasesFile
 * and for ResolveBareName, which takes the path from a Configuration. An empty expected refusal
 * stands for success, so one field gives both the outcome and the message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "config/aliases.h"

namespace {

const std::string Prefix = "Configuration error: /etc/aliases:";

struct AliasFileCase {
    const char* Name;
    std::string Text;
    std::string Refusal;  // empty: taken
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Failures then show the case's name instead of a dump of the struct.
void PrintTo(const AliasFileCase& c, std::ostream* os)
{
    *os << c.Name;
}

class AliasFiles : public testing::TestWithParam<AliasFileCase> {};

TEST_P(AliasFiles, AreRefusedWithTheirLine)
{
    const AliasFileCase& c = GetParam();
    AliasTable table;
    std::string refusal;
    bool taken = ParseAliases(c.Text, "/etc/aliases", table, refusal);
    EXPECT_EQ(taken, c.Refusal.empty()) << refusal;
    if (!taken) {
        EXPECT_EQ(refusal, c.Refusal);
        EXPECT_TRUE(table.Entries.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Aliases, AliasFiles,
    testing::Values(
        AliasFileCase{"debian_default", "# See man 5 aliases for format\npostmaster:    root\n", ""},
        AliasFileCase{"empty", "", ""},
        AliasFileCase{"no_colon", "# x\npostmaster root\n", Prefix + "2: no \":\" after the name!"},
        AliasFileCase{"no_name", "\n: root\n", Prefix + "2: no name before \":\"!"},
        AliasFileCase{"goes_on_first", "  root\nx: y\n", Prefix + "1: the line goes on with no entry before it!"},
        AliasFileCase{"no_address", "a: b\nempty:\nc: d\n", Prefix + "2: the alias has no address!"},
        AliasFileCase{"no_address_at_the_end", "a: b\n\nempty: , ,\n# x\n", Prefix + "3: the alias has no address!"},
        AliasFileCase{"address_on_the_next_line", "list:\n\tone@example.com\n", ""},
        AliasFileCase{"control_byte", "a: b\r\nc: d\x01\r\n", Prefix + "2: the line holds a control byte!"},
        AliasFileCase{"nul", std::string("a: b\0c\n", 7), Prefix + "1: the line holds a control byte!"}));

struct ResolveCase {
    const char* Name;
    std::string Aliases;  // the file's text; "-" for none
    const char* Domain;   // null: none
    std::string Bare;
    std::vector<std::string> Addresses;
    std::string Refusal;  // empty: resolved
};

void PrintTo(const ResolveCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BareNames : public testing::TestWithParam<ResolveCase> {};

TEST_P(BareNames, ResolveThroughTheAliasesThenTheDomain)
{
    const ResolveCase& c = GetParam();
    AliasTable table;
    std::string refusal;
    if (c.Aliases != "-") {
        // Stops the case here, since a lookup in a table that failed to parse would say nothing
        // about resolving.
        ASSERT_TRUE(ParseAliases(c.Aliases, "aliases", table, refusal)) << refusal;
    }
    // A std::string must not be built from a null pointer, so a missing domain becomes "" here;
    // the call below still passes null for it, which keeps "no domain" apart from an empty one.
    std::string domain = c.Domain != nullptr ? c.Domain : "";
    // The list starts with a leftover address to show that the call replaces the content: it must
    // be gone after success and after a refusal alike.
    std::vector<std::string> addresses = {"stale@example.com"};
    bool resolved = ResolveInAliases(c.Aliases != "-" ? &table : nullptr, c.Bare,
                                     c.Domain != nullptr ? &domain : nullptr, addresses, refusal);
    EXPECT_EQ(resolved, c.Refusal.empty()) << refusal;
    if (resolved) {
        EXPECT_EQ(addresses, c.Addresses);
    } else {
        EXPECT_EQ(refusal, c.Refusal);
        EXPECT_TRUE(addresses.empty());
    }
}

const std::string Table = "# system\n"
                          "postmaster: root\n"
                          "Root: admin@example.org, \\ops,\n"
                          "\t\"doe, john\"@example.net, \r\n"
                          "  # a comment between\n"
                          "    last@example.org\n"
                          "root: second@example.org\n"
                          "pipe: a@b, \"|/usr/bin/procmail\"\n"
                          "file: /var/mail/log\n"
                          "inc: :INCLUDE:/etc/list\n";

INSTANTIATE_TEST_SUITE_P(
    Aliases, BareNames,
    testing::Values(
        ResolveCase{"domain_only", "-", "example.com", "root", {"root@example.com"}, ""},
        ResolveCase{"nothing", "-", nullptr, "root", {}, "No address for root: no alias and no domain!"},
        ResolveCase{"not_listed_no_domain", Table, nullptr, "cron", {}, "No address for cron: no alias and no domain!"},
        ResolveCase{"not_listed_domain", Table, "example.com", "cron", {"cron@example.com"}, ""},
        ResolveCase{"one_level_only", Table, "example.com", "postmaster", {"root@example.com"}, ""},
        ResolveCase{"target_without_domain", Table, nullptr, "postmaster", {},
                    "No address for root (alias postmaster): no domain!"},
        ResolveCase{"case_and_continuations_first_entry_counts",
                    Table,
                    "example.com",
                    "ROOT",
                    {"admin@example.org", "ops@example.com", "\"doe, john\"@example.net", "last@example.org"},
                    ""},
        ResolveCase{"command", Table, "example.com", "pipe", {}, "Alias pipe sends to a command or a file!"},
        ResolveCase{"file", Table, "example.com", "file", {}, "Alias file sends to a command or a file!"},
        ResolveCase{"include", Table, "example.com", "inc", {}, "Alias inc sends to a command or a file!"},
        ResolveCase{"default", "default: catch@example.org\nroot: r@example.org\n", "example.com", "cron",
                    {"catch@example.org"}, ""},
        ResolveCase{"default_not_for_a_listed_name", "default: catch@example.org\nroot: r@example.org\n", nullptr,
                    "root", {"r@example.org"}, ""},
        ResolveCase{"default_gets_the_domain", "default: catch\n", "example.com", "x", {"catch@example.com"}, ""},
        ResolveCase{"name_shown_printable", "-", nullptr, "r\xc3\xb6t", {},
                    "No address for r??t: no alias and no domain!"}));

class AliasesFile : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's real name over the six X's, so it needs a buffer it may
        // change.
        std::string pattern = testing::TempDir() + "quorlex-aliases-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        Folder = pattern;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + Folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Folder;
};

TEST_F(AliasesFile, IsARegularFileOfAtMostOneMebibyte)
{
    std::string open = Folder + "/open";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(open) << "root: admin@example.org\n";
    chmod(open.c_str(), 0666);  // names no command: anyone may write it
    std::string big = Folder + "/big";
    // 1048577 bytes, one more than the limit, so a check that is off by one would show.
    std::ofstream(big) << std::string(1024 * 1024 + 1, '#');
    struct {
        std::string Path;
        std::string Refusal;
    } cases[] = {{open, ""},
                 {Folder + "/missing", "cannot be read"},
                 {Folder, "not a regular file"},
                 {big, "larger than 1 MiB"}};
    for (const auto& c : cases) {
        AliasTable table;
        std::string refusal;
        bool read = ReadAliasesFile(c.Path, table, refusal);
        EXPECT_EQ(read, c.Refusal.empty()) << c.Path;
        if (!read) {
            // These refusals concern the file as a whole, so the path is followed by the reason
            // with no line number.
            EXPECT_EQ(refusal, "Configuration error: " + c.Path + ": " + c.Refusal + "!");
        }
    }
}

TEST_F(AliasesFile, IsReadForTheConfigurationAndAMissingOneEndsTheRun)
{
    std::string path = Folder + "/aliases";
    std::ofstream(path) << "root: admin@example.org\n";
    Configuration configuration{};
    configuration.HasAliases = true;
    configuration.Aliases = path;
    std::vector<std::string> addresses;
    std::string refusal;
    ASSERT_TRUE(ResolveBareName("root", configuration, addresses, refusal)) << refusal;
    EXPECT_EQ(addresses, std::vector<std::string>{"admin@example.org"});

    configuration.Aliases = Folder + "/missing";
    // The call ends the process, so EXPECT_EXIT runs it in a child and compares the exit status
    // there. The empty pattern accepts whatever the child writes to stderr.
    EXPECT_EXIT(ResolveBareName("root", configuration, addresses, refusal), testing::ExitedWithCode(ExitConfig), "");
}

}  // namespace
