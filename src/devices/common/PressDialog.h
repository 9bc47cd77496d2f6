#pragma once

#include "ChildDialog.h"

class QPushButton;

namespace zlt {

// A dialog that only records presses: the window that opened it applies each
// press as it comes (stateSelected), sends it and clears StateSelected. OK
// closes it. The title bar carries a letter icon and a close box.
class PressDialog : public ChildDialog {
    Q_OBJECT

public:
    bool StateSelected = false;  // a press the opener has not applied yet
    QPushButton *cmdOK = nullptr;

    // Draws the selected state.
    virtual void Update() = 0;
    void cmdOK_Click();

signals:
    // A press was recorded, for the opener to apply.
    void stateSelected();

protected:
    PressDialog(AppContext &context, const QString &title, QChar letter);
    // Makes the "&OK" button, the default one, at `place`.
    void addOK(const QRect &place);
    // A press was recorded: the opener is to apply it, and the dialog shows it.
    void pressed();
    bool event(QEvent *event) override;
};

} // namespace zlt
