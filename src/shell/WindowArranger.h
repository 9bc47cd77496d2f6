#pragma once

#include <QList>

class QMdiArea;

namespace zlt {

// Arranges the open, non-minimised device windows and views of the client
// area (a maximised one shown normally first) in load order, in tiles inside
// the area, equal where their least sizes allow; where those do not fit, the
// tiles keep them without overlapping and the client area scrolls. Dialogs
// stay where they are.
void tileSideBySide(QMdiArea *area);
void tileStacked(QMdiArea *area);
// The lengths of tiles along `room` for windows of the given least lengths:
// equal shares, but never below a window's least length, and together `room`
// while the least lengths fit in it; the least lengths when they do not.
QList<int> tileLengths(const QList<int> &least, int room);
// Each window at its size hint (its model's design size), each next one a title
// bar lower and a little to the right, as the client area's own cascade steps.
// Dialogs stay where they are.
void cascade(QMdiArea *area);

} // namespace zlt
