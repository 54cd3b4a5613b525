#include "platform/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileOpening OpeningOfError(int error)
{
    return error == EACCES || error == EPERM ? FileOpening::Unreadable : FileOpening::Missing;
}

}  // namespace

FileOpening OpenInputFile(const std::string& path, InputFile& file)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return OpeningOfError(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return FileOpening::NotRegular;
    }
    // Without waiting, should the path have turned into a pipe since.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        return OpeningOfError(errno);
    }
    // The path may name another file than stat saw; this checks the one now open, whose size is
    // kept.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return FileOpening::NotRegular;
    }
    // A regular file never waits; the flag goes so that reads are plain.
    int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) {
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    file.Handle = descriptor;
    file.Size = static_cast<std::uint64_t>(status.st_size);
    return FileOpening::Opened;
}

long ReadInputFile(InputFile& file, char* into, std::size_t size)
{
    for (;;) {
        ssize_t got = read(static_cast<int>(file.Handle), into, size);
        // Only a read broken off by a signal is repeated; 0 is the end of the file.
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

bool StandardInputAsFile(InputFile& file)
{
    struct stat status;
    if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at < 0) {
        return false;
    }
    file.Handle = STDIN_FILENO;
    file.Size = status.st_size > at ? static_cast<std::uint64_t>(status.st_size - at) : 0;
    return true;
}

long PeekInputFile(InputFile& file, std::uint64_t offset, char* into, std::size_t size)
{
    int descriptor = static_cast<int>(file.Handle);
    off_t at = lseek(descriptor, 0, SEEK_CUR);
    if (at < 0) {
        return -1;
    }
    for (;;) {
        ssize_t got = pread(descriptor, into, size, at + static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

bool InputFileSizeNow(const InputFile& file, std::uint64_t& size)
{
    struct stat status;
    if (fstat(static_cast<int>(file.Handle), &status) != 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

void CloseInputFile(InputFile& file)
{
    close(static_cast<int>(file.Handle));
}

const char* PathSeparators()
{
    return "/";
}
