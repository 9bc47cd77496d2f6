#pragma once

#include "ChildDialog.h"

#include <QRect>

#include <cstdint>

class QPushButton;

namespace zlt {

// What the window that opens a register dialog hands to it, and what the
// dialog hands back.
struct RegisterExchange {
    // The caption, padded with blanks to 30 characters as the opener makes it.
    QString caption;
    uint8_t value = 0;      // the register as the dialog is given it
    uint8_t result = 0;     // what the dialog hands back
    bool accepted = false;  // closed with OK
    bool open = true;       // neither OK nor Cancel yet (a dialog torn down keeps it)
};

// A dialog that edits one register byte it is handed: OK hands back the byte
// its controls make, Cancel the byte it was given; either closes it. The
// opener reads the exchange when the dialog has closed (`closed`). It never
// talks to the driver.
class RegisterDialog : public ChildDialog {
    Q_OBJECT

public:
    const RegisterExchange &exchange() const { return m_exchange; }

protected:
    // `exchange` carries the caption and value; `title` is the dialog's own.
    RegisterDialog(AppContext &context, const QString &title, RegisterExchange exchange, double widthTwips,
                   double heightTwips);
    // A result handed back before the dialog closes (the VL3's boxes as clicked).
    void setResult(uint8_t result) { m_exchange.result = result; }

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

    RegisterExchange m_exchange;
};

} // namespace zlt
