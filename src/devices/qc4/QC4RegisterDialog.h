#pragma once

#include "devices/common/ChildDialog.h"

#include <cstdint>

class QPushButton;

namespace zlt {

// What the QC4 mode and count-mode dialogs share: their size and font, the OK
// and Cancel buttons at the foot, Enter pressing OK, and the hand-back of the
// register value. Neither dialog talks to the driver.
class QC4RegisterDialog : public ChildDialog {
    Q_OBJECT

public:
    QPushButton *cmdModeOK = nullptr;
    QPushButton *cmdModeCancel = nullptr;

    // OK: the value built from the controls goes to the result, accepted.
    void cmdModeOK_Click();
    // Cancel: the value the dialog was given goes back, not accepted.
    void cmdModeCancel_Click();

protected:
    // The program-wide hand-off values one dialog works with.
    struct Handoff {
        const uint8_t &value;
        uint8_t &result;
        bool &accepted;
        bool &open;
    };
    // The buttons stand at the given left edges, 975 x 375 twips at top 3060.
    QC4RegisterDialog(AppContext &context, const QString &title, Handoff handoff, double okLeft, double cancelLeft);

    // The register value the controls show.
    virtual uint8_t controlsValue() const = 0;

private:
    void handBack(uint8_t result, bool accepted);

    Handoff m_handoff;
};

} // namespace zlt
