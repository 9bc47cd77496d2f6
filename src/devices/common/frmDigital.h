#pragma once

#include "ChildDialog.h"

#include <QIcon>
#include <QTimer>

class QCheckBox;
class QFrame;
class QPushButton;

namespace zlt {

// The Output Control dialog: switches one digital output ON or OFF, or pulses
// it when "Toggle" is checked. It never talks to the device; it records the
// press in TriStateOutput and StateSelected, and the window that opened it
// applies the press, sends it and clears StateSelected. The opener sets
// OutputDialogOpen before showing it; OK clears it. The title bar has a close
// box as well, which closes the dialog without clearing the flag.
class frmDigital : public ChildDialog {
    Q_OBJECT

public:
    explicit frmDigital(AppContext &context);

    int TriStateOutput = 1;      // 1: ON selected, 2: OFF selected
    bool StateSelected = false;  // a press the opener has not applied yet

    QFrame *picOn = nullptr;
    QFrame *picOff = nullptr;
    QPushButton *cmdOn = nullptr;
    QPushButton *cmdOff = nullptr;
    QCheckBox *chkToggle = nullptr;
    QPushButton *cmdOK = nullptr;
    QTimer tmrToggle;  // 300 ms, running from load; reverses a pulse

    // Draws the selected state in the two lamps.
    void Update();

    void cmdOn_Click();
    void cmdOff_Click();
    void cmdOK_Click();
    void chkToggle_Click();
    void tmrToggle_Timer();

protected:
    bool event(QEvent *event) override;

private:
    void press(int state);

    bool m_pendingOff = false;  // a pulse that started with ON ends with OFF
    bool m_pendingOn = false;   // and the reverse
};

// The title-bar icon of the output and motor dialogs: a large cyan letter.
QIcon dialogLetterIcon(QChar letter);
// Gives a dialog's frame window the close box the output and motor dialogs
// carry; called when the dialog enters its frame window.
void addCloseBox(QWidget *dialog);

} // namespace zlt
