/*
 * Drives the QC4 window through a simulated bus and a scripted user interface, checking each
 * command's prompts, the calls it sends, the messages it shows and what is drawn afterwards. Most
 * tests build a harness from a bus description line, load the frame, take the QC4 window from a
 * slot and clear the recorded calls, so only the command under test is seen. A turn is forced by
 * posting a user event and running the harness's turn; read-outs, needles, markers and recordings
 * are then compared with values worked out in the test. Modal register dialogs are answered from a
 * single-shot timer, and a second timer closes any still open, so a test cannot hang. The
 * simulator records each call as a string of the form name(address, args) = result and can be made
 * to refuse named calls.
 */
#include "bus/status/ZltStatus.h"
#include "devices/common/IndicatorLines.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/RecordingPanel.h"
#include "devices/common/Twips.h"
#include "devices/qc4/frmQC4CMR.h"
#include "devices/qc4/frmQC4Main.h"
#include "devices/qc4/frmQC4Mode.h"
#include "support/LineTurns.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>

using namespace zlt;
using test::FrameHarness;

namespace {

// Value every shared QC4Position slot holds right after Set Mode writes a new mode; a later turn
// replaces it only for active ports, so inactive ones keep it.
constexpr int32_t kAfterModeChange = -2147483647;
// Exact text shown, under an Error! title, whenever Set Resolution refuses an entry.
const QString kResolutionMessage =
    QStringLiteral("You entered an invalid resolution, valid resolutions are from 2 to 65535.");

// Posts a User event to the frame and then runs one turn, so the event is already queued when the
// turn starts; tests call this wherever read-outs, needles or records must catch up with the bus.
void turn(FrameHarness &h)
{
    QCoreApplication::postEvent(h.frame.get(), new QEvent(QEvent::User));
    test::runTurn(*h.frame);
}

// A QC4 alone on the bus at address 0, its ports standing still.
constexpr const char *kStanding = "QC4 1235 0 res=3600 res2=1000 pos1=11 pos2=22 pos3=-33 pos4=44\n";

// Loaded frame on the given bus line with the QC4 window from slot 0; calls made while loading are
// cleared, so each test sees only its own commands' calls.
struct QC4Bench {
    FrameHarness h;
    frmQC4Main *qc4 = nullptr;
    explicit QC4Bench(const char *bus = kStanding)
        : h(bus)
    {
        h.frame->Form_Load();
        qc4 = h.window<frmQC4Main>(0);
        h.bus->clearCalls();
    }
    // Only the QC4GetPosition entries of the recorded calls, in call order; their count tells how
    // many ports a turn read.
    QStringList positionReads()
    {
        return h.calls().filter(QStringLiteral("QC4GetPosition"));
    }
    // Sets a channel's position inside the simulator; port indexes the channels directly, so it is
    // the 0-based port.
    void place(int port, int32_t position)
    {
        h.bus->modifyDevice(qc4->MyAddress, [port, position](sim::SimDevice &d) {
            d.channels[size_t(port)].position = position;
        });
    }
    // The MDI sub-window holding the QC4 window; tests resize this to change the window's size.
    QMdiSubWindow *sub() { return qobject_cast<QMdiSubWindow *>(qc4->parentWidget()); }
};

// Acts on the first open dialog of type D once the command waits for it. The
// watchdog closes a dialog that was never answered, so no test can hang; the
// returned flag tells whether the answer ran.
template <class D>
std::shared_ptr<bool> answerDialog(FrameHarness &h, std::function<void(D *)> act)
{
    // Shared so the flag outlives this function and can be read once the command has returned.
    auto answered = std::make_shared<bool>(false);
    // After 20 ms the first open dialog of type D is answered and the loop returns, leaving any
    // other dialog alone. h is captured by reference, so the harness must outlive the timer; the
    // frame as context object drops the timer if the frame goes first.
    QTimer::singleShot(20, h.frame.get(), [&h, act, answered] {
        for (D *dialog : h.frame->clientArea()->findChildren<D *>()) {
            if (dialog->isOpen()) {
                *answered = true;
                act(dialog);
                return;
            }
        }
    });
    // After three seconds any dialog of type D still open is closed, so a command stuck waiting
    // returns and the test fails on its checks instead of hanging.
    QTimer::singleShot(3000, h.frame.get(), [&h] {
        for (D *dialog : h.frame->clientArea()->findChildren<D *>())
            if (dialog->isOpen())
                dialog->closeDialog();
    });
    return answered;
}

// Closes a register dialog the way a row names it: ok, cancel, close, or any other word for Enter.
void press(QC4RegisterDialog *dialog, const QString &how)
{
    if (how == QLatin1String("ok"))
        dialog->cmdModeOK->click();
    else if (how == QLatin1String("cancel"))
        dialog->cmdModeCancel->click();
    else if (how == QLatin1String("close"))  // torn down without either button
        dialog->closeDialog();
    else  // Enter on a check box or option presses OK
        for (QAbstractButton *box : dialog->findChildren<QAbstractButton *>())
            if (!qobject_cast<QPushButton *>(box) && !box->isHidden()) {
                // Returns after the first key, so Enter reaches the dialog only once.
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
}

// Captions of the four menu items that act on port n, counted from 1; tests check them as a group
// against the port's active bit.
QStringList portItems(int n)
{
    const QString number = QString::number(n);
    return {QStringLiteral("Set Absolute Position #") + number, QStringLiteral("Set Resolution #") + number,
            QStringLiteral("Set CMR #") + number, QStringLiteral("Reset Position #") + number};
}

// Returns an empty array when the file cannot be opened, so a recording that was never written
// fails the later comparisons.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Both coordinates, in twips, must lie within the tolerance; 0.01 by default, wider where a test
// passes its own.
bool near(const layout::TwipsPoint &a, const layout::TwipsPoint &b, double tolerance = 0.01)
{
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance;
}

// Formats a line as (x1,y1)-(x2,y2) for the failure text of QVERIFY2.
QString show(const layout::TwipsLine &l)
{
    return QStringLiteral("(%1,%2)-(%3,%4)").arg(l.from.x).arg(l.from.y).arg(l.to.x).arg(l.to.y);
}

} // namespace

// Each slot is a Qt Test function; a slot ending in _data fills the table of rows that its partner
// runs once per row.
class TestQC4 : public QObject {
    Q_OBJECT

private slots:
    void setAbsolutePosition_data();
    void setAbsolutePosition();
    void setResolution_data();
    void setResolution();
    void resetPositionAndZero();
    void portCommandFailureIsReported_data();
    void portCommandFailureIsReported();
    void setModeDialog_data();
    void setModeDialog();
    void setModeRedrawsUnchangedPorts();
    void modeDecidesWhatIsShown_data();
    void modeDecidesWhatIsShown();
    void countModeDialog_data();
    void countModeDialog();
    void failuresFailTheWindow_data();
    void failuresFailTheWindow();
    void demoValuesAndRefusals();
    void needleEndPoints_data();
    void needleEndPoints();
    void markerPlacement_data();
    void markerPlacement();
    void viewSwitching();
    void layoutFollowsTheWindow_data();
    void layoutFollowsTheWindow();
    void recordsFourPositions();
    void twoWindowsShareThePreviousPositions();
};

// Standing resolutions are 3600, 1000, 3600, 3600 (res=3600 with res2=1000), so 1001 is refused on
// port 2 but sent on port 1: an entry is checked against the port's own resolution.
void TestQC4::setAbsolutePosition_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("sent");  // empty: refused (or nothing, for an empty entry)
    // Rows name ports from 1, the call takes them from 0: port 2 is sent as 1.
    QTest::newRow("equal to the port's resolution") << 2 << "1000" << "QC4SetPosition(0, 1, 1000) = 0";
    QTest::newRow("one above the port's resolution") << 2 << "1001" << "";
    QTest::newRow("another port has its own resolution") << 1 << "1001" << "QC4SetPosition(0, 0, 1001) = 0";
    QTest::newRow("negative") << 3 << "-25" << "QC4SetPosition(0, 2, -25) = 0";
    // -2147483648 is sent as is and one less is refused, so the entry must fit a signed 32-bit
    // value.
    QTest::newRow("lowest 32-bit value") << 4 << "-2147483648" << "QC4SetPosition(0, 3, -2147483648) = 0";
    QTest::newRow("below 32 bits") << 4 << "-2147483649" << "";
    // Only the leading number of the text is taken: "12 counts" sends 12.
    QTest::newRow("leading number of a text") << 1 << "12 counts" << "QC4SetPosition(0, 0, 12) = 0";
    // An empty answer sends nothing and shows no message.
    QTest::newRow("empty answer") << 3 << "" << "";
}

