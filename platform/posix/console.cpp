#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

void WriteStandardOutput(const char* data, std::size_t length)
{
    std::fwrite(data, 1, length, stdout);
    if (isatty(STDOUT_FILENO)) {
        std::fflush(stdout);
    }
}

long ReadStandardInput(char* into, std::size_t size)
{
    for (;;) {
        ssize_t got = read(STDIN_FILENO, into, size);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool StandardInputMayWait()
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) == 0;
}

bool RawCommandLine(std::string& line)
{
    line.clear();
    return false;
}

void EndProcess(int status)
{
    std::fflush(stdout);
    std::exit(status);
}
