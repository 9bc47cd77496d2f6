/*
 * Tests the W6 device window, its Output Control and Motor Control dialogs, and its twips layout
 * rules against a simulated bus that FrameHarness builds from a one-line device description.
 * W6Bench opens the frame and finds the W6 window. turn drives one round of the frame so the
 * window polls. The bus records each call as a text line, such as "W6SetOutput(10, 1) = 0", which
 * the tests filter by prefix. A click opens a dialog, and a Script of timed steps presses its
 * buttons while the event loop spins; finish then waits for those steps. The layout tests call the
 * pure layout functions directly, then compare the live window's geometry with their results.
 */
#include "bus/status/ZltStatus.h"
#include "devices/common/IndicatorWidget.h"
#include "devices/common/Twips.h"
#include "devices/common/frmDigital.h"
#include "devices/common/frmW6MotorCtrl.h"
#include "devices/w6/W6Layout.h"
#include "devices/w6/frmW6Main.h"
#include "support/LineTurns.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

// Registers TwipsRect with the meta-type system so it can serve as a QTest data column and be read
// back by QFETCH in layoutRules.
Q_DECLARE_METATYPE(zlt::layout::TwipsRect)

using namespace zlt;
using test::FrameHarness;

namespace {

// Lamp colours the tests compare with a widget's Window palette colour: green for ON, red for OFF.
const QColor kGreen(0x00, 0xFF, 0x00), kRed(0xFF, 0x00, 0x00);

// One poll of the window: a QEvent::User is posted to the frame, then test::runTurn processes the
// frame's turn. The tests read labels and lamps only after this.
void turn(FrameHarness &h)
{
    QCoreApplication::postEvent(h.frame.get(), new QEvent(QEvent::User));
    test::runTurn(*h.frame);
}

QColor background(const QWidget *w)
{
    // Lamp colours are read from the palette's Window role, which is where the assertions expect
    // them.
    return w->palette().color(QPalette::Window);
}

// A W6 alone on the bus at address 10, or the demonstration's W6.
struct W6Bench {
    // Each test builds its own bench, so no test sees another's windows or recorded calls.
    FrameHarness h;
    frmW6Main *w6 = nullptr;
    // The default bus text puts one W6 at address 10 with its inputs reading 0xA5. The window
    // title shows its number, 1237.
    explicit W6Bench(bool demo = false, const char *bus = "W6 1237 10 in=0xA5\n")
        : h(bus)
    {
        h.frame->Form_Load(demo);
        if (demo)
            h.frame->tmrDemo()->stop();  // the test sets the demo values itself
        // The demonstration's W6 is window 3, while on the plain bus it is the only window, index
        // 0.
        w6 = h.window<frmW6Main>(demo ? 3 : 0);
        // Drops the writes sent during Form_Load, so sent() and calls() hold only what the test
        // itself causes.
        h.bus->clearCalls();
    }
    // Keeps the recorded calls that begin with operation, in their original order. For example,
    // "W6Set" keeps both W6SetMotors and W6SetOutput lines.
    QStringList sent(const QString &operation)
    {
        QStringList list;
        for (const QString &c : h.calls())
            if (c.startsWith(operation))
                list << c;
        return list;
    }
};

// The open dialog of a kind; closed ones may linger until deleted.
template <typename D>
D *openDialog(FrameHarness &h)
{
    // Returns the first child of type D in the MDI client area whose isOpen is true, or null when
    // none is open.
    for (D *d : h.frame->clientArea()->findChildren<D *>())
        if (d->isOpen())
            return d;
    return nullptr;
}

// Runs the steps one after another, 40 ms apart, while a click handler waits
// for its dialog. A watchdog marks the script timed out when a step never
// comes.
class Script : public QObject {
public:
    // The timer starts here, so the first step runs 40 ms after construction. A Script must
    // therefore be built just before the click whose dialog it drives.
    explicit Script(QList<std::function<void()>> steps)
        : m_steps(std::move(steps))
    {
        // The index is advanced before the step is called, so finished() becomes true as soon as
        // the last step has started.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_next < m_steps.size())
                m_steps[m_next++]();
            else
                m_timer.stop();
        });
        m_timer.start(40);
        // Fires once, 8 s after construction, and only sets timedOut; the steps keep running.
        m_watchdog.setSingleShot(true);
        connect(&m_watchdog, &QTimer::timeout, this, [this] { timedOut = true; });
        m_watchdog.start(8000);
    }
    // True once every step has started; a Script with no steps is finished at once.
    bool finished() const { return m_next == m_steps.size(); }
    // Clicks do not wait for their dialogs: lets events run until every step
    // has run and, with `closed`, every dialog has closed.
    bool finish(frmContainer &frame, bool closed = true)
    {
        // Both waits must succeed for true. The first wait also ends when the watchdog fires, so
        // callers check timedOut as well.
        return test::waitFor([this] { return finished() || timedOut; }) && (!closed || test::waitForDialogsToClose(frame));
    }
    // Set only by the watchdog. Tests read it after finish to tell a stuck script from a completed
    // one.
    bool timedOut = false;

private:
    // Steps often capture test locals by reference. This works because every test that builds a
    // Script waits in finish before those locals go.
    QList<std::function<void()>> m_steps;
    qsizetype m_next = 0;
    QTimer m_timer;
    QTimer m_watchdog;
};

QPushButton *digitalButton(frmDigital *d, const QString &name)
{
    // "on" and "off" pick their buttons; any other name, such as "ok", picks OK.
    return name == QLatin1String("on") ? d->cmdOn : name == QLatin1String("off") ? d->cmdOff : d->cmdOK;
}

QPushButton *motorButton(frmW6MotorCtrl *d, const QString &name)
{
    if (name == QLatin1String("Forward"))
        return d->cmdForward;
    if (name == QLatin1String("Reverse"))
        return d->cmdReverse;
    // Names are case sensitive: "Forward", "Reverse" and "OFF" must match exactly, and any other
    // name picks OK.
    return name == QLatin1String("OFF") ? d->cmdOff : d->cmdOK;
}

} // namespace

// QTest runs each private slot as a test, and an _data slot supplies the rows for the test of the
// same name. The slots cover the dialogs alone, the W6 window on a bus, and the layout rules.
class TestW6 : public QObject {
    Q_OBJECT

private slots:
    void outputDialogButtons_data();
    void outputDialogButtons();
    void outputDialogPulse_data();
    void outputDialogPulse();
    void outputDialogOkRestoresUpdates();
    void motorDialogButtons_data();
    void motorDialogButtons();

    void openingSetsMotorsThenOutputs();
    void inputValues_data();
    void inputValues();
    void outputClicks_data();
    void outputClicks();
    void motorClicks_data();
    void motorClicks();
    void closeBoxEndsTheWait_data();
    void closeBoxEndsTheWait();
    void teardownEndsTheWait();
    void clickIgnoredWhileADialogIsOpen();
    void failingSendsFailTheWindow_data();
    void failingSendsFailTheWindow();
    void demoModeSendsNothing();
    void busResetTurnsOutputsOn();

