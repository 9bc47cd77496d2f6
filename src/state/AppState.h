#pragma once

#include "bus/DeviceTable.h"
#include "bus/Helpers.h"

#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

namespace zlt {

class DeviceWindow;

inline constexpr int kWindowSlots = 21;  // DeviceWindow references 0..20

// The polling hold (UpdatesSuspended) and SleepMode belong to the line (poll/Line.h).
struct Flags {
    bool DemoMode = false;
    int32_t CurrentBaudRate = 9600;
    int16_t MaxFileSizeFactor = 1;  // recording size limit in units of 10,000,000 bytes
};

// The demonstration generator's state, written by the demo timer.
struct DemoState {
    std::array<int32_t, 4> DemoCounter{};
    int32_t DemoAccumulator = 0;
    std::array<double, 2> DemoReal{};
    uint8_t DemoWalkingBit = 0;
    uint8_t DemoRandomByte = 0;
    bool DemoRising = false;
};

// Values that dialogs and their calling windows hand to each other. While a
// dialog is open (`dialogOpen`) no command that needs one opens another; the
// lines go on polling meanwhile.
struct Handoffs {
    bool dialogOpen = false;
    uint8_t ModeDialogValue = 0;
    uint8_t ModeDialogResult = 0;
    bool ModeDialogAccepted = false;
    bool ModeDialogOpen = false;
    QString ModeDialogCaption;
    uint8_t CMRDialogValue = 0;
    uint8_t CMRDialogResult = 0;
    bool CMRDialogAccepted = false;
    bool CMRDialogOpen = false;
    QString CMRDialogCaption;
    bool OutputDialogOpen = false;
    bool MotorDialogOpen = false;
};

// Position sets shared by all windows of one model, read by the recorder.
struct SharedPositions {
    std::array<int32_t, 4> QC4Position{};
    std::array<int32_t, 4> QC4PreviousPosition{};
    std::array<float, 2> VL3Position{};
    std::array<float, 2> VL3PreviousPosition{};
};

// Everything that lives for the whole run. The frame owns one; a test builds a
// fresh one for each case.
struct AppState {
    DeviceTable table;
    Flags flags;
    DemoState demo;
    Handoffs handoff;
    SharedPositions positions;
    LastErrorText lastErrorText;
    QRandomGenerator random;  // seeded from the clock at start-up; the demo draws from it
    std::array<QPointer<zlt::DeviceWindow>, kWindowSlots> DeviceWindow;

    // Polling turns that served the bus, since start.
    uint64_t pollingTurns = 0;

    // Set once the program has ended; every loop and handler returns then.
    bool ended = false;
    int exitCode = 0;
};

} // namespace zlt
