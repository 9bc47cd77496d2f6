#pragma once

#include "ChildDialog.h"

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
// applies it to its motor byte, sends it and clears StateSelected. The opener
// sets MotorDialogOpen before showing it; OK clears it. Its close box closes it
// without clearing the flag.
class frmW6MotorCtrl : public ChildDialog {
    Q_OBJECT

public:
    explicit frmW6MotorCtrl(AppContext &context);

    int MotorState = 0;          // 0 OFF, 1 Forward, 2 Reverse
    bool StateSelected = false;  // a press the opener has not applied yet

    QPushButton *cmdReverse = nullptr;
    QPushButton *cmdForward = nullptr;
    QPushButton *cmdOff = nullptr;
    QPushButton *cmdOK = nullptr;
    std::array<QLabel *, 3> imgMotorStatus{};

    // Shows the picture of MotorState and hides the others.
    void Update();

    void cmdForward_Click();
    void cmdOff_Click();
    void cmdReverse_Click();
    void cmdOK_Click();

protected:
    bool event(QEvent *event) override;

private:
    void press(int state);
};

} // namespace zlt