    void layoutRules_data();
    void layoutRules();
    void layoutEdges();
    void windowFollowsItsShape();
};

// Output Control: each press selects a state and lights its lamp; only the
// latest press counts until the owner applies it.
void TestW6::outputDialogButtons_data()
{
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<bool>("toggle");
    QTest::addColumn<int>("state");
    // State 1 is On and 2 is Off.
    QTest::newRow("On") << QStringList{"on"} << false << 1;
    QTest::newRow("Off") << QStringList{"off"} << false << 2;
    QTest::newRow("On then Off: the latest") << QStringList{"on", "off"} << false << 2;
    // With Toggle checked, the buttons read Toggle Off and Toggle On, yet a press selects the same
    // state as plain Off or On.
    QTest::newRow("Toggle Off then Toggle On") << QStringList{"off", "on"} << true << 1;
}

void TestW6::outputDialogButtons()
{
    QFETCH(QStringList, presses);
    QFETCH(bool, toggle);
    QFETCH(int, state);
    W6Bench b;
    auto *d = new frmDigital(b.h.frame->context());
    QCOMPARE(d->windowTitle(), QStringLiteral("Output Control"));
    QCOMPARE(d->cmdOn->text(), QStringLiteral("On"));
    QCOMPARE(d->cmdOff->text(), QStringLiteral("Off"));
    // The toggle timer already runs, every 300 ms, before the dialog is shown.
    QVERIFY(d->tmrToggle.isActive());
    QCOMPARE(d->tmrToggle.interval(), 300);
    QVERIFY(!d->StateSelected);
    d->showInFrame();
    d->chkToggle->setChecked(toggle);
    QCOMPARE(d->cmdOn->text(), toggle ? QStringLiteral("Toggle On") : QStringLiteral("On"));
    QCOMPARE(d->cmdOff->text(), toggle ? QStringLiteral("Toggle Off") : QStringLiteral("Off"));
    for (const QString &p : presses)
        digitalButton(d, p)->click();
    QCOMPARE(d->TriStateOutput, state);
    QVERIFY(d->StateSelected);
    // An unlit lamp keeps the application's button face colour. Only the selected state lights: On
    // green, Off red.
    const QColor face = QApplication::palette().color(QPalette::Button);
    QCOMPARE(background(d->picOn), state == 1 ? kGreen : face);
    QCOMPARE(background(d->picOff), state == 2 ? kRed : face);
    // Restores the plain captions, then OK closes the dialog so no open dialog outlives the test.
    d->chkToggle->setChecked(false);
    QCOMPARE(d->cmdOn->text(), QStringLiteral("On"));
    d->cmdOK->click();
}

// The pulse, with a stand-in owner that applies a press only when the script
// says "apply" and, once the script is done, every 20 ms. The list of applied
// states is what a device would have received.
void TestW6::outputDialogPulse_data()
{
    QTest::addColumn<bool>("afterFirstTick");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QList<int>>("applied");
    // applied lists, in order, the states the owner took. A toggled press yields its state, then
    // the opposite one selected by the toggle timer.
    QTest::newRow("On without Toggle") << true << QStringList{"on", "apply"} << QList<int>{1};
    QTest::newRow("Toggle On pulses") << true << QStringList{"check", "on", "apply"} << QList<int>{1, 2};
    QTest::newRow("Toggle Off pulses") << true << QStringList{"check", "off", "apply"} << QList<int>{2, 1};
    // The reversal is not selected over an unapplied press: after the wait, the owner still
    // applies 1 and then 2.
    QTest::newRow("the reversal waits for the owner")
        << true << QStringList{"check", "on", "wait", "apply"} << QList<int>{1, 2};
    // Off is pressed while the reversal of On is due. No 1 follows the two 2s, so the Off press
    // started no pulse of its own.
    QTest::newRow("a press during a pulse starts none")
        << true << QStringList{"check", "on", "apply", "off", "apply"} << QList<int>{1, 2, 2};
    // Unchecking Toggle after the press still lets the pending reversal to 2 be applied.
    QTest::newRow("unchecking keeps the reversal")
        << true << QStringList{"check", "on", "apply", "uncheck"} << QList<int>{1, 2};
    // Without waiting for the first tick, the press lands inside the first 300 ms, and only the
    // pressed state is applied.
    QTest::newRow("within the first 300 ms no pulse") << false << QStringList{"check", "on", "apply"} << QList<int>{1};
}

void TestW6::outputDialogPulse()
{
    QFETCH(bool, afterFirstTick);
    QFETCH(QStringList, script);
    QFETCH(QList<int>, applied);
    W6Bench b;
    auto *d = new frmDigital(b.h.frame->context());
    d->showInFrame();
    if (afterFirstTick)
        QTRY_VERIFY_WITH_TIMEOUT(!d->tmrToggle.isActive(), 2000);  // the first tick stops it

    QList<int> got;
    // Plays the dialog's owner: it takes the state only when StateSelected is set and then clears
    // the flag, so each selection is recorded once.
    const auto apply = [&] {
        if (d->StateSelected) {
            got << d->TriStateOutput;
            d->StateSelected = false;
        }
    };
    for (const QString &step : script) {
        if (step == QLatin1String("check") || step == QLatin1String("uncheck"))
            d->chkToggle->setChecked(step == QLatin1String("check"));
        else if (step == QLatin1String("wait"))
            QTest::qWait(700);  // two ticks while the press is not applied
        else if (step == QLatin1String("apply"))
            apply();
        else
            digitalButton(d, step)->click();
    }
    // After the script, this timer keeps applying every 20 ms, so a reversal selected by the
    // toggle timer is picked up.
    QTimer owner;
    // Using d as context disconnects the lambda if the dialog is destroyed first.
    connect(&owner, &QTimer::timeout, d, apply);
    owner.start(20);
    // The toggle timer stopping is taken as the end of any pulse.
    QTRY_VERIFY_WITH_TIMEOUT(!d->tmrToggle.isActive(), 2000);
    QTest::qWait(700);  // nothing more follows
    QCOMPARE(got, applied);
    d->cmdOK->click();
}

void TestW6::outputDialogOkRestoresUpdates()
{
    // Runs once with the frame's dialog flag clear and once with it set, to show that OK restores
    // whichever value was there before.
    for (const bool before : {false, true}) {
        W6Bench b;
        b.h.setDialogOpen(before);
        auto *d = new frmDigital(b.h.frame->context());
        d->showInFrame();
        QVERIFY(b.h.dialogOpen());
        d->cmdOK->click();
        QVERIFY(!(openDialog<frmDigital>(b.h) != nullptr));
        QVERIFY(!d->isOpen());
        QCOMPARE(b.h.dialogOpen(), before);
    }
}

