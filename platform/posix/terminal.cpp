// The password prompt on a POSIX terminal: standard input with its echo off
// for one line, the prompt on standard error.
#include "platform/terminal.h"

#include "platform/wipe.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

// The signals that end a run from the keyboard (Ctrl-C, Ctrl-\) or from
// outside, and what they did before the prompt.
constexpr int EndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr std::size_t EndingSignalCount = sizeof EndingSignals / sizeof EndingSignals[0];
struct sigaction SavedActions[EndingSignalCount];
bool Handled[EndingSignalCount];

// The terminal as it was before the prompt, for the handler.
termios SavedTerminal;

void RestoreSignalActions()
{
    for (std::size_t i = 0; i < EndingSignalCount; ++i) {
        if (Handled[i]) {
            sigaction(EndingSignals[i], &SavedActions[i], nullptr);
            Handled[i] = false;
        }
    }
}

// Echo is off only while the line is read, and a signal that ends the run
// then must not leave it off. Blocking the signals would leave Ctrl-C
// unanswered until Enter is pressed; so the handler puts the terminal back
// as it was, and raises the signal again under the action it had before:
// the run ends the way that signal always ends it. It calls only
// async-signal-safe functions.
void RestoreAndRaise(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    RestoreSignalActions();
    raise(signal);
}

// Signals the run ignores stay ignored.
void HandleEndingSignals()
{
    struct sigaction handler = {};
    handler.sa_handler = RestoreAndRaise;
    sigemptyset(&handler.sa_mask);
    for (int signal : EndingSignals) {
        sigaddset(&handler.sa_mask, signal);
    }
    for (std::size_t i = 0; i < EndingSignalCount; ++i) {
        if (sigaction(EndingSignals[i], nullptr, &SavedActions[i]) != 0 || SavedActions[i].sa_handler == SIG_IGN) {
            continue;
        }
        Handled[i] = sigaction(EndingSignals[i], &handler, nullptr) == 0;
    }
}

void WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// Turns echo off, keeping the line editing. False, with the terminal as it
// was, unless echo is off now.
bool TurnEchoOff(const termios& saved)
{
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    termios now;
    // tcsetattr succeeds when any one of the changes was made: look.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0 || tcgetattr(STDIN_FILENO, &now) != 0 ||
        (now.c_lflag & (ECHO | ECHONL)) != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        return false;
    }
    return true;
}

// Reads up to LF one byte at a time: a larger read could take bytes of the
// next line, which belong to whatever reads standard input next. Bytes past
// the limit are read and dropped.
TerminalRead ReadLine(std::string& secret)
{
    bool tooLong = false;
    for (;;) {
        char byte = 0;
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return TerminalRead::Nothing;
        }
        if (byte == '\n') {
            break;
        }
        if (secret.size() == TerminalSecretLimit) {
            tooLong = true;
        } else {
            secret.push_back(byte);
        }
    }
    if (!secret.empty() && secret.back() == '\r') {
        secret.pop_back();
    }
    return tooLong ? TerminalRead::TooLong : TerminalRead::Line;
}

}  // namespace

bool StandardInputIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

TerminalRead ReadSecretFromTerminal(std::string_view prompt, std::string& secret)
{
    secret.clear();
    termios saved;
    if (!StandardInputIsTerminal() || tcgetattr(STDIN_FILENO, &saved) != 0) {
        return TerminalRead::Nothing;
    }
    // Room for the longest secret from the start: it never moves, and no
    // copy of a part of it is left behind.
    secret.reserve(TerminalSecretLimit);
    SavedTerminal = saved;
    HandleEndingSignals();
    TerminalRead read = TerminalRead::Nothing;
    if (TurnEchoOff(saved)) {
        WriteAll(STDERR_FILENO, prompt);
        read = ReadLine(secret);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        WriteAll(STDERR_FILENO, "\n");
    }
    RestoreSignalActions();
    if (read != TerminalRead::Line) {
        WipeString(secret);
    }
    return read;
}
