#pragma once

#include "devices/common/ModeDialog.h"

class QGroupBox;
class QPushButton;

namespace zlt {

// The VL3 mode dialog. Only "Multi-Turn" and "Size" are shown; the hidden
// boxes carry the other bits through. Value and title come from the mode-dialog
// hand-off values, and every click rebuilds the result there.
class frmVL3Mode : public ModeDialog {
    Q_OBJECT

public:
    frmVL3Mode(AppContext &context, RegisterExchange exchange);

    QGroupBox *fraMode = nullptr;
    QPushButton *cmdModeOK = nullptr;
    QPushButton *cmdModeCancel = nullptr;

    void cmdModeOK_Click() { accept(); }
    void cmdModeCancel_Click() { reject(); }
};

} // namespace zlt