void TestQC4::setAbsolutePosition()
{
    QFETCH(int, port);
    QFETCH(QString, entry);
    QFETCH(QString, sent);
    QC4Bench b;
    // The queued text answers the prompt the menu item opens; the prompt is recorded with its
    // title, text and default.
    b.h.ui.inputs.enqueue(entry);
    b.qc4->menuItem(QStringLiteral("Set Absolute Position #%1").arg(port))->trigger();

    QCOMPARE(b.h.ui.prompts.size(), 1);
    QCOMPARE(b.h.ui.prompts[0].title, QStringLiteral("Set Position of Port# %1").arg(port));
    QCOMPARE(b.h.ui.prompts[0].prompt,
             QStringLiteral("Please enter the absolute position that you want to set your QC4 Port# %1 to.").arg(port));
    // The default offered is the port's standing position, pos1 to pos4 of kStanding.
    const int32_t standing[4] = {11, 22, -33, 44};
    QCOMPARE(b.h.ui.prompts[0].defaultText, QString::number(standing[port - 1]));
    if (!sent.isEmpty()) {
        QVERIFY(b.h.ui.messages.isEmpty());
        QCOMPARE(b.h.calls(), QStringList{sent});
    } else {
        QVERIFY(b.h.calls().isEmpty());
        QCOMPARE(b.h.ui.messages.size(), entry.isEmpty() ? 0 : 1);
        if (!entry.isEmpty()) {
            QCOMPARE(b.h.ui.messages[0].text, QStringLiteral("You entered an invalid position!"));
            QCOMPARE(b.h.ui.messages[0].title, QStringLiteral("Error!"));
            QCOMPARE(b.h.ui.messages[0].icon, MsgIcon::Exclamation);
            QCOMPARE(b.h.ui.messages[0].buttons, MsgButtons::OK);
        }
    }
}

// An entry is accepted from 2 to 65536 after rounding: 1000.4 sends 1000, while 1, 0, 65537, text
// (read as 0) and values past 32 bits are refused.
void TestQC4::setResolution_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("sent");  // 0: refused
    QTest::newRow("65536 goes unchanged") << 1 << "65536" << 65536;
    QTest::newRow("2") << 2 << "2" << 2;
    QTest::newRow("1000.4 rounds") << 4 << "1000.4" << 1000;
    QTest::newRow("1") << 3 << "1" << 0;
    QTest::newRow("0") << 3 << "0" << 0;
    QTest::newRow("65537") << 1 << "65537" << 0;
    QTest::newRow("text reads as 0") << 4 << "many" << 0;
    QTest::newRow("too big for 32 bits") << 2 << "9999999999" << 0;
}

void TestQC4::setResolution()
{
    QFETCH(int, port);
    QFETCH(QString, entry);
    QFETCH(int, sent);
    QC4Bench b;
    // Read before the command, so a refusal can be shown to leave the stored resolution unchanged.
    const int32_t before = b.qc4->PortResolution[size_t(port - 1)];
    b.h.ui.inputs.enqueue(entry);
    b.qc4->menuItem(QStringLiteral("Set Resolution #%1").arg(port))->trigger();

    QCOMPARE(b.h.ui.prompts.size(), 1);
    QCOMPARE(b.h.ui.prompts[0].title, QStringLiteral("Set Resolution of Port# %1").arg(port));
    QCOMPARE(b.h.ui.prompts[0].prompt,
             QStringLiteral("Please enter the resolution that you want to set your QC4 Port# %1 to.  Valid "
                            "resolutions are from 2 to 65535.")
                 .arg(port));
    QCOMPARE(b.h.ui.prompts[0].defaultText, QString::number(before));
    if (sent == 0) {
        QCOMPARE(b.h.ui.messageTexts(), QStringList{kResolutionMessage});
        QCOMPARE(b.h.ui.messages[0].title, QStringLiteral("Error!"));
        QCOMPARE(b.h.ui.messages[0].icon, MsgIcon::Exclamation);
        QVERIFY(b.h.calls().isEmpty());
        QCOMPARE(b.qc4->PortResolution[size_t(port - 1)], before);
    } else {
        QVERIFY(b.h.ui.messages.isEmpty());
        // An accepted value is written, then read back with QC4GetResolution, in that order.
        QCOMPARE(b.h.calls(), QStringList({QStringLiteral("QC4SetResolution(0, %1, %2) = 0").arg(port - 1).arg(sent),
                                           QStringLiteral("QC4GetResolution(0, %1) = 0").arg(port - 1)}));
        QCOMPARE(b.qc4->PortResolution[size_t(port - 1)], sent);  // the value read back
    }

    // An empty answer does nothing at all.
    b.h.bus->clearCalls();
    // Called directly with the 0-based port and no queued answer: the prompt gets an empty answer,
    // so the message count stays at what the menu command left.
    b.qc4->SetResolution(port - 1);
    QVERIFY(b.h.calls().isEmpty());
    QCOMPARE(b.h.ui.messages.size(), sent == 0 ? 1 : 0);
}

void TestQC4::resetPositionAndZero()
{
    QC4Bench b;
    // Reset Position sends QC4Reset at once with no prompt; after a turn port 3 reads 0 and port 4
    // keeps its 44.
    b.qc4->menuItem(QStringLiteral("Reset Position #3"))->trigger();
    QCOMPARE(b.h.calls(), QStringList{"QC4Reset(0, 2) = 0"});
    QVERIFY(b.h.ui.prompts.isEmpty());
    turn(b.h);
    QCOMPARE(b.qc4->picPosition[2]->text(), QStringLiteral("#3 = 0"));
    QCOMPARE(b.qc4->picPosition[3]->text(), QStringLiteral("#4 = 44"));

    // After a bus reset all four ports are reset in order, each failure reported on its own.
    b.h.bus->clearCalls();
    // Makes QC4Reset fail with ZLT_ERR_DEVICE_REFUSED for the Zero call below.
    b.h.bus->injectFault({"QC4Reset", ZLT_ERR_DEVICE_REFUSED, 0, 0, {}});
    // Zero goes on after a refused reset, so four calls and four messages are recorded, and
    // DeviceFailed stays false: a refused port command is reported, not fatal.
    b.qc4->Zero();
    const QStringList resets = b.h.calls().filter(QStringLiteral("QC4Reset"));
    QCOMPARE(resets.size(), 4);
    for (int p = 0; p < 4; ++p)
        QVERIFY(resets[p].startsWith(QStringLiteral("QC4Reset(0, %1) = ").arg(p)));
    QCOMPARE(b.h.ui.messages.size(), 4);
    QVERIFY(!b.qc4->DeviceFailed);
}

