#pragma once

#include "devices/common/ChildDialog.h"

#include <array>

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace zlt {

// The VL3 mode dialog. Only "Multi-Turn" and "Size" are shown; the hidden
// boxes carry the other bits through. Value and title come from the mode-dialog
// hand-off values, and every click rebuilds the result there.
class frmVL3Mode : public ChildDialog {
    Q_OBJECT

public:
    explicit frmVL3Mode(AppContext &context);

    QGroupBox *fraMode = nullptr;
    // Boxes 0..5 stand for the byte values 1, 2, 4, 8, 16 and 64; bits 5 and 7 have none.
    std::array<QCheckBox *, 6> chkMode{};
    QPushButton *cmdModeOK = nullptr;
    QPushButton *cmdModeCancel = nullptr;

    void cmdModeOK_Click();
    void cmdModeCancel_Click();

    // The mode byte the boxes make: box 0 counts 1, box 1 2, ... box 5 64.
    uint8_t boxesValue() const;
    // Which boxes a mode byte checks, by successive thresholds from the top
    // box down; a byte with bit 5 or 7 set is spread over the lower boxes.
    static std::array<bool, 6> boxesFor(uint8_t value);
};

} // namespace zlt
