#pragma once

class QMdiArea;

namespace zlt {

// Arranges the open, non-minimised windows of the client area in load order,
// in equal tiles where their least sizes allow; where they do not, the tiles
// keep those sizes without overlapping and the client area scrolls.
void tileSideBySide(QMdiArea *area);
void tileStacked(QMdiArea *area);
// Each window at its size hint (its model's design size), each next one a title
// bar lower and a little to the right, as the client area's own cascade steps.
// Dialogs stay where they are.
void cascade(QMdiArea *area);

} // namespace zlt
