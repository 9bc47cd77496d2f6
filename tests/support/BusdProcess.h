#pragma once

// zlt-busd as a child process of a test. Needs ZLT_BUSD_PATH defined.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zlt::test {

// Starts zlt-busd and returns the terminal path from its first line; empty on failure.
inline QString startServer(QProcess &process, const QStringList &arguments)
{
    process.start(ZLT_BUSD_PATH, arguments);
    if (!process.waitForStarted(10000))
        return {};
    while (!process.canReadLine())
        if (!process.waitForReadyRead(10000))
            return {};
    return QString::fromUtf8(process.readLine()).trimmed();
}

// Sends one control line (the server runs with --control) and returns its answer.
inline QString controlAnswer(QProcess &process, const QByteArray &command)
{
    process.write(command + "\n");
    while (!process.canReadLine())
        if (!process.waitForReadyRead(5000))
            return "no answer";
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace zlt::test
