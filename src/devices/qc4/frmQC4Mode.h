#pragma once

#include "QC4RegisterDialog.h"

#include <array>

class QCheckBox;

namespace zlt {

// The QC4 mode dialog: one check box per bit of the mode byte, "Port n Active"
// on the even bits and "Port n, Index Enabled" on the odd ones. It takes the
// byte from ModeDialogValue and hands the new one back in ModeDialogResult.
class frmQC4Mode : public QC4RegisterDialog {
    Q_OBJECT

public:
    frmQC4Mode(AppContext &context, RegisterExchange exchange);

    // chkMode[k] shows bit k.
    std::array<QCheckBox *, 8> chkMode{};

protected:
    uint8_t controlsValue() const override;
};

} // namespace zlt
