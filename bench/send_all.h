// Sends every byte, or fails; a closed peer gives a failure, not SIGPIPE.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

inline bool SendAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}
