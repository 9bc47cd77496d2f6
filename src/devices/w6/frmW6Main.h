#pragma once

#include "W6Layout.h"

#include "devices/common/DeviceWindow.h"

#include <array>

class QFrame;
class QLabel;

namespace zlt {

// The least width of a W6 window, in twips: its three columns, side by side,
// keep room for a square and its 7-point status beside it.
inline constexpr double kW6MinimumWidth = 2700;

// The window of one W6 motor and I/O module: eight inputs, eight TTL outputs
// and two motors. A click on an output (its square, number or status) opens
// the Output Control dialog, a click on a motor's picture the Motor Control
// dialog; the window applies and sends each press while the dialog is open.
class frmW6Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmW6Main(AppContext &context);

    int32_t InputValue = 0;          // bit n: input n + 1
    uint8_t OutputByte = 0;          // bit n: TTL output n + 1, active low (set = OFF)
    uint8_t MotorByte = 0;           // enables in bits 0..3, motor outputs A/B in bits 4..7
    std::array<uint8_t, 2> MotorStatus{};  // 0 OFF, 1 Forward, 2 Reverse

    QLabel *lblInputs = nullptr;
    QLabel *lblOutputs = nullptr;
    QLabel *lblMotor = nullptr;
    QFrame *picInputs = nullptr;
    QFrame *picOutputs = nullptr;
    QFrame *picMotor = nullptr;
    std::array<QFrame *, 8> picInputBit{};
    std::array<QLabel *, 8> lblInputNumber{};
    std::array<QLabel *, 8> lblInputStatus{};
    std::array<QFrame *, 8> picOutputBit{};
    std::array<QLabel *, 8> lblOutputNumber{};
    std::array<QLabel *, 8> lblOutputStatus{};
    std::array<QLabel *, 2> lblMotorNumber{};
    std::array<QLabel *, 2> lblMotorStatus{};
    // Motor 1's pictures of states 0..3 in 0..3, motor 2's in 4..7 (3 and 7 never shown).
    std::array<QLabel *, 8> imgMotorStatus{};

    ReadJob deviceRead() const override;
    void UpdateDisplay(const Reading &reading) override;
    void Zero() override { W6Zero(); }
    // After a bus reset every TTL output is ON again; nothing is sent.
    void W6Zero() { OutputByte = 0; }

    // Opens the Output Control dialog for output n (0..7) and applies its
    // presses until it closes.
    void picOutputBit_Click(int n);
    // Opens the Motor Control dialog for the motor of picture k (0..7).
    void imgMotorStatus_Click(int k);
    // The resize handling: picks the layout, lays out, redraws.
    void Form_Resize();

    const layout::W6Layout &currentLayout() const { return m_layout; }
    // The trend plot: the input and output bytes as steps.
    PlotChannels plotChannels() const override
    {
        PlotChannels channels;
        channels.names = {QStringLiteral("Inputs"), QStringLiteral("Outputs")};
        channels.values = {double(InputValue), double(OutputByte)};
        channels.steps = true;
        return channels;
    }

protected:
    void SetUp() override;
    void showFailedState(bool failed) override;
    void Relayout() override { Form_Resize(); }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    layout::W6LayoutInput w6LayoutInput() const;
    void applyLayout();
    void placeMotorPanel();
    void setStatusCaption(QLabel *label, int n, const QString &caption);
    QList<QWidget *> deviceControls() const;

    int32_t PreviousInputs = 0;
    uint8_t PreviousOutputs = 0;
    uint8_t PreviousMotors = 0;
    bool ForceRedraw = false;
    layout::W6Layout m_layout;
};

} // namespace zlt
