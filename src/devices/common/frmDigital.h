#pragma once

#include "PressDialog.h"

#include <QIcon>
#include <QTimer>

class QCheckBox;
class QFrame;
class QPushButton;

namespace zlt {

// The Output Control dialog: switches one digital output ON or OFF, or pulses
// it when "Toggle" is checked. It never talks to the device; it records the
// press in TriStateOutput and StateSelected. Its hand-off flag is
// OutputDialogOpen.
class frmDigital : public PressDialog {
    Q_OBJECT

public:
    explicit frmDigital(AppContext &context);

    int TriStateOutput = 1;      // 1: ON selected, 2: OFF selected

    QFrame *picOn = nullptr;
    QFrame *picOff = nullptr;
    QPushButton *cmdOn = nullptr;
    QPushButton *cmdOff = nullptr;
    QCheckBox *chkToggle = nullptr;
    QTimer tmrToggle;  // 300 ms, running from load; reverses a pulse

    // Draws the selected state in the two lamps.
    void Update() override;

    void cmdOn_Click();
    void cmdOff_Click();
    void chkToggle_Click();
    void tmrToggle_Timer();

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