void TestW6::motorDialogButtons_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("state");
    // 0 is OFF, 1 Forward, 2 Reverse. Each row starts from a state other than the button's, so the
    // press visibly changes the picture.
    QTest::newRow("Forward") << 0 << "Forward" << 1;
    QTest::newRow("Reverse") << 1 << "Reverse" << 2;
    QTest::newRow("OFF") << 2 << "OFF" << 0;
}

void TestW6::motorDialogButtons()
{
    QFETCH(int, start);
    QFETCH(QString, button);
    QFETCH(int, state);
    W6Bench b;
    auto *d = new frmW6MotorCtrl(b.h.frame->context());
    QCOMPARE(d->windowTitle(), QStringLiteral("Motor Control"));
    // Update draws the preset state before showing, so exactly the picture at index start is
    // visible.
    d->MotorState = start;
    d->Update();
    d->showInFrame();
    // isVisibleTo judges visibility relative to the dialog, whatever its own state on screen.
    for (int k = 0; k < 3; ++k)
        QCOMPARE(d->imgMotorStatus[size_t(k)]->isVisibleTo(d), k == start);
    QVERIFY(!d->StateSelected);
    motorButton(d, button)->click();
    QCOMPARE(d->MotorState, state);
    QVERIFY(d->StateSelected);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(d->imgMotorStatus[size_t(k)]->isVisibleTo(d), k == state);
    d->cmdOK->click();
    // OK both closes the dialog and clears the frame's dialog flag.
    QVERIFY(!(openDialog<frmW6MotorCtrl>(b.h) != nullptr));
    QVERIFY(!b.h.dialogOpen());
}

void TestW6::openingSetsMotorsThenOutputs()
{
    // Built by hand so the device registers can be changed before Form_Load runs the opening.
    FrameHarness h("W6 1237 10 in=0xA5\n");
    // The device's registers hold other values before the window opens.
    h.bus->modifyDevice(10, [](sim::SimDevice &d) {
        // Non-zero values prove that the opening writes zeros rather than reading back what is
        // there.
        d.outputs = 0xFF;
        d.motors = 0x33;
    });
    h.frame->Form_Load();
    auto *w6 = h.window<frmW6Main>(0);
    const QStringList calls = h.calls();
    // Matches the motor write by its full text, including its 0 result. The output write must be
    // the very next call.
    const qsizetype motors = calls.indexOf(QStringLiteral("W6SetMotors(10, 0) = 0"));
    QVERIFY(motors >= 0);
    // value() yields an empty string past the end, so a missing follow-up call fails the compare
    // instead of reading out of range.
    QCOMPARE(calls.value(motors + 1), QStringLiteral("W6SetOutput(10, 0) = 0"));
    QCOMPARE(h.bus->deviceAt(10)->outputs, 0);
    QCOMPARE(h.bus->deviceAt(10)->motors, 0);
    QCOMPARE(w6->windowTitle(), QStringLiteral("ZLT-W6 #1237"));
    QVERIFY(!w6->DeviceFailed);

    // Outputs are 0 after the opening, and a clear bit shows ON, so all eight outputs are green.
    // Inputs follow 0xA5, so inputs 1, 3, 6 and 8 show ON.
    turn(h);
    for (size_t n = 0; n < 8; ++n) {
        QCOMPARE(w6->lblOutputStatus[n]->text(), QStringLiteral("ON"));
        QVERIFY(w6->lblOutputStatus[n]->isVisibleTo(w6));
        QCOMPARE(background(w6->picOutputBit[n]), kGreen);
        QCOMPARE(background(w6->lblOutputNumber[n]), kGreen);
        const bool set = (0xA5 >> n) & 1;
        QCOMPARE(w6->lblInputStatus[n]->text(), set ? QStringLiteral("ON") : QStringLiteral("OFF"));
        QCOMPARE(background(w6->picInputBit[n]), set ? kGreen : kRed);
    }
    for (size_t m = 0; m < 2; ++m)
        QCOMPARE(w6->lblMotorStatus[m]->text(), QStringLiteral("OFF"));
    // Each motor has four picture slots at 4 x motor + state, so pictures 0 and 4 are the OFF
    // pictures of motors 1 and 2.
    for (size_t k = 0; k < 8; ++k)
        QCOMPARE(w6->imgMotorStatus[k]->isVisibleTo(w6), k == 0 || k == 4);
    // The popup holds the bus items only, then Get Last Error.
    QStringList items;
    // Separators are written as "-" so that order and grouping compare as one list.
    for (QAction *a : w6->mnuLocal()->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(items, QStringList({"Change Address", "Set Baud Rate", "Reset Devices", "Get Factory Info", "-",
                                 "Get Last Error", "Restart Device"}));
}

void TestW6::inputValues_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("fails");
    // 0x5A lights inputs 2, 4, 5 and 7.
    QTest::newRow("0x5A") << 0x5A << false;
    // 256 has its low eight bits clear, so it is accepted and shows every input OFF. 257 and -1
    // put the window into the failed state.
    QTest::newRow("256: all OFF") << 256 << false;
    QTest::newRow("257") << 257 << true;
    QTest::newRow("-1") << -1 << true;
}

void TestW6::inputValues()
{
    QFETCH(int, value);
    QFETCH(bool, fails);
    W6Bench b;
    // The first poll reads 0xA5, so the second poll is the one that sees the new value.
    turn(b.h);
    b.h.bus->setInputs(10, value);
    turn(b.h);
    frmW6Main *w6 = b.w6;
    QCOMPARE(w6->DeviceFailed, fails);
    if (!fails) {
        for (size_t n = 0; n < 8; ++n) {
            const bool set = (value >> n) & 1;
            QCOMPARE(w6->lblInputStatus[n]->text(), set ? QStringLiteral("ON") : QStringLiteral("OFF"));
            QCOMPARE(background(w6->picInputBit[n]), set ? kGreen : kRed);
            QCOMPARE(background(w6->lblInputNumber[n]), set ? kGreen : kRed);
        }
        return;
    }
    // The failed state: the call itself succeeded, so the error entry is 0.
    QCOMPARE(b.h.line().table.DeviceError[0], 0);
    // The bus label for address 10 turns its text red.
    QCOMPARE(b.h.label(10)->palette().color(QPalette::WindowText), QColor(Qt::red));
    // Failed state: the restart item shows, bus items such as Change Address are disabled, and Get
    // Last Error stays enabled.
    QVERIFY(w6->mnuLocalRestartDevice->isVisible());
    QVERIFY(!w6->mnuLocalZLTChangeAdd->isEnabled());
    QVERIFY(w6->mnuLocalGetLastError->isEnabled());
    // Samples each area: the inputs panel, the motor label, an output square, a motor status label
    // and a motor picture.
    for (QWidget *w : {static_cast<QWidget *>(w6->picInputs), static_cast<QWidget *>(w6->lblMotor),
                       static_cast<QWidget *>(w6->picOutputBit[3]), static_cast<QWidget *>(w6->lblMotorStatus[1]),
                       static_cast<QWidget *>(w6->imgMotorStatus[4])})
        QVERIFY(!w->isEnabled());
    // A failed window reads no more, and its outputs take no clicks.
    b.h.bus->clearCalls();
    // The calls were cleared just before, so a read during this poll or a send caused by the click
    // would show in calls().
    turn(b.h);
    QTest::mouseClick(w6->picOutputBit[0], Qt::LeftButton);
    QVERIFY(b.h.calls().isEmpty());
    QVERIFY(!(openDialog<frmDigital>(b.h) != nullptr));

    // Restarting runs the opening again.
    b.h.bus->setInputs(10, 3);
    w6->mnuLocalRestartDevice->trigger();
    QVERIFY(!w6->DeviceFailed);
    QVERIFY(w6->picOutputBit[3]->isEnabled());
    // Restart repeats the opening's two writes in the same order: motors first, then outputs, both
    // with 0.
    QCOMPARE(b.sent("W6Set"), QStringList({"W6SetMotors(10, 0) = 0", "W6SetOutput(10, 0) = 0"}));
}

