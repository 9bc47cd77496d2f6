#pragma once

#include "devices/common/DeviceWindow.h"

namespace zlt {

// The window of one QC4 device.
class frmQC4Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmQC4Main(AppContext &context);

    void UpdateDisplay() override;
    void Zero() override;

protected:
    void ModelLoad() override;
};

} // namespace zlt
