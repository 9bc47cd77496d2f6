#include "WindowArranger.h"

#include "devices/common/DeviceWindow.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace zlt {

namespace {

QList<QMdiSubWindow *> arrangeable(QMdiArea *area)
{
    QList<QMdiSubWindow *> windows;
    for (QMdiSubWindow *sub : area->subWindowList(QMdiArea::CreationOrder))
        if (sub->isVisible() && !sub->isMinimized() && qobject_cast<DeviceWindow *>(sub->widget()))
            windows.append(sub);
    return windows;
}

void tile(QMdiArea *area, bool sideBySide)
{
    const QList<QMdiSubWindow *> windows = arrangeable(area);
    if (windows.isEmpty())
        return;
    const QRect room = area->viewport()->rect();
    const int n = int(windows.size());
    for (int i = 0; i < n; ++i) {
        QRect r;
        if (sideBySide) {
            const int x0 = room.width() * i / n, x1 = room.width() * (i + 1) / n;
            r = QRect(x0, 0, x1 - x0, room.height());
        } else {
            const int y0 = room.height() * i / n, y1 = room.height() * (i + 1) / n;
            r = QRect(0, y0, room.width(), y1 - y0);
        }
        if (windows[i]->isMaximized())
            windows[i]->showNormal();
        windows[i]->setGeometry(r);
    }
}

} // namespace

void tileSideBySide(QMdiArea *area)
{
    tile(area, true);
}

void tileStacked(QMdiArea *area)
{
    tile(area, false);
}

} // namespace zlt
