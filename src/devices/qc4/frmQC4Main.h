#pragma once

#include "devices/common/Layout.h"
#include "devices/common/PositionWindow.h"

#include <array>

class QLabel;

namespace zlt {

class IndicatorLineArea;
struct IndicatorLine;
class ReadoutBox;

// The window of one QC4 four-port counter: a read-out per port, the four
// needles on one dial or the four markers on their strips, the port commands
// and the data recording of the four positions. Ports are 0..3 here and in the
// driver calls, 1..4 in every text the user sees.
class frmQC4Main : public PositionWindow {
    Q_OBJECT

public:
    explicit frmQC4Main(AppContext &context);

    std::array<int32_t, 4> PortResolution{};  // as last read from the device
    std::array<int32_t, 4> PortCMR{};         // as last read or set
    std::array<double, 4> NeedleAngle{};

    std::array<ReadoutBox *, 4> picPosition{};
    std::array<QLabel *, 4> lblPosition{};
    // The dial: line p is the needle of port p.
    IndicatorLineArea *picCircle = nullptr;
    // The strips: line 0 is the marker's shadow, line 1 the marker over it.
    std::array<IndicatorLineArea *, 4> picLinear{};

    QAction *mnuLocalQC4SetMode = nullptr;
    std::array<QAction *, 4> mnuLocalQC4SetPos{}, mnuLocalQC4SetRes{}, mnuLocalQC4SetCMR{}, mnuLocalQC4Reset{};

    // The line objects by their names.
    const IndicatorLine &linIndicator(int port) const;
    const IndicatorLine &linIndicatorLinear(int port) const;
    const IndicatorLine &linIndicatorLinearShadow(int port) const;

    void InitForm() override;
    ReadJob deviceRead() const override;
    void UpdateDisplay(const Reading &reading) override;
    void Zero() override;  // QC4Zero: Reset Position #1 to #4
    void ReadSettings() override;

    // The commands. Port commands report a driver failure with its text and
    // leave the window live; Set Mode fails the window.
    void SetMode();
    void SetAbsolutePosition(int port);
    void SetResolution(int port);
    void SetCMR(int port);
    void ResetPosition(int port);
    void DisplayRotaryLines() { switchView(false); }
    void DisplayLinearLines() { switchView(true); }

    bool portActive(int port) const { return (MyMode >> (2 * port)) & 1; }


    // RecordingSource: the four positions of the program-wide QC4 set.
    QList<int32_t> recordingResolutions() const override;
    QStringList recordingPositions(const QLocale &locale) const override;
    QList<double> plottedPositions() const override;
    bool positionsDiffer() const override;
    void rememberPositions() override;

protected:
    void ModelLoad() override;
    void showFailedState(bool failed) override;
    void placeControls() override;

private:
    void EnablePortMenus(int port, bool enabled);
    QList<QAction *> deviceCommands() const;
    void drawNeedle(int port);
    void drawMarker(int port);
    QString askPortValue(const QString &title, const QString &noun, int port, const QString &tail, int32_t current);
    void applyLayout(const layout::QC4Layout &out);

    std::array<double, 4> PreviousPosition{};
    std::array<double, 4> m_markerX{};
};

} // namespace zlt
