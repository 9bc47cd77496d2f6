/*
 * Tests the VL3 device window on a simulated bus that also carries two T7s, which can feed the
 * VL3's two displays. Each bench loads the frame, runs one turn and then clears the call log and
 * recorded sleeps, so a test sees only its own calls. Set Mode and the output-bit dialog do not
 * block the command that opens them, so a Script of condition and action pairs, polled on a 10 ms
 * timer, works their buttons while Script::finish runs the event loop. Checks read the bus call
 * log, the prompts and messages the ui recorded, menu and widget states, square colours, indicator
 * pixels and recorded file bytes; one test uses its own clock to place sleeps between bus calls.
 */
#include "bus/status/ZltStatus.h"
#include "devices/common/IndicatorArea.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/RecordingPanel.h"
#include "devices/common/Twips.h"
#include "devices/common/frmDigital.h"
#include "devices/t7/frmT7Main.h"
#include "devices/vl3/frmVL3Main.h"
#include "devices/vl3/frmVL3Mode.h"
#include "support/LineTurns.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace zlt;
using test::FrameHarness;

namespace {

// A VL3 with fixed positions and two T7s standing still, so every reading is known.
const char *const kBus =
    "VL3 1236 13 res=3600 pos1=12.5 pos2=-3 in=0x05; T7 1234 3 res=3600 pos=100; T7 4321 5 res=3600 pos=250\n";

// Compared whole with the Set Position prompt of either display.
const QString kPositionPrompt = QStringLiteral(
    "Setting the position sets the given absolute position to the current position. \n\n"
    "Please enter the absolute position that you want to set your VL3 to.");
// Compared whole with the Set Resolution prompt.
const QString kResolutionPrompt = QStringLiteral(
    "Please enter the resolution that you want to set your VL3 to.  Valid resolutions are from 2 to 65535.");
// Appended after the device list of the display-another prompt; the escaped quotes are part of the
// text.
const QString kTip = QStringLiteral(
    "Tip: Use the VL3 Configuration Utility to set the input register as \"Value from Master ZLT Device.\"  It will "
    "error or be slower if it is set otherwise.");
// Opaque ARGB blue and black, the needle and marker colours of display #1 and display #2.
constexpr QRgb kBlue = 0xFF0000FF, kBlack = 0xFF000000;

// Runs one polling turn through test::runTurn; unlike the T7 test's turn it posts no event first.
// This overload serves the frame feedingTheLcds builds without a harness.
void turn(frmContainer &frame)
{
    test::runTurn(frame);
}

void turn(FrameHarness &h)
{
    turn(*h.frame);
}

// Finds the VL3 by type among the frame's device windows, so the T7 windows around it do not
// matter; returns null if the bus has no VL3.
frmVL3Main *vl3Of(const frmContainer &frame)
{
    for (DeviceWindow *w : frame.deviceWindows())
        if (auto *vl3 = qobject_cast<frmVL3Main *>(w))
            return vl3;
    return nullptr;
}

// A frame on `bus` (the default bus in demo mode) that has run one turn.
struct VL3Bench {
    FrameHarness h;
    frmVL3Main *vl3 = nullptr;
    // A null bus selects the default bus in demo mode. The demo timer is stopped so only the test
    // changes demo values. The turn after loading lets every window read once, and the log and
    // sleeps are cleared after it.
    explicit VL3Bench(const char *bus = kBus, bool demo = false)
        : h(bus)
    {
        h.frame->Form_Load(demo);
        if (demo)
            h.frame->tmrDemo()->stop();  // the test moves the demo values itself
        vl3 = vl3Of(*h.frame);
        turn(h);
        h.bus->clearCalls();
        h.clock.sleeps.clear();
    }
    // The calls of one operation family, as "VL3SetOutput(13, 1) = 0".
    QStringList calls(const QString &prefix = QStringLiteral("VL3"))
    {
        QStringList list;
        for (const QString &c : h.calls())
            if (c.startsWith(prefix))
                list << c;
        return list;
    }
};

// Input or output squares as G (green) and R (red), bit 0 first.
QString squareColours(const std::array<QFrame *, 8> &squares)
{
    QString text;
    for (QFrame *square : squares) {
        const QColor c = square->palette().color(QPalette::Window);
        text += c == QColor(0, 0xFF, 0) ? u'G' : c == QColor(0xFF, 0, 0) ? u'R' : u'?';
    }
    return text;
}

QRgb pixelAtTwips(const IndicatorArea *area, double x, double y)
{
    return area->image().pixel(twipsToPixels(x), twipsToPixels(y));
}

// Expects exactly one message, with this text, the "Error!" title, the exclamation icon and a
// single OK button.
void expectError(const test::RecordingInteraction &ui, const QString &text)
{
    QCOMPARE(ui.messageTexts(), QStringList{text});
    QCOMPARE(ui.messages[0].title, QStringLiteral("Error!"));
    QCOMPARE(ui.messages[0].icon, MsgIcon::Exclamation);
    QCOMPARE(ui.messages[0].buttons, MsgButtons::OK);
}

// Steps run while a command waits for its dialog: each one once its condition
// holds, checked every 10 ms (after 5 s it runs anyway and the checks fail).
class Script : public QObject {
public:
    // Steps run in the order added; a step's condition is not checked until all earlier steps have
    // run.
    void then(std::function<bool()> ready, std::function<void()> action)
    {
        m_steps.append({std::move(ready), std::move(action)});
    }
    // The first poll comes 10 ms later, so the command that opens the dialog runs before any step
    // is tried.
    void start() { QTimer::singleShot(10, this, &Script::poll); }
    // Commands do not wait for their dialogs: lets events run until every
    // step has run and the dialogs have closed.
    bool finish(frmContainer &frame)
    {
        // Waits first for the step list to empty, then for the frame's dialogs to close; false if
        // either wait times out.
        return test::waitFor([this] { return m_steps.isEmpty(); }) && test::waitForDialogsToClose(frame);
    }

private:
    // Runs the head step when its condition holds, or after 500 failed checks (500 × 10 ms, the 5
    // s of the comment above), then resets the count. It schedules itself again after each check
    // and stops at the first poll that finds no steps.
    void poll()
    {
        if (m_steps.isEmpty())
            return;
        if (m_steps.front().first() || ++m_tries > 500) {
            m_tries = 0;
            m_steps.takeFirst().second();
        }
        QTimer::singleShot(10, this, &Script::poll);
    }
    QList<std::pair<std::function<bool()>, std::function<void()>>> m_steps;
    int m_tries = 0;
};

// A clock that notes how many bus calls had been made when each sleep began.
struct SleepOrderClock : test::ManualClock {
    const sim::SimulatedBus *bus = nullptr;
    QList<int> callsBefore;
    void Sleep(uint32_t milliseconds) override
    {
        callsBefore << int(bus->calls().size());
        ManualClock::Sleep(milliseconds);
    }
};

// Gives an empty array when the file cannot be opened.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestVL3 : public QObject {
    Q_OBJECT

private slots:
    void opening_data();
    void opening();
    void setResolution_data();
    void setResolution();
    void setAbsolutePosition_data();
    void setAbsolutePosition();
    void setOriginAndZero_data();
    void setOriginAndZero();
    void failedStateAndRestart_data();
    void failedStateAndRestart();
    void displayAnotherPrompt_data();
    void displayAnotherPrompt();
    void displayAnotherEdgeCases();
    void feedingTheLcds_data();
    void feedingTheLcds();
    void inputSquares_data();
    void inputSquares();
    void outputBitClick_data();
    void outputBitClick();
    void outputBitFailureAndCloseBox();
    void setModeDialog_data();
    void setModeDialog();
    void dialogsRefusedWhileSuspended();
    void demoMode();
    void needlesAndMarkers();
    void layoutFollowsTheWindowShape_data();
    void layoutFollowsTheWindowShape();
    void bitSquareGeometry_data();
    void bitSquareGeometry();
    void recordingBothPositions();
    void afterBusReset();
};

// A VL3 with no resolution field is opened with a fault on the mode or the resolution read; such a
// window fails, keeps the designer text "Resolution" and shows "VL3" without a serial in its
// title.
void TestVL3::opening_data()
{
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<QString>("title");
    QTest::newRow("resolution 3600") << "VL3 1236 13 res=3600" << "" << "Res.= 3600" << "VL3 #1236";
    QTest::newRow("0 read as 65536") << "VL3 1236 13 res=0" << "" << "Res.= 65536" << "VL3 #1236";
    QTest::newRow("mode read fails") << "VL3 1236 13" << "VL3GetMode" << "Resolution" << "VL3";
    QTest::newRow("resolution read fails") << "VL3 1236 13" << "VL3GetResolution" << "Resolution" << "VL3";
}

