#pragma once

#include "devices/common/ModeDialog.h"

class QPushButton;

namespace zlt {

// The T7 mode dialog: six check boxes for the bits of the mode byte, in dialog
// order Reverse, Strobe, Multi-Turn, Size, Incremental, /256. It takes its value
// and title from the mode-dialog hand-off values and returns the new byte
// through them.
class frmT7Mode : public ModeDialog {
    Q_OBJECT

public:
    frmT7Mode(AppContext &context, RegisterExchange exchange);

    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

    void cmdOK_Click() { accept(); }
};

} // namespace zlt
