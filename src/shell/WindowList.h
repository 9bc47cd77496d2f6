#pragma once

#include <QObject>
#include <QPointer>

class QMenu;

namespace zlt {

class frmContainer;

// The list of windows under the "&Window" items: after a separator, every
// device window and view by its title with the active one checked, then the
// device windows that were closed, which re-open from there. A double click
// on a bus panel label re-opens its closed window too.
class WindowList : public QObject {
    Q_OBJECT

public:
    explicit WindowList(frmContainer &frame);

    // Keeps `menu`'s list up to date each time it opens; the menu's own items stay first.
    void attach(QMenu *menu);
    // Rebuilds the list in `menu` now.
    void fill(QMenu *menu);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    frmContainer &m_frame;
};

} // namespace zlt
