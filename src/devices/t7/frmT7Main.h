#pragma once

#include "devices/common/DeviceWindow.h"

class QLabel;

namespace zlt {

class ReadoutBox;

// The window of one T7 absolute encoder: position, resolution and mode
// read-outs, the indicator, and the T7's commands.
class frmT7Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmT7Main(AppContext &context);

    float MyVer = 0;
    int32_t MyMode = 0;
    int32_t MyResolution = 0;
    int32_t MyPosition = 0;
    int32_t MyPreviousPos = 0;

    ReadoutBox *picPosition = nullptr;
    ReadoutBox *picResolution = nullptr;
    ReadoutBox *picMode = nullptr;
    QLabel *lblPosition = nullptr;
    QLabel *lblResolution = nullptr;
    QLabel *lblMode = nullptr;
    QWidget *picDisplay = nullptr;

    QAction *mnuLocalT7SetMode = nullptr;
    QAction *mnuLocalT7SetOrigin = nullptr;
    QAction *mnuLocalT7SetPos = nullptr;
    QAction *mnuLocalT7SetRes = nullptr;
    QMenu *mnuOptions = nullptr;
    QAction *mnuSleep = nullptr;
    QAction *mnuWakeup = nullptr;

    void InitForm();
    void UpdateDisplay() override;
    void Zero() override { SetOrigin(); }

    void SetMode();
    void SetOrigin();
    void SetAbsolutePosition();
    void SetResolution();
    void ActivateSleepMode();
    void WakeupAll();

    bool sleepsWithT7s() const override { return true; }
    void showSleeping() override;

protected:
    void ModelLoad() override;
    void aboutToActivate() override { showOptionsWhenAllT7(); }
    void SetUp() override { InitForm(); }
    void showFailedState(bool failed) override;
    bool disableForSleep() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QAction *> deviceCommands() const;
    void showOptionsWhenAllT7();
    bool LinearView = false;
    bool ForceRedraw = false;
    double PreviousPosition = 0;
};

} // namespace zlt