// Each row refuses one named call inside one menu command; lastCall is false only where a later
// call of the same command succeeds and leaves LastResult at 0.
void TestQC4::portCommandFailureIsReported_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("dialog");  // how the count-mode dialog is closed, if it opens
    QTest::addColumn<bool>("lastCall");   // the failing call is the command's last one
    QTest::newRow("Set Absolute Position") << "QC4SetPosition" << "Set Absolute Position #2" << "5" << "" << true;
    QTest::newRow("Set Resolution, the write") << "QC4SetResolution" << "Set Resolution #3" << "500" << "" << false;
    QTest::newRow("Set Resolution, the read back")
        << "QC4GetResolution" << "Set Resolution #3" << "500" << "" << true;
    QTest::newRow("Reset Position") << "QC4Reset" << "Reset Position #4" << "" << "" << true;
    // Set CMR reads the register before opening its dialog; a refused read is reported and the
    // dialog still opens, so it must be answered.
    QTest::newRow("Set CMR, the read; the dialog still opens")
        << "QC4GetCMR" << "Set CMR #1" << "" << "cancel" << true;
    QTest::newRow("Set CMR, the write") << "QC4SetCMR" << "Set CMR #1" << "" << "ok" << true;
}

void TestQC4::portCommandFailureIsReported()
{
    QFETCH(QString, operation);
    QFETCH(QString, item);
    QFETCH(QString, entry);
    QFETCH(QString, dialog);
    QFETCH(bool, lastCall);
    QC4Bench b;
    // Keeps the driver text seen at each message, so the text shown can be compared with
    // textsAtMessages.
    b.h.captureDriverText();
    b.h.bus->injectFault({operation.toStdString(), ZLT_ERR_DEVICE_REFUSED, 0, 1, {}});
    if (!entry.isEmpty())
        b.h.ui.inputs.enqueue(entry);
    // Stays null when the row opens no dialog, so the answered flag is checked only where a dialog
    // is expected.
    std::shared_ptr<bool> answered;
    if (!dialog.isEmpty())
        answered = answerDialog<frmQC4CMR>(b.h, [dialog](frmQC4CMR *d) { press(d, dialog); });
    b.qc4->menuItem(item)->trigger();
    // Waits until no dialog is open, whether it was answered or closed by the watchdog.
    QVERIFY(test::waitForDialogsToClose(*b.h.frame));
    if (answered)
        QVERIFY(*answered);

    QCOMPARE(b.h.ui.messages.size(), 1);
    const auto &m = b.h.ui.messages[0];
    // The title carries the numeric error code, the text names the refused operation.
    QCOMPARE(m.title, QStringLiteral("Error Code %1").arg(int(ZLT_ERR_DEVICE_REFUSED)));
    QCOMPARE(m.icon, MsgIcon::Exclamation);
    QCOMPARE(m.text, b.h.textsAtMessages.value(0));
    QVERIFY2(m.text.contains(operation), qPrintable(m.text));
    QCOMPARE(b.qc4->LastResult, lastCall ? int32_t(ZLT_ERR_DEVICE_REFUSED) : 0);

    // The window stays live.
    QVERIFY(!b.qc4->DeviceFailed);
    QCOMPARE(b.h.line().table.DeviceError[0], 0);
    QVERIFY(!b.qc4->mnuLocalRestartDevice->isVisible());
    QVERIFY(b.qc4->menuItem(item)->isEnabled());
    b.h.bus->clearCalls();
    // The next turn still reads all four ports, which shows the window was not marked failed.
    turn(b.h);
    QCOMPARE(b.positionReads().size(), 4);
    QVERIFY(b.qc4->picPosition[0]->text().startsWith(QLatin1String("#1 = ")));
}

// The mode byte holds two bits per port: bit 2k is port k+1 active, bit 2k+1 its index, in the
// order of the check boxes. Toggles are box indices: toggling 4 and 6 on 0x55 clears the active
// bits of ports 3 and 4, leaving 0x05; toggling 0, 2, 4, 6 on 0xFF leaves 0xAA.
void TestQC4::setModeDialog_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("toggles");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("sent");  // -1: nothing sent
    QTest::newRow("0x55: Active boxes only, OK unchanged") << 0x55 << QList<int>{} << "ok" << 0x55;
    QTest::newRow("ports 3 and 4 off") << 0x55 << QList<int>{4, 6} << "ok" << 0x05;
    QTest::newRow("0 to every box, Enter") << 0x00 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << "enter" << 0xFF;
    QTest::newRow("index bits only") << 0xFF << QList<int>{0, 2, 4, 6} << "ok" << 0xAA;
    QTest::newRow("Cancel after changes") << 0x05 << QList<int>{0, 4} << "cancel" << -1;
}

void TestQC4::setModeDialog()
{
    QFETCH(int, mode);
    QFETCH(QList<int>, toggles);
    QFETCH(QString, how);
    QFETCH(int, sent);
    // pos=7 puts every port at 7, so after the change each active port reads 7.
    QC4Bench b(qPrintable(QStringLiteral("QC4 1235 0 mode=%1 pos=7\n").arg(mode)));
    turn(b.h);
    // Taken after a turn, so a cancelled dialog can be shown to leave the shared positions alone.
    const auto before = b.h.line().positions.QC4Position;
    b.h.bus->clearCalls();

    int shownByte = -1;
    QStringList captions;
    bool suspended = false;
    QString title;
    RegisterExchange handedBack;
    // Everything the dialog shows is captured while it is still open; the exchange is taken after
    // the button, so it holds what the dialog hands back.
    const auto answered = answerDialog<frmQC4Mode>(b.h, [&](frmQC4Mode *d) {
        shownByte = 0;
        for (int k = 0; k < 8; ++k) {
            captions << d->chkMode[size_t(k)]->text();
            if (d->chkMode[size_t(k)]->isChecked())
                shownByte |= 1 << k;
        }
        // Checked from inside the dialog: the command holds dialogOpen set while the dialog is up,
        // and the check after the command shows it cleared.
        suspended = b.h.dialogOpen();
        title = d->windowTitle();
        for (int k : toggles)
            d->chkMode[size_t(k)]->toggle();
        press(d, how);
        handedBack = d->exchange();
    });
    b.qc4->menuItem(QStringLiteral("Set Mode"))->trigger();
    QVERIFY(test::waitForDialogsToClose(*b.h.frame));
    QVERIFY(*answered);

    QCOMPARE(shownByte, mode);
    QCOMPARE(captions, QStringList({"Port 1 Active", "Port 1, Index Enabled", "Port 2 Active", "Port 2, Index Enabled",
                                    "Port 3 Active", "Port 3, Index Enabled", "Port 4 Active",
                                    "Port 4, Index Enabled"}));
    QCOMPARE(title, QStringLiteral("QC4 Mode"));
    QVERIFY(suspended);
    QVERIFY(!b.h.dialogOpen());
    // The caption handed back is the device name padded with spaces to 30 characters.
    QCOMPARE(handedBack.caption, QStringLiteral("QC4 #1235").leftJustified(30));
    QVERIFY(!handedBack.open);
    QCOMPARE(handedBack.accepted, sent >= 0);
    // Cancel sends nothing, keeps MyMode and the shared positions, and hands back the mode it was
    // shown.
    if (sent < 0) {
        QVERIFY(b.h.calls().isEmpty());
        QCOMPARE(handedBack.result, uint8_t(mode));
        QCOMPARE(b.qc4->MyMode, mode);
        QCOMPARE(b.h.line().positions.QC4Position, before);
        return;
    }
    QCOMPARE(b.h.calls(), QStringList{QStringLiteral("QC4SetMode(0, %1) = 0").arg(sent)});
    QCOMPARE(b.qc4->MyMode, sent);
    // Right after the write, before any turn, every shared slot holds kAfterModeChange.
    QCOMPARE(b.h.line().positions.QC4Position, (std::array<int32_t, 4>{kAfterModeChange, kAfterModeChange,
                                                                         kAfterModeChange, kAfterModeChange}));
    b.h.bus->clearCalls();
    turn(b.h);
    // After a turn only active ports are read: inactive ones show Disabled, keep kAfterModeChange
    // and have their four menu items disabled.
    for (int p = 0; p < 4; ++p) {
        const bool active = sent & (1 << (2 * p));
        QCOMPARE(b.qc4->picPosition[size_t(p)]->text(),
                 active ? QStringLiteral("#%1 = 7").arg(p + 1) : QStringLiteral("#%1 = Disabled").arg(p + 1));
        QCOMPARE(b.h.line().positions.QC4Position[size_t(p)], active ? 7 : kAfterModeChange);
        for (const QString &caption : portItems(p + 1))
            QCOMPARE(b.qc4->menuItem(caption)->isEnabled(), active);
    }
}

