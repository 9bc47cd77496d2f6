#pragma once

#include "devices/common/DeviceWindow.h"

#include <array>

class QFrame;

namespace zlt {

class ReadoutBox;

// The window of one VL3 dual display: two positions, the resolution, eight
// inputs and eight outputs.
class frmVL3Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmVL3Main(AppContext &context);

    int32_t MyMode = 0;
    int32_t MyResolution = 0;
    uint8_t MyOutputs = 0;
    int32_t MyInputs = 0;

    std::array<ReadoutBox *, 2> picPosition{};
    ReadoutBox *picResolution = nullptr;
    std::array<QFrame *, 8> picInputBit{};
    std::array<QFrame *, 8> picOutputBit{};

    QAction *mnuLocalVL3SetMode = nullptr;
    QAction *mnuLocalVL3SetOrigin = nullptr;
    QAction *mnuLocalVL3SetPos1 = nullptr;
    QAction *mnuLocalVL3SetPos2 = nullptr;
    QAction *mnuLocalVL3SetRes = nullptr;
    QAction *mnuLocalDisplayAnother1 = nullptr;
    QAction *mnuLocalDisplayAnother2 = nullptr;

    void InitForm();
    void UpdateDisplay() override;
    void Zero() override;  // VL3Zero

protected:
    void SetUp() override { InitForm(); }
    void showFailedState(bool failed) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QAction *> deviceCommands() const;
    std::array<float, 2> PreviousPosition{};
    int32_t PreviousInputs = 0;
    bool ForceRedraw = false;
};

// A position as text: the shortest decimal form of a 32-bit float (1234, 12.5).
QString singleText(float value);

} // namespace zlt
