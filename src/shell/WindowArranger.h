#pragma once

class QMdiArea;

namespace zlt {

// Arranges the open, non-minimised windows of the client area in load order.
void tileSideBySide(QMdiArea *area);
void tileStacked(QMdiArea *area);

} // namespace zlt
