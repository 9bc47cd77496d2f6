// A server started for a benchmark: a program that prints the path of its
// pseudo-terminal on its first line, stopped by its process id when done.
#pragma once

#include <string>
#include <vector>

namespace zlt::bench {

class ServerProcess {
public:
    // Starts `argv` (argv[0] a path) and waits for its first line.
    explicit ServerProcess(const std::vector<std::string> &argv);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool ok() const { return !m_path.empty(); }
    // The first line the server printed: the path to open.
    const std::string &path() const { return m_path; }
    const std::string &error() const { return m_error; }

private:
    int m_pid = -1;
    std::string m_path;
    std::string m_error;
};

} // namespace zlt::bench