void TestQC4::setModeRedrawsUnchangedPorts()
{
    // A new resolution shows only once a position changes, or after Set Mode.
    QC4Bench b;
    const auto needleEnd = [&b] { return b.qc4->linIndicator(0).line.to; };
    const layout::TwipsPoint atStart = needleEnd();
    b.qc4->PortResolution[0] = 44;  // position 11 is now a quarter turn
    // A turn with the position unchanged leaves the needle where it was, although the resolution
    // changed.
    turn(b.h);
    QVERIFY(near(needleEnd(), atStart));
    const auto answered = answerDialog<frmQC4Mode>(b.h, [](frmQC4Mode *d) { d->cmdModeOK->click(); });
    // Set Mode confirmed unchanged still redraws every port: the needle then points left, the
    // quarter turn, reaching the dial's radius less 50 twips.
    b.qc4->SetMode();
    QVERIFY(test::waitForDialogsToClose(*b.h.frame));
    QVERIFY(*answered);
    turn(b.h);
    const layout::DialGeometry dial = b.qc4->picCircle->dialGeometry();
    QVERIFY2(near(needleEnd(), {dial.DialCenterX - (dial.DialRadius - 50.0), double(dial.DialCenterY)}, 0.5),
             qPrintable(show(b.qc4->linIndicator(0).line)));
    QCOMPARE(b.qc4->picPosition[0]->text(), QStringLiteral("#1 = 11"));

    // While another dialog holds the updates, Set Mode and Set CMR do nothing.
    b.h.setDialogOpen(true);
    b.h.bus->clearCalls();
    b.qc4->SetMode();
    b.qc4->SetCMR(0);
    QVERIFY(b.h.calls().isEmpty());
    // Either no register dialog was made, or the last one is not open.
    QVERIFY(b.h.frame->clientArea()->findChildren<QC4RegisterDialog *>().isEmpty() ||
            !b.h.frame->clientArea()->findChildren<QC4RegisterDialog *>().constLast()->isOpen());
}

void TestQC4::modeDecidesWhatIsShown_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0: nothing active") << 0x00;
    QTest::newRow("0x05: ports 1 and 2") << 0x05;
    QTest::newRow("0x55: all, no index") << 0x55;
    QTest::newRow("0xFF: all with index") << 0xFF;
    // 0x40 sets only bit 6, port 4's active bit.
    QTest::newRow("0x40: port 4 only") << 0x40;
}

