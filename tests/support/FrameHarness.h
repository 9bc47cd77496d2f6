#pragma once

#include "bus/BusDriver.h"
#include "util/MillisecondClock.h"
#include "devices/common/DeviceWindow.h"
#include "support/LineTurns.h"
#include "shell/BusPanel.h"
#include "shell/frmContainer.h"
#include "sim/SimulatedBus.h"
#include "support/RecordingInteraction.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace zlt::test {

// A clock the test moves by hand; sleeps advance it instead of waiting.
// The line's worker reads it too, while the test waits for the worker.
class ManualClock : public MillisecondClock {
public:
    std::atomic<uint32_t> now = 1000;
    uint32_t periodAnswer = 0;
    QList<uint32_t> sleeps;
    uint32_t timeGetTime() override { return now; }
    uint32_t timeBeginPeriod(uint32_t) override { return periodAnswer; }
    void Sleep(uint32_t milliseconds) override
    {
        sleeps << milliseconds;
        now += milliseconds;
    }
};

// A frame on a simulated bus, with the prompts answered by the test and a
// clock of its own.
struct FrameHarness {
    std::unique_ptr<sim::SimulatedBus> bus;
    RecordingInteraction ui;
    ManualClock clock;
    std::unique_ptr<frmContainer> frame;

    explicit FrameHarness(const char *description = nullptr)
    {
        if (description) {
            std::string error;
            auto parsed = sim::BusDescription::parse(description, "test", error);
            if (!parsed)
                qFatal("bad test bus: %s", error.c_str());
            bus = std::make_unique<sim::SimulatedBus>(*parsed);
        } else {
            bus = std::make_unique<sim::SimulatedBus>();
        }
        frame = std::make_unique<frmContainer>(*bus, ui, &clock);
    }

    // What the frame keeps for the program and for its line.
    WindowSlots &windowSlots() { return frame->windowSlots(); }
    Line &line() { return frame->line(); }
    bool dialogOpen() const { return frame->dialogOpen(); }
    void setDialogOpen(bool open) { frame->setDialogOpen(open); }
    bool ended() const { return frame->ended(); }
    int exitCode() const { return frame->exitCode(); }
    bool demoMode() const { return frame->demoMode(); }
    // The demonstration generator's values now, and a change to them.
    DemoState demo() { return frame->demoBus().state(); }
    void setDemo(const std::function<void(DemoState &)> &change) { frame->demoBus().update(change); }

    // One polling turn of the frame's line, run to its end, its readings shown.
    bool turn() { return runTurn(*frame); }

    QString driverText()
    {
        char text[kErrorTextSize];
        bus->GetLastErrorText(text);
        return QString::fromLatin1(text);
    }

    // The driver's text at the moment each message box came up.
    QStringList textsAtMessages;
    void captureDriverText()
    {
        ui.onMessage = [this](const RecordingInteraction::Message &) { textsAtMessages << driverText(); };
    }

    QStringList windowClasses()
    {
        QStringList names;
        for (DeviceWindow *w : frame->deviceWindows())
            names << QString::fromLatin1(w->metaObject()->className()).remove(QLatin1String("zlt::"));
        return names;
    }

    QLabel *label(int address) { return frame->busPanel()->lblDevice(address); }

    template <typename W>
    W *window(int slot)
    {
        return qobject_cast<W *>(windowSlots()[size_t(slot)].data());
    }

    // The operations the bus received, as "T7GetPosition(3) = 0".
    QStringList calls()
    {
        QStringList list;
        for (const std::string &c : bus->callStrings())
            list << QString::fromStdString(c);
        return list;
    }
};

} // namespace zlt::test
