#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zlt {

// How readFileUntil() ended.
struct FileReadEnd {
    bool stopped = false;  // `stopped` said so
    int error = 0;         // the errno of a failure to open or read; 0 when none
};

// Reads the file at `path` in pieces of at most `pieceSize` bytes, each given
// to `take`, until the file ends, `take` returns false, a read fails or
// `stopped` returns true. A FIFO is opened without waiting for a writer, and
// every wait for more is a poll() of 50 ms, after which `stopped` is asked
// again: a program that ends on a signal is never held by a file that does not end.
FileReadEnd readFileUntil(const std::string &path, size_t pieceSize,
                          const std::function<bool(const char *bytes, size_t size)> &take,
                          const std::function<bool()> &stopped);

} // namespace zlt
