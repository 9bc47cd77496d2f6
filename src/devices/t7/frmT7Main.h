/*
 * Declares the T7 encoder window on top of ResolutionWindow: its read-outs, menu actions and
 * commands, and the hooks the base window calls for reading, drawing, sleep and recording. Zero is
 * the same as SetOrigin. Recording compares MyPosition with MyPreviousPos, which only
 * rememberPositions updates. PreviousPosition and m_markerX are separate drawing state that
 * UpdateDisplay keeps from one call to the next.
 */
#pragma once

#include "devices/common/Layout.h"
#include "devices/common/ResolutionWindow.h"

class QLabel;

namespace zlt {

class IndicatorArea;
class ReadoutBox;

// The window of one T7 absolute encoder: position, resolution and mode
// read-outs, the indicator, and the T7's commands.
class frmT7Main : public ResolutionWindow {
    Q_OBJECT

public:
    explicit frmT7Main(AppContext &context);

    float MyVer = 0;
    int32_t MyPosition = 0;
    int32_t MyPreviousPos = 0;

    ReadoutBox *picPosition = nullptr;
    ReadoutBox *picMode = nullptr;
    QLabel *lblPosition = nullptr;
    QLabel *lblMode = nullptr;
    IndicatorArea *picDisplay = nullptr;

    QAction *mnuLocalT7SetMode = nullptr;
    QAction *mnuLocalT7SetOrigin = nullptr;
    QAction *mnuLocalT7SetPos = nullptr;
    QAction *mnuLocalT7SetRes = nullptr;
    QMenu *mnuOptions = nullptr;
    QAction *mnuSleep = nullptr;
    QAction *mnuWakeup = nullptr;

    void InitForm() override;
    ReadJob deviceRead() const override;
    void UpdateDisplay(const Reading &reading) override;
    void Zero() override { SetOrigin(); }
    void ReadSettings() override;

    void SetMode();
    void SetOrigin();
    void SetAbsolutePosition();
    void SetResolution();
    void ActivateSleepMode();
    void WakeupAll();
    void DisplayRotaryLine() { switchView(false); }
    void DisplayLinearLine() { switchView(true); }

    // The needle's last painted angle: it is erased at this angle and then replaced when the
    // position changes.
    double NeedleAngle = 0;


    // RecordingSource
    QStringList recordingPositions(const QLocale &locale) const override;
    QList<double> plottedPositions() const override { return {double(MyPosition)}; }
    bool positionsDiffer() const override { return MyPosition != MyPreviousPos; }
    void rememberPositions() override { MyPreviousPos = MyPosition; }

    bool sleepsWithT7s() const override { return true; }
    void showSleeping() override;

protected:
    void ModelLoad() override;
    void aboutToActivate() override { showOptionsWhenAllT7(); }
    void showFailedState(bool failed) override;
    bool disableForSleep() override;
    void placeControls() override;
    void showViewIndicators() override;
    void clearViewIndicators() override { ClearIndicator(); }

private:
    QList<QAction *> deviceCommands() const;
    void showOptionsWhenAllT7();
    void ClearIndicator();
    layout::MarkerLines marker(double position);
    // The position drawn before the latest read; it is a double so that marker() can round it when
    // erasing.
    double PreviousPosition = 0;
    // The marker's last x in twips, fed back into the next x.
    double m_markerX = 0;
};

} // namespace zlt