// A click on an output's square, number or status label opens the dialog with
// the output's state; each press is sent at once.
void TestW6::outputClicks_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("startByte");
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QStringList>("sent");
    // A set bit means OFF. Square 1 Off from 0 sends 1. Output 8 Off from 0x01 sends 0x81 = 129,
    // and On then clears bit 7 back to 1. Output 3 On from 0xFF clears bit 2, giving 251.
    QTest::newRow("square 1, Off") << 0 << "square" << 0 << QStringList{"off"}
                                   << QStringList{"W6SetOutput(10, 1) = 0"};
    QTest::newRow("number 8, Off then On") << 7 << "number" << 0x01 << QStringList{"off", "on"}
                                           << QStringList{"W6SetOutput(10, 129) = 0", "W6SetOutput(10, 1) = 0"};
    QTest::newRow("status 3, On") << 2 << "status" << 0xFF << QStringList{"on"}
                                   << QStringList{"W6SetOutput(10, 251) = 0"};
    // OK alone selects nothing, so nothing is sent and the byte stays 0.
    QTest::newRow("OK alone sends nothing") << 4 << "square" << 0 << QStringList{} << QStringList{};
}

void TestW6::outputClicks()
{
    QFETCH(int, n);
    QFETCH(QString, target);
    QFETCH(int, startByte);
    QFETCH(QStringList, presses);
    QFETCH(QStringList, sent);
    W6Bench b;
    // One poll first, so the window is drawn before its byte is changed.
    turn(b.h);
    frmW6Main *w6 = b.w6;
    // Sets the state the dialog opens with, without sending anything.
    w6->OutputByte = uint8_t(startByte);
    QString caption;
    int shownState = 0;
    bool suspendedWhileOpen = false;
    QList<std::function<void()>> steps;
    // Records what the open dialog shows and that the dialog flag is set while it is open. A
    // failing QVERIFY here leaves only the lambda, but it still fails the test.
    steps << [&] {
        frmDigital *d = openDialog<frmDigital>(b.h);
        QVERIFY(d);
        caption = d->windowTitle();
        shownState = d->TriStateOutput;
        suspendedWhileOpen = b.h.dialogOpen() && (openDialog<frmDigital>(b.h) != nullptr);
    };
    for (const QString &p : presses)
        steps << [&b, p] { digitalButton(openDialog<frmDigital>(b.h), p)->click(); };
    steps << [&b] { openDialog<frmDigital>(b.h)->cmdOK->click(); };
    Script script(steps);
    QWidget *widget = target == QLatin1String("square")   ? static_cast<QWidget *>(w6->picOutputBit[size_t(n)])
                      : target == QLatin1String("number") ? static_cast<QWidget *>(w6->lblOutputNumber[size_t(n)])
                                                          : static_cast<QWidget *>(w6->lblOutputStatus[size_t(n)]);
    QTest::mouseClick(widget, Qt::LeftButton);  // returns with the dialog open
    QVERIFY(script.finish(*b.h.frame));
    QVERIFY(!script.timedOut);
    QVERIFY(script.finished());
    QCOMPARE(caption, QStringLiteral("TTL Output # %1").arg(n + 1));
    // The dialog opens in state 2 (Off) when the output's bit is set, and in state 1 (On) when it
    // is clear.
    QCOMPARE(shownState, (startByte >> n) & 1 ? 2 : 1);
    QVERIFY(suspendedWhileOpen);
    QCOMPARE(b.sent("W6Set"), sent);
    QVERIFY(!b.h.dialogOpen());

    // The next poll draws the new byte.
    turn(b.h);
    for (size_t bit = 0; bit < 8; ++bit) {
        // Outputs invert the inputs' colouring: a set bit means OFF and a red lamp.
        const bool off = (w6->OutputByte >> bit) & 1;
        QCOMPARE(w6->lblOutputStatus[bit]->text(), off ? QStringLiteral("OFF") : QStringLiteral("ON"));
        QCOMPARE(background(w6->picOutputBit[bit]), off ? kRed : kGreen);
    }
    // The device register is compared only when a send took place.
    if (!sent.isEmpty())
        QCOMPARE(b.h.bus->deviceAt(10)->outputs, int(w6->OutputByte));
}

// Presses on the Motor Control dialog set the motor's A and B bits and always
// both of its enables.
void TestW6::motorClicks_data()
{
    QTest::addColumn<int>("picture");
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QList<int>>("bytes");
    QTest::addColumn<QString>("caption");
    // Motor 1's byte after OFF is 0x03, and Forward adds 0x10 while Reverse adds 0x20. Motor 2's
    // Forward 0x4C and Reverse 0x8C share 0x0C and differ in 0x40 and 0x80. Each press sends the
    // whole byte.
    QTest::newRow("motor 1 Forward") << 0 << QStringList{"Forward"} << QList<int>{0x13} << "Forward";
    QTest::newRow("motor 1 Reverse") << 0 << QStringList{"Reverse"} << QList<int>{0x23} << "Reverse";
    QTest::newRow("motor 1 Forward, OFF keeps the enables")
        << 0 << QStringList{"Forward", "OFF"} << QList<int>{0x13, 0x03} << "OFF";
    // Motor 2's bytes carry none of motor 1's bits, since motor 1 is never pressed on this bench.
    QTest::newRow("motor 2 Forward") << 4 << QStringList{"Forward"} << QList<int>{0x4C} << "Forward";
    QTest::newRow("motor 2 Reverse then Forward")
        << 4 << QStringList{"Reverse", "Forward"} << QList<int>{0x8C, 0x4C} << "Forward";
}

