#pragma once

#include "devices/common/DeviceWindow.h"

#include <array>

namespace zlt {

class ReadoutBox;

// The window of one QC4 four-port counter: a read-out and an indicator per port.
class frmQC4Main : public DeviceWindow {
    Q_OBJECT

public:
    explicit frmQC4Main(AppContext &context);

    int32_t MyMode = 0;
    std::array<int32_t, 4> PortResolution{};
    std::array<int32_t, 4> PortCMR{};

    std::array<ReadoutBox *, 4> picPosition{};
    QAction *mnuLocalQC4SetMode = nullptr;
    std::array<QAction *, 4> mnuLocalQC4SetPos{}, mnuLocalQC4SetRes{}, mnuLocalQC4SetCMR{}, mnuLocalQC4Reset{};

    void InitForm();
    void UpdateDisplay() override;
    void Zero() override;  // QC4Zero
    void ResetPosition(int port);
    bool portActive(int port) const { return (MyMode >> (2 * port)) & 1; }

protected:
    void ModelLoad() override;
    void SetUp() override { InitForm(); }
    void showFailedState(bool failed) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void EnablePortMenus(int port, bool enabled);
    QList<QAction *> deviceCommands() const;
    std::array<double, 4> PreviousPosition{};
    bool ForceRedraw = false;
};

} // namespace zlt