void TestVL3::opening()
{
    QFETCH(QString, bus);
    QFETCH(QString, fault);
    QFETCH(QString, readout);
    QFETCH(QString, title);
    FrameHarness h(qPrintable(bus));
    if (!fault.isEmpty())
        h.bus->injectFault({fault.toStdString(), ZLT_ERR_DEVICE_REFUSED, 13, 0, {}});
    h.frame->Form_Load();
    frmVL3Main *vl3 = vl3Of(*h.frame);
    QVERIFY(vl3);
    QCOMPARE(vl3->lblResolution->text(), readout);
    QCOMPARE(vl3->windowTitle(), title);
    QCOMPARE(vl3->DeviceFailed, !fault.isEmpty());
    // The Restart Device item is visible only on a failed window.
    QCOMPARE(vl3->mnuLocalRestartDevice->isVisible(), !fault.isEmpty());
    if (!fault.isEmpty()) {
        QCOMPARE(vl3->lblPosition[0]->text(), QStringLiteral("Failed"));
        QCOMPARE(vl3->lblPosition[1]->text(), QStringLiteral("Failed"));
        return;
    }
    // Display #1's text is blue and #2's black, the same colours as their needles.
    QCOMPARE(vl3->lblPosition[0]->palette().color(QPalette::WindowText), QColor(0, 0, 0xFF));
    QCOMPARE(vl3->lblPosition[1]->palette().color(QPalette::WindowText), QColor(Qt::black));
    // -1 means no T7 feeds the display; a new window starts in the rotary view with the recording
    // panel hidden.
    QCOMPARE(vl3->SourceSN1, -1);
    QCOMPARE(vl3->SourceSN2, -1);
    QVERIFY(!vl3->LinearView);
    QVERIFY(!vl3->picCircle->isHidden());
    QVERIFY(vl3->picLinear[0]->isHidden() && vl3->picLinear[1]->isHidden());
    QVERIFY(!vl3->mnuLocalRotary->isEnabled());
    QVERIFY(vl3->mnuLocalLinear->isEnabled());
    QVERIFY(vl3->mnuLocalShowPicFile->isEnabled());
    QVERIFY(!vl3->mnuLocalHidePicFile->isEnabled());
    QVERIFY(vl3->mnuLocalDisplayAnother1->isEnabled() && !vl3->mnuLocalDisplayAnother1->isChecked());
    QVERIFY(vl3->mnuLocalDisplayAnother2->isEnabled() && !vl3->mnuLocalDisplayAnother2->isChecked());
    QVERIFY(vl3->picFile->isHidden());
    // Tooltips name each input and output bit; bit 6 of the outputs and bit 7 of the inputs are
    // sampled.
    QCOMPARE(vl3->picInputBit[7]->toolTip(), QStringLiteral("Bit 7, Back Switch State"));
    QCOMPARE(vl3->picOutputBit[6]->toolTip(), QStringLiteral("Bit 6, OR this value with TTL Input #4"));
}

// refused means an error box. 65536 is sent as 0, as for the T7. An empty entry gives neither a
// box nor a write, so the readout stays at 3600.
void TestVL3::setResolution_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("sent");  // empty: nothing reaches the device
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("readout");
    QTest::newRow("65536 is sent as 0") << "65536" << "VL3SetResolution(13, 0) = 0" << false << "Res.= 65536";
    QTest::newRow("2") << "2" << "VL3SetResolution(13, 2) = 0" << false << "Res.= 2";
    QTest::newRow("1") << "1" << "" << true << "Res.= 3600";
    QTest::newRow("65537") << "65537" << "" << true << "Res.= 3600";
    QTest::newRow("text reads as 0") << "many" << "" << true << "Res.= 3600";
    QTest::newRow("empty") << "" << "" << false << "Res.= 3600";
}

void TestVL3::setResolution()
{
    QFETCH(QString, entry);
    QFETCH(QString, sent);
    QFETCH(bool, refused);
    QFETCH(QString, readout);
    VL3Bench b;
    b.h.ui.inputs.enqueue(entry);
    b.vl3->mnuLocalVL3SetRes->trigger();
    QCOMPARE(b.h.ui.prompts.size(), 1);
    QCOMPARE(b.h.ui.prompts[0].title, QStringLiteral("Set Resolution"));
    QCOMPARE(b.h.ui.prompts[0].prompt, kResolutionPrompt);
    QCOMPARE(b.h.ui.prompts[0].defaultText, QStringLiteral("3600"));
    if (refused)
        expectError(b.h.ui, QStringLiteral("You entered an invalid resolution, valid resolutions are from 2 to 65535."));
    else
        QVERIFY(b.h.ui.messages.isEmpty());
    // An accepted value is written and then read back; a refused or empty entry reaches the device
    // not at all.
    QCOMPARE(b.calls(), sent.isEmpty() ? QStringList() : QStringList({sent, "VL3GetResolution(13) = 0"}));
    QCOMPARE(b.vl3->lblResolution->text(), readout);
    QVERIFY(!b.vl3->DeviceFailed);
}

// The VL3 sends fractions as they are (12.25). Text without a leading number is sent as 0, not
// refused. The limit equals the resolution, 3600 for either display, and an empty entry sends
// nothing.
void TestVL3::setAbsolutePosition_data()
{
    QTest::addColumn<int>("display");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("refused");
    QTest::newRow("#1 equal to the resolution") << 1 << "3600" << "VL3SetPosition1(13, 3600) = 0" << false;
    QTest::newRow("#2 equal to the resolution") << 2 << "3600" << "VL3SetPosition2(13, 3600) = 0" << false;
    QTest::newRow("#1 one above") << 1 << "3601" << "" << true;
    QTest::newRow("#2 one above") << 2 << "3601" << "" << true;
    QTest::newRow("#1 negative") << 1 << "-25" << "VL3SetPosition1(13, -25) = 0" << false;
    QTest::newRow("#2 fraction") << 2 << "12.25" << "VL3SetPosition2(13, 12.25) = 0" << false;
    QTest::newRow("#1 leading number of a text") << 1 << "12 turns" << "VL3SetPosition1(13, 12) = 0" << false;
    QTest::newRow("#1 no number reads as 0") << 1 << "many" << "VL3SetPosition1(13, 0) = 0" << false;
    QTest::newRow("#2 empty") << 2 << "" << "" << false;
}

void TestVL3::setAbsolutePosition()
{
    QFETCH(int, display);
    QFETCH(QString, entry);
    QFETCH(QString, sent);
    QFETCH(bool, refused);
    VL3Bench b;
    b.h.ui.inputs.enqueue(entry);
    (display == 1 ? b.vl3->mnuLocalVL3SetPos1 : b.vl3->mnuLocalVL3SetPos2)->trigger();
    QCOMPARE(b.h.ui.prompts.size(), 1);
    QCOMPARE(b.h.ui.prompts[0].title, QStringLiteral("Set Position"));
    QCOMPARE(b.h.ui.prompts[0].prompt, kPositionPrompt);
    // The default is the display's current reading.
    QCOMPARE(b.h.ui.prompts[0].defaultText, display == 1 ? QStringLiteral("12.5") : QStringLiteral("-3"));
    if (refused)
        expectError(b.h.ui, QStringLiteral("You entered an invalid position!"));
    else
        QVERIFY(b.h.ui.messages.isEmpty());
    QCOMPARE(b.calls(), sent.isEmpty() ? QStringList() : QStringList{sent});
}

// operations is the list of calls VL3Zero must make, and outputs is the output byte after them.
// With no fault both displays get 0 and the byte starts from 0x81 and ends at 0. If a write fails,
// the byte is left at 0x81, and a failing first write stops the second.
void TestVL3::setOriginAndZero_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<int>("outputs");
    QTest::newRow("both written") << "" << QStringList{"VL3SetPosition1", "VL3SetPosition2"} << 0;
    QTest::newRow("first fails, second not sent") << "VL3SetPosition1" << QStringList{"VL3SetPosition1"} << 0x81;
    QTest::newRow("second fails") << "VL3SetPosition2" << QStringList{"VL3SetPosition1", "VL3SetPosition2"} << 0x81;
}

