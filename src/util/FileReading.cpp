/*
 * Reads a file in pieces with a non-blocking descriptor, polling at most 50 ms at a time so the
 * `stopped` check runs regularly. Each piece goes to `take`, and the first failing errno is
 * returned.
 */
#include "FileReading.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zlt {

FileReadEnd readFileUntil(const std::string &path, size_t pieceSize,
                          const std::function<bool(const char *bytes, size_t size)> &take,
                          const std::function<bool()> &stopped)
{
    FileReadEnd end;
    // O_NONBLOCK keeps open() from waiting for a FIFO writer. The EAGAIN this causes on read is
    // retried.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        end.error = errno;
        return end;
    }
    // At least one byte, so a pieceSize of 0 still makes progress.
    std::vector<char> buffer(std::max<size_t>(pieceSize, 1));
    for (;;) {
        if (stopped && (end.stopped = stopped()))
            break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r < 0 && errno != EINTR) {
            end.error = errno;
            break;
        }
        // On a timeout or EINTR it goes back to ask `stopped` again.
        if (r <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            end.error = errno;
        // An error, the end of the file, or a FIFO whose writers have all closed it.
        if (n <= 0 || !take(buffer.data(), size_t(n)))
            break;
    }
    ::close(fd);
    return end;
}

} // namespace zlt
