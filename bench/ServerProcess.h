// A server started for a benchmark: a program that prints the path of its
// pseudo-terminal on its first line, stopped by its process id when done.
#pragma once

#include <string>
#include <vector>

namespace zlt::bench {

class ServerProcess {
public:
    // Starts `argv` (argv[0] a path) and waits for its first line. With
    // `commands`, the server reads commands on its standard input (see command()).
    explicit ServerProcess(const std::vector<std::string> &argv, bool commands = false);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool ok() const { return !m_path.empty(); }
    // The first line the server printed: the path to open.
    const std::string &path() const { return m_path; }
    const std::string &error() const { return m_error; }
    // Sends one command line to a server started with `commands` and returns
    // the line it answered, or nothing when it did not answer within 5 s.
    std::string command(const std::string &line);

private:
    std::string readLine();

    int m_pid = -1;
    int m_in = -1;   // the server's standard input, with `commands`
    int m_out = -1;  // its standard output
    std::string m_path;
    std::string m_error;
};

} // namespace zlt::bench
