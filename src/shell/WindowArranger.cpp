#include "WindowArranger.h"

#include "devices/common/DeviceWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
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

// Splits the client area into equal tiles, one per window in load order. A
// window whose least size is larger than its tile keeps that size and pushes
// the ones after it along: tiles never overlap, and where they do not fit the
// client area scrolls to them.
void tile(QMdiArea *area, bool sideBySide)
{
    const QList<QMdiSubWindow *> windows = arrangeable(area);
    if (windows.isEmpty())
        return;
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->horizontalScrollBar()->setValue(0);
    area->verticalScrollBar()->setValue(0);
    const QSize room = area->maximumViewportSize();
    const int n = int(windows.size());
    // Along the row or column: each tile's share, or the window's least size.
    const int along = sideBySide ? room.width() : room.height();
    QList<int> lengths;
    int total = 0;
    for (int i = 0; i < n; ++i) {
        const QSize least = windows[i]->minimumSizeHint().expandedTo(windows[i]->minimumSize());
        lengths.append(std::max(along * (i + 1) / n - along * i / n, sideBySide ? least.width() : least.height()));
        total += lengths.last();
    }
    // Across: the whole client area, less a scroll bar when the row or column overflows.
    const int scrollBar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    const int across = (sideBySide ? room.height() : room.width()) - (total > along ? scrollBar : 0);
    int at = 0;
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow *sub = windows[i];
        if (sub->isMaximized())
            sub->showNormal();
        const QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
        const int breadth = std::max(across, sideBySide ? least.height() : least.width());
        sub->setGeometry(sideBySide ? QRect(at, 0, lengths[i], breadth) : QRect(0, at, breadth, lengths[i]));
        at += lengths[i];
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
