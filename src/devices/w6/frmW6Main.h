#pragma once

#include "devices/common/DeviceWindow.h"

namespace zlt {

// The window of one W6 device.
class frmW6Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmW6Main(AppContext &context);

    void UpdateDisplay() override;
    void Zero() override;

protected:
    void ModelLoad() override;
};

} // namespace zlt
