#pragma once

#include "devices/common/ChildDialog.h"
#include "poll/Line.h"
#include "shell/frmContainer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMdiArea>
#include <QTest>

#include <algorithm>

namespace zlt::test {

// How long a test waits for the line's worker before it gives up: far more
// than any turn of a test bus takes, even on a machine that is kept busy.
inline constexpr int kLineWaitMs = 60000;

// Lets the screen's thread run until `done` holds (the line's results are
// queued to it); fails the test when it never does.
template <typename F>
bool waitFor(F done)
{
    QDeadlineTimer deadline(kLineWaitMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            qWarning("the line's worker gave no answer within %d ms", kLineWaitMs);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Runs one polling turn of `line` to its end and waits until every reading
// of it has been shown. The line turns only when asked from then on. False
// when the turn made no driver call, or when polling is held and no turn ran.
inline bool runTurn(Line &line)
{
    // Commands made before the turn let go of the line first.
    QCoreApplication::processEvents();
    if (line.UpdatesSuspended())
        return false;
    int calls = -1;
    const QMetaObject::Connection ended =
        QObject::connect(&line, &Line::turnEnded, [&calls](quint64, int n) { calls = n; });
    line.setStepped(true);
    line.allowTurn();
    waitFor([&calls] { return calls >= 0; });
    QObject::disconnect(ended);
    return calls > 0;
}

inline bool runTurn(frmContainer &frame)
{
    return runTurn(frame.line());
}

// Dialogs open without waiting: lets events run until every dialog in the
// frame's client area has closed (the timers a test set to answer them have
// run), and what their closing started has been done.
inline bool waitForDialogsToClose(frmContainer &frame)
{
    return waitFor([&frame] {
        const QList<ChildDialog *> dialogs = frame.clientArea()->findChildren<ChildDialog *>();
        return std::none_of(dialogs.begin(), dialogs.end(), [](const ChildDialog *d) { return d->isOpen(); });
    });
}

} // namespace zlt::test
