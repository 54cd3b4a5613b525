/*
 * Works out from the environment where the user's files lie, and reads such a file whole under a
 * size limit. The path functions touch no file at the paths they return. A variable naming a file
 * outright is taken alone, while folder variables fall back to the home folder. ReadUserFile opens
 * and checks, then hands the descriptor to ReadAll.
 */
#include "platform/user_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/wipe.h"

namespace {

// $HOME, else the home folder of the user's password entry; null when
// neither gives one.
const char* HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        // getpwuid's entry is static storage that a later call may overwrite, so callers copy the
        // result into a string at once.
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    return home != nullptr && home[0] != '\0' ? home : nullptr;
}

}  // namespace

std::vector<std::string> NetrcPaths()
{
    const char* named = std::getenv("NETRC");
    if (named != nullptr && named[0] != '\0') {
        return {named};
    }
    const char* home = HomeFolder();
    if (home == nullptr) {
        return {};
    }
    return {std::string(home) + "/.netrc"};
}

std::vector<std::string> ConfigurationPaths(bool& named)
{
    const char* given = std::getenv("QUORLEX_CONFIG");
    named = given != nullptr && given[0] != '\0';
    if (named) {
        return {given};
    }
    std::vector<std::string> paths;
    const char* folder = std::getenv("XDG_CONFIG_HOME");
    // A relative folder counts as unset, so the result never depends on the working directory.
    if (folder != nullptr && folder[0] == '/') {
        paths.push_back(std::string(folder) + "/quorlex/config");
    } else if (const char* home = HomeFolder()) {
        paths.push_back(std::string(home) + "/.config/quorlex/config");
    }
    paths.push_back("/etc/quorlex.conf");
    return paths;
}

std::string TokenStoreFolder()
{
    const char* folder = std::getenv("XDG_STATE_HOME");
    if (folder != nullptr && folder[0] == '/') {
        return std::string(folder) + "/quorlex/";
    }
    const char* home = HomeFolder();
    // Empty means no folder is known; otherwise the path ends in a slash, ready for a file name.
    return home != nullptr ? std::string(home) + "/.local/state/quorlex/" : std::string();
}

namespace {

bool ReadAll(int fd, std::size_t limit, std::string& text)
{
    char block[4096];
    bool fits = true;
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            fits = got == 0;  // the end, not a failure
            break;
        }
        std::size_t length = static_cast<std::size_t>(got);
        // Exactly limit bytes still fit: with limit 5000 and empty text, 4096 then 904 pass, and
        // one byte more fails, leaving the earlier blocks in text.
        if (text.size() + length > limit) {
            fits = false;
            break;
        }
        text.append(block, length);
    }
    WipeMemory(block, sizeof block);
    return fits;
}

}  // namespace

bool ReadUserFile(const std::string& path, std::size_t limit, std::string& text)
{
    // O_NONBLOCK: opening a FIFO without a writer would wait for one. Only
    // a regular file is read, and for one the flag changes nothing.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    // Checking the open descriptor, not the path, ensures the file tested is the one read.
    bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ReadAll(fd, limit, text);
    close(fd);
    return read;
}
