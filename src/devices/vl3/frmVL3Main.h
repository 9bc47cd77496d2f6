#pragma once

#include "devices/common/DeviceWindow.h"

namespace zlt {

// The window of one VL3 device.
class frmVL3Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmVL3Main(AppContext &context);

    void UpdateDisplay() override;
    void Zero() override;

protected:
    void ModelLoad() override;
};

} // namespace zlt
