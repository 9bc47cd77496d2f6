#include "WindowArranger.h"

#include "devices/common/DeviceWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include <algorithm>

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

// The client area's own cascade steps down by most of a title bar (the title's
// text height, the part of the bar above it and the focus frame's margin) and
// right by ten pixels.
constexpr int kCascadeStepX = 10;
constexpr int kCascadeBottomRoom = 50;
constexpr int kCascadeRightRoom = 100;

int cascadeStepY(QMdiSubWindow *sub)
{
    QStyleOptionTitleBar options;
    options.initFrom(sub);
    const int bar = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &options, sub);
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    return std::max(bar - (bar - metrics.height()) / 2, 1)
        + sub->style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, sub);
}

} // namespace

void cascade(QMdiArea *area)
{
    const QList<QMdiSubWindow *> windows = arrangeable(area);
    if (windows.isEmpty())
        return;
    // More windows than fit one above the other start a new column, as there.
    const QRect room = area->viewport()->rect();
    const int stepY = cascadeStepY(windows.constFirst());
    const int n = int(windows.size());
    const int rows = std::max((room.height() - kCascadeBottomRoom) / stepY, 1);
    const int columns = (n + rows - 1) / rows;
    const int columnStep = (room.width() - kCascadeRightRoom) / columns;
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow *sub = windows[i];
        if (sub->isMaximized())
            sub->showNormal();
        const int row = i % rows, column = i / rows;
        const QPoint place(column * columnStep + row * kCascadeStepX, row * stepY);
        sub->setGeometry(QRect(place, sub->sizeHint().expandedTo(sub->minimumSize())));
        sub->raise();
    }
}

void tileSideBySide(QMdiArea *area)
{
    tile(area, true);
}

void tileStacked(QMdiArea *area)
{
    tile(area, false);
}

} // namespace zlt
