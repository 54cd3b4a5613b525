#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

void WriteStandardOutput(const char* data, std::size_t length)
{
    std::fwrite(data, 1, length, stdout);
    // Only a terminal sees its output at once; for a pipe or file it may stay in the buffer until
    // EndProcess flushes it.
    if (isatty(STDOUT_FILENO)) {
        std::fflush(stdout);
    }
}

void FlushStandardOutput()
{
    std::fflush(stdout);
}

void WriteStandardError(const char* data, std::size_t length)
{
    // write may take only part of the bytes, so the rest is offered again.
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

bool StandardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::size_t StandardErrorColumns()
{
    winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

long long StandardInputFileBytesLeft()
{
    struct stat status;
    if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at < 0) {
        return -1;
    }
    // A read position beyond the end of the file gives 0, not a negative count.
    return status.st_size > at ? static_cast<long long>(status.st_size - at) : 0;
}

void OpenMissingStandardHandles()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: fd itself, as those below it are open.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // If an earlier open failed, a lower number is still free and this one lands there; it is
        // closed, since it would sit in the wrong place.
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

namespace {

// The byte that ends standard input for the rest of the run.
constexpr char CtrlZ = 26;

}  // namespace

FileNulScan FindNulInStandardInputFile(char* scratch, std::size_t size, std::size_t& checked)
{
    checked = 0;
    struct stat status;
    if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return FileNulScan::NotAFile;
    }
    off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at < 0) {
        return FileNulScan::NotAFile;
    }
    for (;;) {
        // pread takes its own offset, so the read position stays where ReadStandardInput will go
        // on.
        ssize_t got = pread(STDIN_FILENO, scratch, size, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return FileNulScan::NotAFile;
        }
        if (got == 0) {
            return FileNulScan::NoNul;
        }
        std::size_t length = static_cast<std::size_t>(got);
        const void* nul = std::memchr(scratch, '\0', length);
        // Only the bytes in front of the NUL are searched for Ctrl-Z: "ab", Ctrl-Z, NUL gives
        // NoNul, while "ab", NUL, Ctrl-Z gives Nul.
        std::size_t before = nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - scratch);
        if (std::memchr(scratch, CtrlZ, before) != nullptr) {
            return FileNulScan::NoNul;  // nothing behind the Ctrl-Z is ever read
        }
        if (nul != nullptr) {
            return FileNulScan::Nul;
        }
        checked += length;
        at += got;
    }
}

void ConvertConsoleInput()
{
    // The terminal types in the locale's character set, which is the text's.
}

unsigned StandardInputGrowth()
{
    return 1;  // the bytes are read as they are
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
    // -1 means not asked yet; the answer then holds for the rest of the run, even if descriptor 0
    // were replaced.
    if (regularFile < 0) {
        struct stat status;
        regularFile = fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) ? 1 : 0;
    }
    if (regularFile == 1) {
        return false;
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    // With a zero timeout, poll returns 0 just when nothing is ready; an error gives -1 and so
    // counts as no waiting.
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
