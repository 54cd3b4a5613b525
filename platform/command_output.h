// A command of the user's run for what it prints: the secret commands of
// the configuration. The shell runs it (/bin/sh -c COMMAND on Linux,
// cmd.exe /d /c COMMAND on Windows) with the program's environment; its
// standard input is the null device (the message may be on the program's
// own), its standard error the program's own (what a gpg or a keyring
// says there is the user's to see), its standard output a pipe that only
// the program reads. There is no time limit: a command that never ends
// holds the run, as it would in a shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A command started.
struct CommandRun {
    std::intptr_t Process;  // the process id, or the process's handle
    std::intptr_t Output;   // the read end of its standard output
};

// How it ended.
enum class CommandEndKind {
    Exited,    // Code: its exit status
    Signalled, // Code: the signal that ended it (never on Windows)
    Lost,      // the wait failed
};

struct CommandEnd {
    CommandEndKind Kind;
    int Code;
};

// Starts command (UTF-8 on Windows, turned into UTF-16 for the call); false
// where it cannot be started: nothing is left open then.
bool StartCommand(const std::string& command, CommandRun& run);

// Reads the next bytes it printed into into: how many, 0 at the end of its
// output, -1 where the read failed. Interrupted reads go on.
long ReadCommandOutput(const CommandRun& run, char* into, std::size_t size);

// Closes the read end (a command still printing then gets a broken pipe)
// and waits for the command to end.
CommandEnd WaitForCommand(const CommandRun& run);
