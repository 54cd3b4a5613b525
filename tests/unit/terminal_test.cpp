// The password prompt on a real pseudo-terminal: a child process whose
// standard input and error are the terminal asks for the secret, while the
// test types on the other side and looks at what the terminal showed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace {

// Long enough for any honest run; only there so that a hang fails the test.
constexpr int WaitLimitMs = 10000;

const std::string Prompt = "Password for alice at mail.example.com: ";

std::string MadeUpSecret()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string secret;
    for (int i = 0; i < 16; ++i) {
        secret += letters[pick(random)];
    }
    return secret;
}

// text with each '@' replaced by secret.
std::string WithSecret(const std::string& text, const std::string& secret)
{
    std::string filled;
    for (char c : text) {
        filled += c == '@' ? secret : std::string(1, c);
    }
    return filled;
}

void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

// Reads fd until its end; false when nothing more came within the limit.
bool ReadToEnd(int fd, std::string& into)
{
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, WaitLimitMs) <= 0) {
            return false;
        }
        char block[4096];
        ssize_t got = read(fd, block, sizeof block);
        if (got <= 0) {
            return got == 0;
        }
        into.append(block, static_cast<std::size_t>(got));
    }
}

// Reads what the terminal showed until it holds want, or for waitMs more
// when want is empty.
bool ReadShown(int master, std::string& shown, const std::string& want, int waitMs = WaitLimitMs)
{
    while (want.empty() || shown.find(want) == std::string::npos) {
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, waitMs) <= 0) {
            return want.empty();
        }
        char block[256];
        ssize_t got = read(master, block, sizeof block);
        if (got <= 0) {
            return false;
        }
        shown.append(block, static_cast<std::size_t>(got));
    }
    return true;
}

// What the child saw: the prompt's result, the terminal's local flags
// before and after, and the line it read from standard input afterwards.
struct Report {
    bool IsTerminal = false;
    bool Read = false;
    bool TooLong = false;
    std::uint64_t FlagsBefore = 0;
    std::uint64_t FlagsAfter = 0;
    std::string Secret;
    std::string NextLine;
};

void AppendField(std::string& out, const std::string& field)
{
    std::uint64_t length = field.size();
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out += field;
}

bool TakeField(std::string_view& in, std::string& field)
{
    std::uint64_t length = 0;
    if (in.size() < sizeof length) {
        return false;
    }
    std::memcpy(&length, in.data(), sizeof length);
    in.remove_prefix(sizeof length);
    if (in.size() < length) {
        return false;
    }
    field.assign(in.substr(0, length));
    in.remove_prefix(length);
    return true;
}

std::string Encoded(const Report& report)
{
    std::string out;
    AppendField(out, std::string(1, report.IsTerminal ? '1' : '0') + (report.Read ? '1' : '0') +
                         (report.TooLong ? '1' : '0'));
    AppendField(out, std::to_string(report.FlagsBefore));
    AppendField(out, std::to_string(report.FlagsAfter));
    AppendField(out, report.Secret);
    AppendField(out, report.NextLine);
    return out;
}

bool Decoded(std::string_view in, Report& report)
{
    std::string flags, before, after;
    if (!TakeField(in, flags) || !TakeField(in, before) || !TakeField(in, after) || !TakeField(in, report.Secret) ||
        !TakeField(in, report.NextLine) || flags.size() != 3) {
        return false;
    }
    report.IsTerminal = flags[0] == '1';
    report.Read = flags[1] == '1';
    report.TooLong = flags[2] == '1';
    report.FlagsBefore = std::stoull(before);
    report.FlagsAfter = std::stoull(after);
    return true;
}

std::uint64_t LocalFlags(int fd)
{
    termios now = {};
    tcgetattr(fd, &now);
    return now.c_lflag;
}

// The child: the terminal becomes its controlling terminal (so that Ctrl-C
// typed there signals it), its standard input and error; standard output
// goes to out.
[[noreturn]] void PromptInChild(int slave, int out, int report)
{
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, STDIN_FILENO) < 0 ||
        dup2(slave, STDERR_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) {
        _exit(2);
    }
    Report seen;
    seen.IsTerminal = StandardInputIsTerminal();
    seen.FlagsBefore = LocalFlags(STDIN_FILENO);
    TerminalRead result = ReadSecretFromTerminal(Prompt, seen.Secret);
    seen.Read = result == TerminalRead::Line;
    seen.TooLong = result == TerminalRead::TooLong;
    seen.FlagsAfter = LocalFlags(STDIN_FILENO);
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
        seen.NextLine += byte;
    }
    WriteAll(report, Encoded(seen));
    _exit(0);
}

