#pragma once

#include "devices/common/DeviceWindow.h"

namespace zlt {

// The window of one T7 device.
class frmT7Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmT7Main(AppContext &context);

    float MyVer = 0;
    void UpdateDisplay() override;
    void Zero() override;

protected:
    void ModelLoad() override;
};

} // namespace zlt
