#include "platform/token_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/wipe.h"

namespace {

// The folder part of path, its last separator included ("" for none).
std::string FolderOf(const std::string& path)
{
    std::size_t end = path.rfind('/');
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string NameOf(const std::string& path)
{
    std::size_t end = path.rfind('/');
    return end == std::string::npos ? path : path.substr(end + 1);
}

// The folder of the record, opened without following a link at its end.
int OpenFolder(const std::string& folder)
{
    return open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

TokenFileRead FolderTrust(int folder)
{
    struct stat status;
    if (fstat(folder, &status) != 0) {
        return TokenFileRead::Unreadable;
    }
    if (status.st_uid != geteuid()) {
        return TokenFileRead::FolderNotOwn;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return TokenFileRead::FolderOpen;
    }
    return TokenFileRead::Read;
}

// Only the user may own the record, and nobody else may do anything with it.
TokenFileRead FileTrust(const struct stat& status)
{
    if (!S_ISREG(status.st_mode)) {
        return TokenFileRead::NotRegular;
    }
    if (status.st_uid != geteuid()) {
        return TokenFileRead::NotOwn;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return TokenFileRead::OpenToOthers;
    }
    return TokenFileRead::Read;
}

// One byte more than the limit is asked for, to see that there is more.
TokenFileRead ReadAll(int fd, std::size_t limit, std::string& text)
{
    char block[4096];
    TokenFileRead outcome = TokenFileRead::Read;
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            outcome = got == 0 ? TokenFileRead::Read : TokenFileRead::Unreadable;
            break;
        }
        std::size_t length = static_cast<std::size_t>(got);
        if (text.size() + length > limit) {
            outcome = TokenFileRead::TooLarge;
            break;
        }
        text.append(block, length);
    }
    WipeMemory(block, sizeof block);
    return outcome;
}

TokenFileRead ReadInFolder(int folder, const std::string& name, std::size_t limit, std::string& text)
{
    // O_NOFOLLOW: a link put in place of the record is refused (ELOOP);
    // O_NONBLOCK: a FIFO there does not hold the open up.
    int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? TokenFileRead::Missing
               : errno == ELOOP ? TokenFileRead::NotRegular
                                : TokenFileRead::Unreadable;
    }
    struct stat status;
    TokenFileRead outcome = fstat(fd, &status) != 0 ? TokenFileRead::Unreadable : FileTrust(status);
    if (outcome == TokenFileRead::Read) {
        // The text is read into room of its own, so that it never grows
        // into a new buffer and leaves the old one behind unwiped.
        text.reserve(limit + 4096);
        outcome = ReadAll(fd, limit, text);
    }
    close(fd);
    if (outcome != TokenFileRead::Read) {
        WipeString(text);
    }
    return outcome;
}

// mkdir -p of the folder: those above it as the umask gives them, the last
// (the store's own) 0700. An existing one is taken as it is.
bool MakeFolders(const std::string& folder)
{
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        std::string part = folder.substr(0, at);
        bool last = at + 1 == folder.size();
        if (mkdir(part.c_str(), last ? 0700 : 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat status;
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool WriteAll(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

long long MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

TokenFileRead ReadTokenFile(const std::string& path, std::size_t limit, std::string& text)
{
    WipeString(text);
    int folder = OpenFolder(FolderOf(path));
    if (folder < 0) {
        return errno == ENOENT ? TokenFileRead::Missing : TokenFileRead::Unreadable;
    }
    TokenFileRead outcome = FolderTrust(folder);
    if (outcome == TokenFileRead::Read) {
        outcome = ReadInFolder(folder, NameOf(path), limit, text);
    }
    close(folder);
    return outcome;
}

TokenFileWrite WriteTokenFile(const std::string& path, std::string_view text)
{
    std::string folder = FolderOf(path);
    if (!folder.empty() && !MakeFolders(folder)) {
        return TokenFileWrite::NoFolder;
    }
    // mkostemp makes the new file exclusively, 0600, of a name no other has.
    std::string fresh = path + ".new-XXXXXX";
    int fd = mkostemp(&fresh[0], O_CLOEXEC);
    if (fd < 0) {
        return TokenFileWrite::Failed;
    }
    bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    written = written && rename(fresh.c_str(), path.c_str()) == 0;
    if (!written) {
        unlink(fresh.c_str());
        return TokenFileWrite::Failed;
    }
    // The rename itself to the disk: the folder flushed.
    int folderFd = OpenFolder(folder);
    bool flushed = folderFd >= 0 && fsync(folderFd) == 0;
    if (folderFd >= 0) {
        close(folderFd);
    }
    return flushed ? TokenFileWrite::Written : TokenFileWrite::Failed;
}

std::intptr_t LockTokenFile(const std::string& path, long waitMs)
{
    std::string folder = FolderOf(path);
    if (!folder.empty() && !MakeFolders(folder)) {
        return TokenLockUnmade;
    }
    std::string name = path + ".lock";
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return TokenLockUnmade;
    }
    // Polled, so that the wait has an end: flock has no time-out of its own.
    long long until = MonotonicMs() + (waitMs > 0 ? waitMs : 0);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return fd;
        }
        int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || MonotonicMs() >= until) {
            bool busy = error == EWOULDBLOCK;
            close(fd);
            return busy ? TokenLockBusy : TokenLockUnmade;
        }
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void UnlockTokenFile(std::intptr_t handle)
{
    if (handle >= 0) {
        int fd = static_cast<int>(handle);
        flock(fd, LOCK_UN);
        close(fd);
    }
}

bool SealToken(std::string_view token, std::string& sealed)
{
    WipeString(sealed);
    sealed.assign(token.data(), token.size());
    return true;
}

bool UnsealToken(std::string_view sealed, std::string& token)
{
    WipeString(token);
    token.assign(sealed.data(), sealed.size());
    return true;
}