void TestQC4::modeDecidesWhatIsShown()
{
    QFETCH(int, mode);
    // Positions 1 to 4 make each active read-out show its own number, #n = n.
    QC4Bench b(qPrintable(QStringLiteral("QC4 1235 0 mode=%1 pos1=1 pos2=2 pos3=3 pos4=4\n").arg(mode)));
    turn(b.h);
    QStringList reads;
    bool anyActive = false;
    for (int p = 0; p < 4; ++p) {
        const size_t i = size_t(p);
        const bool active = mode & (1 << (2 * p));
        anyActive = anyActive || active;
        if (active)
            reads << QStringLiteral("QC4GetPosition(0, %1) = 0").arg(p);
        QCOMPARE(b.qc4->picPosition[i]->text(), active ? QStringLiteral("#%1 = %1").arg(p + 1)
                                                       : QStringLiteral("#%1 = Disabled").arg(p + 1));
        QCOMPARE(b.qc4->linIndicator(p).visible, active);
        // Active read-outs show a pointing hand, since they take clicks.
        QCOMPARE(b.qc4->lblPosition[i]->cursor().shape(), active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        for (const QString &caption : portItems(p + 1))
            QCOMPARE(b.qc4->menuItem(caption)->isEnabled(), active);
        QVERIFY(b.qc4->picLinear[i]->isHidden());

        // A click on an inactive port's box does nothing.
        QTest::mouseClick(b.qc4->lblPosition[i], Qt::LeftButton);
        QTest::mouseClick(b.qc4->picPosition[i], Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(b.h.ui.prompts.size(), active ? 2 : 0);
        if (active)
            QCOMPARE(b.h.ui.prompts[1].title, QStringLiteral("Set Position of Port# %1").arg(p + 1));
        b.h.ui.prompts.clear();
    }
    // Only active ports were read, in port order.
    QCOMPARE(b.positionReads(), reads);
    // The dial shows only while at least one port is active.
    QCOMPARE(!b.qc4->picCircle->isHidden(), anyActive);
    QVERIFY(b.h.ui.messages.isEmpty());
}

void TestQC4::countModeDialog_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("value");
    // pickQuad indexes the quad options and pickCount the count-mode options; -1 leaves what the
    // value read selected. Rows give the register read, what the dialog shows for it and what OK
    // sends: 0x0D shows Non-recycle Count, which the dialog keeps hidden, and OK with no change
    // sends 0x2C.
    QTest::addColumn<int>("pickQuad");   // option index to choose, -1: none
    QTest::addColumn<int>("pickCount");  // counting-mode code to choose, -1: none
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("shownQuad");
    QTest::addColumn<QString>("shownCount");
    QTest::addColumn<int>("sent");  // -1: nothing sent
    QTest::newRow("0x28, to Quad 4 and Modulo-N")
        << 1 << 0x28 << 2 << 3 << "ok" << "Quad 1" << "Normal Count" << 0x3E;
    QTest::newRow("0x0D keeps the hidden Non-recycle Count")
        << 2 << 0x0D << -1 << -1 << "ok" << "Quad 1" << "Non-recycle Count" << 0x2C;
    QTest::newRow("0xC0, Enter") << 3 << 0xC0 << -1 << -1 << "enter" << "Non-Quadrature" << "Normal Count" << 0x20;
    QTest::newRow("0x38, to Quad 2 and Range Limit")
        << 4 << 0x38 << 1 << 1 << "ok" << "Quad 4" << "Normal Count" << 0x32;
    QTest::newRow("0x12, to Non-Quadrature") << 4 << 0x12 << 3 << -1 << "ok" << "Quad 2" << "Range Limit" << 0x22;
    QTest::newRow("Cancel after changes") << 4 << 0x28 << 1 << 1 << "cancel" << "Quad 1" << "Normal Count" << -1;
    QTest::newRow("closed without OK or Cancel") << 2 << 0x28 << 1 << 1 << "close" << "Quad 1" << "Normal Count" << -1;
}

void TestQC4::countModeDialog()
{
    QFETCH(int, port);
    QFETCH(int, value);
    QFETCH(int, pickQuad);
    QFETCH(int, pickCount);
    QFETCH(QString, how);
    QFETCH(QString, shownQuad);
    QFETCH(QString, shownCount);
    QFETCH(int, sent);
    // Address 14, so the window title and every call carry the address; only the named port's
    // register is set.
    QC4Bench b(qPrintable(QStringLiteral("QC4 1235 14 cmr%1=%2\n").arg(port).arg(value)));

    QString title, checkedQuad, checkedCount, warning;
    bool hiddenShown = true;
    RegisterExchange handedBack;
    const auto answered = answerDialog<frmQC4CMR>(b.h, [&](frmQC4CMR *d) {
        title = d->windowTitle();
        for (QRadioButton *o : d->optQuad)
            if (o->isChecked())
                checkedQuad += o->text();
        for (QRadioButton *o : d->optCountMode)
            if (o->isChecked())
                checkedCount += o->text();
        // The third count option must stay hidden in every row, even when the value read selects
        // Non-recycle Count.
        hiddenShown = !d->optCountMode[2]->isHidden();
        // The warning is split over two labels, the second one first.
        warning = d->lblGeneric[1]->text() + u' ' + d->lblGeneric[0]->text();
        if (pickQuad >= 0)
            d->optQuad[size_t(pickQuad)]->click();
        if (pickCount >= 0)
            d->optCountMode[size_t(pickCount)]->click();
        press(d, how);
        handedBack = d->exchange();
    });
    b.qc4->menuItem(QStringLiteral("Set CMR #%1").arg(port))->trigger();
    QVERIFY(test::waitForDialogsToClose(*b.h.frame));
    QVERIFY(*answered);

    QCOMPARE(title, QStringLiteral("Port %1 on QC4 at Address 14").arg(port));
    QCOMPARE(handedBack.caption, title.leftJustified(30));
    QCOMPARE(checkedQuad, shownQuad);
    QCOMPARE(checkedCount, shownCount);
    QVERIFY(!hiddenShown);
    QCOMPARE(warning, QStringLiteral("Warning: Hitting OK will reset count to zero!"));
    QVERIFY(!b.h.dialogOpen());
    QVERIFY(b.h.ui.messages.isEmpty());
    // The register is always read first, at the 0-based port.
    const QString read = QStringLiteral("QC4GetCMR(14, %1) = 0").arg(port - 1);
    // Cancel and a plain close both send only the read and keep the value read.
    if (sent < 0) {
        QCOMPARE(b.h.calls(), QStringList{read});
        QCOMPARE(b.qc4->PortCMR[size_t(port - 1)], value);
        QVERIFY(!handedBack.accepted);
    } else {
        // Only the register is written: the program resets no count itself.
        QCOMPARE(b.h.calls(), QStringList({read, QStringLiteral("QC4SetCMR(14, %1, %2) = 0").arg(port - 1).arg(sent)}));
        QCOMPARE(b.qc4->PortCMR[size_t(port - 1)], sent);
    }
}

void TestQC4::failuresFailTheWindow_data()
{
    QTest::addColumn<QString>("operation");
    // when tells at which point the fault is armed: before loading, before a turn, or before Set
    // Mode.
    QTest::addColumn<QString>("when");
    QTest::newRow("mode read at opening") << "QC4GetMode" << "open";
    QTest::newRow("resolution read at opening") << "QC4GetResolution" << "open";
    QTest::newRow("position read") << "QC4GetPosition" << "update";
    QTest::newRow("Set Mode") << "QC4SetMode" << "setmode";
}

void TestQC4::failuresFailTheWindow()
{
    QFETCH(QString, operation);
    QFETCH(QString, when);
    FrameHarness h(kStanding);
    const sim::InjectedFault fault{operation.toStdString(), ZLT_ERR_DEVICE_REFUSED, 0, 0, {}};
    if (when == QLatin1String("open"))
        h.bus->injectFault(fault);
    h.frame->Form_Load();
    auto *qc4 = h.window<frmQC4Main>(0);
    if (when == QLatin1String("update")) {
        h.bus->injectFault(fault);
        h.bus->clearCalls();
        turn(h);
        // A single refused read is enough to fail the whole window.
        QCOMPARE(h.bus->callCount("QC4GetPosition"), 1);  // the other ports are skipped
    } else if (when == QLatin1String("setmode")) {
        h.bus->injectFault(fault);
        const auto answered = answerDialog<frmQC4Mode>(h, [](frmQC4Mode *d) {
            // Unchecking box 0 clears port 1's active bit; 0x54 is what remains of the standing
            // mode, and it is kept although the write was refused.
            d->chkMode[0]->setChecked(false);
            d->cmdModeOK->click();
        });
        qc4->SetMode();
        QVERIFY(test::waitForDialogsToClose(*h.frame));
        QVERIFY(*answered);
        QCOMPARE(qc4->MyMode, 0x54);  // the new mode is kept
        // Port 4 is still active, so its slot holds kAfterModeChange.
        QCOMPARE(h.line().positions.QC4Position[3], kAfterModeChange);
    }

    QVERIFY(qc4->DeviceFailed);
    QCOMPARE(qc4->LastResult, int32_t(ZLT_ERR_DEVICE_REFUSED));
    QCOMPARE(h.line().table.DeviceError[0], int32_t(ZLT_ERR_DEVICE_REFUSED));
    // No message box: a failure that fails the window shows through the red label and the Failed
    // read-outs.
    QVERIFY(h.ui.messages.isEmpty());
    QCOMPARE(h.label(0)->palette().color(QPalette::WindowText), QColor(Qt::red));
    for (int p = 0; p < 4; ++p) {
        QCOMPARE(qc4->picPosition[size_t(p)]->text(), QStringLiteral("Failed"));
        QVERIFY(!qc4->picPosition[size_t(p)]->isEnabled());
        QVERIFY(!qc4->picPosition[size_t(p)]->isHidden());
        QVERIFY(!qc4->lblPosition[size_t(p)]->isEnabled());
        QVERIFY(!qc4->linIndicator(p).visible);
    }
    QVERIFY(!qc4->picCircle->isEnabled());
    // Every device command and every port item is off; Get Last Error, the linear view and the
    // recording panel stay on.
    QStringList off{"Set Mode", "Change Address", "Set Baud Rate", "Reset Devices", "Get Factory Info"};
    for (int n = 1; n <= 4; ++n)
        off << portItems(n);
    for (const QString &caption : off)
        QVERIFY2(!qc4->menuItem(caption)->isEnabled(), qPrintable(caption));
    for (QAction *on : {qc4->mnuLocalGetLastError, qc4->mnuLocalLinear, qc4->mnuLocalShowPicFile})
        QVERIFY2(on->isEnabled(), qPrintable(on->text()));
    QVERIFY(qc4->mnuLocalRestartDevice->isVisible());

    // Nothing reaches the device while failed, and a click on a read-out does nothing.
    h.bus->clearCalls();
    turn(h);
    QTest::mouseClick(qc4->lblPosition[0], Qt::LeftButton);
    QVERIFY(h.calls().isEmpty());
    QVERIFY(h.ui.prompts.isEmpty());

    // Restart while the device still refuses: failed again at the first refused call.
    qc4->mnuLocalRestartDevice->trigger();
    turn(h);
    QCOMPARE(qc4->DeviceFailed, when != QLatin1String("setmode"));
    QCOMPARE(qc4->mnuLocalRestartDevice->isVisible(), qc4->DeviceFailed);

    // Restart once it answers: live, every item of the active ports back.
    h.bus->clearFaults();
    qc4->mnuLocalRestartDevice->trigger();
    QVERIFY(!qc4->DeviceFailed);
    QVERIFY(!qc4->mnuLocalRestartDevice->isVisible());
    QCOMPARE(h.label(0)->palette().color(QPalette::WindowText), QColor(Qt::black));
    turn(h);
    // The mode read back on restart decides which ports come back active.
    const int32_t mode = qc4->MyMode;
    for (int p = 0; p < 4; ++p) {
        const bool active = mode & (1 << (2 * p));
        QVERIFY(qc4->picPosition[size_t(p)]->isEnabled());
        QCOMPARE(qc4->picPosition[size_t(p)]->text().contains(QLatin1String("Disabled")), !active);
        QCOMPARE(qc4->menuItem(portItems(p + 1)[0])->isEnabled(), active);
    }
    QVERIFY(qc4->picCircle->isEnabled());
    QVERIFY(qc4->menuItem(QStringLiteral("Set Mode"))->isEnabled());
}

void TestQC4::demoValuesAndRefusals()
{
    FrameHarness h;
    h.frame->Form_Load(true);
    // With the demo timer stopped, only setDemo changes the counters, so the read-outs below are
    // known.
    h.frame->tmrDemo()->stop();
    h.bus->clearCalls();
    auto *qc4 = h.window<frmQC4Main>(1);
    // The demo QC4 has every mode bit set and 3600 on each port.
    QCOMPARE(qc4->MyMode, 255);
    QCOMPARE(qc4->PortResolution, (std::array<int32_t, 4>{3600, 3600, 3600, 3600}));
    h.setDemo([](DemoState &demo) { demo.DemoCounter = {5, -6, 900, 3600}; });
    turn(h);
    QCOMPARE(qc4->picPosition[0]->text(), QStringLiteral("#1 = 5"));
    QCOMPARE(qc4->picPosition[1]->text(), QStringLiteral("#2 = -6"));
    QCOMPARE(qc4->picPosition[3]->text(), QStringLiteral("#4 = 3600"));
    QVERIFY(h.bus->calls().empty());

    QStringList off{"Set Mode", "Change Address", "Set Baud Rate", "Reset Devices", "Get Factory Info",
                    "Get Last Error"};
    for (int n = 1; n <= 4; ++n)
        off << portItems(n);
    for (const QString &caption : off)
        QVERIFY2(!qc4->menuItem(caption)->isEnabled(), qPrintable(caption));

    // The label asks for Set Absolute Position, the dial and a strip for factory information; demo
    // mode refuses each with one message, while switching to the linear view shows none.
    QTest::mouseClick(qc4->lblPosition[2], Qt::LeftButton);
    QTest::mouseClick(qc4->picCircle, Qt::LeftButton);
    qc4->mnuLocalLinear->trigger();
    QTest::mouseClick(qc4->picLinear[3], Qt::LeftButton);
    QCOMPARE(h.ui.messageTexts(), QStringList({"Set Absolute Position is not available in demo mode",
                                               "Get Factory Information is not available in demo mode",
                                               "Get Factory Information is not available in demo mode"}));
    for (const auto &m : h.ui.messages) {
        QCOMPARE(m.title, QStringLiteral("ZLT Explorer"));
        QCOMPARE(m.icon, MsgIcon::None);
        QCOMPARE(m.buttons, MsgButtons::OK);
    }
    QVERIFY(h.ui.prompts.isEmpty());
    QVERIFY(h.bus->calls().empty());
}

// The needle's angle follows position over resolution: 0 points down, and growing counts turn it
// through left, up and right. -250 of 1000 is minus a quarter, so it points right; 1342177280 of
// 1073741824 is 1.25 turns, pointing left, and twice that position does not fit 32 bits. With R of
// 1 or 0 the needle points left whatever the position.
void TestQC4::needleEndPoints_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("dx");  // direction of the needle's end, in needle lengths
    QTest::addColumn<double>("dy");
    QTest::newRow("0 points down") << 1 << 3600 << 0 << 0.0 << 1.0;
    QTest::newRow("a quarter turn points left") << 2 << 3600 << 900 << -1.0 << 0.0;
    QTest::newRow("half a turn points up") << 3 << 3600 << 1800 << 0.0 << -1.0;
    QTest::newRow("three quarters point right") << 4 << 3600 << 2700 << 1.0 << 0.0;
    QTest::newRow("negative counts turn back") << 2 << 1000 << -250 << 1.0 << 0.0;
    QTest::newRow("2P beyond 32 bits") << 1 << 1073741824 << 1342177280 << -1.0 << 0.0;
    QTest::newRow("R = 1 keeps the starting angle") << 3 << 1 << 1800 << -1.0 << 0.0;
    QTest::newRow("R = 0 keeps the starting angle") << 4 << 0 << 450 << -1.0 << 0.0;
}

