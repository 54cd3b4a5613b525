// Random bytes from the kernel: getrandom(2), or /dev/urandom where the
// call is missing or refused.
#include "platform/random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

bool FillFromGetrandom(unsigned char* bytes, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool FillFromDevice(unsigned char* bytes, std::size_t count)
{
    int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (device < 0) {
        return false;
    }
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t got = read(device, bytes + filled, count - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(device);
    return filled == count;
}

}  // namespace

bool FillRandom(unsigned char* bytes, std::size_t count)
{
    // An old kernel (ENOSYS) or a sandbox that forbids the call (EPERM):
    // the device gives the same bytes.
    return FillFromGetrandom(bytes, count) || FillFromDevice(bytes, count);
}
