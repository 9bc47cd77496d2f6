#pragma once

#include "PositionWindow.h"

class QLabel;

namespace zlt {

class ReadoutBox;

// A position window with one resolution, the T7's and the VL3's: the device
// keeps 65536 as 0, the read-out shows "Res.= n", and a recording names it as
// the file's one resolution.
class ResolutionWindow : public PositionWindow {
    Q_OBJECT

public:
    int32_t MyResolution = 0;
    ReadoutBox *picResolution = nullptr;
    QLabel *lblResolution = nullptr;

    QList<int32_t> recordingResolutions() const override { return {MyResolution}; }

protected:
    using PositionWindow::PositionWindow;

    // MyResolution from the value the device keeps (0 for 65536), shown in the read-out.
    void showResolution(int32_t kept);
    // "Set Resolution": asks for the new resolution, offering MyResolution.
    std::optional<int32_t> askResolution();
};

} // namespace zlt
