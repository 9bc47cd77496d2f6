#pragma once

#include "devices/common/DeviceWindow.h"

#include <array>

class QFrame;
class QLabel;

namespace zlt {

// The window of one W6 motor and I/O module: eight inputs, eight TTL outputs
// and two motors.
class frmW6Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmW6Main(AppContext &context);

    int32_t InputValue = 0;
    uint8_t OutputByte = 0;
    uint8_t MotorByte = 0;
    std::array<uint8_t, 2> MotorStatus{};

    std::array<QFrame *, 8> picInputBit{};
    std::array<QLabel *, 8> lblInputStatus{};
    std::array<QFrame *, 8> picOutputBit{};
    std::array<QLabel *, 8> lblOutputStatus{};
    std::array<QLabel *, 2> lblMotorStatus{};

    void UpdateDisplay() override;
    void Zero() override { OutputByte = 0; }  // W6Zero

protected:
    void SetUp() override;
    void showFailedState(bool failed) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int32_t PreviousInputs = 0;
    uint8_t PreviousOutputs = 0;
    uint8_t PreviousMotors = 0;
    bool ForceRedraw = false;
};

} // namespace zlt