void TestW6::motorClicks()
{
    QFETCH(int, picture);
    QFETCH(QStringList, presses);
    QFETCH(QList<int>, bytes);
    QFETCH(QString, caption);
    W6Bench b;
    turn(b.h);
    frmW6Main *w6 = b.w6;
    // Pictures 0 to 3 belong to motor 1 and 4 to 7 to motor 2, so integer division by 4 gives the
    // motor index.
    const int m = picture / 4;
    QString title;
    QList<std::function<void()>> steps;
    steps << [&] { title = openDialog<frmW6MotorCtrl>(b.h)->windowTitle(); };
    for (const QString &p : presses)
        steps << [&b, p] { motorButton(openDialog<frmW6MotorCtrl>(b.h), p)->click(); };
    steps << [&b] { openDialog<frmW6MotorCtrl>(b.h)->cmdOK->click(); };
    Script script(steps);
    QTest::mouseClick(w6->imgMotorStatus[size_t(picture)], Qt::LeftButton);
    QVERIFY(script.finish(*b.h.frame));
    QVERIFY(!script.timedOut);
    QCOMPARE(title, QStringLiteral("Motor #%1").arg(m + 1));
    QStringList expected;
    for (int byte : bytes)
        expected << QStringLiteral("W6SetMotors(10, %1) = 0").arg(byte);
    QCOMPARE(b.sent("W6Set"), expected);
    QVERIFY(!b.h.dialogOpen());
    QVERIFY(!(openDialog<frmW6MotorCtrl>(b.h) != nullptr));

    // Drawn as soon as the dialog has closed, the other motor untouched.
    QCOMPARE(w6->lblMotorStatus[size_t(m)]->text(), caption);
    QCOMPARE(w6->lblMotorStatus[size_t(1 - m)]->text(), QStringLiteral("OFF"));
    const int state = caption == QLatin1String("Forward") ? 1 : caption == QLatin1String("Reverse") ? 2 : 0;
    for (int k = 0; k < 8; ++k) {
        // The chosen motor shows the picture for its final state, while the other motor keeps its
        // OFF picture, slot 0 of its four.
        const bool shown = k / 4 == m ? k % 4 == state : k % 4 == 0;
        QCOMPARE(w6->imgMotorStatus[size_t(k)]->isVisibleTo(w6), shown);
    }
    // The picture stands in the middle between its motor's two labels,
    // placed again for the new caption.
    const QRect name = w6->lblMotorNumber[size_t(m)]->geometry(), status = w6->lblMotorStatus[size_t(m)]->geometry();
    const QRect pic = w6->imgMotorStatus[size_t(4 * m + state)]->geometry();
    // Compares doubled centres, so no halving rounds. The 3 pixels allow for twips-to-pixel
    // rounding.
    QVERIFY(qAbs((name.right() + status.left()) - (pic.left() + pic.right())) <= 3);
    // The pixel width converts the layout's twips width, which W6LabelWidth derives from the
    // caption's length, so "Forward" gets a wider label than "OFF".
    QCOMPARE(status.width(), pixelRect(w6->currentLayout().motorStatus[size_t(m)].rect).width());
    QCOMPARE(w6->currentLayout().motorStatus[size_t(m)].rect.width, layout::W6LabelWidth(
                 w6->currentLayout().motorStatus[size_t(m)].fontSize, int(caption.size())));
}

// A dialog closed with its close box unloads without clearing its open flag;
// the click handler's wait ends all the same.
void TestW6::closeBoxEndsTheWait_data()
{
    QTest::addColumn<bool>("motor");
    QTest::newRow("Output Control") << false;
    QTest::newRow("Motor Control") << true;
}

void TestW6::closeBoxEndsTheWait()
{
    QFETCH(bool, motor);
    W6Bench b;
    turn(b.h);
    bool hasCloseBox = false;
    // Notes whether the subwindow offers a close box, then closes the subwindow directly,
    // bypassing OK.
    const auto closeBox = [&](ChildDialog *d) {
        hasCloseBox = d->subWindow()->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        d->subWindow()->close();
    };
    Script script({[&] {
        if (motor)
            closeBox(openDialog<frmW6MotorCtrl>(b.h));
        else
            closeBox(openDialog<frmDigital>(b.h));
    }});
    // Motor 1's OFF picture opens Motor Control, and output 2's status label opens Output Control.
    if (motor)
        QTest::mouseClick(b.w6->imgMotorStatus[0], Qt::LeftButton);
    else
        QTest::mouseClick(b.w6->lblOutputStatus[1], Qt::LeftButton);
    QVERIFY(script.finish(*b.h.frame));
    QVERIFY(!script.timedOut);
    QVERIFY(script.finished());
    QVERIFY(hasCloseBox);
    QVERIFY(motor ? (openDialog<frmW6MotorCtrl>(b.h) == nullptr) : (openDialog<frmDigital>(b.h) == nullptr));
    QVERIFY(!b.h.dialogOpen());
    // Closing without a press sends nothing.
    QVERIFY(b.sent("W6Set").isEmpty());
}

// Play Demo closes every window, the waiting one and its dialog included.
void TestW6::teardownEndsTheWait()
{
    W6Bench b;
    turn(b.h);
    bool dialogSeen = false;
    Script script({[&] {
        // PlayDemo runs from inside the step, while the motor dialog is open and its click is
        // still unresolved.
        dialogSeen = openDialog<frmW6MotorCtrl>(b.h) != nullptr;
        b.h.frame->PlayDemo();
    }});
    // Picture 4 is motor 2's OFF picture.
    QTest::mouseClick(b.w6->imgMotorStatus[4], Qt::LeftButton);
    QVERIFY(script.finish(*b.h.frame));
    QVERIFY(!script.timedOut);
    QVERIFY(dialogSeen);
    QVERIFY(b.h.demoMode());
    QVERIFY(!b.h.dialogOpen());
    QVERIFY(openDialog<frmW6MotorCtrl>(b.h) == nullptr);
    // After PlayDemo the frame holds four device windows.
    QCOMPARE(b.h.frame->deviceWindows().size(), 4);
}

void TestW6::clickIgnoredWhileADialogIsOpen()
{
    W6Bench b;
    turn(b.h);
    // Sets the dialog flag as if another dialog were open. The clicks on output 3's square and
    // motor 1's picture must then open nothing.
    b.h.setDialogOpen(true);
    QTest::mouseClick(b.w6->picOutputBit[2], Qt::LeftButton);
    QTest::mouseClick(b.w6->imgMotorStatus[0], Qt::LeftButton);
    QVERIFY(openDialog<frmDigital>(b.h) == nullptr);
    QVERIFY(openDialog<frmW6MotorCtrl>(b.h) == nullptr);
    QVERIFY(!(openDialog<frmDigital>(b.h) != nullptr) && !(openDialog<frmW6MotorCtrl>(b.h) != nullptr));
}

