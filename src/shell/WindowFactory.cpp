/*
 * Creates a device window for each slot of the line's device table, puts it in the MDI client area
 * and records it in the slot array. It also closes all of those windows again before a rescan.
 * CreateDeviceWindow reads the slot's type, address, serial and version from the table, maps the
 * address to the slot in AddressSlot, and announces each window with windowOpened. windowAt and
 * reopenWindowAt reach a slot through AddressSlot. The line keeps the list of loaded windows,
 * which deviceWindows and unloadDeviceWindows read.
 */
#include "WindowFactory.h"

#include "model/DeviceTable.h"
#include "bus/Interaction.h"
#include "devices/common/ChildDialog.h"
#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/vl3/frmVL3Main.h"
#include "devices/w6/frmW6Main.h"
#include "poll/Line.h"
#include "state/AppContext.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace zlt {

WindowFactory::WindowFactory(AppContext &context, QMdiArea &area, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_area(area)
{
}

bool WindowFactory::CreateDeviceWindow(int slot)
{
    DeviceTable &t = m_context.line.table;
    const size_t s = size_t(slot);
    // The type name is filled for every slot, reserved ones included, before the type is switched
    // on.
    t.DeviceTypeName[s] = ProductType(t.DeviceType[s]);

    DeviceWindow *window = nullptr;
    switch (t.DeviceType[s]) {
    case TypeW6: window = new frmW6Main(m_context); break;
    case TypeT7: {
        auto *t7 = new frmT7Main(m_context);
        t7->MyVer = DecodeVersion(t.DeviceVersion[s]);
        window = t7;
        break;
    }
    case TypeVL3: window = new frmVL3Main(m_context); break;
    case TypeQC4: window = new frmQC4Main(m_context); break;
    // A reserved type counts as success, with no window, no AddressSlot entry and no change to
    // WindowCount.
    case TypeReserved: return true;
    default:
        m_context.ui.info(QStringLiteral("Device number error"));
        return false;
    }

    m_slots[s] = window;
    window->MyAddress = t.DeviceAddress[s];
    window->MySN = t.DeviceSN[s];
    window->MyIndex = slot;
    // The address is used as an index here, so it must be in range; the live scan passes only
    // slots whose address it has checked.
    t.AddressSlot[size_t(t.DeviceAddress[s])] = slot;

    QMdiSubWindow *sub = m_area.addSubWindow(window);
    // The subwindow deletes itself on close, and m_slots holds QPointers, so the slot of a closed
    // window reads null.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Load runs before show, so the window is filled before it appears.
    window->Load();
    sub->show();
    emit windowOpened(window, sub);
    t.WindowCount += 1;
    return true;
}

void WindowFactory::reopenWindowAt(int address)
{
    const DeviceTable &t = m_context.line.table;
    // An address that is already loaded is left alone, and so is one out of range.
    if (address < 0 || address > kMaxAddress || t.AddressLoaded[size_t(address)])
        return;
    CreateDeviceWindow(t.AddressSlot[size_t(address)]);
}

DeviceWindow *WindowFactory::windowAt(int address) const
{
    if (address < 0 || address > kMaxAddress)
        return nullptr;
    return m_slots[size_t(m_context.line.table.AddressSlot[size_t(address)])];
}

QList<DeviceWindow *> WindowFactory::deviceWindows() const
{
    QList<DeviceWindow *> windows;
    for (const QPointer<QWidget> &w : m_context.line.loadedWindows())
        if (auto *device = qobject_cast<DeviceWindow *>(w.data()))
            windows.append(device);
    return windows;
}

void WindowFactory::unloadDeviceWindows()
{
    Line &line = m_context.line;
    // Closing a window removes it from the list; take the first each time.
    while (!line.loadedWindows().isEmpty()) {
        QPointer<QWidget> first = line.loadedWindows().constFirst();
        if (!first) {
            line.removeWindow(nullptr);
            continue;
        }
        QWidget *window = first.data();
        if (auto *sub = qobject_cast<QMdiSubWindow *>(window->parentWidget())) {
            sub->close();
            // deleteLater frees the subwindow when control returns to the event loop.
            sub->deleteLater();
        } else {
            window->close();
        }
        if (!line.loadedWindows().isEmpty() && line.loadedWindows().constFirst() == first) {
            // A window that refused to close is dropped from the list all the same.
            line.removeWindow(first);
        }
    }
    // Then the dialogs still open over them.
    for (ChildDialog *dialog : m_area.findChildren<ChildDialog *>())
        if (dialog->isOpen())
            dialog->closeDialog();
    // The slots are cleared so that no lookup reaches a window from before the rescan.
    for (auto &w : m_slots)
        w = nullptr;
}

} // namespace zlt
