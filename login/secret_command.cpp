#include "login/secret_command.h"

#include <cstring>

#include "common/connection_state.h"
#include "common/run_end.h"
#include "platform/command_output.h"
#include "platform/wipe.h"

namespace {

// What the reading of the output found.
struct FirstLine {
    bool Ended;    // its line end came
    bool TooLong;  // more than SecretLimit bytes before it (a CR before the LF aside)
};

// Takes the bytes of block up to the first line end into secret, whose
// capacity is already SecretLimit + 1: it never grows, so no copy of the
// secret is left behind by a reallocation.
void TakeLine(const char* block, std::size_t length, std::string& secret, FirstLine& line)
{
    const char* end = static_cast<const char*>(std::memchr(block, '\n', length));
    std::size_t take = end == nullptr ? length : static_cast<std::size_t>(end - block);
    if (take > SecretLimit + 1 - secret.size()) {
        line.TooLong = true;
        return;
    }
    secret.append(block, take);
    if (end != nullptr) {
        line.Ended = true;
        if (!secret.empty() && secret.back() == '\r') {
            secret.pop_back();
        }
    }
}

[[noreturn]] void CommandFailed(const SecretCommand& command, std::string& secret, std::string_view why, int status)
{
    WipeString(secret);
    FailRun("The " + std::string(command.Key) + " of " + std::string(command.Path) + " " + std::string(why),
            status);
}

}  // namespace

std::string SecretTooLong(const SecretCommand& command)
{
    return "The " + std::string(command.Key) + " of " + std::string(command.Path) + " printed a " +
           std::string(command.What) + " too long for a login!";
}

void RunSecretCommand(const SecretCommand& command, std::string& secret)
{
    WipeString(secret);
    secret.reserve(SecretLimit + 1);
    CommandRun run;
    if (!StartCommand(*command.Command, run)) {
        CommandFailed(command, secret, "cannot be started!", ExitUsage);
    }
    char block[4096];
    FirstLine line = {false, false};
    long got;
    while ((got = ReadCommandOutput(run, block, sizeof block)) > 0) {
        if (!line.Ended && !line.TooLong) {
            TakeLine(block, static_cast<std::size_t>(got), secret, line);
        }
    }
    WipeMemory(block, sizeof block);
    CommandEnd end = WaitForCommand(run);
    if (end.Kind == CommandEndKind::Signalled) {
        CommandFailed(command, secret, "failed (signal " + std::to_string(end.Code) + ")!", ExitUsage);
    }
    if (end.Kind == CommandEndKind::Lost) {
        CommandFailed(command, secret, "failed (its end is not known)!", ExitUsage);
    }
    if (end.Code != 0) {
        CommandFailed(command, secret, "failed (status " + std::to_string(end.Code) + ")!",
                      end.Code == ExitTempFail ? ExitTempFail : ExitUsage);
    }
    if (got < 0) {
        CommandFailed(command, secret, "failed (its output cannot be read)!", ExitUsage);
    }
    if (line.TooLong || secret.size() > SecretLimit) {
        WipeString(secret);
        FailRun(SecretTooLong(command), ExitUsage);
    }
    if (secret.empty()) {
        CommandFailed(command, secret, "printed no " + std::string(command.What) + "!", ExitUsage);
    }
}
