// The command through posix_spawn of /bin/sh -c. The pipe's ends are
// close-on-exec: the command holds only its standard output, dup2 made.
#include "platform/command_output.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The null device as standard input, the pipe as standard output; SIGPIPE
// back to its default (the program ignores it, and an ignored signal stays
// ignored across exec: "gpg ... | head -1" must end as in a shell), no
// signal blocked.
bool Prepare(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes, int output)
{
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    return posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0 &&
           posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
           posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
           posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

}  // namespace

bool StartCommand(const std::string& command, CommandRun& run)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool madeActions = posix_spawn_file_actions_init(&actions) == 0;
    bool madeAttributes = posix_spawnattr_init(&attributes) == 0;
    pid_t process = -1;
    bool started = false;
    if (madeActions && madeAttributes && Prepare(actions, attributes, ends[1])) {
        char shell[] = "/bin/sh";
        char option[] = "-c";
        char* words[] = {shell, option, const_cast<char*>(command.c_str()), nullptr};
        started = posix_spawn(&process, shell, &actions, &attributes, words, environ) == 0;
    }
    if (madeActions) {
        posix_spawn_file_actions_destroy(&actions);
    }
    if (madeAttributes) {
        posix_spawnattr_destroy(&attributes);
    }
    close(ends[1]);
    if (!started) {
        close(ends[0]);
        return false;
    }
    run.Process = process;
    run.Output = ends[0];
    return true;
}

long ReadCommandOutput(const CommandRun& run, char* into, std::size_t size)
{
    for (;;) {
        ssize_t got = read(static_cast<int>(run.Output), into, size);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

CommandEnd WaitForCommand(const CommandRun& run)
{
    close(static_cast<int>(run.Output));
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(static_cast<pid_t>(run.Process), &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended < 0) {
        return {CommandEndKind::Lost, 0};
    }
    if (WIFSIGNALED(status)) {
        return {CommandEndKind::Signalled, WTERMSIG(status)};
    }
    return {CommandEndKind::Exited, WEXITSTATUS(status)};
}
