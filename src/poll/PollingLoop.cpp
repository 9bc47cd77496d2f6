#include "PollingLoop.h"

#include "PolledWindow.h"
#include "state/AppState.h"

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

bool PollingLoop::turn()
{
    // Closed windows are deleted later; the loop is the program's outermost
    // level, so nothing of theirs is on the stack here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_state.flags.UpdatesSuspended) {
        waitForEvents();
        return false;
    }

    // The turn serves the windows loaded now; a window opened meanwhile waits
    // for the next turn, one closed meanwhile is passed over.
    const QList<QPointer<QWidget>> windows = m_state.loadedWindows;
    const uint64_t callsBefore = m_state.deviceCalls;
    for (const QPointer<QWidget> &entry : windows) {
        if (m_state.ended)
            return false;
        auto *window = dynamic_cast<PolledWindow *>(entry.data());
        if (!window || !window->isLoaded())
            continue;
        if (window->sleepsWithT7s() && m_state.flags.SleepMode) {
            window->showSleeping();
            continue;
        }
        window->UpdateDisplay();
        window->afterUpdate();
        letEventsRun();
        if (!entry || m_state.ended)
            continue;
        if (window->recordsPositions())
            window->RecordStep();
    }
    if (m_state.deviceCalls != callsBefore) {
        ++m_state.pollingTurns;
        letEventsRun();
        return true;
    }
    waitForEvents();
    return false;
}

} // namespace zlt
