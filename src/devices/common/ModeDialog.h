#pragma once

#include "RegisterDialog.h"

#include <array>

class QCheckBox;

namespace zlt {

// The mode dialog of the T7 and the VL3: six check boxes for the mode byte,
// box 0 worth 1, box 1 2, ... box 4 16 and box 5 64 (bits 5 and 7 have none).
// It is handed the window's caption and mode byte, and hands back the new byte.
class ModeDialog : public RegisterDialog {
    Q_OBJECT

public:
    // Box k, in dialog order.
    std::array<QCheckBox *, 6> chkMode{};

    // The mode byte the boxes make.
    uint8_t boxesValue() const;
    // Which boxes a mode byte checks, by successive thresholds from the top
    // box down; a byte with bit 5 or 7 set is spread over the lower boxes.
    static std::array<bool, 6> boxesFor(uint8_t value);
    // The byte value box k stands for.
    static int boxValue(size_t k);

protected:
    ModeDialog(AppContext &context, const QString &title, RegisterExchange exchange, double widthTwips,
               double heightTwips);
    uint8_t controlsValue() const override { return boxesValue(); }
};

} // namespace zlt
