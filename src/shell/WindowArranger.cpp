#include "WindowArranger.h"

#include "devices/common/ChildDialog.h"
#include "devices/common/DeviceWindow.h"
#include "devices/common/Legibility.h"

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

// Every window of the client area but the dialogs (which stay where they
// are): the device windows and the views, in load order. A maximised or
// minimised one is shown normally first, so that it takes its tile too.
QList<QMdiSubWindow *> arrangeable(QMdiArea *area)
{
    QList<QMdiSubWindow *> windows;
    for (QMdiSubWindow *sub : area->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->widget() || sub->isHidden() || qobject_cast<ChildDialog *>(sub->widget()))
            continue;
        if (sub->isMaximized())
            sub->showNormal();
        windows.append(sub);
    }
    return windows;
}

// The windows minimised stay so, as icons the arrangement leaves alone.
QList<QMdiSubWindow *> shownNormally(const QList<QMdiSubWindow *> &windows)
{
    QList<QMdiSubWindow *> normal;
    for (QMdiSubWindow *sub : windows)
        if (!sub->isMinimized())
            normal.append(sub);
    return normal;
}

// The least size a window is tiled at: its own least size, and wide enough
// for its title.
QSize leastSize(QMdiSubWindow *sub)
{
    const QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
    return {std::max(least.width(), widthShowingTitle(sub)), least.height()};
}

} // namespace

QList<int> tileLengths(const QList<int> &least, int room)
{
    const qsizetype n = least.size();
    int needed = 0;
    for (int l : least)
        needed += l;
    if (needed >= room)
        return least;
    // Windows whose least length is more than an equal share of what the others
    // leave keep that length; the rest share what remains equally.
    QList<bool> kept(n, false);
    int left = room;
    qsizetype sharing = n;
    for (bool changed = true; changed && sharing > 0;) {
        changed = false;
        for (qsizetype i = 0; i < n; ++i) {
            if (!kept[i] && qint64(least[i]) * sharing > left) {
                kept[i] = true;
                left -= least[i];
                --sharing;
                changed = true;
            }
        }
    }
    QList<int> lengths(n);
    qsizetype j = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (kept[i]) {
            lengths[i] = least[i];
        } else {
            lengths[i] = int(qint64(left) * (j + 1) / sharing - qint64(left) * j / sharing);
            ++j;
        }
    }
    return lengths;
}

namespace {

// Splits the client area into tiles, one per window in load order, equal where
// the windows' least sizes allow. Where those do not fit, each window keeps its
// least size, the tiles never overlap, and the client area scrolls to them.
void tile(QMdiArea *area, bool sideBySide)
{
    const QList<QMdiSubWindow *> windows = shownNormally(arrangeable(area));
    if (windows.isEmpty())
        return;
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->horizontalScrollBar()->setValue(0);
    area->verticalScrollBar()->setValue(0);
    const QSize room = area->maximumViewportSize();
    const int scrollBar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    QList<int> leastAlong, leastAcross;
    for (QMdiSubWindow *sub : windows) {
        const QSize least = leastSize(sub);
        leastAlong << (sideBySide ? least.width() : least.height());
        leastAcross << (sideBySide ? least.height() : least.width());
    }
    int along = sideBySide ? room.width() : room.height();
    int across = sideBySide ? room.height() : room.width();
    // A window broader than the area scrolls it across, which takes a scroll
    // bar's room along; one row or column longer than the area the reverse.
    if (*std::max_element(leastAcross.cbegin(), leastAcross.cend()) > across)
        along -= scrollBar;
    const QList<int> lengths = tileLengths(leastAlong, along);
    int total = 0;
    for (int l : lengths)
        total += l;
    if (total > along)
        across -= scrollBar;
    int at = 0;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const int breadth = std::max(across, leastAcross[i]);
        windows[i]->setGeometry(sideBySide ? QRect(at, 0, lengths[i], breadth) : QRect(0, at, breadth, lengths[i]));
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
    QList<QMdiSubWindow *> windows;
    for (QMdiSubWindow *sub : shownNormally(arrangeable(area)))
        if (qobject_cast<DeviceWindow *>(sub->widget()))
            windows.append(sub);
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