// A failed send puts the window into the failed state; the dialog stays open
// until its OK, and the updates come back after it.
void TestW6::failingSendsFailTheWindow_data()
{
    QTest::addColumn<bool>("motor");
    QTest::addColumn<bool>("waitEnds");  // the output click stops waiting at once
    // For outputs, the handler stops waiting once the send fails and leaves the dialog open. For
    // motors it keeps waiting until OK, so the later steps still run.
    QTest::newRow("W6SetOutput") << false << true;
    QTest::newRow("W6SetMotors") << true << false;
}

void TestW6::failingSendsFailTheWindow()
{
    QFETCH(bool, motor);
    QFETCH(bool, waitEnds);
    W6Bench b;
    turn(b.h);
    const char *operation = motor ? "W6SetMotors" : "W6SetOutput";
    // Makes the chosen operation fail with ZLT_ERR_DEVICE_BUSY.
    b.h.bus->injectFault({operation, ZLT_ERR_DEVICE_BUSY, 10, 1, {}});
    bool openAfterFailure = false;
    Script script({[&] {
                       if (motor)
                           openDialog<frmW6MotorCtrl>(b.h)->cmdForward->click();
                       else
                           openDialog<frmDigital>(b.h)->cmdOff->click();
                   },
                   [&] {
                       // The second and third steps do nothing for outputs. For motors they check
                       // that the dialog survived, then press Reverse, which the failed window no
                       // longer sends.
                       if (!motor)
                           return;
                       openAfterFailure = openDialog<frmW6MotorCtrl>(b.h) != nullptr;
                       openDialog<frmW6MotorCtrl>(b.h)->cmdReverse->click();  // no longer applied
                   },
                   [&] {
                       if (motor)
                           openDialog<frmW6MotorCtrl>(b.h)->cmdOK->click();
                   }});
    if (motor)
        QTest::mouseClick(b.w6->imgMotorStatus[0], Qt::LeftButton);
    else
        QTest::mouseClick(b.w6->picOutputBit[0], Qt::LeftButton);
    // Dialogs are awaited only for motors. For outputs the dialog must still be open afterwards.
    QVERIFY(script.finish(*b.h.frame, !waitEnds));
    QVERIFY(b.w6->DeviceFailed);
    // The failed send's error lands in DeviceError, unlike the failed read in inputValues, which
    // leaves 0.
    QCOMPARE(b.h.line().table.DeviceError[0], int32_t(ZLT_ERR_DEVICE_BUSY));
    QVERIFY(b.w6->mnuLocalRestartDevice->isVisible());
    // Exactly one call: the press after the failure sent nothing.
    QCOMPARE(b.h.bus->callCount(operation), 1);
    if (waitEnds) {
        // Returned with the dialog still open, holding the commands that need one.
        frmDigital *d = openDialog<frmDigital>(b.h);
        QVERIFY(d);
        QVERIFY(b.h.dialogOpen());
        // Closing the output dialog here must also clear the dialog flag.
        d->cmdOK->click();
    } else {
        QVERIFY(script.finished());
        QVERIFY(openAfterFailure);
    }
    QVERIFY(!b.h.dialogOpen());
}

void TestW6::demoModeSendsNothing()
{
    // With the demo timer stopped, the inputs come only from the DemoRandomByte set below.
    W6Bench b(true);
    frmW6Main *w6 = b.w6;
    // Bus items, Get Last Error included, stay disabled in demo mode.
    for (QAction *a : {w6->mnuLocalZLTChangeAdd, w6->mnuLocalZLTSetBaudRate, w6->mnuLocalZLTResetZLT,
                       w6->mnuLocalGetFactoryInfo, w6->mnuLocalGetLastError})
        QVERIFY(!a->isEnabled());
    b.h.frame->demoBus().update([](DemoState &demo) { demo.DemoRandomByte = 0x0F; });
    turn(b.h);
    // 0x0F sets inputs 1 to 4, so input 4 shows ON and input 5 OFF.
    QCOMPARE(w6->InputValue, 0x0F);
    QCOMPARE(w6->lblInputStatus[3]->text(), QStringLiteral("ON"));
    QCOMPARE(w6->lblInputStatus[4]->text(), QStringLiteral("OFF"));

    Script outputs({[&] { openDialog<frmDigital>(b.h)->cmdOff->click(); },
                    [&] { openDialog<frmDigital>(b.h)->cmdOK->click(); }});
    QTest::mouseClick(w6->picOutputBit[5], Qt::LeftButton);
    QVERIFY(outputs.finish(*b.h.frame));
    QVERIFY(!outputs.timedOut);
    Script motors({[&] { openDialog<frmW6MotorCtrl>(b.h)->cmdReverse->click(); },
                   [&] { openDialog<frmW6MotorCtrl>(b.h)->cmdOK->click(); }});
    QTest::mouseClick(w6->imgMotorStatus[4], Qt::LeftButton);
    QVERIFY(motors.finish(*b.h.frame));
    QVERIFY(!motors.timedOut);
    QVERIFY(b.h.calls().isEmpty());
    QVERIFY(b.h.ui.messages.isEmpty());  // no demo refusal either
    turn(b.h);
    QCOMPARE(w6->lblOutputStatus[5]->text(), QStringLiteral("OFF"));
    QCOMPARE(w6->lblMotorStatus[1]->text(), QStringLiteral("Reverse"));
    // 0x8C is the same motor 2 Reverse byte that motorClicks sends on the bus, reached here
    // without any call.
    QCOMPARE(w6->MotorByte, uint8_t(0x8C));
}

void TestW6::busResetTurnsOutputsOn()
{
    W6Bench b;
    turn(b.h);
    // Motor 1 Forward gives a motor byte, 0x13, that the reset must leave alone.
    Script script({[&] { openDialog<frmW6MotorCtrl>(b.h)->cmdForward->click(); },
                   [&] { openDialog<frmW6MotorCtrl>(b.h)->cmdOK->click(); }});
    QTest::mouseClick(b.w6->imgMotorStatus[0], Qt::LeftButton);
    QVERIFY(script.finish(*b.h.frame));
    // 0xF0 sets bits 4 to 7, so outputs 5 to 8 show OFF after the poll.
    b.w6->OutputByte = 0xF0;
    turn(b.h);
    QCOMPARE(b.w6->lblOutputStatus[7]->text(), QStringLiteral("OFF"));
    b.h.bus->clearCalls();

    b.w6->mnuLocalZLTResetZLT->trigger();
    QVERIFY(b.sent("W6Set").isEmpty());  // the reset itself sends nothing to the W6
    // The reset clears the window's output byte, so the next poll draws every output ON.
    QCOMPARE(b.w6->OutputByte, uint8_t(0));
    turn(b.h);
    for (size_t n = 0; n < 8; ++n) {
        QCOMPARE(b.w6->lblOutputStatus[n]->text(), QStringLiteral("ON"));
        QCOMPARE(background(b.w6->picOutputBit[n]), kGreen);
    }
    // The motor state survives the reset.
    QCOMPARE(b.w6->lblMotorStatus[0]->text(), QStringLiteral("Forward"));
    QCOMPARE(b.w6->MotorByte, uint8_t(0x13));
}

