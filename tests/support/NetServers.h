#pragma once

// Real network servers for tests: ser2net in front of a serial line and a
// Mosquitto broker, each started on 127.0.0.1 with free ports and a
// configuration the test writes, waited for until it listens, and stopped
// by its process id.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace zlt::test {

// A TCP port on 127.0.0.1 that nothing uses now (bound, read back, released).
inline uint16_t freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// True when a socket listens on 127.0.0.1:`port`; read from the kernel's
// table, so no connection is made (a connection to ser2net opens its line).
inline bool listening(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        char local[64] = {}, remote[64] = {};
        unsigned state = 0;
        if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) == 3 && state == 0x0A
            && std::string(local) == wanted)
            return true;
    }
    return false;
}

// One server process: started with arguments, waited for until every port
// listens, stopped by its process id (SIGTERM, or SIGKILL to kill it outright).
class ServerProcess {
public:
    ~ServerProcess() { stop(); }

    bool start(const QString &program, const QStringList &arguments, const std::vector<uint16_t> &ports,
               std::string &error)
    {
        const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin"});
        if (path.isEmpty()) {
            error = program.toStdString() + " is not installed (scripts/install-deps.sh installs it)";
            return false;
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(path, arguments);
        if (!m_process.waitForStarted(5000)) {
            error = program.toStdString() + ": " + m_process.errorString().toStdString();
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool all = true;
            for (uint16_t port : ports)
                all = all && listening(port);
            if (all)
                return true;
            if (m_process.state() != QProcess::Running || std::chrono::steady_clock::now() > deadline) {
                m_process.waitForFinished(100);
                error = program.toStdString() + " did not start listening: "
                        + QString::fromLocal8Bit(m_process.readAll()).trimmed().toStdString();
                stop();
                return false;
            }
            QThread::msleep(10);
        }
    }

    qint64 pid() const { return m_process.state() == QProcess::Running ? m_process.processId() : 0; }
    bool running() const { return m_process.state() == QProcess::Running; }

    void stop(int signal = SIGTERM)
    {
        if (const qint64 id = pid()) {
            ::kill(pid_t(id), signal);
            if (!m_process.waitForFinished(5000)) {
                ::kill(pid_t(id), SIGKILL);
                m_process.waitForFinished(5000);
            }
        }
    }

    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

private:
    QProcess m_process;
};

// ser2net in front of one serial line: a raw TCP port and an RFC 2217 port.
class Ser2net {
public:
    // Serves `device` (opened at `baud`) on two free ports.
    bool start(const std::string &device, int32_t baud, std::string &error)
    {
        m_device = device;
        m_baud = baud;
        m_rawPort = freePort();
        m_rfcPort = freePort();
        return restart(error);
    }

    // Starts again on the same ports, as after a crash.
    bool restart(std::string &error)
    {
        if (!m_dir.isValid()) {
            error = "no temporary directory";
            return false;
        }
        const QString config = m_dir.filePath("ser2net.yaml");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = "cannot write " + config.toStdString();
            return false;
        }
        const QString connector =
            QStringLiteral("serialdev,%1,%2n81,local").arg(QString::fromStdString(m_device)).arg(m_baud);
        QTextStream(&file) << "connection: &raw\n"
                           << "  accepter: tcp,127.0.0.1," << m_rawPort << "\n"
                           << "  connector: " << connector << "\n"
                           << "  options:\n    kickolduser: true\n    chardelay: false\n"
                           << "connection: &rfc2217\n"
                           << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_rfcPort << "\n"
                           << "  connector: " << connector << "\n"
                           << "  options:\n    kickolduser: true\n    chardelay: false\n";
        file.close();
        return m_process.start("ser2net", {"-n", "-u", "-c", config, "-P", m_dir.filePath("ser2net.pid")},
                               {m_rawPort, m_rfcPort}, error);
    }

    void stop(int signal = SIGTERM) { m_process.stop(signal); }
    qint64 pid() const { return m_process.pid(); }
    uint16_t rawPort() const { return m_rawPort; }
    uint16_t rfcPort() const { return m_rfcPort; }
    std::string rawUrl() const { return "tcp://127.0.0.1:" + std::to_string(m_rawPort); }
    std::string rfcUrl() const { return "rfc2217://127.0.0.1:" + std::to_string(m_rfcPort); }

private:
    QTemporaryDir m_dir;
    ServerProcess m_process;
    std::string m_device;
    int32_t m_baud = 9600;
    uint16_t m_rawPort = 0;
    uint16_t m_rfcPort = 0;
};

// A Mosquitto broker on 127.0.0.1, anonymous or with one user from a password file.
class Mosquitto {
public:
    // With `user` empty anyone may connect; otherwise only `user` with `password`.
    bool start(std::string &error, const std::string &user = {}, const std::string &password = {})
    {
        m_port = freePort();
        if (!m_dir.isValid()) {
            error = "no temporary directory";
            return false;
        }
        const QString config = m_dir.filePath("mosquitto.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = "cannot write " + config.toStdString();
            return false;
        }
        QTextStream out(&file);
        out << "listener " << m_port << " 127.0.0.1\n"
            << "persistence false\n"
            << "user " << QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? "root" : qgetenv("USER")) << "\n";
        if (user.empty()) {
            out << "allow_anonymous true\n";
        } else {
            const QString passwords = m_dir.filePath("passwords");
            QProcess tool;
            tool.start(QStandardPaths::findExecutable("mosquitto_passwd", {"/usr/bin"}),
                       {"-c", "-b", passwords, QString::fromStdString(user), QString::fromStdString(password)});
            if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
                error = "mosquitto_passwd failed: " + QString::fromLocal8Bit(tool.readAllStandardError()).toStdString();
                return false;
            }
            out << "allow_anonymous false\npassword_file " << passwords << "\n";
        }
        file.close();
        m_config = config;
        return restart(error);
    }

    // Starts again on the same port, as after a crash.
    bool restart(std::string &error) { return m_process.start("mosquitto", {"-c", m_config}, {m_port}, error); }
    void stop(int signal = SIGTERM) { m_process.stop(signal); }
    qint64 pid() const { return m_process.pid(); }
    uint16_t port() const { return m_port; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port); }
    QString directory() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_config;
    ServerProcess m_process;
    uint16_t m_port = 0;
};

