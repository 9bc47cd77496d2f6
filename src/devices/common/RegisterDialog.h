#pragma once

#include "ChildDialog.h"

#include <QRect>

#include <cstdint>

class QPushButton;

namespace zlt {

// A dialog that edits one register byte handed to it through program-wide
// hand-off values: OK hands back the byte its controls make, Cancel the byte
// it was given; either closes it. It never talks to the driver.
class RegisterDialog : public ChildDialog {
    Q_OBJECT

protected:
    // The program-wide hand-off values one dialog works with.
    struct Handoff {
        const uint8_t &value;
        uint8_t &result;
        bool &accepted;
        bool &open;
    };
    // The mode dialogs' hand-off values.
    static Handoff modeHandoff(AppContext &context);

    RegisterDialog(AppContext &context, const QString &title, Handoff handoff, double widthTwips,
                   double heightTwips);

    // The register value the controls show.
    virtual uint8_t controlsValue() const = 0;
    // OK: the value built from the controls goes to the result, accepted.
    void accept();
    // Cancel: the value the dialog was given goes back, not accepted.
    void reject();

    // Makes the "&OK" button (the default one) and the "&Cancel" button (the
    // one Esc presses) at the given places, wired to accept() and reject(). An
    // empty name leaves that button unnamed.
    void addButtons(QPushButton *&ok, const QString &okName, const QRect &okPlace, QPushButton *&cancel,
                    const QString &cancelName, const QRect &cancelPlace);

private:
    void handBack(uint8_t result, bool accepted);

    Handoff m_handoff;
};

} // namespace zlt
