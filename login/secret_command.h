// The secret that a command of the configuration prints (password_command,
// token_command): the first line of its standard output.
#pragma once

#include <string>
#include <string_view>

// What the secret is called in messages: "password" or "token".
struct SecretCommand {
    std::string_view Key;   // "password_command"
    std::string_view What;  // "password"
    const std::string* Command;
    std::string_view Path;  // the configuration file that names it
};

// Runs the command and puts the first line it printed, its CR LF or LF
// taken off, in secret; the rest of its output is read and dropped, then
// the command is waited for. Every byte read passes through no buffer that
// is not wiped. A command that cannot be started, is killed, exits other
// than 0, or prints no line or one longer than SecretLimit ends the run
// with one line that names the key and the file, never what it printed:
// status ExitTempFail where it exited with 75 (EX_TEMPFAIL, as a keyring
// not yet unlocked does), else ExitUsage.
void RunSecretCommand(const SecretCommand& command, std::string& secret);

// The line for a secret the command printed that no login can carry.
std::string SecretTooLong(const SecretCommand& command);
