/*
 * Spawns the server with posix_spawn, with its standard output on a pipe and, with `commands`, its
 * standard input on a second pipe, then takes the first line it prints as the path. readLine
 * serves both the constructor and command(), reading one byte at a time with a 5 s poll before
 * each byte. The destructor closes the pipes, then sends SIGTERM and waits to reap the child.
 */
#include "ServerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zlt::bench {

ServerProcess::ServerProcess(const std::vector<std::string> &argv, bool commands)
{
    int out[2];
    int in[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of the child; only the dup2 copies on its
    // standard streams survive exec.
    if (pipe2(out, O_CLOEXEC) != 0 || (commands && pipe2(in, O_CLOEXEC) != 0)) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (commands)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
    if (commands) {
        ::close(in[0]);
        m_in = in[1];
    }
    if (spawned != 0) {
        m_error = argv[0] + ": " + std::strerror(spawned);
        return;
    }
    m_pid = pid;
    const std::string line = readLine();
    if (line.empty())
        m_error = argv[0] + ": no path on its first line";
    else
        m_path = line;
    if (!commands) {
        // The server prints nothing more that anyone reads.
        ::close(m_out);
        m_out = -1;
    }
}

std::string ServerProcess::readLine()
{
    std::string line;
    char c = 0;
    pollfd p{m_out, POLLIN, 0};
    while (m_out >= 0 && poll(&p, 1, 5000) > 0 && ::read(m_out, &c, 1) == 1 && c != '\n')
        line += c;
    // A line cut short by timeout, end of file or a read error yields an empty string, which
    // callers take as failure.
    return c == '\n' ? line : std::string();
}

std::string ServerProcess::command(const std::string &line)
{
    const std::string text = line + '\n';
    if (m_in < 0 || ::write(m_in, text.data(), text.size()) != ssize_t(text.size()))
        return {};
    return readLine();
}

ServerProcess::~ServerProcess()
{
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

} // namespace zlt::bench
