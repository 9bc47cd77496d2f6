#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zlt::capture {

// A serial line opened to listen only. It is opened read-only, so no byte
// can be written to it, and echo with every other processing is switched off
// (and anything already echoed thrown away) before the first byte is read.
class ListenPort {
public:
    enum class Io { Data, Quiet, Lost, Error };

    ListenPort() = default;
    ~ListenPort();
    ListenPort(const ListenPort &) = delete;
    ListenPort &operator=(const ListenPort &) = delete;

    // False with `error` ("PATH: reason") when the line cannot be listened to.
    bool open(const std::string &path, int32_t baud, std::string &error);
    bool setRate(int32_t baud, std::string &error);
    int32_t rate() const { return m_rate; }
    // Waits up to `timeoutMs` for bytes: Data with `got` > 0, Quiet when none
    // came, Lost when the line went away, Error otherwise (errorText()).
    Io read(uint8_t *buffer, size_t capacity, size_t &got, int timeoutMs);
    std::string errorText() const { return m_error; }
    void close();

private:
    std::string m_path;
    int m_fd = -1;
    int32_t m_rate = 0;
    std::string m_error;
};

} // namespace zlt::capture
