/*
 * Checks the configuration file from its text up to its place on disk. The first tests give text
 * to ParseConfiguration and compare the fields it fills or the refusal it returns, which names the
 * path and the line. The ConfigurationFile fixture then goes through FindConfiguration: it writes
 * real files in a temporary folder, points the environment at them and checks ownership, mode,
 * kind, size and the order of the places looked at. The environment belongs to the whole process,
 * so the fixture saves the variables it changes and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include "config/configuration.h"

namespace {

// Every value in the refused files holds SECRET: no message may show it.
struct ParseCase {
    const char* Name;
    std::string Text;
    std::string Refusal;  // empty: taken
};

// Found by argument-dependent lookup, so failures show the case's name and not the text with its
// odd bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ParsedFiles : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsedFiles, AreRefusedWithTheirLineOrTaken)
{
    const ParseCase& c = GetParam();
    Configuration into{};
    std::string refusal;
    bool taken = ParseConfiguration(c.Text, "/etc/quorlex.conf", into, refusal);
    if (c.Refusal.empty()) {
        EXPECT_TRUE(taken) << refusal;
        EXPECT_TRUE(into.Found);
        // The checks below hold for refused texts alone, so a text that was to be taken ends here.
        return;
    }
    EXPECT_FALSE(taken);
    EXPECT_EQ(refusal, c.Refusal);
    // The comparison above already fixes the message; this states the rule by itself, so that it
    // still holds if someone later copies a leaking message into a case.
    EXPECT_EQ(refusal.find("SECRET"), std::string::npos);
    EXPECT_FALSE(into.Found);
    EXPECT_FALSE(into.HasServer);
}

const std::string Prefix = "Configuration error: /etc/quorlex.conf:";

// The nul case gives its length, 28, because the literal alone would end at the zero byte: 25
// bytes up to SECRET, then the zero, x and the line end. A key without cert is reported at the
// line of the key, yet key_with_cert puts key first and is taken, so the pair can be judged only
// after the last line. An unknown key is cut to 64 characters plus "...". The last case ends
// without a line end, and its ninth line is still read.
INSTANTIATE_TEST_SUITE_P(
    Configuration, ParsedFiles,
    testing::Values(
        ParseCase{"empty", "", ""},
        ParseCase{"comments_and_blanks_only", "# a comment\n\n   \t\n\t# indented\r\n", ""},
        ParseCase{"no_equals", "# head\nserver = SECRET\nfrom SECRET\n",
                  Prefix + "3: the line is not \"key = value\"!"},
        ParseCase{"no_key", "\n = SECRET\n", Prefix + "2: no key before \"=\"!"},
        ParseCase{"unknown_key", "# x\n\nsever = SECRET\n", Prefix + "3: unknown key \"sever\"!"},
        ParseCase{"key_in_upper_case", "Server = SECRET\n", Prefix + "1: unknown key \"Server\"!"},
        ParseCase{"key_with_a_blank", "pass word = SECRET\n", Prefix + "1: unknown key \"pass word\"!"},
        ParseCase{"key_twice", "server = SECRET1\nfrom = a@b\r\nserver = SECRET2\n",
                  Prefix + "3: key \"server\" given twice!"},
        ParseCase{"command_twice", "password_command = SECRET\npassword_command = SECRET\n",
                  Prefix + "2: key \"password_command\" given twice!"},
        ParseCase{"from_header_twice", "from_header = keep\nfrom_header = keep\n",
                  Prefix + "2: key \"from_header\" given twice!"},
        ParseCase{"empty_value", "server = SECRET\nfrom =\n", Prefix + "2: key \"from\" has an empty value!"},
        ParseCase{"blank_value", "token_command = \t \r\n", Prefix + "1: key \"token_command\" has an empty value!"},
        ParseCase{"nul_in_value", std::string("password_command = SECRET\0x\n", 28),
                  Prefix + "1: the value of \"password_command\" holds a control byte!"},
        ParseCase{"escape_in_value", "\n\nserver = SECRET\x1b[0m\n",
                  Prefix + "3: the value of \"server\" holds a control byte!"},
        ParseCase{"lone_cr_in_value", "domain = SECRET\rx\n",
                  Prefix + "1: the value of \"domain\" holds a control byte!"},
        ParseCase{"del_in_value", "from = SECRET\x7f\n",
                  Prefix + "1: the value of \"from\" holds a control byte!"},
        ParseCase{"from_header_other", "from_header = SECRET\n",
                  Prefix + "1: from_header is not keep, fill or account!"},
        ParseCase{"from_header_in_upper_case", "from_header = Keep\n",
                  Prefix + "1: from_header is not keep, fill or account!"},
        ParseCase{"control_byte_in_key_shown_as_question_mark", "ser\x01ver = SECRET\n",
                  Prefix + "1: unknown key \"ser?ver\"!"},
        ParseCase{"byte_order_mark_not_at_the_start", "# x\n\xEF\xBB\xBFserver = SECRET\n",
                  Prefix + "2: unknown key \"???server\"!"},
        ParseCase{"long_key_cut", std::string(100, 'k') + " = SECRET\n",
                  Prefix + "1: unknown key \"" + std::string(64, 'k') + "...\"!"},
        ParseCase{"key_without_cert", "server = SECRET\nkey = /home/me/SECRET.pem\n",
                  Prefix + "2: key is given without cert!"},
        ParseCase{"key_with_cert", "key = /home/me/key.pem\ncert = /home/me/cert.pem\n", ""},
        ParseCase{"line_numbers_count_every_line", "# 1\n\n# 3\r\n\r\nserver = x\nfrom = y\n\n\nbogus = SECRET",
                  Prefix + "9: unknown key \"bogus\"!"}));

TEST(Configuration, TakesEveryKeyAsTheFileGivesIt)
{
    // Mixes what a file may hold and still be taken: a byte order mark at the very start, CRLF and
    // LF line ends, blanks around keys and values, indented comments and a last line without a
    // line end. A line divides at its first "=", so password_command keeps the later "=" and also
    // its "#", which opens a comment only at the start of a line. The tab inside token_command
    // stays too.
    std::string text = "\xEF\xBB\xBF# sendmail for cron\r\n"
                       "server = smtps://me%40example.com@smtp.example.com\r\n"
                       "\tfrom\t=\tme@example.com  \r\n"
                       "domain=example.com\n"
                       "aliases = /etc/aliases\n"
                       "  # the secret\n"
                       "password_command = pass show mail/a=b # not a comment\n"
                       "token_command = oauth2 --token\tx\n"
                       "proxy = socks5h://127.0.0.1:9050\n"
                       "pin = sha256//a;sha256//b\n"
                       "cert = C:\\Users\\me\\me.pfx\n"
                       "key = /home/me/key.pem\n"
                       "from_header = account";
    Configuration into{};
    std::string refusal;
    ASSERT_TRUE(ParseConfiguration(text, "/home/me/.config/quorlex/config", into, refusal)) << refusal;
    EXPECT_TRUE(into.Found);
    // The path is the name given to the call; nothing is opened here.
    EXPECT_EQ(into.Path, "/home/me/.config/quorlex/config");
    EXPECT_TRUE(into.HasServer);
    EXPECT_EQ(into.Server, "smtps://me%40example.com@smtp.example.com");
    EXPECT_TRUE(into.HasFrom);
    EXPECT_EQ(into.From, "me@example.com");
    EXPECT_TRUE(into.HasDomain);
    EXPECT_EQ(into.Domain, "example.com");
    EXPECT_TRUE(into.HasAliases);
    EXPECT_EQ(into.Aliases, "/etc/aliases");
    EXPECT_TRUE(into.HasPasswordCommand);
    EXPECT_EQ(into.PasswordCommand, "pass show mail/a=b # not a comment");
    EXPECT_TRUE(into.HasTokenCommand);
    EXPECT_EQ(into.TokenCommand, "oauth2 --token\tx");
    EXPECT_TRUE(into.HasProxy);
    EXPECT_EQ(into.Proxy, "socks5h://127.0.0.1:9050");
    EXPECT_TRUE(into.HasPin);
    EXPECT_EQ(into.Pin, "sha256//a;sha256//b");
    EXPECT_TRUE(into.HasCert);
    EXPECT_EQ(into.Cert, "C:\\Users\\me\\me.pfx");
    EXPECT_TRUE(into.HasKey);
    EXPECT_EQ(into.Key, "/home/me/key.pem");
    EXPECT_EQ(into.FromHeader, FromHeaderRule::Account);
}

TEST(Configuration, FromHeaderIsFillUnlessGivenAndKeysNotGivenAreNotHad)
{
    struct {
        std::string Text;
        FromHeaderRule Rule;
    } cases[] = {{"server = mail.example.com\n", FromHeaderRule::Fill},
                 {"from_header = keep\n", FromHeaderRule::Keep},
                 {"from_header = fill\n", FromHeaderRule::Fill},
                 {"from_header = account\n", FromHeaderRule::Account}};
    for (const auto& c : cases) {
        Configuration into{};
        // Starts with values that the text does not give, to show that parsing resets them. The
        // first case expects Fill and would fail if this Keep were left standing; HasDomain
        // likewise has to be false afterwards.
        into.FromHeader = FromHeaderRule::Keep;
        into.HasDomain = true;
        std::string refusal;
        ASSERT_TRUE(ParseConfiguration(c.Text, "f", into, refusal)) << c.Text;
        EXPECT_EQ(into.FromHeader, c.Rule) << c.Text;
        EXPECT_FALSE(into.HasDomain || into.HasFrom || into.HasAliases || into.HasPasswordCommand ||
                     into.HasTokenCommand)
            << c.Text;
    }
}

TEST(Configuration, MessagesShowThePathInPrintableAscii)
{
    Configuration into{};
    std::string refusal;
    EXPECT_FALSE(ParseConfiguration("x = y\n", "/home/j\xc3\xa9r\xc3\xb4me/conf\x1b", into, refusal));
    EXPECT_EQ(refusal, "Configuration error: /home/j??r??me/conf?:1: unknown key \"x\"!");
}

// The file found, checked and read: real files in a folder of the test's
// own, found through the environment the test sets.
class ConfigurationFile : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's in place and makes a folder of the test's own, so tests running
        // side by side do not meet.
        std::string pattern = testing::TempDir() + "quorlex-config-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        Folder = pattern;
        // Has to come before the setenv calls below, or the test's own values would be saved. A
        // variable that is not set is noted as such, since restoring it as an empty string would
        // leave the environment changed.
        for (const char* name : {"QUORLEX_CONFIG", "XDG_CONFIG_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            Saved.push_back({name, value != nullptr, value != nullptr ? value : ""});
        }
        // Both point into the folder, where nothing exists yet, so the configuration of the user
        // running the tests is not picked up from either place.
        setenv("HOME", (Folder + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Folder + "/xdg").c_str(), 1);
        unsetenv("QUORLEX_CONFIG");
    }

    void TearDown() override
    {
        // Puts each variable back as it was, removing those that were not set before.
        for (const SavedVariable& saved : Saved) {
            if (saved.Set) {
                setenv(saved.Name, saved.Value.c_str(), 1);
            } else {
                unsetenv(saved.Name);
            }
        }
        std::string command = "rm -rf '" + Folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Writes text at the folder's path name (its folders made), with mode.
    std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600)
    {
        std::string path = Folder + "/" + name;
        std::string command = "mkdir -p \"$(dirname '" + path + "')\"";
        EXPECT_EQ(std::system(command.c_str()), 0);
        // Binary mode keeps the bytes as given. The stream is closed at the end of the statement,
        // before the mode is changed, so a file that ends up as 0400 can still be filled.
        std::ofstream(path, std::ios::binary) << text;
        // Sets the exact mode; the one a new file gets is cut down by the umask, which would hide
        // the group and other write bits that some cases need.
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // A path named this way is looked at ahead of the XDG and home places, so the tests can put
    // their file anywhere in the folder.
    void Name(const std::string& path)
    {
        setenv("QUORLEX_CONFIG", path.c_str(), 1);
    }

    // Value is a copy, because the pointer from getenv may no longer hold after a later setenv.
    // Name can stay a pointer, as it refers to a string literal in SetUp.
    struct SavedVariable {
        const char* Name;
        bool Set;
        std::string Value;
    };
    std::string Folder;
    std::vector<SavedVariable> Saved;
};

// The write bits of group and others decide, 022 in octal: 0644 has neither and is taken, 0620 has
// the group's and 0602 the others', and both are refused. Being readable by others, as 0644 is,
// does no harm here.
TEST_F(ConfigurationFile, OnlyTheOwnerMayWriteIt)
{
    struct {
        mode_t Mode;
        bool Taken;
    } cases[] = {{0600, true}, {0400, true}, {0644, true}, {0700, true},
                 {0664, false}, {0620, false}, {0602, false}, {0666, false}};
    for (const auto& c : cases) {
        std::string path = Write("conf", "server = mail.example.com\n", c.Mode);
        Name(path);
        Configuration into{};
        std::string refusal;
        EXPECT_EQ(FindConfiguration(into, refusal), c.Taken) << std::oct << c.Mode;
        if (c.Taken) {
            EXPECT_TRUE(into.Found);
            EXPECT_EQ(into.Path, path);
            EXPECT_EQ(into.Server, "mail.example.com");
        } else {
            EXPECT_EQ(refusal, "Configuration error: " + path + ": writable by others than its owner!");
            EXPECT_FALSE(into.Found);
        }
        // The next round writes the same path, and after mode 0400 an ordinary user could not open
        // the old file for writing.
        unlink(path.c_str());
    }
}

TEST_F(ConfigurationFile, AnotherUsersFileIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    // Mode 0644 passes the check for write bits, so the refusal can come from the owner alone.
    std::string path = Write("conf", "server = mail.example.com\n", 0644);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    Name(path);
    Configuration into{};
    std::string refusal;
    EXPECT_FALSE(FindConfiguration(into, refusal));
    EXPECT_EQ(refusal, "Configuration error: " + path + ": owned by another user!");
}

TEST_F(ConfigurationFile, ALinkIsFollowedAndItsTargetChecked)
{
    std::string good = Write("good", "from = me@example.com\n", 0600);
    std::string open = Write("open", "from = me@example.com\n", 0666);
    std::string link = Folder + "/link";
    // The tests name the link, not its target, so what is checked has to be reached through it.
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    Name(link);
    Configuration into{};
    std::string refusal;
    EXPECT_TRUE(FindConfiguration(into, refusal)) << refusal;
    EXPECT_EQ(into.From, "me@example.com");

    // symlink fails when the name is already there, so the old link goes first.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(open.c_str(), link.c_str()), 0);
    EXPECT_FALSE(FindConfiguration(into, refusal));
    // The mode that is refused is the target's, but the message shows the link, which is the path
    // the user named.
    EXPECT_EQ(refusal, "Configuration error: " + link + ": writable by others than its owner!");
}

TEST_F(ConfigurationFile, WhatCannotBeReadIsRefused)
{
    // The two files sit on either side of the limit: big has 65537 bytes, one too many, and fits
    // has 65535 plus a line end, exactly 65536. Both are a single comment line, so once the size
    // is accepted there is nothing else to refuse.
    std::string big = Write("big", std::string(64 * 1024 + 1, '#'));
    std::string fits = Write("fits", std::string(64 * 1024 - 1, '#') + "\n");
    std::string fifo = Folder + "/fifo";
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait without end; the
    // case shows that the look comes back with a refusal.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string Path;
        std::string Refusal;
    } cases[] = {{Folder + "/missing", "cannot be read"},
                 {Folder + "/missing/under", "cannot be read"},
                 {big, "larger than 64 KiB"},
                 {fits, ""},
                 {Folder, "not a regular file"},
                 {fifo, "not a regular file"},
                 {"/dev/null", "not a regular file"}};
    for (const auto& c : cases) {
        Name(c.Path);
        Configuration into{};
        std::string refusal;
        bool taken = FindConfiguration(into, refusal);
        EXPECT_EQ(taken, c.Refusal.empty()) << c.Path;
        if (!taken) {
            EXPECT_EQ(refusal, "Configuration error: " + c.Path + ": " + c.Refusal + "!");
        }
    }
}

TEST_F(ConfigurationFile, AFileTheUserCannotReadIsRefused)
{
    // Root reads every file: as root the look is taken by nobody, in a
    // child process, at root's file.
    bool root = geteuid() == 0;
    // An ordinary user gets a file of their own that they may write but not read. For root the
    // mode would change nothing, so the file keeps 0600 and the reader changes instead.
    std::string path = Write("conf", "server = a\n", root ? 0600 : 0200);
    // mkdtemp makes the folder for its owner alone. The search bit lets the other user reach the
    // file, so that the refusal comes from the file's own mode and not from the folder.
    ASSERT_EQ(chmod(Folder.c_str(), 0711), 0);
    Name(path);
    // Meant to run in the child that EXPECT_EXIT starts: setuid cannot be taken back there, while
    // the test process stays root and can still clean up. The result travels as the exit status: 0
    // for the expected refusal, 1 for anything else, 2 when the user could not be changed.
    auto refused = [&path, root] {
        if (root && setuid(65534) != 0) {
            std::_Exit(2);
        }
        Configuration into{};
        std::string refusal;
        bool taken = FindConfiguration(into, refusal);
        std::_Exit(!taken && refusal == "Configuration error: " + path + ": cannot be read!" ? 0 : 1);
    };
    EXPECT_EXIT(refused(), testing::ExitedWithCode(0), "");
}

TEST_F(ConfigurationFile, AMalformedFileIsRefusedWithItsPathAndLine)
{
    std::string path = Write("conf", "server = a\nserver = b\n");
    Name(path);
    Configuration into{};
    std::string refusal;
    EXPECT_FALSE(FindConfiguration(into, refusal));
    // A refusal that belongs to a line has ":2:" right after the path, where those for the whole
    // file have a colon and the reason.
    EXPECT_EQ(refusal, "Configuration error: " + path + ":2: key \"server\" given twice!");
}

TEST_F(ConfigurationFile, IsLookedForWhereTheEnvironmentSays)
{
    // This path is the last place looked at and lies outside the test's folder, so a file there
    // would be found in the case that expects none.
    if (access("/etc/quorlex.conf", F_OK) == 0) {
        GTEST_SKIP() << "/etc/quorlex.conf is there";
    }
    // All three files exist through every case and differ in place, so the environment alone
    // decides which is found.
    std::string xdg = Write("xdg/quorlex/config", "domain = xdg\n");
    std::string home = Write("home/.config/quorlex/config", "domain = home\n");
    std::string named = Write("named", "domain = named\n");
    struct {
        const char* Xdg;  // null: unset
        const char* Named;
        std::string Found;  // empty: none
    } cases[] = {
        {"xdg", nullptr, xdg},
        {"xdg", "named", named},
        {"xdg", "", xdg},  // an empty QUORLEX_CONFIG is not set
        {nullptr, nullptr, home},
        {"", nullptr, home},
        {"relative", nullptr, home},  // not absolute: passed over
        {"nothing", nullptr, ""},     // a folder without the file: /etc/quorlex.conf, missing too
    };
    // In the "nothing" case the home file exists and is still not used: an absolute
    // XDG_CONFIG_HOME takes the place of HOME's .config even when it holds no file.
    for (const auto& c : cases) {
        if (c.Xdg == nullptr) {
            unsetenv("XDG_CONFIG_HOME");
        } else {
            // The empty and the relative value go in unchanged, as they are what the case is
            // about; the others become absolute paths in the folder.
            std::string value = c.Xdg[0] == '\0' || std::string(c.Xdg) == "relative" ? c.Xdg : Folder + "/" + c.Xdg;
            setenv("XDG_CONFIG_HOME", value.c_str(), 1);
        }
        if (c.Named == nullptr) {
            unsetenv("QUORLEX_CONFIG");
        } else {
            // The joined string is a temporary that lives until the end of this statement, long
            // enough for setenv to copy it.
            setenv("QUORLEX_CONFIG", c.Named[0] == '\0' ? "" : (Folder + "/" + c.Named).c_str(), 1);
        }
        Configuration into{};
        std::string refusal;
        // Finding no file is not a failure: the call returns true, Found is false and Path stays
        // empty.
        ASSERT_TRUE(FindConfiguration(into, refusal)) << refusal;
        EXPECT_EQ(into.Found, !c.Found.empty()) << c.Found;
        EXPECT_EQ(into.Path, c.Found);
    }
}

}  // namespace
