/*
 * Runs the naming, reading and writing of token records against real files below a fresh temporary
 * folder. The fixture points XDG_STATE_HOME there, so that the paths the store computes and the
 * files the tests place by hand meet in one folder. Reading is checked on texts written directly,
 * byte for byte; writing is checked by reading the result back and by looking at the modes and
 * names left on disk. The environment belongs to the whole process, so these tests cannot run side
 * by side in threads.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "oauth/token_store.h"

namespace {

// A folder of the test's own as XDG_STATE_HOME, HOME and XDG_STATE_HOME
// put back afterwards.
class TokenStore : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change;
        // Scratch takes the result afterwards.
        std::string pattern = testing::TempDir() + "token-store-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        Scratch = pattern;
        // Both must be kept before the setenv below, or TearDown would put back the test's own
        // value.
        Keep("HOME");
        Keep("XDG_STATE_HOME");
        setenv("XDG_STATE_HOME", Scratch.c_str(), 1);
    }

    void TearDown() override
    {
        for (const auto& [name, value] : Kept) {
            // The flag tells a variable that was unset from one that was set but empty; an empty
            // value is set again, not removed.
            if (value.first) {
                setenv(name.c_str(), value.second.c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::string command = "rm -rf '" + Scratch + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void Keep(const char* name)
    {
        const char* value = std::getenv(name);
        // The value is copied at once because a later setenv may invalidate what getenv returned.
        // A null pointer becomes false and "", as a std::string cannot be built from null.
        Kept.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
    }

    std::string Folder() const { return Scratch + "/quorlex/"; }

    // The record's file holding text, as the store would have made it.
    std::string Placed(const std::string& text)
    {
        // The result is not looked at: a second call in the same test finds the folder already
        // there.
        mkdir(Folder().c_str(), 0700);
        std::string path = Folder() + "me@mail.test";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before anything reads it. A NUL inside the text is written too, since the string
        // carries its length.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        // Sets the mode exactly, whatever the umask made of the new file.
        chmod(path.c_str(), 0600);
        return path;
    }

    std::string Scratch;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> Kept;
};

std::string MadeUpToken(std::mt19937& random, std::size_t length)
{
    // All byte values occur, NUL and line feed among them, so a token only survives the line
    // format if it is encoded. The distribution is over int because the standard does not allow
    // one over char.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string token;
    for (std::size_t i = 0; i < length; ++i) {
        token += static_cast<char>(byte(random));
    }
    return token;
}

// Gives the names in the order of readdir, unsorted, which is enough for callers that expect a
// single one. Other names starting with a dot are kept, so a hidden leftover would show. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(listing);
    return names;
}

TEST_F(TokenStore, APathIsAFileOfItsOwnInTheFolder)
{
    struct Case {
        std::string User;
        std::string Host;
        std::string Name;
    };
    // Bytes other than letters, digits and . _ - @ become % and two capital hex digits. The %
    // itself is escaped, so "a/b" (a%2Fb) and "a%2Fb" (a%252Fb) get different files. A dot that
    // ends the host is escaped as well, while dots elsewhere stay.
    const Case cases[] = {
        {"alice", "mail.example.com", "alice@mail.example.com"},
        {"me@example.com", "smtp.office365.com", "me@example.com@smtp.office365.com"},
        {"First.Last_1-2", "SMTP.Gmail.com", "First.Last_1-2@SMTP.Gmail.com"},
        {"..", "..", "..@.%2E"},
        {"../x", "h", "..%2Fx@h"},
        {"a/b", "h", "a%2Fb@h"},
        {"C:\\x", "h", "C%3A%5Cx@h"},
        {"a%2Fb", "h", "a%252Fb@h"},
        {"a b+c", "h", "a%20b%2Bc@h"},
        {std::string("a\0b\n", 4), "h", "a%00b%0A@h"},
        {"caf\xC3\xA9", "h", "caf%C3%A9@h"},
        {"x", "mail.example.com.", "x@mail.example.com%2E"},
        {"", "", "@"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TokenRecordPath(c.User, c.Host), Folder() + c.Name) << c.Name;
    }
}

TEST_F(TokenStore, TheFolderFollowsXdgStateHomeElseHome)
{
    setenv("HOME", "/home/someone", 1);
    const std::string fallback = "/home/someone/.local/state/quorlex/me@h";
    setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(TokenRecordPath("me", "h"), "/var/state/quorlex/me@h");
    // A relative path counts as not set, just like the empty value and the missing variable below.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(TokenRecordPath("me", "h"), fallback);
    setenv("XDG_STATE_HOME", "", 1);
    EXPECT_EQ(TokenRecordPath("me", "h"), fallback);
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(TokenRecordPath("me", "h"), fallback);
}

struct FormatCase {
    const char* Name;
    std::string Text;
};

// GoogleTest finds this through the type's namespace and prints the case's name on a failure, not
// its bytes.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.Name;
}

const std::string Heading = "quorlex-token-record 1\n";
// "ACCESS" and "REFRESH" in base64.
const std::string Tokens = "access_token QUNDRVNT\nrefresh_token UkVGUkVTSA==\n";

TEST_F(TokenStore, ARecordIsRead)
{
    TokenRecord record{};
    std::string refusal;
    ASSERT_EQ(ReadTokenRecord(Placed(Heading + "expires_at 1798761600\n" + Tokens), record, refusal), StoreRead::Found)
        << refusal;
    EXPECT_EQ(record.AccessToken, "ACCESS");
    EXPECT_EQ(record.RefreshToken, "REFRESH");
    EXPECT_EQ(record.ExpiresAt, 1798761600);

    // An empty token still needs its key and the blank after it, and base64 is accepted without
    // the closing "==". Reading into the same record also shows that the earlier "ACCESS" is
    // replaced by the empty value.
    ASSERT_EQ(ReadTokenRecord(Placed(Heading + "expires_at 0\naccess_token \nrefresh_token UkVGUkVTSA\n"), record,
                              refusal),
              StoreRead::Found)
        << refusal;
    EXPECT_EQ(record.AccessToken, "");
    EXPECT_EQ(record.RefreshToken, "REFRESH");
    EXPECT_EQ(record.ExpiresAt, 0);
}

TEST_F(TokenStore, NoRecordIsMissing)
{
    // Filled beforehand, so that the empty token checked below proves that the read clears what it
    // was given.
    TokenRecord record{"earlier", "earlier", 5};
    std::string refusal;
    EXPECT_EQ(ReadTokenRecord(TokenRecordPath("me", "mail.test"), record, refusal), StoreRead::Missing);
    EXPECT_EQ(record.RefreshToken, "");
    // The first read had no folder at all; now the folder exists with another user's record in it.
    Placed("");
    EXPECT_EQ(ReadTokenRecord(Folder() + "other@mail.test", record, refusal), StoreRead::Missing);
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class TokenStoreRefuses : public TokenStore, public testing::WithParamInterface<FormatCase> {};

TEST_P(TokenStoreRefuses, WhatIsNotARecord)
{
    TokenRecord record{"earlier", "earlier", 5};
    std::string refusal;
    std::string path = Placed(GetParam().Text);
    EXPECT_EQ(ReadTokenRecord(path, record, refusal), StoreRead::Malformed);
    EXPECT_EQ(record.AccessToken, "");
    EXPECT_EQ(record.RefreshToken, "");
    EXPECT_EQ(record.ExpiresAt, 0);
    EXPECT_NE(refusal.find(path), std::string::npos) << refusal;
    // The message may name the file but must not quote a token, neither decoded nor as it stands
    // in the file.
    EXPECT_EQ(refusal.find("ACCESS"), std::string::npos);
    EXPECT_EQ(refusal.find("QUNDRVNT"), std::string::npos);
}

// Most texts break one rule of an otherwise valid record. Nineteen nines exceed the largest 64-bit
// signed number, 9223372036854775807. A lone "R" carries 6 bits, too few for a byte. The NUL case
// passes its length, 14, because the literal would otherwise end at the NUL. The 65536 Q's are
// valid base64, so only the size is wrong there.
INSTANTIATE_TEST_SUITE_P(
    Format, TokenStoreRefuses,
    testing::Values(
        FormatCase{"empty", ""},
        FormatCase{"no line end at the end", Heading + "expires_at 1\naccess_token QUNDRVNT\nrefresh_token UkVG"},
        FormatCase{"CR LF",
                   "quorlex-token-record 1\r\nexpires_at 1\r\naccess_token QUNDRVNT\r\nrefresh_token UkVG\r\n"},
        FormatCase{"another version", "quorlex-token-record 2\nexpires_at 1\n" + Tokens},
        FormatCase{"no heading", "expires_at 1\n" + Tokens},
        FormatCase{"a blank line first", "\n" + Heading + "expires_at 1\n" + Tokens},
        FormatCase{"a line more", Heading + "expires_at 1\n" + Tokens + "scope x\n"},
        FormatCase{"an empty line more", Heading + "expires_at 1\n" + Tokens + "\n"},
        FormatCase{"no refresh token line", Heading + "expires_at 1\naccess_token QUNDRVNT\n"},
        FormatCase{"the tokens the other way round",
                   Heading + "expires_at 1\nrefresh_token UkVGUkVTSA==\naccess_token QUNDRVNT\n"},
        FormatCase{"the expiry after the tokens", Heading + Tokens + "expires_at 1\n"},
        FormatCase{"a negative expiry", Heading + "expires_at -1\n" + Tokens},
        FormatCase{"an expiry with a leading zero", Heading + "expires_at 01\n" + Tokens},
        FormatCase{"an expiry that is no number", Heading + "expires_at 1x\n" + Tokens},
        FormatCase{"an empty expiry", Heading + "expires_at \n" + Tokens},
        FormatCase{"an expiry of 19 digits", Heading + "expires_at 9999999999999999999\n" + Tokens},
        FormatCase{"a key in capitals", Heading + "EXPIRES_AT 1\n" + Tokens},
        FormatCase{"two blanks after a key", Heading + "expires_at 1\naccess_token  QUNDRVNT\nrefresh_token UkVG\n"},
        FormatCase{"a key with no blank", Heading + "expires_at 1\naccess_token\nrefresh_token UkVG\n"},
        FormatCase{"a blank after a value", Heading + "expires_at 1\naccess_token QUNDRVNT \nrefresh_token UkVG\n"},
        FormatCase{"a token not in base64", Heading + "expires_at 1\naccess_token ACCESS!\nrefresh_token UkVG\n"},
        FormatCase{"a token in the clear", Heading + "expires_at 1\naccess_token QUNDRVNT\nrefresh_token R\n"},
        FormatCase{"a NUL in a line", Heading + std::string("expires_at 1\0\n", 14) + Tokens},
        FormatCase{"larger than 64 KiB",
                   Heading + "expires_at 1\naccess_token " + std::string(64 * 1024, 'Q') + "\nrefresh_token UkVG\n"}));

TEST_F(TokenStore, WhatIsWrittenIsReadBack)
{
    std::mt19937 random(std::random_device{}());
    std::string path = Scratch + "/deeper/still/quorlex/me@mail.test";
    // 0 to 3 cover each remainder of base64's groups of three bytes. The largest round encodes
    // 20001 and 20000 bytes to 26668 characters each, 53336 together, which stays below the 64 KiB
    // limit. From the second round on, the write replaces an existing record.
    for (std::size_t length : {0, 1, 2, 3, 40, 1500, 20000}) {
        TokenRecord written{MadeUpToken(random, length + 1), MadeUpToken(random, length),
                            1798761600 + static_cast<long long>(length)};
        std::string refusal;
        ASSERT_TRUE(WriteTokenRecord(path, written, refusal)) << refusal;
        TokenRecord read{};
        ASSERT_EQ(ReadTokenRecord(path, read, refusal), StoreRead::Found) << refusal;
        EXPECT_EQ(read.AccessToken, written.AccessToken) << length;
        EXPECT_EQ(read.RefreshToken, written.RefreshToken) << length;
        EXPECT_EQ(read.ExpiresAt, written.ExpiresAt);
    }
    // The store's folder 0700, those above it as mkdir -p makes them; the
    // record 0600 and nothing else beside it.
    struct stat status;
    ASSERT_EQ(stat((Scratch + "/deeper/still/quorlex").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((Scratch + "/deeper/still").c_str(), &status), 0);
    // The umask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // folder is expected to be 0755.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 07777, 0777u & ~mask);
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(Names(Scratch + "/deeper/still/quorlex"), std::vector<std::string>{"me@mail.test"});
}

TEST_F(TokenStore, AFailedWriteLeavesNoNewFile)
{
    // A folder in the record's place, with something in it: the new file
    // cannot be renamed over it.
    std::string path = Folder() + "me@mail.test";
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // Makes the folder in the way non-empty, so it cannot simply be replaced.
    ASSERT_EQ(mkdir((path + "/inside").c_str(), 0700), 0);
    TokenRecord record{"new", "new", 9};
    std::string refusal;
    EXPECT_FALSE(WriteTokenRecord(path, record, refusal));
    EXPECT_EQ(refusal, "OAuth Error: the token record " + path + " cannot be written!");
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"me@mail.test"});
    // A folder is refused for what it is, as Unsafe and not Malformed. The comparison below is
    // with the whole text, so the earlier refusal must have been replaced, not added to.
    EXPECT_EQ(ReadTokenRecord(path, record, refusal), StoreRead::Unsafe);
    EXPECT_EQ(refusal, "OAuth Error: the token record " + path + " is not a regular file!");
}

}  // namespace
