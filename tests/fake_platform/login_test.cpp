// Where the secret of a login comes from, and what goes on the wire, against
// the scripted socket layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/base64.h"
#include "fake_control.h"

namespace {

const std::vector<std::string> LoggingIn = {"me@here", "smtps://me%40here@mail.test", "you@there", "hi", "line"};

FakeScript Offering(const std::string& auth)
{
    FakeScript script;
    // Entry 2 answers AUTH and entry 3 MAIL. Tests in which the login does not go through replace
    // them, since QUIT then comes sooner.
    script.Replies = {"220 fake\r\n", "250-fake\r\n250 AUTH " + auth + "\r\n", "235 ok\r\n", "250 ok\r\n",
                      "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"};
    return script;
}

std::string Base64(const std::string& bytes)
{
    std::string out;
    AppendBase64(out, bytes);
    return out;
}

bool Has(const std::string& text, const std::string& part)
{
    // Matches anywhere, with no line end added.
    return text.find(part) != std::string::npos;
}

// The variables a test sets are gone when it ends.
class Secrets : public testing::Test {
protected:
    // Also clears what the surrounding environment may have set, as the child inherits it through
    // fork.
    void SetUp() override
    {
        unsetenv("QUORLEX_PASSWORD");
        unsetenv("QUORLEX_OAUTH2_TOKEN");
    }
    void TearDown() override
    {
        SetUp();
        for (const std::string& path : files) {
            std::remove(path.c_str());
        }
    }
    std::string Netrc(const std::string& text)
    {
        // Tests run side by side, each in a process of its own.
        std::string path = testing::TempDir() + "netrc-" + std::to_string(getpid()) + "-" + std::to_string(files.size());
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        files.push_back(path);
        return path;
    }
    std::vector<std::string> files;
};

TEST_F(Secrets, PasswordFromTheEnvironmentGoesByPlain)
{
    setenv("QUORLEX_PASSWORD", "pw", 1);
    FakeRun run = RunFaked(LoggingIn, Offering("LOGIN PLAIN"));
    EXPECT_EQ(run.Output, "Done!\r\n");
    // The length 11 is needed because the text holds NUL bytes: 1 + 7 + 1 + 2. Without it the
    // string would stop at the first NUL and be empty. PLAIN is chosen although LOGIN is offered
    // first.
    EXPECT_TRUE(Has(run.Wire, "EHLO fakehost\r\nAUTH PLAIN " + Base64(std::string("\0me@here\0pw", 11)) +
                                  "\r\nMAIL FROM:<me@here>\r\n"))
        << run.Wire;
}

TEST_F(Secrets, TokenComesBeforePasswordAndGoesByXOAuth2)
{
    setenv("QUORLEX_PASSWORD", "pw", 1);
    setenv("QUORLEX_OAUTH2_TOKEN", "tok", 1);
    FakeRun run = RunFaked(LoggingIn, Offering("PLAIN XOAUTH2 OAUTHBEARER"));
    EXPECT_EQ(run.Output, "Done!\r\n");
    // Both variables are set and three methods offered, so this pins the token over the password
    // and XOAUTH2 over OAUTHBEARER.
    EXPECT_TRUE(Has(run.Wire, "AUTH XOAUTH2 " + Base64("user=me@here\1auth=Bearer tok\1\1") + "\r\n")) << run.Wire;
}

TEST_F(Secrets, NetrcWhenNoVariableIsSet)
{
    FakeScript script = Offering("PLAIN");
    // The missing first file is passed over. In the second, the entry for another machine must be
    // skipped, MAIL.test must match regardless of case, and the quotes must keep the blank in the
    // password.
    script.NetrcPaths = {testing::TempDir() + "no-such-netrc",
                         Netrc("machine other.test login me@here password no\n"
                               "machine MAIL.test login me@here password \"from netrc\"\n")};
    FakeRun run = RunFaked(LoggingIn, script);
    EXPECT_EQ(run.Output, "Done!\r\n");
    EXPECT_TRUE(Has(run.Wire, "AUTH PLAIN " + Base64(std::string("\0me@here\0from netrc", 19)))) << run.Wire;
}

TEST_F(Secrets, OnlyTheFirstNetrcFileThatOpensIsRead)
{
    FakeScript script = Offering("PLAIN");
    // The first file has no entry for this server; the second has one but must not be consulted.
    script.NetrcPaths = {Netrc("machine other.test password x\n"), Netrc("machine mail.test password y\n")};
    FakeRun run = RunFaked(LoggingIn, script);
    EXPECT_EQ(run.Output, "No password for me@here at mail.test: set QUORLEX_PASSWORD!\r\n");
    EXPECT_EQ(run.Status, 64);
}

TEST_F(Secrets, PromptAtATerminalWhenNothingElseHasOne)
{
    FakeScript script = Offering("LOGIN");
    script.Terminal = true;
    script.TypedSecret = "typed";
    // AUTH LOGIN asks for the name and the password in turn, so two 334 replies come before the
    // 235.
    script.Replies = {"220 fake\r\n", "250-fake\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n",
                      "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                      "250 queued\r\n", "221 bye\r\n"};
    FakeRun run = RunFaked(LoggingIn, script);
    EXPECT_EQ(run.Output, "Done!\r\n");
    // The prompt stands right before WSAStartup: the secret is asked for before the network is
    // touched.
    EXPECT_TRUE(Has(run.Calls, "prompt Password for me@here at mail.test: \nWSAStartup")) << run.Calls;
    EXPECT_TRUE(Has(run.Wire, "AUTH LOGIN\r\n" + Base64("me@here") + "\r\n" + Base64("typed") + "\r\nMAIL"))
        << run.Wire;
}

TEST_F(Secrets, NoneAnywhereEndsTheRunBeforeAnythingIsOpened)
{
    // Without a terminal nothing can be typed; with one, the typed secret is empty. Both must
    // count as no password.
    for (bool terminal : {false, true}) {
        FakeScript script = Offering("PLAIN");
        script.Terminal = terminal;  // only Enter typed
        FakeRun run = RunFaked(LoggingIn, script);
        EXPECT_EQ(run.Output, "No password for me@here at mail.test: set QUORLEX_PASSWORD!\r\n");
        EXPECT_EQ(run.Status, 64);
        EXPECT_FALSE(Has(run.Calls, "WSAStartup"));
    }
}

TEST_F(Secrets, NoMechanismInCommon)
{
    setenv("QUORLEX_OAUTH2_TOKEN", "tok", 1);
    FakeScript script = Offering("PLAIN LOGIN");
    // No AUTH is sent, so the third reply answers QUIT.
    script.Replies[2] = "221 bye\r\n";
    FakeRun run = RunFaked(LoggingIn, script);
    EXPECT_EQ(run.Output,
              "Server Error: the server offers no login method for this secret (AUTH PLAIN LOGIN)!\r\n");
    EXPECT_EQ(run.Status, 69);
    EXPECT_EQ(run.Wire, "EHLO fakehost\r\nQUIT\r\n");
}

// The server's answer to AUTH and the exit status it leads to.
struct RefusalCase {
    const char* Name;
    std::string Reply;
    int Status;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.Name;
}

class LoginRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(LoginRefusals, EndTheRunWithTheServersLine)
{
    setenv("QUORLEX_PASSWORD", "secret-pw", 1);
    FakeScript script = Offering("PLAIN");
    script.Replies[2] = GetParam().Reply + "\r\n";
    script.Replies[3] = "221 bye\r\n";
    FakeRun run = RunFaked(LoggingIn, script);
    // This class does not use the Secrets fixture, so it clears the variable itself, as soon as
    // the run is over.
    unsetenv("QUORLEX_PASSWORD");
    EXPECT_EQ(run.Output, "Server Error: " + GetParam().Reply + "\r\n");
    EXPECT_EQ(run.Status, GetParam().Status);
    EXPECT_TRUE(Has(run.Wire, "\r\nQUIT\r\n"));
    EXPECT_FALSE(Has(run.Wire, "MAIL"));
    // The password must not show up in what the user sees.
    EXPECT_FALSE(Has(run.Output, "secret-pw"));
}

// The 5xx refusals end with 77 and the temporary 454 with 75. A 334 after PLAIN has already sent
// its secret is a challenge with nothing left to answer, and gives 76.
INSTANTIATE_TEST_SUITE_P(
    Fake, LoginRefusals,
    testing::Values(RefusalCase{"BadCredentials", "535 5.7.8 bad credentials", 77},
                    RefusalCase{"TooWeak", "534 5.7.9 mechanism too weak", 77},
                    RefusalCase{"Required", "530 5.7.0 encryption required", 77},
                    RefusalCase{"Encryption", "538 5.7.11 encryption required for mechanism", 77},
                    RefusalCase{"Syntax", "501 5.5.2 cannot decode", 77},
                    RefusalCase{"ForNow", "454 4.7.0 temporary failure", 75},
                    RefusalCase{"UnexpectedChallengeIsCancelled", "334 ", 76}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.Name; });

}  // namespace