class PasswordPrompt : public testing::Test {
protected:
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const char* name = ptsname(master);
        ASSERT_NE(name, nullptr);
        slave = open(name, O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(report), 0);
        flagsBefore = LocalFlags(slave);
        ASSERT_NE(flagsBefore & ECHO, 0u);
    }

    void TearDown() override
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        for (int fd : {master, slave, out[0], out[1], report[0], report[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Starts the child and waits for its prompt.
    void Start()
    {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PromptInChild(slave, out[1], report[1]);
        }
        close(out[1]);
        close(report[1]);
        out[1] = report[1] = -1;
        ASSERT_TRUE(ReadShown(master, shown, Prompt)) << "no prompt";
    }

    // Waits for the child's end and gives its wait status.
    int Finish()
    {
        if (!ReadToEnd(report[0], reported)) {
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        ReadToEnd(out[0], printed);
        ReadShown(master, shown, "", 100);
        return status;
    }

    int master = -1;
    int slave = -1;
    int out[2] = {-1, -1};
    int report[2] = {-1, -1};
    std::uint64_t flagsBefore = 0;
    pid_t child = -1;
    std::string shown;     // what the terminal showed
    std::string printed;   // what the child wrote to standard output
    std::string reported;  // the child's report
};

// What is typed after the prompt shows ('@' stands for a secret made up at
// run time), and what the prompt gives.
struct TypedCase {
    const char* Name;
    std::string Typed;
    bool Read;
    std::string Secret;
    bool TooLong = false;
};

// A line of `length` bytes that ends in the secret (16 bytes); the filler
// is a letter that neither the prompt nor the next line holds.
constexpr char LineFiller = 'y';

std::string LineOf(std::size_t length)
{
    return std::string(length - 16, LineFiller) + "@";
}

void PrintTo(const TypedCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TypedLines : public PasswordPrompt, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedLines, AreReadUnshownAndTheTerminalIsLeftAsItWas)
{
    const TypedCase& c = GetParam();
    std::string secret = MadeUpSecret();
    ASSERT_NO_FATAL_FAILURE(Start());
    // The next line is typed at once with the secret: it must stay unread.
    WriteAll(master, WithSecret(c.Typed, secret) + "next line\n");
    int status = Finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Report seen;
    ASSERT_TRUE(Decoded(reported, seen));
    EXPECT_TRUE(seen.IsTerminal);
    EXPECT_EQ(seen.Read, c.Read);
    EXPECT_EQ(seen.TooLong, c.TooLong);
    // Compared, never printed.
    EXPECT_TRUE(seen.Secret == WithSecret(c.Secret, secret));
    EXPECT_EQ(seen.FlagsBefore, flagsBefore);
    EXPECT_EQ(seen.FlagsAfter, flagsBefore);
    EXPECT_EQ(seen.NextLine, "next line");
    // The prompt and one line end, nothing typed: not the secret, not the
    // next line (typed while echo was off). Where the two lines are more
    // than the terminal's room (4095 bytes), the terminal takes in the next
    // line only as the program reads the long one, and may echo some of it
    // once echo is back on; of the long line itself nothing shows.
    bool longLine = WithSecret(c.Typed, secret).size() + std::strlen("next line\n") > TerminalSecretLimit + 1;
    bool shownRight = longLine ? shown.compare(0, Prompt.size(), Prompt) == 0 &&
                                      shown.find(LineFiller) == std::string::npos &&
                                      shown.find(secret) == std::string::npos
                                : shown == Prompt + "\r\n";
    EXPECT_TRUE(shownRight) << "the terminal showed " << shown.size() << " bytes";
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TypedLines,
    testing::Values(TypedCase{"Lf", "@\n", true, "@"},
                    TypedCase{"EnterGivesCr", "@\r", true, "@"},
                    TypedCase{"BlanksBelongToTheSecret", " @ \t@ \n", true, " @ \t@ "},
                    TypedCase{"LineEditingStaysOn", "@x\x7f\n", true, "@"},
                    TypedCase{"EmptyLine", "\n", true, ""},
                    TypedCase{"CtrlDEndsTheInput", "\x04", false, ""},
                    // The longest line the terminal keeps whole is too long:
                    // what was typed past it would be lost unseen.
                    TypedCase{"AtTheLimit", LineOf(TerminalSecretLimit) + "\n", true, LineOf(TerminalSecretLimit)},
                    TypedCase{"FillsTheTerminalLine", LineOf(TerminalSecretLimit + 1) + "\n", false, "", true},
                    TypedCase{"PastTheTerminalLine", LineOf(6000) + "\n", false, "", true}),
    [](const testing::TestParamInfo<TypedCase>& info) { return info.param.Name; });

// A signal that ends the run at the prompt, typed at the terminal or sent.
struct SignalCase {
    const char* Name;
    std::string Typed;  // after part of the secret
    int Sent;           // 0: none
    int Ends;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Signals : public PasswordPrompt, public testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, EndTheRunWithEchoOnAgain)
{
    const SignalCase& c = GetParam();
    std::string secret = MadeUpSecret();
    ASSERT_NO_FATAL_FAILURE(Start());
    // The prompt shows once echo is off: the signal comes while it is.
    WriteAll(master, secret + c.Typed);
    if (c.Sent != 0) {
        kill(child, c.Sent);
    }
    int status = Finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Ends) << status;
    EXPECT_EQ(LocalFlags(slave), flagsBefore);
    EXPECT_TRUE(shown.find(secret) == std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Terminal, Signals,
                         testing::Values(SignalCase{"CtrlC", "\x03", 0, SIGINT},
                                         SignalCase{"Terminated", "", SIGTERM, SIGTERM}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.Name; });

// Standard input that is no terminal: no prompt, and nothing is read.
class NoTerminal : public testing::TestWithParam<const char*> {};

TEST_P(NoTerminal, GivesNoSecret)
{
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    WriteAll(input[1], "typed\n");
    int source = std::string(GetParam()) == "pipe" ? input[0] : open("/dev/null", O_RDONLY);
    ASSERT_GE(source, 0);
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    dup2(source, STDIN_FILENO);
    bool isTerminal = StandardInputIsTerminal();
    std::string secret = "left";
    bool read = ReadSecretFromTerminal(Prompt, secret) != TerminalRead::Nothing;
    dup2(saved, STDIN_FILENO);
    close(saved);
    if (source != input[0]) {
        close(source);
    }
    close(input[1]);
    EXPECT_FALSE(isTerminal);
    EXPECT_FALSE(read);
    EXPECT_EQ(secret, "");
    std::string left;
    ReadToEnd(input[0], left);
    close(input[0]);
    EXPECT_EQ(left, "typed\n");
}

INSTANTIATE_TEST_SUITE_P(Terminal, NoTerminal, testing::Values("pipe", "null"));

}  // namespace
