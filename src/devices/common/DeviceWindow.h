#pragma once

#include "AppContext.h"

#include <QList>
#include <QWidget>

#include <cstdint>

class QMenu;

namespace zlt {

// The base of every device window: the member contract through which the frame,
// the bus panel and the polling loop drive a window without knowing its model.
class DeviceWindow : public QWidget {
    Q_OBJECT

public:
    DeviceWindow(AppContext &context, const QString &designTitle);
    ~DeviceWindow() override;

    int32_t MyAddress = 0;
    int32_t MySN = 0;
    int32_t MyIndex = 0;

    bool DeviceFailed = false;
    int32_t LastResult = 0;

    // Reads the device once and redraws.
    virtual void UpdateDisplay() = 0;
    // Puts the window and its device into the state after a bus reset.
    virtual void Zero() = 0;
    // Moves the device to a new address; the caller has checked the address.
    virtual void ZLTChangeAddress(int16_t NewAdd);

    // Runs the Load handler: the shared bookkeeping, then the model's own set-up.
    void Load();
    bool isLoaded() const { return m_loaded; }

    // Polling hooks. A window that sleeps with the T7s is not updated while the
    // T7s sleep; the loop shows the sleep in its mode read-out instead.
    virtual bool sleepsWithT7s() const { return false; }
    virtual void showSleeping() {}
    // The recording step, run by the loop right after each update.
    virtual bool recordsPositions() const { return false; }
    virtual void RecordStep() {}

    // The menus the frame shows in its menu bar while this window is active.
    virtual QList<QMenu *> menuBarMenus() const { return {}; }

    // Called by the frame when this window becomes, or stops being, the active one.
    void setActive(bool active);

protected:
    virtual void ModelLoad() {}
    void closeEvent(QCloseEvent *event) override;
    // The model's own unload steps (the T7 closes its recording file).
    virtual void ModelUnload() {}

    QString busCaption() const;

    AppContext &ctx;

private:
    void Unload();
    bool m_loaded = false;
};

} // namespace zlt