void TestQC4::needleEndPoints()
{
    QFETCH(int, port);
    QFETCH(int, resolution);
    QFETCH(int, position);
    QFETCH(double, dx);
    QFETCH(double, dy);
    // Only the port under test is active, so its needle is the only one drawn.
    QC4Bench b(qPrintable(QStringLiteral("QC4 1235 0 mode=%1 res%2=%3 pos%2=%4\n")
                              .arg(1 << (2 * (port - 1)))
                              .arg(port)
                              .arg(resolution)
                              .arg(position)));
    // Big enough that the dial radius exceeds 100 twips, so the 50-twip inset still leaves a
    // needle to check.
    b.sub()->resize(400, 500);
    turn(b.h);
    const int p = port - 1;
    const IndicatorLine &needle = b.qc4->linIndicator(p);
    const layout::DialGeometry dial = b.qc4->picCircle->dialGeometry();
    QVERIFY(dial.DialRadius > 100);
    QCOMPARE(b.qc4->DialRadius, dial.DialRadius);
    // Needle length is the dial radius less 50 twips.
    const double length = dial.DialRadius - 50.0;
    const layout::TwipsPoint centre{double(dial.DialCenterX), double(dial.DialCenterY)};
    QVERIFY(needle.visible);
    QVERIFY(near(needle.line.from, centre));
    QVERIFY2(near(needle.line.to, {centre.x + dx * length, centre.y + dy * length}, 0.05), qPrintable(show(needle.line)));
    QCOMPARE(needle.colour, QC4PortColour(p));
    QCOMPARE(b.qc4->lblPosition[size_t(p)]->palette().color(QPalette::WindowText), QColor(QC4PortColour(p)));
    QVERIFY(!b.qc4->picCircle->isHidden());
    QVERIFY(b.qc4->picLinear[size_t(p)]->isHidden());

    // The needle is on screen in its port's colour, two thirds of the way out.
    const QImage shot = b.qc4->picCircle->grab().toImage();
    // Sampled two thirds of the way out, clear of the centre and the rim.
    const QPoint at = pixelPoint({centre.x + dx * length * 2 / 3, centre.y + dy * length * 2 / 3});
    // The alpha byte is forced opaque before comparing with the port colour.
    QCOMPARE(shot.pixel(at) | 0xFF000000, QC4PortColour(p));
}