// The two layouts, worked out by hand from the rules. Window 6000 x 4500 inner
// (6120 x 4860 outer): bands. Window 3000 x 6000 inner (3120 x 6360 outer):
// columns. No frames, so inner and outer sizes of panels and squares agree.
void TestW6::layoutRules_data()
{
    QTest::addColumn<double>("W");
    QTest::addColumn<double>("H");
    QTest::addColumn<bool>("stacked");
    QTest::addColumn<layout::TwipsRect>("title2");
    QTest::addColumn<layout::TwipsRect>("panel2");
    QTest::addColumn<layout::TwipsRect>("square3");
    QTest::addColumn<double>("numberFont");
    QTest::addColumn<layout::TwipsRect>("status3");  // "OFF"
    QTest::addColumn<layout::TwipsRect>("picture1");
    QTest::addColumn<layout::TwipsRect>("motorStatus1");

    // Bands: margin 120, titles 10 pt: 250 high; band height (4500 - 292.5 -
    // 750 - 360) / 3 = 1032.5; band margin 51.625; squares (5760 - 464.625) / 8
    // = 661.921875 wide and (1032.5 - 154.875) / 2 = 438.8125 high.
    {
        const double bm = 1032.5 / 20, sw = (5760 - 9 * bm) / 8, sh = (1032.5 - 3 * bm) / 2;
        // Status font: min(438.8125 / 40, 661.92 / 50) ≈ 10.97. The label for "OFF" is 14 x 10.97
        // x 3 ≈ 460.7 wide and 25 x 10.97 high.
        const double fs = std::min(sh / 40, sw / 50);
        const double mf = std::min(1032.5 / 80, 5760 / 600.0);  // 9.6
        const double p = std::min({1032.5 - 2 * bm, 5760 / 12.0, 960.0});  // 480
        // Both captions have seven characters, so the gap is 0. Picture 1 is centred at 6/8 of the
        // panel: left 4320 - 240 = 4080, top 516.25 - 240 = 276.25.
        const double gap = (15 * mf * 7 - 15 * mf * 7) / 4;  // "Motor 2" and "Forward"
        // Panel 2 lies two steps of 1032.5 + 250 + 120 below the first title, at 3347.5, with its
        // title 250 above and 900 wide about 3000, left 2550. Square 3 starts at 2192.27, 103.25
        // down. Motor status 1 is centred at 5040: left 4536, 1008 x 240.
        QTest::newRow("bands") << 6000.0 << 4500.0 << false
                               << layout::TwipsRect{120 + 2880 - 15 * 10 * 6 / 2.0, 292.5 + 250 + 2 * (1032.5 + 250 + 120) - 250,
                                                    15 * 10 * 6, 250}
                               << layout::TwipsRect{120, 292.5 + 250 + 2 * (1032.5 + 250 + 120), 5760, 1032.5}
                               << layout::TwipsRect{3 * sw + 4 * bm, 2 * bm, sw, sh}
                               << std::min(sh / 35, sw / 35)
                               << layout::TwipsRect{3 * sw + 4 * bm + sw / 2 - 7 * fs * 3, 2 * bm + sh + bm,
                                                    14 * fs * 3, 25 * fs}
                               << layout::TwipsRect{gap + 6 * 5760 / 8.0 - p / 2, 1032.5 / 2 - p / 2, p, p}
                               << layout::TwipsRect{7 * 5760 / 8.0 - 15 * mf * 7 / 2, 1032.5 / 2 - 25 * mf / 2,
                                                    15 * mf * 7, 25 * mf};
    }
    // Columns: margin 120, column width (3000 - 480) / 3 = 840, height 6000 -
    // 120 - 292.5 - 250 = 5337.5; column margin 42; squares 357 x (5337.5 - 378) / 8.
    {
        // bm = 840 / 20. Squares are (840 - 3 x 42) / 2 = 357 wide and 619.9375 high, so the
        // status font is min(15.50, 7.14) = 7.14.
        const double bm = 42, sw = 357, sh = (5337.5 - 9 * bm) / 8;
        const double fs = std::min(sh / 40, sw / 50);
        const double mf = std::min(5337.5 / 280, 840 / 150.0);  // 5.6
        const double p = std::min({840 - 2 * bm, 960.0, 5337.5 / 4});  // 756
        const double lh = 25 * mf;
        // 42 + 140 + 756 + 140 + 84 + 140 + 756 = 2058. Picture 1 sits a picture's height above,
        // at 1302, centred on the column middle 420, left 42.
        const double status1Top = bm + lh + p + lh + 2 * bm + lh + p;
        // Panel 2 starts at 2040, and its title is centred on 2460, left 2010. Square 3 top is
        // 2027.8125. Its label sits beside it at 441, 299.88 wide, centred at a top of 2248.53.
        // The number font is min(24.80, 14.28). Motor status 1 is at left 126, 588 wide.
        QTest::newRow("columns") << 3000.0 << 6000.0 << true
                                 << layout::TwipsRect{3 * 120 + 2 * 840 + 420 - 15 * 10 * 6 / 2.0, 292.5, 900, 250}
                                 << layout::TwipsRect{3 * 120 + 2 * 840, 292.5 + 250, 840, 5337.5}
                                 << layout::TwipsRect{bm, 3 * sh + 4 * bm, sw, sh}
                                 << std::min(sh / 25, sw / 25)
                                 << layout::TwipsRect{bm + sw + bm, 3 * sh + 4 * bm + sh / 2 - 25 * fs / 2,
                                                      14 * fs * 3, 25 * fs}
                                 << layout::TwipsRect{420 - p / 2, bm + lh + p + lh + 2 * bm + lh, p, p}
                                 << layout::TwipsRect{420 - 15 * mf * 7 / 2, status1Top, 15 * mf * 7, lh};
    }
}

namespace {

bool near(const layout::TwipsRect &a, const layout::TwipsRect &b)
{
    // Edges may differ by under 1e-6 twips, which absorbs floating rounding in the hand-worked
    // values.
    const auto close = [](double x, double y) { return qAbs(x - y) < 1e-6; };
    return close(a.left, b.left) && close(a.top, b.top) && close(a.width, b.width) && close(a.height, b.height);
}

QString show(const layout::TwipsRect &r)
{
    // Formats a rect for QVERIFY2's failure message.
    return QStringLiteral("(%1, %2; %3 x %4)").arg(r.left).arg(r.top).arg(r.width).arg(r.height);
}

} // namespace

