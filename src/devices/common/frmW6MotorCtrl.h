#pragma once

#include "PressDialog.h"

#include <QPixmap>

#include <array>

class QLabel;
class QPushButton;

namespace zlt {

// The picture of a motor state: a blue three-dimensional arrow pointing down
// (0, "OFF"), right (1, "Forward"), left (2, "Reverse") or up (3, never a state).
// Drawn once per state and shared by the Motor Control dialog and the W6 window.
QPixmap motorStatePicture(int state);

// The Motor Control dialog: sets one W6 motor to Forward, OFF or Reverse. It
// records the press in MotorState and StateSelected; the window that opened it
// applies it to its motor byte. Its hand-off flag is MotorDialogOpen.
class frmW6MotorCtrl : public PressDialog {
    Q_OBJECT

public:
    explicit frmW6MotorCtrl(AppContext &context);

    int MotorState = 0;          // 0 OFF, 1 Forward, 2 Reverse

    QPushButton *cmdReverse = nullptr;
    QPushButton *cmdForward = nullptr;
    QPushButton *cmdOff = nullptr;
    std::array<QLabel *, 3> imgMotorStatus{};

    // Shows the picture of MotorState and hides the others.
    void Update() override;

    void cmdForward_Click();
    void cmdOff_Click();
    void cmdReverse_Click();

private:
    void press(int state);
};

} // namespace zlt
