#include "platform/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/wipe.h"

namespace {

ConfigFileRead ReadOfError(int error)
{
    return error == ENOENT || error == ENOTDIR ? ConfigFileRead::Missing : ConfigFileRead::Unreadable;
}

// The file may name commands to run: whoever can write it can run them as
// this user. So only the user or root may own it, and only its owner may
// write it.
ConfigFileRead TrustOf(const struct stat& status)
{
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return ConfigFileRead::OwnedByOther;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return ConfigFileRead::WritableByOthers;
    }
    return ConfigFileRead::Read;
}

// One byte more than the limit is asked for, to see that there is more.
ConfigFileRead ReadAll(int fd, std::size_t limit, std::string& text)
{
    char block[4096];
    ConfigFileRead outcome = ConfigFileRead::Read;
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            outcome = got == 0 ? ConfigFileRead::Read : ConfigFileRead::Unreadable;
            break;
        }
        std::size_t length = static_cast<std::size_t>(got);
        if (text.size() + length > limit) {
            outcome = ConfigFileRead::TooLarge;
            break;
        }
        text.append(block, length);
    }
    WipeMemory(block, sizeof block);
    return outcome;
}

}  // namespace

ConfigFileRead ReadConfigFile(const std::string& path, bool trusted, std::size_t limit, std::string& text)
{
    text.clear();
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return ReadOfError(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return ConfigFileRead::NotRegular;
    }
    // O_NONBLOCK: should the path have turned into a FIFO since, opening it
    // does not wait for a writer. For a regular file it changes nothing.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ConfigFileRead outcome = ReadOfError(errno);
        return outcome == ConfigFileRead::Missing ? ConfigFileRead::Unreadable : outcome;
    }
    ConfigFileRead outcome = ConfigFileRead::NotRegular;
    if (fstat(fd, &status) != 0) {
        outcome = ConfigFileRead::Unreadable;
    } else if (S_ISREG(status.st_mode)) {
        outcome = trusted ? TrustOf(status) : ConfigFileRead::Read;
        if (outcome == ConfigFileRead::Read) {
            outcome = ReadAll(fd, limit, text);
        }
    }
    close(fd);
    return outcome;
}
