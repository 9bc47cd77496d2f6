#pragma once

#include "devices/common/ChildDialog.h"

#include <array>

class QCheckBox;
class QPushButton;

namespace zlt {

// The T7 mode dialog: six check boxes for the bits of the mode byte. It takes
// its value and title from the mode-dialog hand-off values and returns the new
// byte through them.
class frmT7Mode : public ChildDialog {
    Q_OBJECT

public:
    explicit frmT7Mode(AppContext &context);

    // Check boxes in dialog order: Reverse, Strobe, Multi-Turn, Size, Incremental, /256.
    std::array<QCheckBox *, 6> chkMode{};
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

    void cmdOK_Click();
    void cmdCancel_Click();
};

} // namespace zlt
