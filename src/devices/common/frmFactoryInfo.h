#pragma once

#include "ChildDialog.h"

#include <array>

class QLabel;
class QPushButton;

namespace zlt {

// The factory record of one device: model, serial number, address, the
// manufacture or firmware-download date, firmware version and configuration.
class frmFactoryInfo : public ChildDialog {
    Q_OBJECT

public:
    explicit frmFactoryInfo(AppContext &context);

    int32_t MyIndex = 0;
    std::array<QLabel *, 10> Label{};
    QPushButton *cmdOK = nullptr;

    // Reads the record of slot MyIndex and fills the labels.
    void Update();
};

} // namespace zlt