void TestQC4::markerPlacement_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("position");
    // fraction is where position modulo resolution falls along the strip. A negative position
    // counts back from the right end: -1 is one count short of it, and -3600 sits at the end, not
    // at 0; with R = 1, 5 sits at the left end and -5 at the right.
    QTest::addColumn<double>("fraction");  // of the travel, A - 100
    QTest::newRow("0 at the left") << 1 << 3600 << 0 << 0.0;
    QTest::newRow("half a turn") << 2 << 3600 << 1800 << 0.5;
    QTest::newRow("one turn and a count") << 3 << 3600 << 3601 << 1.0 / 3600;
    QTest::newRow("-1 just left of the end") << 4 << 3600 << -1 << 1.0 - 1.0 / 3600;
    QTest::newRow("-3600 at the right end") << 1 << 3600 << -3600 << 1.0;
    QTest::newRow("R = 1, positive") << 2 << 1 << 5 << 0.0;
    QTest::newRow("R = 1, negative") << 3 << 1 << -5 << 1.0;
}

void TestQC4::markerPlacement()
{
    QFETCH(int, port);
    QFETCH(int, resolution);
    QFETCH(int, position);
    QFETCH(double, fraction);
    QC4Bench b(qPrintable(QStringLiteral("QC4 1235 0 res%1=%2 pos%1=%3\n").arg(port).arg(resolution).arg(position)));
    b.sub()->resize(600, 400);
    b.qc4->mnuLocalLinear->trigger();
    const int p = port - 1;
    IndicatorLineArea *strip = b.qc4->picLinear[size_t(p)];
    // Strip size in twips: A wide, B high.
    const double A = pixelsToTwips(strip->width()), B = pixelsToTwips(strip->height());
    // The marker travels over A - 100 twips from the strip's left edge.
    const double x = fraction * (A - 100);
    const IndicatorLine &marker = b.qc4->linIndicatorLinear(p);
    const IndicatorLine &shadow = b.qc4->linIndicatorLinearShadow(p);
    // The marker runs from 7% to 90% of the strip's height; the shadow is the same line shifted 25
    // twips right and down.
    QVERIFY2(near(marker.line.from, {x, 0.07 * B}) && near(marker.line.to, {x, 0.9 * B}), qPrintable(show(marker.line)));
    QVERIFY2(near(shadow.line.from, {x + 25, 0.07 * B + 25}) && near(shadow.line.to, {x + 25, 0.9 * B + 25}),
             qPrintable(show(shadow.line)));
    QCOMPARE(marker.colour, QC4PortColour(p));
    QCOMPARE(shadow.colour, ShadowColour);
    QVERIFY(marker.visible && shadow.visible);
    QVERIFY(!strip->isHidden());
    QVERIFY(b.qc4->picCircle->isHidden());

    // The port goes inactive: the marker goes, the shadow and the strip stay.
    b.qc4->MyMode &= ~(1 << (2 * p));
    turn(b.h);
    QVERIFY(!b.qc4->linIndicatorLinear(p).visible);
    QVERIFY(b.qc4->linIndicatorLinearShadow(p).visible);
    // The shadow keeps its place while the marker hides.
    QCOMPARE(b.qc4->linIndicatorLinearShadow(p).line, shadow.line);
    QVERIFY(!strip->isHidden());
    QCOMPARE(b.qc4->picPosition[size_t(p)]->text(), QStringLiteral("#%1 = Disabled").arg(port));
}

void TestQC4::viewSwitching()
{
    // 0x51 sets bits 0, 4 and 6: ports 1, 3 and 4 are active.
    QC4Bench b("QC4 1235 0 mode=0x51 pos1=10\n");  // port 2 inactive
    QVERIFY(!b.qc4->LinearView);
    QVERIFY(!b.qc4->mnuLocalRotary->isEnabled());
    QVERIFY(b.qc4->mnuLocalLinear->isEnabled());
    QVERIFY(!b.qc4->picCircle->isHidden());
    QVERIFY(b.qc4->picCircle->circlesVisible());
    QVERIFY(!b.qc4->linIndicator(1).visible);

    // In the linear view each active port gets a strip and the dial hides; port 2's strip stays
    // hidden.
    b.qc4->mnuLocalLinear->trigger();
    QVERIFY(b.qc4->LinearView);
    QVERIFY(!b.qc4->mnuLocalLinear->isEnabled());
    QVERIFY(b.qc4->mnuLocalRotary->isEnabled());
    QVERIFY(b.qc4->picCircle->isHidden());
    for (int p = 0; p < 4; ++p)
        QCOMPARE(b.qc4->picLinear[size_t(p)]->isHidden(), p == 1);
    QCOMPARE(b.qc4->picPosition[0]->text(), QStringLiteral("#1 = 10"));

    // Port 1 goes inactive in the linear view; back in the rotary view its
    // strip does not stay over the dial.
    b.qc4->MyMode = 0x50;
    turn(b.h);
    QVERIFY(!b.qc4->picLinear[0]->isHidden());
    b.qc4->mnuLocalRotary->trigger();
    QVERIFY(!b.qc4->LinearView);
    QVERIFY(b.qc4->mnuLocalLinear->isEnabled());
    QVERIFY(!b.qc4->mnuLocalRotary->isEnabled());
    QVERIFY(!b.qc4->picCircle->isHidden());
    // Back in the rotary view every strip hides, not only those of active ports.
    for (IndicatorLineArea *strip : b.qc4->picLinear)
        QVERIFY(strip->isHidden());
    QVERIFY(!b.qc4->linIndicator(0).visible);
    QVERIFY(b.qc4->linIndicator(2).visible);
}

void TestQC4::layoutFollowsTheWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("linear");
    QTest::addColumn<bool>("panel");
    QTest::newRow("wide, rotary") << QSize(700, 300) << false << false;
    QTest::newRow("tall, rotary, panel") << QSize(300, 700) << false << true;
    QTest::newRow("wide, linear, panel") << QSize(900, 420) << true << true;
    QTest::newRow("tall, linear") << QSize(260, 640) << true << false;
    QTest::newRow("square") << QSize(400, 400) << false << false;
    // The tiny row is under the minimum size, so the window keeps its minimum.
    QTest::newRow("tiny") << QSize(30, 20) << true << false;
}

