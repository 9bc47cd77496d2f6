/*
 * Keeps a window menu listing the client area's subwindows and the device windows that were
 * closed, and reopens a device when its bus panel label is double-clicked. attach hooks a menu
 * only once, marked by a property. After that, each time the menu is about to show, fill rebuilds
 * the entries it added and leaves the menu's own actions in place. The menu's closed-device
 * entries and the label double-click both reopen through frmContainer::reopenDeviceWindow.
 */
#include "WindowList.h"

#include "BusPanel.h"
#include "frmContainer.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

namespace zlt {

namespace {

// Marks the items this list added, so that the next fill takes them out again.
constexpr const char *kListed = "zltWindowList";

} // namespace

WindowList::WindowList(frmContainer &frame) : QObject(&frame), m_frame(frame)
{
    // Only the labels that exist when the list is constructed get the filter.
    for (int a = 0; a < kAddressCount; ++a)
        if (QLabel *label = frame.busPanel()->lblDevice(a))
            label->installEventFilter(this);
}

void WindowList::attach(QMenu *menu)
{
    // The property guard stops a second attach from connecting fill twice.
    if (!menu || menu->property("zltWindowListAttached").toBool())
        return;
    menu->setProperty("zltWindowListAttached", true);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fill(menu); });
}

void WindowList::fill(QMenu *menu)
{
    // The entries of the last fill are removed; actions without the kListed property belong to the
    // menu and stay.
    for (QAction *action : menu->actions())
        if (action->property(kListed).toBool()) {
            menu->removeAction(action);
            action->deleteLater();
        }
    auto add = [menu](QAction *action) {
        action->setProperty(kListed, true);
        menu->addAction(action);
        return action;
    };
    auto *separator = new QAction(menu);
    separator->setSeparator(true);
    add(separator);

    QMdiArea *area = m_frame.clientArea();
    const QList<QMdiSubWindow *> subs = area->subWindowList(QMdiArea::CreationOrder);
    int number = 0;
    for (QMdiSubWindow *sub : subs) {
        const QString title = sub->widget() ? sub->widget()->windowTitle() : sub->windowTitle();
        // Windows 1 to 9 get a keyboard mnemonic, and from 10 on the number is plain text; for
        // example, the third window, titled T7, reads "&3 T7".
        const QString caption = ++number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(title)
                                              : QStringLiteral("%1 %2").arg(number).arg(title);
        QAction *item = add(new QAction(caption, menu));
        item->setCheckable(true);
        item->setChecked(sub == area->activeSubWindow());
        // The QPointer makes an entry do nothing if its window was closed after the menu was
        // filled.
        QPointer<QMdiSubWindow> target(sub);
        connect(item, &QAction::triggered, &m_frame, [area, target] {
            if (!target)
                return;
            if (target->isMinimized())
                target->showNormal();
            area->setActiveSubWindow(target);
        });
    }
    // Device windows that were closed: their labels stay on the bus panel.
    const DeviceTable &table = m_frame.line().table;
    for (int a = 0; a < kAddressCount; ++a) {
        QLabel *label = m_frame.busPanel()->lblDevice(a);
        // Hidden labels and loaded addresses are skipped, which leaves the devices whose window
        // was closed.
        if (!label || label->isHidden() || table.AddressLoaded[size_t(a)])
            continue;
        QAction *item = add(new QAction(label->text() + QStringLiteral(" (closed)"), menu));
        connect(item, &QAction::triggered, &m_frame, [this, a] { m_frame.reopenDeviceWindow(a); });
    }
}

bool WindowList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        for (int a = 0; a < kAddressCount; ++a)
            if (watched == m_frame.busPanel()->lblDevice(a)) {
                m_frame.reopenDeviceWindow(a);
                // Returning true consumes the double-click on the label.
                return true;
            }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zlt
