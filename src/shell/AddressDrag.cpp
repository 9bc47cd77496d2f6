/*
 * Turns the bus panel's drag signals into device moves and window reopenings. The hover handler
 * keeps HighlightedSlot, which a drop on the tab uses as its target and which the reinitialize and
 * label drops clear. moveDevice looks up both slot labels to decide whether the move is allowed.
 */
#include "AddressDrag.h"

#include "BusPanel.h"

#include "devices/common/DeviceWindow.h"

#include <QLabel>

namespace zlt {

namespace {

// Out-of-range addresses give nullptr, so moveDevice treats them as slots with no label.
QLabel *labelAt(BusPanel &panel, int address)
{
    return address >= 0 && address <= kMaxAddress ? panel.lblDevice(address) : nullptr;
}

} // namespace

AddressDrag::AddressDrag(BusPanel &panel, Frame frame, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
    , m_frame(std::move(frame))
{
    connect(&panel, &BusPanel::slotDragOver, this, &AddressDrag::picDevice_DragOver);
    connect(&panel, &BusPanel::droppedOnSlot, this, &AddressDrag::picDevice_DragDrop);
    connect(&panel, &BusPanel::droppedOnTab, this, &AddressDrag::tabMain_DragDrop);
    connect(&panel, &BusPanel::droppedOnReinitialize, this, &AddressDrag::cmdReinitialize_DragDrop);
    connect(&panel, &BusPanel::droppedOnDeviceLabel, this, &AddressDrag::lblDevice_DragDrop);
}

void AddressDrag::picDevice_DragOver(int address)
{
    m_panel.setSlotHighlighted(address, true);
    // The old highlight is cleared only when the hover reaches another slot.
    if (HighlightedSlot != address)
        m_panel.setSlotHighlighted(HighlightedSlot, false);
    HighlightedSlot = address;
}

void AddressDrag::picDevice_DragDrop(int source, int address)
{
    moveDevice(source, address);
}

void AddressDrag::tabMain_DragDrop(int source)
{
    // The address numbers and the heading stand for the slot last hovered.
    moveDevice(source, HighlightedSlot);
}

void AddressDrag::cmdReinitialize_DragDrop(int)
{
    m_panel.setSlotHighlighted(HighlightedSlot, false);
}

void AddressDrag::lblDevice_DragDrop(int source, int)
{
    m_panel.setSlotHighlighted(HighlightedSlot, false);
    m_frame.reopenWindowAt(source);
}

void AddressDrag::moveDevice(int source, int target)
{
    QLabel *to = labelAt(m_panel, target);
    QLabel *from = labelAt(m_panel, source);
    // A visible target label means the address is already taken, so nothing moves.
    const bool occupied = to && !to->isHidden();
    // A red source label marks a failed device, which is never moved.
    const bool failed = from && from->palette().color(QPalette::WindowText) == QColor(Qt::red);
    if (!occupied && !failed && from) {
        // Reopening first lets windowAt find a window to readdress.
        m_frame.reopenWindowAt(source);
        if (DeviceWindow *window = m_frame.windowAt(source))
            window->ZLTChangeAddress(int16_t(target));
        if (to) {
            QFont f = to->font();
            // The target label takes the source label's boldness.
            f.setBold(from->font().bold());
            to->setFont(f);
        }
    }
    m_panel.setSlotHighlighted(target, false);
}

} // namespace zlt