void TestQC4::layoutFollowsTheWindow()
{
    QFETCH(QSize, size);
    QFETCH(bool, linear);
    QFETCH(bool, panel);
    QC4Bench b;
    QTemporaryDir dir;
    // Showing the recording panel takes its file name from the scripted queue.
    if (panel) {
        b.h.ui.fileNames.enqueue(dir.filePath(QStringLiteral("layout.txt")));
        b.qc4->mnuLocalShowPicFile->trigger();
        QVERIFY(b.qc4->mnuLocalHidePicFile->isEnabled());
    }
    if (linear)
        b.qc4->mnuLocalLinear->trigger();
    // The sub-window grows by its own margin, the difference between its size and the window's, so
    // the window itself gets the row's size.
    b.sub()->resize(size + (b.sub()->size() - b.qc4->size()));
    turn(b.h);

    frmQC4Main *w = b.qc4;
    // A window is never smaller than its minimum, nor, with the recording panel
    // shown, narrower than the panel's controls.
    QCOMPARE(w->size(), size.expandedTo(w->minimumSize()));
    if (panel)
        QVERIFY(w->width() >= w->picFile->controlsWidth());
    layout::LayoutInput in;
    in.W = pixelsToTwips(w->width());
    in.H = pixelsToTwips(w->height());
    in.menuHeight = pixelsToTwips(w->lblMenu()->height());
    // When shown, the panel counts as 620 twips of height.
    in.fileHeight = panel ? 620 : 0;
    // QC4Resize gives the expected layout from the same inputs; the window must match it after
    // conversion from twips to pixels.
    const layout::QC4Layout expected = layout::QC4Resize(in, linear);
    QCOMPARE(w->lblMenu()->pos(), QPoint(0, 0));
    for (size_t i = 0; i < 4; ++i) {
        QCOMPARE(w->picPosition[i]->geometry(), pixelRect(expected.boxes[i]));
        const QSize box = w->picPosition[i]->size();
        // The read-out font must be the size fitReadout picks for the box, its frame width and the
        // text's length.
        const auto fit = layout::fitReadout({0, 0, pixelsToTwips(box.width()), pixelsToTwips(box.height())},
                                            pixelsToTwips(w->picPosition[i]->frameWidth()),
                                            int(w->lblPosition[i]->text().size()));
        QCOMPARE(w->lblPosition[i]->font().pointSize(), fit.fontSize);
    }
    if (linear) {
        QVERIFY(expected.strips.has_value());
        for (int p = 0; p < 4; ++p) {
            QCOMPARE(w->picLinear[size_t(p)]->geometry(), pixelRect((*expected.strips)[size_t(p)]));
            QCOMPARE(w->linIndicatorLinear(p).penWidth, expected.penWidth);
            QCOMPARE(w->linIndicatorLinearShadow(p).penWidth, expected.penWidth);
        }
    } else {
        QVERIFY(expected.dial.has_value());
        QCOMPARE(w->picCircle->geometry(), pixelRect(expected.dial->rect));
        QCOMPARE(w->picCircle->dialGeometry(), expected.dial->geometry);
        QCOMPARE(w->DialCenterX, expected.dial->geometry.DialCenterX);
        for (int p = 0; p < 4; ++p)
            QCOMPARE(w->linIndicator(p).penWidth, expected.penWidth);
        // W >= H counts as wide, so the square row puts the dial to the right.
        const bool side = in.W >= in.H;
        if (side)  // the dial stands right of the boxes, else under them
            QVERIFY(w->picCircle->x() >= w->picPosition[0]->geometry().right());
        else
            QVERIFY(w->picCircle->y() >= w->picPosition[3]->geometry().bottom());
    }
    // Read-out boxes: never wider than 2500 twips side by side, never higher than 600 stacked.
    const double boxW = expected.boxes[0].width, boxH = expected.boxes[0].height;
    // Limits checked on the computed layout, so they hold for every row, the tiny one included.
    if (in.W >= in.H)
        QVERIFY(boxW <= 2500);
    else
        QVERIFY(boxH <= 600);
    // The panel's bottom edge is the window's last pixel row.
    if (panel)
        QCOMPARE(w->picFile->geometry().bottom(), w->height() - 1);
}

void TestQC4::recordsFourPositions()
{
    // Ports 2 and 4 have no step and are checked still at -7 and 9 after the turns.
    QC4Bench b("QC4 1235 0 res=3600 res2=1000 pos1=100 step1=5 pos2=-7 pos3=3 step3=-2 pos4=9\n");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qc4.txt"));
    b.h.ui.fileNames.enqueue(path);
    b.qc4->ShowDataRecordingPanel();
    QCOMPARE(b.h.ui.fileDialogs.size(), 1);
    QVERIFY(b.h.ui.fileDialogs[0].initialPath.contains(QLatin1String("QC4-0.")));
    Recorder &rec = b.qc4->recorder();
    // C locale so the seconds field matches the expected records, built with the same locale.
    rec.setLocale(QLocale::c());
    b.qc4->picFile->txtInterval->setText(QStringLiteral("100"));
    b.qc4->picFile->chkPositionChange->setChecked(true);
    QVERIFY(rec.FileOpen);
    const uint32_t start = b.h.clock.now;

    QByteArray records;
    // Each expected record: seconds since the panel opened, a tab before each of the four
    // positions read that turn, then CRLF.
    for (int i = 0; i < 3; ++i) {
        b.h.clock.now += 40;
        turn(b.h);
        const auto &pos = b.h.line().positions.QC4Position;
        records += secondsField(b.h.clock.now - start, QLocale::c()).toLatin1();
        for (int32_t v : pos)
            records += '\t' + QByteArray::number(v);
        records += "\r\n";
    }
    QCOMPARE(b.h.line().positions.QC4Position[1], -7);
    QCOMPARE(b.h.line().positions.QC4Position[3], 9);
    const QByteArray file = readAll(path);
    // Split on LF, so each header line keeps its trailing CR.
    const QList<QByteArray> lines = file.split('\n');
    QVERIFY(lines[0].startsWith("QC4#0, "));
    QVERIFY2(lines[0].endsWith(", Serial#: 1235, Address: 0, Resolution#1: 3600, Resolution#2: 1000, "
                               "Resolution#3: 3600, Resolution#4: 3600\r"),
             lines[0].constData());
    QCOMPARE(lines[1], QByteArray("Time\tPos1\tPos2\tPos3\tPos4\r"));
    // The records start after both header lines and their two LF bytes.
    QCOMPARE(file.mid(lines[0].size() + lines[1].size() + 2), records);
}

void TestQC4::twoWindowsShareThePreviousPositions()
{
    // Two standing QC4s recording on change: each compares with the set the
    // other one recorded last, so both record at every turn.
    FrameHarness h("QC4 1235 0 pos1=5; QC4 1240 1 pos1=9\n");
    h.frame->Form_Load();
    QTemporaryDir dir;
    QStringList paths;
    for (int slot = 0; slot < 2; ++slot) {
        auto *qc4 = h.window<frmQC4Main>(slot);
        QVERIFY(qc4);
        paths << dir.filePath(QStringLiteral("qc4-%1.txt").arg(slot));
        h.ui.fileNames.enqueue(paths.last());
        qc4->ShowDataRecordingPanel();
        qc4->picFile->chkPositionChange->setChecked(true);
    }
    for (int i = 0; i < 3; ++i) {
        h.clock.now += 10;
        turn(h);
    }
    // Two header lines and one record per turn: both windows record every turn although neither
    // moves.
    QCOMPARE(readAll(paths[0]).count('\n'), 2 + 3);
    QCOMPARE(readAll(paths[1]).count('\n'), 2 + 3);
    // The second window's record: 9 on port 1, 0 on the others.
    QVERIFY(readAll(paths[1]).contains("\t9\t0\t0\t0\r\n"));
    // The shared previous set is the last one recorded, the second window's.
    QCOMPARE(h.line().positions.QC4PreviousPosition, (std::array<int32_t, 4>{9, 0, 0, 0}));
}

QTEST_MAIN(TestQC4)
#include "tst_qc4.moc"