void TestVL3::setOriginAndZero()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, operations);
    QFETCH(int, outputs);
    VL3Bench b;
    // Set Origin sends one call, with no prompt; after the next turn both readouts show 0.
    b.vl3->mnuLocalVL3SetOrigin->trigger();
    QCOMPARE(b.calls(), QStringList{"VL3SetOrigin(13) = 0"});
    QVERIFY(b.h.ui.prompts.isEmpty());
    turn(b.h);
    QCOMPARE(b.vl3->lblPosition[0]->text(), QStringLiteral("0"));
    QCOMPARE(b.vl3->lblPosition[1]->text(), QStringLiteral("0"));

    b.h.bus->clearCalls();
    // A nonzero byte is set before VL3Zero so a clear of the outputs can be seen.
    b.vl3->MyOutputs = 0x81;
    if (!fault.isEmpty())
        b.h.bus->injectFault({fault.toStdString(), ZLT_ERR_DEVICE_REFUSED, 13, 1, {}});
    b.vl3->VL3Zero();
    QStringList done;
    for (const sim::CallRecord &c : b.h.bus->calls()) {
        done << QString::fromStdString(c.operation);
        // Every zero write goes to address 13 with the value 0.
        QVERIFY(c.arguments == std::vector<double>({13, 0}));
    }
    QCOMPARE(done, operations);
    QCOMPARE(int(b.vl3->MyOutputs), outputs);
    QCOMPARE(b.vl3->DeviceFailed, !fault.isEmpty());
    QVERIFY(b.h.ui.messages.isEmpty());
}

// Rows with no menu item fail inside a polling turn: a read, or the write that feeds a display
// from a T7. The others fail through the named menu command, with an answer queued when it
// prompts.
void TestVL3::failedStateAndRestart_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("item");  // empty: the failure comes in a polling turn
    QTest::addColumn<QString>("entry");
    QTest::newRow("first position read") << "VL3GetPosition1" << "" << "";
    QTest::newRow("second position read") << "VL3GetPosition2" << "" << "";
    QTest::newRow("input read") << "VL3GetInput" << "" << "";
    QTest::newRow("feeding display #1") << "VL3SetPosition1" << "" << "";
    QTest::newRow("feeding display #2") << "VL3SetPosition2" << "" << "";
    QTest::newRow("Set Origin") << "VL3SetOrigin" << "Set Origin" << "";
    QTest::newRow("Set Absolute Position #1") << "VL3SetPosition1" << "Set Absolute Position #1" << "5";
    QTest::newRow("Set Resolution") << "VL3SetResolution" << "Set Resolution" << "1000";
    QTest::newRow("read back after Set Resolution") << "VL3GetResolution" << "Set Resolution" << "1000";
}

