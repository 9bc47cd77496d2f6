#pragma once

#include "devices/common/Layout.h"
#include "devices/common/ResolutionWindow.h"

#include <array>
#include <optional>

class QFrame;
class QLabel;

namespace zlt {

class IndicatorArea;
class ReadoutBox;
class frmT7Main;

// The window of one VL3 dual display: both positions on one dial (two needles)
// or on two strips, the shared resolution, eight inputs and eight outputs; the
// VL3's commands, the output bits through the Output Control dialog, and either
// LCD fed with the position of a T7 on the same bus.
class frmVL3Main : public ResolutionWindow {
    Q_OBJECT

public:
    explicit frmVL3Main(AppContext &context);

    uint8_t MyOutputs = 0;
    int32_t MyInputs = 0;

    std::array<ReadoutBox *, 2> picPosition{};
    std::array<QLabel *, 2> lblPosition{};
    // Row 0 holds the input squares, row 1 the output squares.
    std::array<QFrame *, 2> picDigital{};
    std::array<QFrame *, 8> picInputBit{};
    std::array<QFrame *, 8> picOutputBit{};
    IndicatorArea *picCircle = nullptr;
    std::array<IndicatorArea *, 2> picLinear{};

    QAction *mnuLocalVL3SetMode = nullptr;
    QAction *mnuLocalVL3SetOrigin = nullptr;
    QAction *mnuLocalVL3SetPos1 = nullptr;
    QAction *mnuLocalVL3SetPos2 = nullptr;
    QAction *mnuLocalVL3SetRes = nullptr;
    QAction *mnuLocalDisplayAnother1 = nullptr;
    QAction *mnuLocalDisplayAnother2 = nullptr;

    void InitForm() override;
    ReadJob deviceRead() const override;
    void UpdateDisplay(const Reading &reading) override;
    void Zero() override { VL3Zero(); }
    void ReadSettings() override;
    // After a bus reset: both positions 0, outputs 0.
    void VL3Zero();

    void SetMode();
    void SetOrigin();
    // display is 1 or 2.
    void SetAbsolutePosition(int display);
    void SetResolution();
    // "Display Another ZLT Device on VL3 Display#1/#2" (display 1 or 2): unchecks
    // a checked item, otherwise asks which T7 feeds that LCD.
    void DisplayAnother(int display);
    // A click on output square `bit`: the Output Control dialog drives that bit.
    void OutputBitClick(int bit);
    void DisplayRotaryLines() { switchView(false); }
    void DisplayLinearLines() { switchView(true); }

    std::array<double, 2> NeedleAngle{};
    // Serial numbers of the T7s that feed display #1 and #2, -1 for none. Kept
    // in 32 bits so that a T7 of any serial number can be chosen.
    int32_t SourceSN1 = -1;
    int32_t SourceSN2 = -1;


    // RecordingSource: both positions, from the program-wide VL3 pair.
    QStringList recordingPositions(const QLocale &locale) const override;
    QList<double> plottedPositions() const override;
    bool positionsDiffer() const override;
    void rememberPositions() override;

protected:
    void ModelLoad() override;
    void showFailedState(bool failed) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void placeControls() override;
    void showViewIndicators() override;
    void clearViewIndicators() override;

private:
    // Reads the resolution back into its read-out; false when the window failed.
    bool readResolution();
    QList<QAction *> deviceCommands() const;
    QAction *feedingItem(int display) const;
    int32_t &sourceSN(int display);
    // The T7 windows in the order of the window collection, at most 16.
    QList<frmT7Main *> listedT7s() const;
    void drawPositions();
    void placeBitSquares(bool stacked);
    layout::MarkerLines marker(int strip, float position);

    std::array<float, 2> PreviousPosition{};
    // What this window read and drew at its last update: the shared pair holds
    // the last reading of whichever VL3 window ran last.
    std::array<float, 2> m_shownPosition{};
    int32_t PreviousInputs = 0;
    std::array<double, 2> m_markerX{};
};

// A position as the read-outs show it: the shortest decimal form of a 32-bit
// float (1234, 12.5, 1.234568E+07).
QString singleText(float value);

// The prompt of "Display Another ZLT Device": the listed T7s as "n - T7 at
// address: a (Serial# s)" lines, for LCD #1 or #2.
QString displayAnotherPrompt(int display, const QString &list);

// Input or output square n (0..7) inside its row, from the row's inner size in
// twips; stacked rows get taller squares.
layout::TwipsRect vl3BitSquare(double rowInnerWidth, double rowInnerHeight, bool stacked, int n);

} // namespace zlt