void TestW6::layoutRules()
{
    QFETCH(double, W);
    QFETCH(double, H);
    QFETCH(bool, stacked);
    QFETCH(layout::TwipsRect, title2);
    QFETCH(layout::TwipsRect, panel2);
    QFETCH(layout::TwipsRect, square3);
    QFETCH(double, numberFont);
    QFETCH(layout::TwipsRect, status3);
    QFETCH(layout::TwipsRect, picture1);
    QFETCH(layout::TwipsRect, motorStatus1);
    layout::W6LayoutInput in;
    in.W = W;
    in.H = H;
    // The outer size adds 120 in width and 360 in height.
    in.outerW = W + 120;
    in.outerH = H + 360;
    // These caption lengths drive the gap and the motor label widths worked out above.
    in.motorStatusChars = {3, 7};  // "OFF", "Forward"
    const layout::W6Layout l = layout::W6Resize(in);
    QCOMPARE(l.stacked, stacked);
    QCOMPARE(l.margin, 120.0);
    QVERIFY2(near(l.titles[2].rect, title2), qPrintable(show(l.titles[2].rect)));
    QCOMPARE(l.titles[2].fontSize, 10.0);
    QVERIFY2(near(l.panels[2], panel2), qPrintable(show(l.panels[2])));
    QVERIFY2(near(l.squares[3], square3), qPrintable(show(l.squares[3])));
    QCOMPARE(l.numbers[3].fontSize, numberFont);
    // Compared without the square's top, so the number is placed within the square. For bands:
    // 219.41 - 10 x 12.5375 = 94.03.
    QCOMPARE(l.numbers[3].rect.top, square3.height / 2 - 10 * numberFont);
    // Output 3's label for a three-character caption.
    QVERIFY2(near(layout::W6StatusLabel(l, 3, 3), status3), qPrintable(show(layout::W6StatusLabel(l, 3, 3))));
    QVERIFY2(near(l.pictures[1], picture1), qPrintable(show(l.pictures[1])));
    QVERIFY2(near(l.motorStatus[1].rect, motorStatus1), qPrintable(show(l.motorStatus[1].rect)));
}

// Edges of the rules. Small windows: the margin follows the inner height, sizes never go negative,
// and the shape decides by H - 1.5 x menu height against W.
void TestW6::layoutEdges()
{
    layout::W6LayoutInput in;
    in.W = 2000;
    in.H = 2292;  // H - 292.5 < W: still bands
    in.outerW = in.outerH = 2400;
    layout::W6Layout l = layout::W6Resize(in);
    QVERIFY(!l.stacked);
    // Below normal size the margin shrinks to H / 25 = 91.68 instead of 120, and title fonts drop
    // to 8 pt.
    QCOMPARE(l.margin, 2292 / 25.0);
    QCOMPARE(l.titles[0].fontSize, 8.0);
    // One more twip makes H - 292.5 = 2000.5 exceed W, which switches to columns.
    in.H = 2293;
    QVERIFY(layout::W6Resize(in).stacked);

    in.W = in.H = in.outerW = in.outerH = 100;
    // Lays out bands for a 100-twip square window. Squares stay non-negative, panels keep at least
    // 1 twip of height, and fonts bottom out at 1.
    l = layout::W6ResizeHoriz(in);
    for (const layout::TwipsRect &r : l.squares)
        QVERIFY(r.width >= 0 && r.height >= 0);
    QVERIFY(l.panels[0].height >= 1);
    QCOMPARE(l.numbers[0].fontSize, 1.0);
    QCOMPARE(l.titles[0].fontSize, 1.0);

    // A longer caption keeps its label centred under the square.
    in.W = in.outerW = 6000;
    in.H = in.outerH = 4500;
    l = layout::W6ResizeHoriz(in);
    // "ON" and "OFF" give output 6 labels of different widths that share one centre.
    const layout::TwipsRect on = layout::W6StatusLabel(l, 5, 2), off = layout::W6StatusLabel(l, 5, 3);
    QCOMPARE(on.left + on.width / 2, off.left + off.width / 2);
    QCOMPARE(on.left + on.width / 2, l.squares[5].left + l.squares[5].width / 2);
}

// The window lays itself out by the rule of its shape and keeps status labels
// in place as their captions change.
void TestW6::windowFollowsItsShape()
{
    W6Bench b;
    frmW6Main *w6 = b.w6;
    // The W6 sits in an MDI subwindow, and resizing that subwindow reshapes it.
    auto *sub = qobject_cast<QMdiSubWindow *>(w6->parentWidget());
    QVERIFY(sub);
    // A wide size and a tall size. The expected shape is computed from the window's own size after
    // each resize.
    for (const QSize size : {QSize(700, 450), QSize(300, 650)}) {
        sub->resize(size);
        turn(b.h);
        const layout::W6Layout &l = w6->currentLayout();
        // The shape rule from layoutEdges applied to the live window: height less 1.5 menu
        // heights, in twips, against width.
        const bool tall = pixelsToTwips(w6->height()) - 1.5 * pixelsToTwips(w6->lblMenu()->height()) >
                          pixelsToTwips(w6->width());
        QCOMPARE(l.stacked, tall);
        QCOMPARE(w6->picMotor->geometry(), pixelRect(l.panels[2]));
        // Squares lie inside the outputs panel's frame, so their pixel rects shift by its frame
        // width.
        const int frame = w6->picOutputs->frameWidth();
        QCOMPARE(w6->picOutputBit[6]->geometry(), pixelRect(l.squares[6]).translated(frame, frame));
        // Input squares share the output squares' geometry relative to their panel.
        QCOMPARE(w6->picInputBit[6]->geometry(), w6->picOutputBit[6]->geometry());
        // A status label stands where the layout puts it, widened about its
        // centre where its text takes more room than the layout gives.
        const auto statusPlace = [&l, frame](const QLabel *label) {
            QRect r = pixelRect(layout::W6StatusLabel(l, 2, int(label->text().size()))).translated(frame, frame);
            // more is the text's advance plus 2 beyond the layout width. For example, more = 5
            // grows the rect 2 pixels left and 3 right.
            const int more = label->fontMetrics().horizontalAdvance(label->text()) + 2 - r.width();
            return more > 0 ? r.adjusted(-more / 2, 0, (more + 1) / 2, 0) : r;
        };
        QCOMPARE(w6->lblInputStatus[2]->geometry(), statusPlace(w6->lblInputStatus[2]));
        // Flipping an input moves its status label to suit the new caption.
        const bool wasOn = w6->lblInputStatus[2]->text() == QLatin1String("ON");
        // 4 sets only bit 2, so input 3 turns ON, while 0 turns it OFF.
        b.h.bus->setInputs(10, wasOn ? 0 : 4);
        turn(b.h);
        QCOMPARE(w6->lblInputStatus[2]->text(), wasOn ? QStringLiteral("OFF") : QStringLiteral("ON"));
        QCOMPARE(w6->lblInputStatus[2]->geometry(), statusPlace(w6->lblInputStatus[2]));
    }
}

// QTEST_MAIN creates the QApplication the widgets need and runs each slot. The moc include
// supplies the meta-object for TestW6.
QTEST_MAIN(TestW6)
#include "tst_w6.moc"