// A listening socket on 127.0.0.1 at a free port (in `port`); -1 when none.
inline int listenOnLoopback(uint16_t &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A TCP relay on 127.0.0.1 in front of a server's port: a client that connects
// to the relay is joined to the server while the relay is open; while it is
// shut, a connection is taken and closed at once, as by a server not there. A
// test decides with it when a client that reconnects by itself may come back.
class TcpRelay {
public:
    ~TcpRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const Pair &p : m_pairs) {
            ::close(p.client);
            ::close(p.server);
        }
        if (m_listener >= 0)
            ::close(m_listener);
    }

    bool start(uint16_t target, std::string &error)
    {
        m_target = target;
        if ((m_listener = listenOnLoopback(m_port)) < 0) {
            error = "the relay cannot listen";
            return false;
        }
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void setOpen(bool open) { m_open = open; }
    uint16_t port() const { return m_port; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(m_port); }

private:
    struct Pair {
        int client;
        int server;
    };

    int connectTarget() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_target);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Copies what `from` has to `to`; false when either end is done.
    static bool pass(int from, int to)
    {
        char buffer[16384];
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            done += w;
        }
        return true;
    }

    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (const Pair &p : m_pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
                continue;
            std::vector<Pair> kept;
            for (size_t i = 0; i < m_pairs.size(); ++i) {
                const Pair p = m_pairs[i];
                const short c = fds[1 + 2 * i].revents, s = fds[2 + 2 * i].revents;
                const bool alive = (!c || pass(p.client, p.server)) && (!s || pass(p.server, p.client));
                if (alive) {
                    kept.push_back(p);
                } else {
                    ::close(p.client);
                    ::close(p.server);
                }
            }
            m_pairs = kept;
            if (fds[0].revents & POLLIN) {
                const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 && m_open ? connectTarget() : -1;
                if (server >= 0)
                    m_pairs.push_back({client, server});
                else if (client >= 0)
                    ::close(client);
            }
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    uint16_t m_target = 0;
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_stop{false};
    std::vector<Pair> m_pairs;  // the relay thread's own
    std::thread m_thread;
};

// mosquitto_pub once: false with `error` when it fails.
inline bool mqttPublish(uint16_t port, const QString &topic, const QString &payload, std::string &error,
                        const QStringList &extra = {})
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStandardPaths::findExecutable("mosquitto_pub", {"/usr/bin"}),
               QStringList{"-h", "127.0.0.1", "-p", QString::number(port), "-t", topic, "-m", payload} + extra);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
        error = "mosquitto_pub failed: " + QString::fromLocal8Bit(tool.readAll()).toStdString();
        return false;
    }
    return true;
}

// A mosquitto_sub watching a topic pattern: every message as "TOPIC PAYLOAD".
class MqttWatch {
public:
    ~MqttWatch() { stop(); }

    // Subscribes and waits until a message published now comes through.
    bool start(uint16_t port, const QString &pattern, std::string &error)
    {
        m_port = port;
        m_process.start(QStandardPaths::findExecutable("mosquitto_sub", {"/usr/bin"}),
                        QStringList{"-h", "127.0.0.1", "-p", QString::number(port), "-v", "-t", pattern, "-t",
                                    "zlt-test/ready"});
        if (!m_process.waitForStarted(5000)) {
            error = "mosquitto_sub: " + m_process.errorString().toStdString();
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!mqttPublish(port, "zlt-test/ready", "1", error))
                return false;
            if (waitFor([](const QString &line) { return line.startsWith("zlt-test/ready"); }, 200))
                return true;
        }
        error = "mosquitto_sub did not receive its first message";
        return false;
    }

    // Ends the watcher for certain.
    void stop()
    {
        if (m_process.state() == QProcess::Running) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(5000)) {
                ::kill(pid_t(m_process.processId()), SIGKILL);
                m_process.waitForFinished(5000);
            }
        }
    }

    // Reads what has come; true once a line matches `wanted` (within `timeoutMs`).
    template <class Predicate>
    bool waitFor(Predicate wanted, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        qsizetype checked = 0;
        for (;;) {
            for (; checked < m_lines.size(); ++checked)
                if (wanted(m_lines[checked]))
                    return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            m_process.waitForReadyRead(int(std::min<qint64>(left.count(), 50)));
            read();
        }
    }

    // Every line so far (the ready marks left out).
    QStringList lines()
    {
        read();
        QStringList result;
        for (const QString &line : m_lines)
            if (!line.startsWith("zlt-test/ready"))
                result << line;
        return result;
    }

private:
    void read()
    {
        m_partial += QString::fromUtf8(m_process.readAllStandardOutput());
        qsizetype end;
        while ((end = m_partial.indexOf(u'\n')) >= 0) {
            m_lines << m_partial.left(end);
            m_partial.remove(0, end + 1);
        }
    }

    QProcess m_process;
    uint16_t m_port = 0;
    QString m_partial;
    QStringList m_lines;
};

} // namespace zlt::test
