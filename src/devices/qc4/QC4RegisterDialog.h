#pragma once

#include "devices/common/RegisterDialog.h"

class QPushButton;

namespace zlt {

// What the QC4 mode and count-mode dialogs share: their size and font, and the
// OK and Cancel buttons at the foot, each taking Enter while it has the focus.
class QC4RegisterDialog : public RegisterDialog {
    Q_OBJECT

public:
    QPushButton *cmdModeOK = nullptr;
    QPushButton *cmdModeCancel = nullptr;

    void cmdModeOK_Click() { accept(); }
    void cmdModeCancel_Click() { reject(); }

protected:
    // The buttons stand at the given left edges, 975 x 375 twips at top 3060.
    QC4RegisterDialog(AppContext &context, const QString &title, RegisterExchange exchange, double okLeft,
                      double cancelLeft);
};

} // namespace zlt
