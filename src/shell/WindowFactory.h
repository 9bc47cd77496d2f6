#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <array>

class QMdiArea;
class QMdiSubWindow;

namespace zlt {

class DeviceWindow;
struct AppContext;

// Device windows by slot of the line's device table (0..20).
inline constexpr int kWindowSlots = 21;
using WindowSlots = std::array<QPointer<DeviceWindow>, kWindowSlots>;

// Opens, finds and closes the device windows of a line: the window of a
// device's model for each slot of the line's device table, in the client area.
class WindowFactory : public QObject {
    Q_OBJECT

public:
    WindowFactory(AppContext &context, QMdiArea &area, QObject *parent = nullptr);

    // Opens the window of the device in `slot`: the model's window, loaded
    // and shown in the client area. Nothing for a reserved type; false for a
    // type no window knows (the caller ends the program), after "Device
    // number error".
    bool CreateDeviceWindow(int slot);
    // Opens again the window of the device at `address` unless it is open.
    void reopenWindowAt(int address);
    // The window of the device at `address`; nullptr when it has none.
    DeviceWindow *windowAt(int address) const;
    WindowSlots &windowSlots() { return m_slots; }
    // Device windows in load order.
    QList<DeviceWindow *> deviceWindows() const;
    // Closes every device window, then the dialogs still open over them.
    void unloadDeviceWindows();

signals:
    // A window has been loaded and shown in `sub`.
    void windowOpened(DeviceWindow *window, QMdiSubWindow *sub);

private:
    AppContext &m_context;
    QMdiArea &m_area;
    WindowSlots m_slots;
};

} // namespace zlt
