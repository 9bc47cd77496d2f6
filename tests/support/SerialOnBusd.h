#pragma once

// zlt-busd serving simulated devices on a pseudo-terminal, reached through
// the serial driver as on a real line. Needs ZLT_BUSD_PATH defined and the
// test linked with zlt_drivers.

#include "support/BusdProcess.h"

#include "bus/drivers/SerialBus.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace zlt::test {

// zlt-busd without pacing or turnaround, serving `bus` (a description given
// inline) for the life of the object; stopped by its own process handle.
struct BusdServer {
    QProcess process;
    QString path;  // the pseudo-terminal; empty when the server did not start

    explicit BusdServer(const char *bus, const QStringList &more = {})
    {
        path = startServer(process, QStringList{QStringLiteral("--no-pacing"), QStringLiteral("--turnaround=0"),
                                                QStringLiteral("--bus-text"), QString::fromLatin1(bus)}
                                        + more);
    }
    ~BusdServer()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

// The serial driver on the server's line, with slack for a server kept from
// the processor on a loaded machine.
inline std::unique_ptr<SerialBus> serialOn(const BusdServer &busd)
{
    auto driver = std::make_unique<SerialBus>(busd.path.toStdString(), 9600);
    SerialBus::Timing timing = driver->timing();
    timing.marginMs = 300;
    driver->setTiming(timing);
    return driver;
}

} // namespace zlt::test