void TestVL3::failedStateAndRestart()
{
    QFETCH(QString, operation);
    QFETCH(QString, item);
    QFETCH(QString, entry);
    VL3Bench b;
    frmVL3Main *vl3 = b.vl3;
    // Both displays fed, so the failure is seen to end the feeding.
    b.h.ui.inputs << QStringLiteral("1") << QStringLiteral("2");
    vl3->mnuLocalDisplayAnother1->trigger();
    vl3->mnuLocalDisplayAnother2->trigger();
    QVERIFY(vl3->mnuLocalDisplayAnother1->isChecked() && vl3->mnuLocalDisplayAnother2->isChecked());

    b.h.bus->injectFault({operation.toStdString(), ZLT_ERR_DEVICE_REFUSED, 13, 1, {}});
    if (item.isEmpty()) {
        turn(b.h);
    } else {
        if (!entry.isEmpty())
            b.h.ui.inputs.enqueue(entry);
        vl3->menuItem(item)->trigger();
    }
    QVERIFY(vl3->DeviceFailed);
    QVERIFY(b.h.ui.messages.isEmpty());  // a window's own failure shows no message
    // The refusal code is stored at the window's own index in the line's DeviceError table.
    QCOMPARE(b.h.line().table.DeviceError[size_t(vl3->MyIndex)], int32_t(ZLT_ERR_DEVICE_REFUSED));
    // The frame's device label for address 13 turns red when the window fails.
    QCOMPARE(b.h.label(13)->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(vl3->lblPosition[0]->text(), QStringLiteral("Failed"));
    QCOMPARE(vl3->lblPosition[1]->text(), QStringLiteral("Failed"));
    // A failed window disables the device commands and both display-another items and clears their
    // checks; Get Last Error, Linear and Show Data File stay enabled.
    const QList<QAction *> off = {vl3->mnuLocalVL3SetMode,      vl3->mnuLocalVL3SetOrigin,   vl3->mnuLocalVL3SetPos1,
                                  vl3->mnuLocalVL3SetPos2,      vl3->mnuLocalVL3SetRes,      vl3->mnuLocalGetFactoryInfo,
                                  vl3->mnuLocalZLTChangeAdd,    vl3->mnuLocalZLTResetZLT,    vl3->mnuLocalZLTSetBaudRate,
                                  vl3->mnuLocalDisplayAnother1, vl3->mnuLocalDisplayAnother2};
    for (QAction *a : off)
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QVERIFY(!vl3->mnuLocalDisplayAnother1->isChecked());
    QVERIFY(!vl3->mnuLocalDisplayAnother2->isChecked());
    for (QAction *a : {vl3->mnuLocalGetLastError, vl3->mnuLocalLinear, vl3->mnuLocalShowPicFile})
        QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    QVERIFY(vl3->mnuLocalRestartDevice->isVisible());
    // The read-outs, the bit rows and the dial are disabled too, so clicks on them do nothing.
    for (QWidget *w : {static_cast<QWidget *>(vl3->picPosition[0]), static_cast<QWidget *>(vl3->lblPosition[1]),
                       static_cast<QWidget *>(vl3->picResolution), static_cast<QWidget *>(vl3->lblResolution),
                       static_cast<QWidget *>(vl3->picDigital[0]), static_cast<QWidget *>(vl3->picOutputBit[3]),
                       static_cast<QWidget *>(vl3->picCircle)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    // A click on a read-out of a failed window does nothing.
    const qsizetype prompts = b.h.ui.prompts.size();
    QTest::mouseClick(vl3->lblPosition[0], Qt::LeftButton);
    QCOMPARE(b.h.ui.prompts.size(), prompts);
    // A turn makes no VL3 call for a failed window.
    b.h.bus->clearCalls();
    turn(b.h);
    QVERIFY(b.calls().isEmpty());

    // Restart: live again, "Failed" stays until the next redraw, feeding stays off.
    b.h.bus->clearFaults();
    vl3->mnuLocalRestartDevice->trigger();
    QVERIFY(!vl3->DeviceFailed);
    QVERIFY(!vl3->mnuLocalRestartDevice->isVisible());
    QCOMPARE(b.h.label(13)->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(vl3->lblPosition[0]->text(), QStringLiteral("Failed"));
    for (QAction *a : off)
        QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    QVERIFY(!vl3->mnuLocalDisplayAnother1->isChecked());
    QCOMPARE(vl3->SourceSN1, -1);
    turn(b.h);
    const auto &position = b.h.line().positions.VL3Position;
    // After the turn the readouts show the line's stored positions as singleText formats them.
    QCOMPARE(vl3->lblPosition[0]->text(), singleText(position[0]));
    QCOMPARE(vl3->lblPosition[1]->text(), singleText(position[1]));
    // The T7 at address 3 stands at 100; no write of it shows that feeding stayed off after the
    // restart.
    QVERIFY(!b.calls().contains(QStringLiteral("VL3SetPosition1(13, 100) = 0")));
}

// The number picks a T7 from the listed windows, counting from 1. Zero, negatives, numbers past
// the list, text and 65537 are refused. An empty entry picks nothing without an error box. source
// is the chosen T7's serial.
void TestVL3::displayAnotherPrompt_data()
{
    QTest::addColumn<int>("display");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("source");  // -1: no T7 chosen
    QTest::addColumn<bool>("refused");
    QTest::newRow("#1 first T7") << 1 << "1" << 1234 << false;
    QTest::newRow("#2 second T7") << 2 << "2" << 4321 << false;
    QTest::newRow("#1 zero") << 1 << "0" << -1 << true;
    QTest::newRow("#2 negative") << 2 << "-1" << -1 << true;
    QTest::newRow("#1 past the list") << 1 << "3" << -1 << true;
    QTest::newRow("#2 not a number") << 2 << "two" << -1 << true;
    QTest::newRow("#1 beyond 16 bits") << 1 << "65537" << -1 << true;
    QTest::newRow("#1 empty") << 1 << "" << -1 << false;
}

void TestVL3::displayAnotherPrompt()
{
    QFETCH(int, display);
    QFETCH(QString, entry);
    QFETCH(int, source);
    QFETCH(bool, refused);
    VL3Bench b;
    b.h.ui.inputs.enqueue(entry);
    QAction *item = display == 1 ? b.vl3->mnuLocalDisplayAnother1 : b.vl3->mnuLocalDisplayAnother2;
    QAction *other = display == 1 ? b.vl3->mnuLocalDisplayAnother2 : b.vl3->mnuLocalDisplayAnother1;
    item->trigger();

    QCOMPARE(b.h.ui.prompts.size(), 1);
    QCOMPARE(b.h.ui.prompts[0].title, QStringLiteral("Select device to display"));
    QCOMPARE(b.h.ui.prompts[0].defaultText, QStringLiteral("1"));
    // The T7s are listed as numbered lines after the display's number, then two blank lines and
    // the tip.
    QCOMPARE(b.h.ui.prompts[0].prompt,
             QStringLiteral("Please enter the number of an T7 listed below that you want to display on this VL3's "
                            "LCD #%1.\r\n\r\nValid device numbers are:\r\n"
                            "1 - T7 at address: 3 (Serial# 1234)\r\n2 - T7 at address: 5 (Serial# 4321)\r\n"
                            "\r\n\r\n")
                     .arg(display) +
                 kTip);
    if (refused)
        expectError(b.h.ui, QStringLiteral("You entered an invalid number!"));
    else
        QVERIFY(b.h.ui.messages.isEmpty());
    // The chosen serial is stored for this display only, and only this item is checked; the other
    // display keeps -1.
    QCOMPARE(display == 1 ? b.vl3->SourceSN1 : b.vl3->SourceSN2, source);
    QCOMPARE(item->isChecked(), source != -1);
    QVERIFY(!other->isChecked());
    QCOMPARE(display == 1 ? b.vl3->SourceSN2 : b.vl3->SourceSN1, -1);
}

void TestVL3::displayAnotherEdgeCases()
{
    // No T7 window: the list is empty and every number is refused.
    VL3Bench alone("VL3 1236 13");
    alone.h.ui.inputs.enqueue(QStringLiteral("1"));
    alone.vl3->mnuLocalDisplayAnother2->trigger();
    // With no T7 the list is empty, so "1" is past its end and is refused.
    QVERIFY(alone.h.ui.prompts[0].prompt.contains(QStringLiteral("Valid device numbers are:\r\n\r\n\r\nTip: ")));
    expectError(alone.h.ui, QStringLiteral("You entered an invalid number!"));
    QVERIFY(!alone.vl3->mnuLocalDisplayAnother2->isChecked());

    // A checked item unchecks at once, without a prompt, and the feeding stops.
    VL3Bench b;
    b.h.ui.inputs.enqueue(QStringLiteral("2"));
    b.vl3->mnuLocalDisplayAnother1->trigger();
    // "2" picks the T7 at address 5, which stands at 250, so the next turn writes 250 to display
    // #1.
    turn(b.h);
    QVERIFY(b.calls().contains(QStringLiteral("VL3SetPosition1(13, 250) = 0")));
    // Triggering a checked item clears its check without a second prompt, and the next turn writes
    // to neither display.
    b.vl3->mnuLocalDisplayAnother1->trigger();
    QVERIFY(!b.vl3->mnuLocalDisplayAnother1->isChecked());
    QCOMPARE(b.h.ui.prompts.size(), 1);
    b.h.bus->clearCalls();
    turn(b.h);
    QCOMPARE(b.calls("VL3SetPosition"), QStringList());
}

// sequence is the expected order of VL3 calls and sleeps in one turn. A fed display gets its write
// just before its read. A 40 ms pause comes before display #2's write only when display #1 was
// also written in the same turn, as the last row shows with one T7 feeding both.
void TestVL3::feedingTheLcds_data()
{
    QTest::addColumn<QString>("feed1");  // number entered for display #1, empty: not fed
    QTest::addColumn<QString>("feed2");
    QTest::addColumn<QStringList>("sequence");
    QTest::newRow("neither") << "" << ""
                             << QStringList{"VL3GetPosition1(13) = 0", "VL3GetPosition2(13) = 0", "VL3GetInput(13) = 0"};
    QTest::newRow("#1 from the T7 at 3") << "1" << ""
                                         << QStringList{"VL3SetPosition1(13, 100) = 0", "VL3GetPosition1(13) = 0",
                                                        "VL3GetPosition2(13) = 0", "VL3GetInput(13) = 0"};
    QTest::newRow("#2 alone: no pause") << "" << "2"
                                        << QStringList{"VL3GetPosition1(13) = 0", "VL3SetPosition2(13, 250) = 0",
                                                       "VL3GetPosition2(13) = 0", "VL3GetInput(13) = 0"};
    QTest::newRow("both: 40 ms before the second write")
        << "1" << "2"
        << QStringList{"VL3SetPosition1(13, 100) = 0", "VL3GetPosition1(13) = 0", "Sleep(40)",
                       "VL3SetPosition2(13, 250) = 0", "VL3GetPosition2(13) = 0", "VL3GetInput(13) = 0"};
    QTest::newRow("both from one T7") << "2" << "2"
                                      << QStringList{"VL3SetPosition1(13, 250) = 0", "VL3GetPosition1(13) = 0",
                                                     "Sleep(40)", "VL3SetPosition2(13, 250) = 0",
                                                     "VL3GetPosition2(13) = 0", "VL3GetInput(13) = 0"};
}

// The frame is built by hand so SleepOrderClock can note where sleeps fall; its bus pointer is set
// before the first turn.
void TestVL3::feedingTheLcds()
{
    QFETCH(QString, feed1);
    QFETCH(QString, feed2);
    QFETCH(QStringList, sequence);
    std::string error;
    // parse returns an empty result and fills error when the description is invalid.
    const auto description = sim::BusDescription::parse(kBus, "test", error);
    QVERIFY(description);
    sim::SimulatedBus bus(*description);
    test::RecordingInteraction ui;
    SleepOrderClock clock;
    clock.bus = &bus;
    frmContainer frame(bus, ui, &clock);
    frame.Form_Load();
    frmVL3Main *vl3 = vl3Of(frame);
    for (int display = 1; display <= 2; ++display) {
        const QString entry = display == 1 ? feed1 : feed2;
        if (entry.isEmpty())
            continue;
        ui.inputs.enqueue(entry);
        (display == 1 ? vl3->mnuLocalDisplayAnother1 : vl3->mnuLocalDisplayAnother2)->trigger();
    }
    // The first turn gives the T7 windows their positions; the log and sleeps are cleared before
    // the turn that is checked.
    turn(frame);  // the T7 windows read their positions
    bus.clearCalls();
    clock.callsBefore.clear();
    clock.sleeps.clear();
    turn(frame);

    QStringList seen;
    const std::vector<std::string> calls = bus.callStrings();
    // Merges sleeps into the call list. A sleep that began after i calls is placed before call i,
    // and i runs up to calls.size() so a sleep after the last call is kept. Non-VL3 calls are
    // dropped from the output but still counted in i: with callsBefore {5}, "Sleep(40)" lands
    // before call 5.
    for (int i = 0; i <= int(calls.size()); ++i) {
        for (int at : std::as_const(clock.callsBefore))
            if (at == i)
                seen << QStringLiteral("Sleep(40)");
        if (i < int(calls.size()) && calls[size_t(i)].rfind("VL3", 0) == 0)
            seen << QString::fromStdString(calls[size_t(i)]);
    }
    QCOMPARE(seen, sequence);
    // One 40 ms sleep when the sequence has a pause, none otherwise.
    QCOMPARE(clock.sleeps, QList<uint32_t>(sequence.contains(QStringLiteral("Sleep(40)")) ? 1 : 0, 40));
    // What was written is what the LCD reads back.
    const auto &position = frame.line().positions.VL3Position;
    // The LCD reads back what was written: 100 from the T7 at address 3, 250 from the one at 5, or
    // kBus's own 12.5 and -3 when unfed.
    QCOMPARE(position[0], feed1.isEmpty() ? 12.5f : feed1 == QLatin1String("1") ? 100.0f : 250.0f);
    QCOMPARE(position[1], feed2.isEmpty() ? -3.0f : 250.0f);
}

// Colours run bit 0 first and a set input bit is green: 0x05 sets bits 0 and 2, giving "GRGRRRRR".
// 256 has no low bits set and draws all red; 257 and -1 stop the update before any square is
// drawn.
void TestVL3::inputSquares_data()
{
    QTest::addColumn<int>("inputs");
    QTest::addColumn<QString>("colours");  // empty: the update stops before the squares
    QTest::newRow("0x05") << 0x05 << "GRGRRRRR";
    QTest::newRow("0xA0") << 0xA0 << "RRRRRGRG";
    QTest::newRow("255") << 255 << "GGGGGGGG";
    QTest::newRow("256 is drawn, all red") << 256 << "RRRRRRRR";
    QTest::newRow("257 stops the update") << 257 << "";
    QTest::newRow("-1 stops the update") << -1 << "";
}

void TestVL3::inputSquares()
{
    QFETCH(int, inputs);
    QFETCH(QString, colours);
    // in=0x0C sets bits 2 and 3, so squares 2 and 3 start green; the outputs start at 0, all
    // green.
    VL3Bench b("VL3 1236 13 in=0x0C");
    QCOMPARE(squareColours(b.vl3->picInputBit), QStringLiteral("RRGGRRRR"));
    QCOMPARE(squareColours(b.vl3->picOutputBit), QStringLiteral("GGGGGGGG"));
    // 0x81 sets bits 0 and 7, so after a drawn update the output row reads "RGGGGGGR".
    b.vl3->MyOutputs = 0x81;  // set bits are OFF: red
    b.h.bus->setInputs(13, inputs);
    turn(b.h);
    QCOMPARE(b.vl3->MyInputs, inputs);
    if (!colours.isEmpty()) {
        QCOMPARE(squareColours(b.vl3->picInputBit), colours);
        QCOMPARE(squareColours(b.vl3->picOutputBit), QStringLiteral("RGGGGGGR"));
        return;
    }
    // Nothing drawn, not even the outputs; the next good value is drawn in full.
    QCOMPARE(squareColours(b.vl3->picInputBit), QStringLiteral("RRGGRRRR"));
    QCOMPARE(squareColours(b.vl3->picOutputBit), QStringLiteral("GGGGGGGG"));
    b.h.bus->setInputs(13, 0x0C);
    turn(b.h);
    QCOMPARE(squareColours(b.vl3->picInputBit), QStringLiteral("RRGGRRRR"));
    QCOMPARE(squareColours(b.vl3->picOutputBit), QStringLiteral("RGGGGGGR"));
}

// presses are the dialog buttons clicked in order; sent is the writes expected and final the byte
// after OK. Off sets the bit and On clears it: bit 3 On from 0xFF sends 247 (0xF7). Bits 0 to 2
// open with Toggle checked; in the pulse row, On sends the cleared byte 0 and the pulse's end
// restores 4. Bit 4 with Toggle clear latches with one write, and OK with no press sends nothing.
void TestVL3::outputBitClick_data()
{
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("toggle");
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<bool>("pulse");  // press once the opening tick of the pulse timer has passed
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("final");
    QTest::newRow("bit 0 off") << 0 << 0x00 << "Bit 0, \"Push\"  PB #1" << true << QStringList{"off"} << false
                               << QStringList{"VL3SetOutput(13, 1) = 0"} << 0x01;
    QTest::newRow("bit 1, OK alone") << 1 << 0x02 << "Bit 1, \"Push\"  PB #2" << true << QStringList{} << false
                                     << QStringList{} << 0x02;
    QTest::newRow("bit 2 pulse") << 2 << 0x04 << "Bit 2, \"Push\"  PB #3" << true << QStringList{"on"} << true
                                 << QStringList{"VL3SetOutput(13, 0) = 0", "VL3SetOutput(13, 4) = 0"} << 0x04;
    QTest::newRow("bit 3 on") << 3 << 0xFF << "Bit 3, Control TTL Output #1" << false << QStringList{"on"} << false
                              << QStringList{"VL3SetOutput(13, 247) = 0"} << 0xF7;
    QTest::newRow("bit 4 latches, no pulse") << 4 << 0x00 << "Bit 4, Control TTL Output #2" << false
                                             << QStringList{"off"} << true << QStringList{"VL3SetOutput(13, 16) = 0"}
                                             << 0x10;
    QTest::newRow("bit 5") << 5 << 0x00 << "Bit 5, Control TTL Output #3" << false << QStringList{"off"} << false
                           << QStringList{"VL3SetOutput(13, 32) = 0"} << 0x20;
    QTest::newRow("bit 7 off then on") << 7 << 0x01 << "Bit 7, OR this value with Back Switch" << false
                                       << QStringList{"off", "on"} << false
                                       << QStringList{"VL3SetOutput(13, 129) = 0", "VL3SetOutput(13, 1) = 0"} << 0x01;
}

void TestVL3::outputBitClick()
{
    QFETCH(int, bit);
    QFETCH(int, outputs);
    QFETCH(QString, title);
    QFETCH(bool, toggle);
    QFETCH(QStringList, presses);
    QFETCH(bool, pulse);
    QFETCH(QStringList, sent);
    QFETCH(int, final);
    VL3Bench b;
    // The byte is set on the window alone, before the click, so the dialog opens on it.
    b.vl3->MyOutputs = uint8_t(outputs);
    QMdiArea *area = b.h.frame->clientArea();
    QPointer<frmDigital> dialog;
    QString seenTitle, seenTip;
    bool seenToggle = false, seenSuspended = false;
    int seenState = 0;

    Script script;
    // The first step records the dialog's title, Toggle box, state and whether the frame marked a
    // dialog open, once it exists.
    script.then([&] { return area->findChild<frmDigital *>() != nullptr; },
                [&] {
                    dialog = area->findChild<frmDigital *>();
                    seenTitle = dialog->windowTitle();
                    seenToggle = dialog->chkToggle->isChecked();
                    seenState = dialog->TriStateOutput;
                    seenSuspended = b.h.dialogOpen();
                });
    // Each press waits until the previous one has been applied, and in pulse rows also until the
    // pulse timer has stopped; press is copied into the lambda because the loop variable goes out
    // of scope.
    for (const QString &press : presses)
        script.then([&] { return dialog && !dialog->StateSelected && (!pulse || !dialog->tmrToggle.isActive()); },
                    [&, press] { (press == QLatin1String("on") ? dialog->cmdOn : dialog->cmdOff)->click(); });
    // OK once every press, and the end of any pulse, has been applied.
    script.then([&] { return dialog && !dialog->StateSelected && !dialog->tmrToggle.isActive(); },
                [&] { dialog->cmdOK->click(); });
    script.start();
    // The tooltip is read before the click; it must equal the dialog's title.
    seenTip = b.vl3->picOutputBit[size_t(bit)]->toolTip();
    QTest::mouseClick(b.vl3->picOutputBit[size_t(bit)], Qt::LeftButton);
    QVERIFY(script.finish(*b.h.frame));

    QCOMPARE(seenTip, title);
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenToggle, toggle);
    // The dialog opens in state 2 when the bit is set and 1 when it is clear.
    QCOMPARE(seenState, (outputs >> bit) & 1 ? 2 : 1);
    QVERIFY(seenSuspended);
    QVERIFY(!dialog);  // closed by its OK
    QVERIFY(!b.h.dialogOpen());
    QCOMPARE(b.calls(), sent);
    QCOMPARE(int(b.vl3->MyOutputs), final);
    // After a turn the output squares follow the final byte, a set bit red: 0x01 gives "RGGGGGGG".
    turn(b.h);
    QString expected;
    for (int n = 0; n < 8; ++n)
        expected += (final >> n) & 1 ? u'R' : u'G';
    QCOMPARE(squareColours(b.vl3->picOutputBit), expected);
}

void TestVL3::outputBitFailureAndCloseBox()
{
    // A failed write fails the window and stops applying presses; the dialog
    // stays until its OK, and updates come back as they were.
    VL3Bench b;
    QMdiArea *area = b.h.frame->clientArea();
    // Refuses the first VL3SetOutput to address 13. The Off press on bit 3 from 0 sends 8, which
    // fails; the On press that follows is not sent.
    b.h.bus->injectFault({"VL3SetOutput", ZLT_ERR_DEVICE_REFUSED, 13, 1, {}});
    QPointer<frmDigital> dialog;
    bool openAfterFailure = false;
    Script script;
    script.then([&] { return area->findChild<frmDigital *>() != nullptr; },
                [&] {
                    dialog = area->findChild<frmDigital *>();
                    dialog->cmdOff->click();
                });
    script.then([&] { return b.vl3->DeviceFailed && !dialog->StateSelected; },
                [&] {
                    openAfterFailure = dialog->isOpen();
                    dialog->cmdOn->click();
                });
    script.then([&] { return !dialog->StateSelected; }, [&] { dialog->cmdOK->click(); });
    script.start();
    b.vl3->OutputBitClick(3);
    QVERIFY(script.finish(*b.h.frame));
    QVERIFY(openAfterFailure);
    QVERIFY(b.vl3->DeviceFailed);
    // The logged result of the failed call is the refusal code.
    QCOMPARE(b.calls(), QStringList{QStringLiteral("VL3SetOutput(13, 8) = %1").arg(ZLT_ERR_DEVICE_REFUSED)});
    // The byte keeps the value of the failed write.
    QCOMPARE(int(b.vl3->MyOutputs), 0x08);
    QVERIFY(!b.h.dialogOpen());

    // The close box ends the wait as OK does.
    VL3Bench c;
    Script closing;
    closing.then([&] { return c.h.frame->clientArea()->findChild<frmDigital *>() != nullptr; },
                 [&] { c.h.frame->clientArea()->findChild<frmDigital *>()->subWindow()->close(); });
    closing.start();
    c.vl3->OutputBitClick(4);
    QVERIFY(closing.finish(*c.h.frame));
    QVERIFY(!c.h.dialogOpen());
    QVERIFY(c.calls().isEmpty());
    QCOMPARE(int(c.vl3->MyOutputs), 0);
}

// checked lists the visible boxes ticked at opening; clicks are box indexes; result is the mode
// handed back. Mode 12 ticks both boxes, and clicking box 3 clears Size: 12 ^ 8 = 4. Cancel hands
// back 12 although the click had built 4. Hidden bits pass through, so 0x53 with box 2 clicked
// gives 0x57. The last row's write is refused.
void TestVL3::setModeDialog_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("checked");  // visible boxes checked at opening
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("result");  // what the dialog hands back as it closes
    QTest::addColumn<bool>("fails");
    const QStringList both{"Multi-Turn", "Size"};
    QTest::newRow("OK unchanged") << 12 << both << QList<int>{} << true << 12 << false;
    QTest::newRow("Size cleared") << 12 << both << QList<int>{3} << true << 4 << false;
    QTest::newRow("Cancel") << 12 << both << QList<int>{3} << false << 12 << false;
    QTest::newRow("bit 5 spreads over the lower boxes") << 32 << both << QList<int>{} << true << 31 << false;
    QTest::newRow("bit 7 spreads over every box") << 128 << both << QList<int>{} << true << 95 << false;
    QTest::newRow("hidden bits pass through") << 0x53 << QStringList{} << QList<int>{2} << true << 0x57 << false;
    QTest::newRow("write fails") << 8 << QStringList{"Size"} << QList<int>{2} << true << 12 << true;
}

void TestVL3::setModeDialog()
{
    QFETCH(int, mode);
    QFETCH(QStringList, checked);
    QFETCH(QList<int>, clicks);
    QFETCH(bool, ok);
    QFETCH(int, result);
    QFETCH(bool, fails);
    VL3Bench b;
    b.vl3->MyMode = mode;
    if (fails)
        b.h.bus->injectFault({"VL3SetMode", ZLT_ERR_DEVICE_REFUSED, 13, 1, {}});
    QMdiArea *area = b.h.frame->clientArea();
    QPointer<frmVL3Mode> dialog;
    QString seenTitle;
    QStringList visible, seenChecked;
    bool seenSuspended = false;
    int afterClicks = -1;
    // Copied right after OK or Cancel, while the dialog still exists, so the test can read what it
    // handed back.
    RegisterExchange handedBack;
    Script script;
    script.then([&] { return area->findChild<frmVL3Mode *>() != nullptr; },
                [&] {
                    dialog = area->findChild<frmVL3Mode *>();
                    seenTitle = dialog->windowTitle();
                    seenSuspended = b.h.dialogOpen();
                    for (QCheckBox *box : dialog->chkMode) {
                        if (box->isHidden())
                            continue;
                        visible << box->text();
                        if (box->isChecked())
                            seenChecked << box->text();
                    }
                    for (int i : clicks)
                        dialog->chkMode[size_t(i)]->click();
                    // The result is read between the clicks and the closing button.
                    afterClicks = dialog->exchange().result;
                    (ok ? dialog->cmdModeOK : dialog->cmdModeCancel)->click();
                    handedBack = dialog->exchange();
                });
    script.start();
    b.vl3->mnuLocalVL3SetMode->trigger();
    QVERIFY(script.finish(*b.h.frame));

    // The caption is handed over padded to 30 characters and shown without the padding.
    QCOMPARE(handedBack.caption, QStringLiteral("VL3 #1236").leftJustified(30));
    QCOMPARE(seenTitle, QStringLiteral("VL3 #1236"));
    QVERIFY(seenSuspended);
    QCOMPARE(visible, QStringList({"Multi-Turn", "Size"}));
    QCOMPARE(seenChecked, checked);
    if (!clicks.isEmpty())  // a click builds the result at once
        QCOMPARE(afterClicks, ok ? result : (mode ^ 8));
    QCOMPARE(int(handedBack.result), result);
    QCOMPARE(handedBack.accepted, ok);
    QVERIFY(!handedBack.open);
    QVERIFY(!b.h.dialogOpen());
    QVERIFY(!dialog || !dialog->isOpen());  // closed, and maybe deleted already
    // OK writes the result once, and a refusal shows as the error code in the call text; Cancel
    // writes nothing. MyMode takes the result even when the write is refused.
    if (ok)
        QCOMPARE(b.calls(), QStringList{QStringLiteral("VL3SetMode(13, %1) = %2")
                                            .arg(result)
                                            .arg(fails ? ZLT_ERR_DEVICE_REFUSED : 0)});
    else
        QVERIFY(b.calls().isEmpty());
    QCOMPARE(b.vl3->MyMode, ok ? result : mode);
    QCOMPARE(b.vl3->DeviceFailed, fails);
}

// With the frame marked as having a dialog open, neither Set Mode nor an output-bit click opens
// its dialog, and the mark stays set.
void TestVL3::dialogsRefusedWhileSuspended()
{
    VL3Bench b;
    b.h.setDialogOpen(true);
    b.vl3->mnuLocalVL3SetMode->trigger();
    b.vl3->OutputBitClick(0);
    QMdiArea *area = b.h.frame->clientArea();
    QVERIFY(!area->findChild<frmVL3Mode *>());
    QVERIFY(!area->findChild<frmDigital *>());
    QVERIFY(b.h.dialogOpen());
}

void TestVL3::demoMode()
{
    // No bus description and demo on: the default demo bus, with its demo timer stopped by the
    // bench.
    VL3Bench b(nullptr, true);
    frmVL3Main *vl3 = b.vl3;
    QVERIFY(vl3);
    // Demo mode disables the commands that talk to the device, Get Last Error included, while the
    // display-another items stay enabled.
    for (QAction *a : {vl3->mnuLocalVL3SetMode, vl3->mnuLocalVL3SetOrigin, vl3->mnuLocalVL3SetPos1,
                       vl3->mnuLocalVL3SetPos2, vl3->mnuLocalVL3SetRes, vl3->mnuLocalGetFactoryInfo,
                       vl3->mnuLocalZLTChangeAdd, vl3->mnuLocalZLTResetZLT, vl3->mnuLocalZLTSetBaudRate,
                       vl3->mnuLocalGetLastError})
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QVERIFY(vl3->mnuLocalDisplayAnother1->isEnabled() && vl3->mnuLocalDisplayAnother2->isEnabled());
    QCOMPARE(vl3->windowTitle(), QStringLiteral("VL3 #1236"));
    QCOMPARE(vl3->lblResolution->text(), QStringLiteral("Res.= 3600"));

    // Demo values are set directly and read at once with readNow: the two positions, and a walking
    // bit 0x04 that lights input square 2 green ("RRGRRRRR").
    b.h.setDemo([](DemoState &demo) {
        demo.DemoReal = {12.5, 1000.25};
        demo.DemoWalkingBit = 0x04;
    });
    vl3->readNow();
    const auto &position = b.h.line().positions.VL3Position;
    QCOMPARE(position[0], 12.5f);
    QCOMPARE(position[1], 1000.25f);
    QCOMPARE(vl3->lblPosition[0]->text(), QStringLiteral("12.5"));
    QCOMPARE(vl3->lblPosition[1]->text(), QStringLiteral("1000.25"));
    QCOMPARE(squareColours(vl3->picInputBit), QStringLiteral("RRGRRRRR"));

    // Clicks on the read-outs and the dial are refused by name.
    const QList<std::pair<QWidget *, QString>> refusals = {
        {vl3->picPosition[0], "Set Absolute Position is not available in demo mode"},
        {vl3->lblPosition[1], "Set Absolute Position is not available in demo mode"},
        {vl3->lblResolution, "Set Resolution is not available in demo mode"},
        {vl3->picCircle, "Get Factory Information is not available in demo mode"}};
    // Each click is refused with a message naming the command, under the application title, with
    // no icon and an OK button, and no prompt opens.
    for (const auto &[widget, text] : refusals) {
        b.h.ui.messages.clear();
        QTest::mouseClick(widget, Qt::LeftButton);
        QCOMPARE(b.h.ui.messageTexts(), QStringList{text});
        QCOMPARE(b.h.ui.messages[0].title, kAppTitle);
        QCOMPARE(b.h.ui.messages[0].icon, MsgIcon::None);
        QCOMPARE(b.h.ui.messages[0].buttons, MsgButtons::OK);
    }
    QVERIFY(b.h.ui.prompts.isEmpty());

    // Display #1 fed from the demo T7 follows that T7's position.
    b.h.ui.inputs.enqueue(QStringLiteral("1"));
    vl3->mnuLocalDisplayAnother1->trigger();
    QVERIFY(b.h.ui.prompts[0].prompt.contains(QStringLiteral("\r\n1 - T7 at address: 3 (Serial# 1234)\r\n\r\n")));
    QVERIFY(vl3->mnuLocalDisplayAnother1->isChecked());
    // Slot 0 of the frame holds the demo T7, which feeds display #1 once "1" is chosen.
    auto *t7 = qobject_cast<frmT7Main *>(b.h.windowSlots()[0].data());
    QVERIFY(t7);
    // The T7 reads first so the VL3's read takes its new position: 4377 - 3600 = 777, and display
    // #2 keeps 1000.25.
    b.h.setDemo([](DemoState &demo) { demo.DemoAccumulator = 4377; });  // the T7 shows 4377 mod 3600
    t7->readNow();
    vl3->readNow();
    QCOMPARE(position[0], 777.0f);
    QCOMPARE(position[1], 1000.25f);
    QCOMPARE(vl3->lblPosition[0]->text(), QStringLiteral("777"));

    // Output clicks change only the window's byte and what it draws.
    QPointer<frmDigital> dialog;
    // Bit 4 starts clear; Off sets it, so the byte becomes 0x10 and square 4 turns red after the
    // next read, with no driver call.
    Script script;
    script.then([&] { return b.h.frame->clientArea()->findChild<frmDigital *>() != nullptr; },
                [&] {
                    dialog = b.h.frame->clientArea()->findChild<frmDigital *>();
                    dialog->cmdOff->click();
                });
    script.then([&] { return !dialog->StateSelected; }, [&] { dialog->cmdOK->click(); });
    script.start();
    QTest::mouseClick(vl3->picOutputBit[4], Qt::LeftButton);
    QVERIFY(script.finish(*b.h.frame));
    QCOMPARE(int(vl3->MyOutputs), 0x10);
    vl3->readNow();
    QCOMPARE(squareColours(vl3->picOutputBit), QStringLiteral("GGGGRGGG"));
    QCOMPARE(b.calls(), QStringList());  // no driver call at all in demo mode
}

void TestVL3::needlesAndMarkers()
{
    // pos1=0 and pos2=900 of 3600 put display #1's needle straight up and #2's a quarter turn
    // right.
    VL3Bench b("VL3 1236 13 res=3600 pos1=0 pos2=900");
    frmVL3Main *vl3 = b.vl3;
    const IndicatorArea *dial = vl3->picCircle;
    const layout::DialGeometry g = dial->dialGeometry();
    const double cx = g.DialCenterX, cy = g.DialCenterY, half = g.DialRadius / 2.0;
    // Samples sit at half the radius; above 100 twips they stay clear of the centre, where the
    // needles meet.
    QVERIFY(half > 100);
    // Display #1 (blue) at 0 points up, display #2 (black) at a quarter turn right.
    QCOMPARE(pixelAtTwips(dial, cx, cy - half), kBlue);
    QCOMPARE(pixelAtTwips(dial, cx + half, cy), kBlack);
    QCOMPARE(pixelAtTwips(dial, cx, cy + half), DialBackgroundColour);

    // Sets both channel positions on the simulated VL3 and runs a turn so the window reads and
    // draws them.
    auto moveTo = [&b](double p1, double p2) {
        b.h.bus->modifyDevice(13, [p1, p2](sim::SimDevice &d) {
            d.channels[0].position = p1;
            d.channels[1].position = p2;
        });
        turn(b.h);
    };
    // 1800 of 3600 is half a turn, down; 2700 is three quarters, left. The points of the old
    // needles must show the background again.
    moveTo(1800, 2700);  // down and left; the old needles are erased
    QCOMPARE(pixelAtTwips(dial, cx, cy + half), kBlue);
    QCOMPARE(pixelAtTwips(dial, cx - half, cy), kBlack);
    QCOMPARE(pixelAtTwips(dial, cx, cy - half), DialBackgroundColour);
    QCOMPARE(pixelAtTwips(dial, cx + half, cy), DialBackgroundColour);

    vl3->mnuLocalLinear->trigger();  // the strips start clean; the markers come with the next update
    turn(b.h);
    QVERIFY(vl3->LinearView);
    QVERIFY(vl3->picCircle->isHidden());
    QVERIFY(!vl3->picLinear[0]->isHidden() && !vl3->picLinear[1]->isHidden());
    QVERIFY(!vl3->mnuLocalLinear->isEnabled() && vl3->mnuLocalRotary->isEnabled());
    const IndicatorArea *strip1 = vl3->picLinear[0], *strip2 = vl3->picLinear[1];
    const double A = pixelsToTwips(strip1->width()), B = pixelsToTwips(strip1->height());
    // Travel is the strip width less 100 twips, so 1800 marks half of it and 2700 three quarters.
    const double travel = A - 100;
    QCOMPARE(pixelAtTwips(strip1, std::nearbyint(travel / 2), 0.5 * B), kBlue);
    QCOMPARE(pixelAtTwips(strip2, std::nearbyint(travel * 0.75), 0.5 * B), kBlack);
    // The shadow lies one GapUnit right and down, below the marker's end.
    QCOMPARE(pixelAtTwips(strip1, std::nearbyint(travel / 2) + 25, 0.9 * B + 15), ShadowColour);

    // -0.4 rounds to 0 counts but is negative: the right end. 0.4 stays at the left end.
    moveTo(-0.4, 0.4);
    QCOMPARE(pixelAtTwips(strip1, travel, 0.5 * B), kBlue);
    QCOMPARE(pixelAtTwips(strip2, 0, 0.5 * B), kBlack);
    QCOMPARE(pixelAtTwips(strip1, std::nearbyint(travel / 2), 0.5 * B), DialBackgroundColour);
    QCOMPARE(pixelAtTwips(strip2, std::nearbyint(travel * 0.75), 0.5 * B), DialBackgroundColour);

    vl3->mnuLocalRotary->trigger();
    QVERIFY(!vl3->LinearView);
    QVERIFY(!vl3->picCircle->isHidden() && vl3->picLinear[0]->isHidden());
    QVERIFY(vl3->mnuLocalLinear->isEnabled() && !vl3->mnuLocalRotary->isEnabled());
    QCOMPARE(pixelAtTwips(dial, cx, cy - half), kBlack);  // both up, display #2 drawn last
    QCOMPARE(pixelAtTwips(dial, cx, cy + half), DialBackgroundColour);
}

// pen is the indicator's pen width in pixels; at each size the linear strips use one more than the
// rotary dial.
void TestVL3::layoutFollowsTheWindowShape_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("linear");
    QTest::addColumn<int>("pen");
    QTest::newRow("wide rotary") << QSize(700, 420) << false << 2;
    QTest::newRow("wide linear") << QSize(700, 420) << true << 3;
    QTest::newRow("tall rotary") << QSize(380, 700) << false << 2;
    QTest::newRow("tall linear") << QSize(380, 700) << true << 3;
    QTest::newRow("small rotary") << QSize(170, 150) << false << 1;
    QTest::newRow("small linear") << QSize(170, 150) << true << 2;
}

void TestVL3::layoutFollowsTheWindowShape()
{
    QFETCH(QSize, size);
    QFETCH(bool, linear);
    QFETCH(int, pen);
    VL3Bench b("VL3 1236 13");
    frmVL3Main *vl3 = b.vl3;
    if (linear)
        vl3->mnuLocalLinear->trigger();
    qobject_cast<QMdiSubWindow *>(vl3->parentWidget())->resize(size);
    // Wide or tall is judged from the window's own size after the resize, not from the requested
    // size.
    const bool wide = vl3->width() >= vl3->height();
    QCOMPARE(vl3->lblMenu()->pos(), QPoint(0, 0));
    // The read-out column, top to bottom, sits 15 twips from the left in every shape.
    const std::array<QWidget *, 5> column = {vl3->picPosition[0], vl3->picPosition[1], vl3->picResolution,
                                             vl3->picDigital[0], vl3->picDigital[1]};
    for (QWidget *w : column)
        QCOMPARE(w->x(), twipsToPixels(15));
    for (size_t i = 1; i < column.size(); ++i)
        QVERIFY(column[i]->y() > column[i - 1]->y());
    if (linear) {
        for (size_t n = 0; n < 2; ++n) {
            const IndicatorArea *strip = vl3->picLinear[n];
            QCOMPARE(strip->penWidth(), pen);
            // Wide: the strips stand right of the column, the first level with the top of position
            // box #1 and the second below it. Tall: each strip sits right under its own position
            // box and above the next box in the column.
            if (wide) {  // strips right of the column, from its top
                QVERIFY(strip->x() > vl3->picPosition[0]->geometry().right());
                QVERIFY(n == 0 ? strip->y() == vl3->picPosition[0]->y() : strip->y() > vl3->picLinear[0]->y());
            } else {  // each strip right under its position box
                QCOMPARE(strip->x(), twipsToPixels(15));
                QVERIFY(strip->y() > vl3->picPosition[n]->geometry().bottom());
                QVERIFY(strip->geometry().bottom() < column[n + 1]->y());
            }
        }
    } else {
        QCOMPARE(vl3->picCircle->penWidth(), pen);
        if (wide) {
            QVERIFY(vl3->picCircle->x() > vl3->picPosition[0]->geometry().right());
            QCOMPARE(vl3->picCircle->y(), vl3->picPosition[0]->y());
        } else {
            QCOMPARE(vl3->picCircle->x(), twipsToPixels(15));
            QVERIFY(vl3->picCircle->y() > vl3->picDigital[1]->geometry().bottom());
        }
        // The window's DialRadius must match the radius the dial draws with.
        QCOMPARE(vl3->DialRadius, vl3->picCircle->dialGeometry().DialRadius);
    }
    // Eight squares a row, evenly spaced, centred in the row; outputs under inputs.
    for (size_t n = 0; n < 8; ++n) {
        QCOMPARE(vl3->picOutputBit[n]->geometry(), vl3->picInputBit[n]->geometry());
        const QRect square = vl3->picInputBit[n]->geometry(), row = vl3->picDigital[0]->contentsRect();
        // The square's gaps above and below inside the row's contents differ by at most one pixel.
        QVERIFY(qAbs((square.top() - row.top()) - (row.bottom() - square.bottom())) <= 1);
        if (n > 0)
            QCOMPARE(square.width(), vl3->picInputBit[0]->width());
    }
}

// Sizes are in twips. Width is (rowWidth - 9 × 50) / 8 gaps and squares, so 2050 / 8 = 256.25;
// left is 50 + n × (width + 50), so 2193.75 for n = 7; top centres the square, (400 - 225) / 2 =
// 87.5. Stacked rows are 270 high, top 65. At 400 wide the width would be negative and is expected
// as 0, so n = 2 sits at 50 + 2 × 50 = 150, top 90 / 2 = 45.
void TestVL3::bitSquareGeometry_data()
{
    QTest::addColumn<double>("rowWidth");
    QTest::addColumn<double>("rowHeight");
    QTest::addColumn<bool>("stacked");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::newRow("side by side, first") << 2500.0 << 400.0 << false << 0 << 50.0 << 87.5 << 256.25 << 225.0;
    QTest::newRow("side by side, last") << 2500.0 << 400.0 << false << 7 << 2193.75 << 87.5 << 256.25 << 225.0;
    QTest::newRow("stacked, taller") << 2500.0 << 400.0 << true << 1 << 356.25 << 65.0 << 256.25 << 270.0;
    QTest::newRow("too small: zero size") << 400.0 << 90.0 << false << 2 << 150.0 << 45.0 << 0.0 << 0.0;
}

void TestVL3::bitSquareGeometry()
{
    QFETCH(double, rowWidth);
    QFETCH(double, rowHeight);
    QFETCH(bool, stacked);
    QFETCH(int, n);
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(double, width);
    QFETCH(double, height);
    // vl3BitSquare is computed from its arguments alone, with no window.
    const layout::TwipsRect square = vl3BitSquare(rowWidth, rowHeight, stacked, n);
    QCOMPARE(square.left, left);
    QCOMPARE(square.top, top);
    QCOMPARE(square.width, width);
    QCOMPARE(square.height, height);
}

void TestVL3::recordingBothPositions()
{
    // Only display #2 moves: a change of either position is a change.
    VL3Bench b("VL3 1236 13 res=3600 pos1=12.5 pos2=-3 step2=0.25");
    // step2=0.25 moves display #2 a quarter count per read while display #1 stays at 12.5, so
    // every turn records.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vl3.txt"));
    b.h.ui.fileNames.enqueue(path);
    b.vl3->mnuLocalShowPicFile->trigger();
    QVERIFY(!b.vl3->picFile->isHidden());
    QVERIFY(b.vl3->mnuLocalHidePicFile->isEnabled());
    // The data panel opens below the second bit row.
    QVERIFY(b.vl3->picDigital[1]->geometry().bottom() < b.vl3->picFile->y());
    Recorder &rec = b.vl3->recorder();
    rec.setLocale(QLocale::c());
    b.vl3->picFile->chkPositionChange->setChecked(true);
    QVERIFY(rec.FileOpen);
    const uint32_t start = b.h.clock.now;
    QByteArray records;
    const auto &position = b.h.line().positions.VL3Position;
    for (int i = 0; i < 3; ++i) {
        b.h.clock.now += 20;
        turn(b.h);
        records += secondsField(b.h.clock.now - start, QLocale::c()).toLatin1() + "\t12.5\t" +
                   singleField(position[1], QLocale::c()).toLatin1() + "\r\n";
        // After each record the previous positions equal the current ones, the base for the next
        // change check.
        QCOMPARE(b.h.line().positions.VL3PreviousPosition, position);
    }
    const QByteArray file = readAll(path);
    const QList<QByteArray> lines = file.split('\n');
    // The header names the VL3 by address, then serial, address and resolution; the column line
    // names both positions.
    QVERIFY(lines[0].startsWith("VL3#13, "));
    QVERIFY(lines[0].endsWith(", Serial#: 1236, Address: 13, Resolution: 3600\r"));
    QCOMPARE(lines[1], QByteArray("Time\tPos1\tPos2\r"));
    QCOMPARE(file.mid(lines[0].size() + lines[1].size() + 2), records);

    // Standing still: no record.
    b.h.bus->modifyDevice(13, [](sim::SimDevice &d) { d.channels[1].step = 0; });
    // One turn with the step set to 0 lets the position settle before the file length is taken;
    // the turn after must add nothing.
    turn(b.h);
    const qsizetype length = readAll(path).size();
    b.h.clock.now += 20;
    turn(b.h);
    QCOMPARE(readAll(path).size(), length);
}

// The frame's Reset ZLT command writes 0 to both displays and clears the output byte; after the
// next turn the readouts show 0 and every output square is green again.
void TestVL3::afterBusReset()
{
    VL3Bench b;
    b.vl3->MyOutputs = 0xFF;
    turn(b.h);
    QCOMPARE(squareColours(b.vl3->picOutputBit), QStringLiteral("RRRRRRRR"));
    b.h.bus->clearCalls();
    b.h.frame->mnuZLTResetZLT_Click();
    const QStringList calls = b.calls();
    QVERIFY(calls.contains(QStringLiteral("VL3SetPosition1(13, 0) = 0")));
    QVERIFY(calls.contains(QStringLiteral("VL3SetPosition2(13, 0) = 0")));
    QCOMPARE(int(b.vl3->MyOutputs), 0);
    turn(b.h);
    QCOMPARE(b.vl3->lblPosition[0]->text(), QStringLiteral("0"));
    QCOMPARE(b.vl3->lblPosition[1]->text(), QStringLiteral("0"));
    QCOMPARE(squareColours(b.vl3->picOutputBit), QStringLiteral("GGGGGGGG"));
}

QTEST_MAIN(TestVL3)
#include "tst_vl3.moc"
