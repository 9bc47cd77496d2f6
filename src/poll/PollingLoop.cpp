#include "PollingLoop.h"

#include "devices/common/AppState.h"
#include "devices/common/DeviceWindow.h"

#include <QCoreApplication>

namespace zlt {

namespace {

void letEventsRun()
{
    QCoreApplication::processEvents();
}

void waitForEvents()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

void PollingLoop::run()
{
    while (!m_state.ended)
        turn();
}

void PollingLoop::turn()
{
    // Closed windows are deleted later; the loop is the program's outermost
    // level, so nothing of theirs is on the stack here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_state.flags.UpdatesSuspended) {
        waitForEvents();
        return;
    }

    // The turn serves the windows loaded now; a window opened meanwhile waits
    // for the next turn, one closed meanwhile is passed over.
    const QList<QPointer<QWidget>> windows = m_state.loadedWindows;
    bool busWork = false;
    for (const QPointer<QWidget> &entry : windows) {
        if (m_state.ended)
            return;
        auto *window = qobject_cast<DeviceWindow *>(entry.data());
        if (!window || !window->isLoaded())
            continue;
        if (window->sleepsWithT7s() && m_state.flags.SleepMode) {
            window->showSleeping();
            continue;
        }
        busWork = busWork || (!m_state.flags.DemoMode && !window->DeviceFailed);
        window->UpdateDisplay();
        letEventsRun();
        if (!entry || m_state.ended)
            continue;
        if (window->recordsPositions())
            window->RecordStep();
    }
    if (busWork)
        letEventsRun();
    else
        waitForEvents();
}

} // namespace zlt
