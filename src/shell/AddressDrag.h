#pragma once

#include <QObject>

#include <functional>

namespace zlt {

class BusPanel;
class DeviceWindow;

// Drag and drop on the bus panel: a device dragged to a free address moves
// there, its label dropped on itself opens its window again, and the slot a
// drag hovers is shown in blue. The frame hands it the panel and the two
// things it does for it: open a device's window again, and find the window of
// an address.
class AddressDrag : public QObject {
    Q_OBJECT

public:
    struct Frame {
        // Opens again the window of the device at `address`, when it is closed.
        std::function<void(int address)> reopenWindowAt;
        // The window of the device at `address`; nullptr when none.
        std::function<DeviceWindow *(int address)> windowAt;
    };
    AddressDrag(BusPanel &panel, Frame frame, QObject *parent = nullptr);

    // The panel's drag events; `source` is the dragged device's address.
    void picDevice_DragOver(int address);
    void picDevice_DragDrop(int source, int address);
    void tabMain_DragDrop(int source);
    void cmdReinitialize_DragDrop(int source);
    void lblDevice_DragDrop(int source, int address);
    // The slot box last turned blue by a hovering drag.
    int HighlightedSlot = 0;

private:
    void moveDevice(int source, int target);

    BusPanel &m_panel;
    Frame m_frame;
};

} // namespace zlt
