#pragma once

#include "DeviceWindow.h"

#include "recording/Recorder.h"

#include <functional>
#include <optional>

namespace zlt {
class RegisterDialog;
struct RegisterExchange;
}

namespace zlt {

// What the T7, QC4 and VL3 windows share: a mode read from the device, the
// positions drawn on a dial or on strips, and the data recording of those
// positions, whose records carry the model's name, address and serial number.
class PositionWindow : public DeviceWindow, public RecordingSource {
    Q_OBJECT

public:
    int32_t MyMode = 0;
    // True while the strips are shown instead of the dial.
    bool LinearView = false;
    int16_t DialRadius = 0, DialCenterX = 0, DialCenterY = 0;

    // The model's set-up of its controls, run by Load.
    virtual void InitForm() = 0;
    // The resize handling: lays the window out for its size and view and
    // redraws it, holding the updates meanwhile.
    void Form_Resize();

    // RecordingSource: the model's name, the address and the serial number.
    QString recordingPrefix() const override { return m_model; }
    int32_t recordingAddress() const override { return MyAddress; }
    int32_t recordingSerial() const override { return MySN; }

protected:
    // `model` is the design title and the recordings' prefix: "T7", "QC4" or "VL3".
    PositionWindow(AppContext &context, const QString &model) : DeviceWindow(context, model), m_model(model) {}

    // The mode dialog: shows the dialog `make` builds from MyMode and the
    // window's title (over this window when `centre`); it does not wait.
    // Once it is closed with OK while this window is still open, MyMode holds
    // the new byte and `accepted` runs. False, and nothing shown, while another
    // dialog is open or the line's polling is held.
    bool runModeDialog(bool centre, const std::function<RegisterDialog *(RegisterExchange)> &make,
                       std::function<void()> accepted);

    // Shows the strips (true) or the dial: the indicators of that view, laid
    // out and drawn afresh, and the popup's item for the other view offered.
    void switchView(bool linear);
    // The popup offers the view not shown: of the two view items, the one of
    // the view LinearView names is disabled.
    void offerOtherView();
    // The resolution typed into a prompt, from its answer `text`: nothing when
    // the prompt was cancelled, or when the entry is outside 2..65536, which is
    // refused with its message. 65536 is kept as it is, though prompts name 65535.
    std::optional<int32_t> enteredResolution(const QString &text);

    // The model's layout step: picks the layout for the size and view and
    // places the controls.
    virtual void placeControls() = 0;
    // Keeps the dial's geometry in DialRadius, DialCenterX and DialCenterY.
    void keepDial(const layout::DialGeometry &dial);

    // The model's part of a view switch: which indicators show, before the
    // layout runs, and what is cleared once it has.
    virtual void showViewIndicators() {}
    virtual void clearViewIndicators() {}

    void SetUp() override { InitForm(); }
    void Relayout() override { Form_Resize(); }

    // The next update draws the positions even when they have not changed.
    bool ForceRedraw = false;

private:
    QString m_model;
};

} // namespace zlt
