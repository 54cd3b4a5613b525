#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

void WriteStandardOutput(const char* data, std::size_t length)
{
    std::fwrite(data, 1, length, stdout);
    if (isatty(STDOUT_FILENO)) {
        std::fflush(stdout);
    }
}

void OpenMissingStandardHandles()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: fd itself, as those below it are open.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) {
            close(opened);
        }
    }
}

long ReadStandardInput(char* into, std::size_t size)
{
    for (;;) {
        ssize_t got = read(STDIN_FILENO, into, size);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return InputWouldWait;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

void ConvertConsoleInput()
{
    // The terminal types in the locale's character set, which is the text's.
}

void WaitForStandardInput()
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, -1) < 0 && errno == EINTR) {
    }
}

bool StandardInputMayWait()
{
    // A file never keeps a read waiting: asked once, not before every read.
    static int regularFile = -1;
    if (regularFile < 0) {
        struct stat status;
        regularFile = fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) ? 1 : 0;
    }
    if (regularFile == 1) {
        return false;
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) == 0;
}

bool RawCommandLine(std::string& line)
{
    line.clear();
    return false;
}

bool UnicodeCommandLine(std::string& line)
{
    line.clear();
    return false;
}

void EndProcess(int status)
{
    std::fflush(stdout);
    std::exit(status);
}
