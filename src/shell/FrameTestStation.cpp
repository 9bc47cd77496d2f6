// The Diagnostics menu's Test Station: the view given the bus's devices, the
// driver and where its choices are remembered.

#include "FrameDiagnostics.h"

#include "poll/Line.h"
#include "devices/common/FrameServices.h"

#include "bus/diag/Diagnostics.h"
#include "session/SessionStore.h"
#include "shell/FrameSession.h"
#include "shell/frmContainer.h"
#include "views/TestStationView.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace zlt {

TestStationView *FrameDiagnostics::openTestStation()
{
    if (!m_station) {
        auto *frame = qobject_cast<frmContainer *>(&m_frame);
        TestStationSetup setup;
        // The line's bus as the screen's thread calls it: each of the run's
        // calls is carried here, and on to the line's worker between two polling reads.
        setup.driver = frame ? &frame->bus() : &m_driver;
        setup.driverHome = &m_frame;
        setup.devices = [this] {
            std::vector<station::DeviceUnderTest> devices;
            const DeviceTable &table = m_line.table;
            for (int32_t i = 0; i < table.DeviceCount; ++i) {
                devices.push_back({i, table.DeviceType[size_t(i)], table.DeviceSN[size_t(i)],
                                   table.DeviceVersion[size_t(i)], table.DeviceAddress[size_t(i)]});
            }
            return devices;
        };
        setup.line = [this] {
            return m_diagnostics ? QString::fromStdString(m_diagnostics->linkInfo().describe()) : QStringLiteral("driver library");
        };
        setup.unavailable = [this] {
            return m_services.demoMode() ? QStringLiteral("The Test Station is not available in demo mode.") : QString();
        };
        if (frame && frame->session()) {
            QPointer<SessionStore> store(&frame->session()->store());
            setup.read = [store](const QString &key) { return store ? store->value(key) : QVariant(); };
            setup.write = [store](const QString &key, const QVariant &value) {
                if (store)
                    store->setValue(key, value);
            };
        }
        m_station = new TestStationView(std::move(setup), m_ui);
        show(m_station);
    }
    m_area->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(m_station->parentWidget()));
    return m_station;
}

} // namespace zlt
