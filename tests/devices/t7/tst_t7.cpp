/*
 * Tests the T7 device window by running it against a simulated bus through FrameHarness. Each test
 * builds a frame from a one-line bus description and loads it. It then triggers menu actions,
 * clicks and polling turns, and the strings queued in the harness's ui answer the window's
 * prompts. Results are checked in three places: the call log the simulated bus keeps, the prompts
 * and messages the ui captured, and the window's labels, fields and indicator image. The recording
 * tests write through the window's Recorder into temporary files and compare the bytes with
 * records rebuilt from the test clock and the positions the window showed.
 */
#include "bus/status/ZltStatus.h"
#include "devices/common/IndicatorArea.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/RecordingPanel.h"
#include "devices/common/Twips.h"
#include "devices/t7/frmT7Main.h"
#include "devices/t7/frmT7Mode.h"
#include "shell/AddressDrag.h"
#include "support/LineTurns.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QDeadlineTimer>
#include <QMdiArea>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <cctype>

using namespace zlt;
using test::FrameHarness;

namespace {

// Compared whole with the Set Position prompt, so any change to the window's wording has to be
// copied here; the space before the blank line is part of the text.
const QString kPositionPrompt = QStringLiteral(
    "Setting the position sets the given absolute position to the current position. \n\n"
    "Please enter the absolute position that you want to set your T7 to.");
// Text the Set Resolution prompt must show word for word; the range it names is the one
// setResolution_data checks at both ends.
const QString kResolutionPrompt = QStringLiteral(
    "Please enter the resolution that you want to set your T7 to.  Valid resolutions are from 2 to 65535.");

// Runs one polling turn of the frame through test::runTurn. A QEvent::User is posted to the frame
// first, so it is already in the frame's queue when the turn runs; once posted, Qt's queue owns
// and deletes the event.
void turn(FrameHarness &h)
{
    QCoreApplication::postEvent(h.frame.get(), new QEvent(QEvent::User));
    test::runTurn(*h.frame);
}

// A T7 alone on the bus, turning 5 counts at every read.
struct T7Bench {
    // Serial 1234 at address 3 with resolution 3600, which is why the calls read "(3, ...)", the
    // title reads "T7 #1234" and the default resolution in the prompts is "3600".
    FrameHarness h{"T7 1234 3 fw=0x0105 res=3600 step=5\n"};
    frmT7Main *t7 = nullptr;
    // Form_Load has to run before the window can be looked up, and clearCalls comes last so that a
    // test's call log holds only the calls made by its own actions.
    T7Bench()
    {
        h.frame->Form_Load();
        t7 = h.window<frmT7Main>(0);
        h.bus->clearCalls();
    }
};

// Gives an empty array when the file cannot be opened, so a file that was never written compares
// as empty instead of stopping the test here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Converts twips to pixels on both axes and samples the area's backing image, so the checks follow
// the painted bitmap, not the on-screen widget; each _data slot below feeds rows to the slot of
// the same name.
QRgb pixelAtTwips(IndicatorArea *area, double x, double y)
{
    return area->image().pixel(twipsToPixels(x), twipsToPixels(y));
}

} // namespace

class TestT7 : public QObject {
    Q_OBJECT

private slots:
    void setResolution_data();
    void setResolution();
    void setAbsolutePosition_data();
    void setAbsolutePosition();
    void setOriginAndZero();
    void failingCommandsFailTheWindow_data();
    void failingCommandsFailTheWindow();
    void lowResolutionIsRepairedAtOpening_data();
    void lowResolutionIsRepairedAtOpening();
    void resolution65536SurvivesReopening();
    void strobeBeforeEachRead();
    void modeReadoutForms();
    void clickShortcutsRunTheCommands();
    void needleAndMarkerOnTheIndicator();
    void layoutFollowsTheWindowShape();
    void relayoutLeavesNoStrayNeedle();
    void recordingThroughThePollingLoop_data();
    void recordingThroughThePollingLoop();
    void recordingGoesOnWhileADialogIsOpen_data();
    void recordingGoesOnWhileADialogIsOpen();
    void recordingAppendOverwriteCancel();
    void recordingSizePrompt();
    void closingTheWindowClosesItsFile();
};

// The device keeps 65536 as 0, so 65536 is accepted and sent as 0 while the readout still shows
// 65536. A fraction is rounded (1000.4 gives 1000). Values outside 2..65536, text (read as 0) and
// a number past 32 bits are refused, and the readout keeps 3600.
void TestT7::setResolution_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("sent");     // empty: nothing reaches the device
    QTest::addColumn<QString>("readout");
    QTest::newRow("65536 is sent as 0") << "65536" << "T7SetResolution(3, 0) = 0" << "Res.= 65536";
    QTest::newRow("2") << "2" << "T7SetResolution(3, 2) = 0" << "Res.= 2";
    QTest::newRow("1000.4 rounds") << "1000.4" << "T7SetResolution(3, 1000) = 0" << "Res.= 1000";
    QTest::newRow("1") << "1" << "" << "Res.= 3600";
    QTest::newRow("0") << "0" << "" << "Res.= 3600";
    QTest::newRow("65537") << "65537" << "" << "Res.= 3600";
    QTest::newRow("text reads as 0") << "many" << "" << "Res.= 3600";
    QTest::newRow("too big for 32 bits") << "9999999999" << "" << "Res.= 3600";
}

// Triggers the menu item with one answer queued, then checks that exactly one prompt was shown
// with the current resolution as its default. A refused entry gives one error box and no bus call
// at all; an accepted one gives no box and a write.
void TestT7::setResolution()
{
    QFETCH(QString, entry);
    QFETCH(QString, sent);
    QFETCH(QString, readout);
    T7Bench b;
    b.h.ui.inputs.enqueue(entry);
    b.t7->mnuLocalT7SetRes->trigger();

    QCOMPARE(b.h.ui.prompts.size(), 1);
    QCOMPARE(b.h.ui.prompts[0].title, QStringLiteral("Set Resolution"));
    QCOMPARE(b.h.ui.prompts[0].prompt, kResolutionPrompt);
    QCOMPARE(b.h.ui.prompts[0].defaultText, QStringLiteral("3600"));
    if (sent.isEmpty()) {
        QCOMPARE(b.h.ui.messages.size(), 1);
        QCOMPARE(b.h.ui.messages[0].text,
                 QStringLiteral("You entered an invalid resolution, valid resolutions are from 2 to 65535."));
        QCOMPARE(b.h.ui.messages[0].title, QStringLiteral("Error!"));
        QCOMPARE(b.h.ui.messages[0].icon, MsgIcon::Exclamation);
        QVERIFY(b.h.calls().isEmpty());
    } else {
        QVERIFY(b.h.ui.messages.isEmpty());
        QCOMPARE(b.h.calls().value(0), sent);
        // The write is followed by a read-back of the resolution. Only the first 19 characters are
        // compared, which pins the operation and address "T7GetResolution(3) " but not the
        // returned result.
        QCOMPARE(b.h.calls().value(1).left(19), QStringLiteral("T7GetResolution(3) "));
    }
    QCOMPARE(b.t7->lblResolution->text(), readout);
}

// Mode 0 refuses a position above the resolution (3600 is the limit and passes, 3601 fails); mode
// 4 (Multi-Turn) accepts 3601. A negative number passes in mode 0, the leading number of a text is
// used, and a value below the 32-bit range is refused even in mode 4.
void TestT7::setAbsolutePosition_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("sent");
    QTest::newRow("equal to the resolution") << 0 << "3600" << "T7SetPosition(3, 3600) = 0";
    QTest::newRow("above the resolution") << 0 << "3601" << "";
    QTest::newRow("above, Multi-Turn") << 4 << "3601" << "T7SetPosition(3, 3601) = 0";
    QTest::newRow("negative") << 0 << "-25" << "T7SetPosition(3, -25) = 0";
    QTest::newRow("leading number of a text") << 0 << "12 turns" << "T7SetPosition(3, 12) = 0";
    QTest::newRow("below 32 bits") << 4 << "-2147483649" << "";
}

void TestT7::setAbsolutePosition()
{
    QFETCH(int, mode);
    QFETCH(QString, entry);
    QFETCH(QString, sent);
    T7Bench b;
    // MyMode is set on the window alone, without touching the simulated device, so only the
    // window's own range check changes.
    b.t7->MyMode = mode;
    b.h.ui.inputs.enqueue(entry);
    b.t7->mnuLocalT7SetPos->trigger();
    QCOMPARE(b.h.ui.prompts.size(), 1);
    QCOMPARE(b.h.ui.prompts[0].title, QStringLiteral("Set Position"));
    QCOMPARE(b.h.ui.prompts[0].prompt, kPositionPrompt);
    // The prompt's default is the current position the window holds, whatever the opening turn
    // left there.
    QCOMPARE(b.h.ui.prompts[0].defaultText, QString::number(b.t7->MyPosition));
    if (sent.isEmpty()) {
        QCOMPARE(b.h.ui.messageTexts(), QStringList{"You entered an invalid position!"});
        QCOMPARE(b.h.ui.messages[0].title, QStringLiteral("Error!"));
        QVERIFY(b.h.calls().isEmpty());
    } else {
        QVERIFY(b.h.ui.messages.isEmpty());
        QCOMPARE(b.h.calls(), QStringList{sent});
    }
}

void TestT7::setOriginAndZero()
{
    T7Bench b;
    // Set Origin from the menu and a direct Zero() each send one T7SetOrigin to address 3, and
    // neither asks for input.
    b.t7->mnuLocalT7SetOrigin->trigger();
    b.t7->Zero();
    QCOMPARE(b.h.calls(), QStringList({"T7SetOrigin(3) = 0", "T7SetOrigin(3) = 0"}));
    QVERIFY(b.h.ui.prompts.isEmpty());
    turn(b.h);
    QCOMPARE(b.t7->MyPosition, 0);  // the device counts from its new origin (its step comes after the read)
}

// A fault is injected on the named operation and the named menu item is triggered, with an answer
// queued when the item prompts. The last row lets the resolution write succeed and fails the
// read-back that follows it.
void TestT7::failingCommandsFailTheWindow_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("entry");
    QTest::newRow("Set Origin") << "T7SetOrigin" << "Set Origin" << "";
    QTest::newRow("Set Absolute Position") << "T7SetPosition" << "Set Absolute Position" << "10";
    QTest::newRow("Set Resolution") << "T7SetResolution" << "Set Resolution" << "1000";
    QTest::newRow("read back after Set Resolution") << "T7GetResolution" << "Set Resolution" << "1000";
}

void TestT7::failingCommandsFailTheWindow()
{
    QFETCH(QString, operation);
    QFETCH(QString, item);
    QFETCH(QString, entry);
    T7Bench b;
    // Makes the next matching call to address 3 return ZLT_ERR_DEVICE_REFUSED.
    b.h.bus->injectFault({operation.toStdString(), ZLT_ERR_DEVICE_REFUSED, 3, 1, {}});
    if (!entry.isEmpty())
        b.h.ui.inputs.enqueue(entry);
    b.t7->menuItem(item)->trigger();
    QVERIFY(b.t7->DeviceFailed);
    // The refusal code is stored in the line's DeviceError table at index 0, the slot of this, the
    // only window, and the position readout changes to "Failed".
    QCOMPARE(b.h.line().table.DeviceError[0], int32_t(ZLT_ERR_DEVICE_REFUSED));
    QCOMPARE(b.t7->lblPosition->text(), QStringLiteral("Failed"));
    QVERIFY(b.h.ui.messages.isEmpty());  // a window's own failure shows no message
}

// The stored resolution comes from the bus description. Only a stored 1 is rewritten to 3600 when
// the window opens. A stored 0 means 65536 and is kept, and 2, the lowest valid value, is kept.
void TestT7::lowResolutionIsRepairedAtOpening_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("repaired");
    QTest::addColumn<int>("resolution");
    QTest::newRow("1 is repaired") << 1 << true << 3600;
    // The device keeps 65536 as 0: reading it back as "below 2" destroyed it at every opening.
    QTest::newRow("0 is 65536 and stays") << 0 << false << 65536;
    QTest::newRow("2 stays") << 2 << false << 2;
}

void TestT7::lowResolutionIsRepairedAtOpening()
{
    QFETCH(int, stored);
    QFETCH(bool, repaired);
    QFETCH(int, resolution);
    // The bus line is built from the row's stored value; qPrintable keeps its temporary byte array
    // alive until the end of this full expression, which is enough for the harness constructor.
    FrameHarness h(qPrintable(QStringLiteral("T7 1234 3 res=%1\n").arg(stored)));
    h.frame->Form_Load();
    auto *t7 = h.window<frmT7Main>(0);
    // Whether the repair write happened is read from the call log of the opening; without the
    // repair the log must hold no such write.
    QCOMPARE(h.calls().contains(QStringLiteral("T7SetResolution(3, 3600) = 0")), repaired);
    QCOMPARE(t7->MyResolution, resolution);
    QCOMPARE(t7->lblResolution->text(), QStringLiteral("Res.= %1").arg(resolution));
    QCOMPARE(t7->lblMode->text(), QStringLiteral("Mode= 0"));
    if (QTest::currentTestFailed())
        return;

    // A restart and a re-opening read the device afresh, to the same result.
    h.bus->clearCalls();
    // EnableDevice reads the device again and must reach the same resolution. Closing the
    // sub-window and dropping address 3 on the address drag then opens a new window, which
    // window(0) returns.
    t7->EnableDevice();
    QCOMPARE(t7->MyResolution, resolution);
    qobject_cast<QMdiSubWindow *>(t7->parentWidget())->close();
    h.frame->addressDrag()->lblDevice_DragDrop(3, 3);
    t7 = h.window<frmT7Main>(0);
    QVERIFY(t7 && t7->isLoaded());
    QCOMPARE(t7->lblResolution->text(), QStringLiteral("Res.= %1").arg(resolution));
    // Neither the restart nor the reopening writes a resolution, so a stored 0 is not turned into
    // a repair.
    QCOMPARE(h.bus->callCount("T7SetResolution"), 0);
}

void TestT7::resolution65536SurvivesReopening()
{
    // Set through the menu, 65536 goes to the device as 0 and reads back as 65536
    // when the window opens again.
    T7Bench b;
    b.h.ui.inputs.enqueue(QStringLiteral("65536"));
    b.t7->mnuLocalT7SetRes->trigger();
    QCOMPARE(b.t7->lblResolution->text(), QStringLiteral("Res.= 65536"));
    qobject_cast<QMdiSubWindow *>(b.t7->parentWidget())->close();
    b.h.bus->clearCalls();
    b.h.frame->addressDrag()->lblDevice_DragDrop(3, 3);
    auto *reopened = b.h.window<frmT7Main>(0);
    QVERIFY(reopened && reopened->isLoaded());
    QCOMPARE(reopened->MyResolution, 65536);
    QCOMPARE(reopened->lblResolution->text(), QStringLiteral("Res.= 65536"));
    // No resolution write on reopening: the 0 the device holds is read as 65536 rather than
    // treated as a value below 2.
    QCOMPARE(b.h.bus->callCount("T7SetResolution"), 0);
}

// Mode bit value 2 makes a turn send T7SetStrobe before the position read, and the harness clock
// records one 8 ms sleep between them. Calls and sleeps are cleared after loading so only the
// turn's are compared.
void TestT7::strobeBeforeEachRead()
{
    FrameHarness h("T7 1234 3 res=3600 mode=2\n");
    h.frame->Form_Load();
    h.bus->clearCalls();
    h.clock.sleeps.clear();
    turn(h);
    QCOMPARE(h.calls(), QStringList({"T7SetStrobe() = 0", "T7GetPosition(3) = 0"}));
    // clock.sleeps lists the length of each sleep requested during the turn; exactly one of 8 ms
    // is expected.
    QCOMPARE(h.clock.sleeps, QList<uint32_t>{8});

    // Without the bit there is no strobe and no wait.
    FrameHarness plain("T7 1234 3 res=3600 mode=0\n");
    plain.frame->Form_Load();
    plain.bus->clearCalls();
    plain.clock.sleeps.clear();
    turn(plain);
    QCOMPARE(plain.calls(), QStringList({"T7GetPosition(3) = 0"}));
    QVERIFY(plain.clock.sleeps.isEmpty());
}

// Mode 0x42 is shown as "42", in hexadecimal, right after opening. A turn in sleep mode shows
// "Mode = Sleep", and the first turn after waking shows 66, which is 0x42 in decimal, with spaces
// around the equals sign.
void TestT7::modeReadoutForms()
{
    FrameHarness h("T7 1234 3 res=3600 mode=0x42\n");
    h.frame->Form_Load();
    auto *t7 = h.window<frmT7Main>(0);
    QCOMPARE(t7->lblMode->text(), QStringLiteral("Mode= 42"));  // hexadecimal after opening
    h.frame->line().setSleepMode(true);
    turn(h);
    QCOMPARE(t7->lblMode->text(), QStringLiteral("Mode = Sleep"));
    h.frame->line().setSleepMode(false);
    turn(h);
    QCOMPARE(t7->lblMode->text(), QStringLiteral("Mode = 66"));  // decimal after a wakeup
    QCOMPARE(t7->windowTitle(), QStringLiteral("T7 #1234"));
}

// A left click on the position label opens Set Position and a click on the resolution picture
// opens Set Resolution, in that order; no input is queued, so neither prompt gets an answer.
void TestT7::clickShortcutsRunTheCommands()
{
    T7Bench b;
    QTest::mouseClick(b.t7->lblPosition, Qt::LeftButton);
    QTest::mouseClick(b.t7->picResolution, Qt::LeftButton);
    QCOMPARE(b.h.ui.prompts.size(), 2);
    QCOMPARE(b.h.ui.prompts[0].title, QStringLiteral("Set Position"));
    QCOMPARE(b.h.ui.prompts[1].title, QStringLiteral("Set Resolution"));
    // A failed window ignores clicks on its read-outs.
    b.t7->DisableDevice();
    QTest::mouseClick(b.t7->lblPosition, Qt::LeftButton);
    QCOMPARE(b.h.ui.prompts.size(), 2);
}

// The dial's centre and radius come from the area's own geometry, and pixels are sampled at half
// the radius, along the needle and clear of the centre where needles overlap.
void TestT7::needleAndMarkerOnTheIndicator()
{
    T7Bench b;
    IndicatorArea *area = b.t7->picDisplay;
    const layout::DialGeometry dial = area->dialGeometry();
    const double cx = dial.DialCenterX, cy = dial.DialCenterY, r = dial.DialRadius;
    // Sets the simulated channel's step to 0 and its position to the target, so the next read
    // returns exactly that count, and checks that the window took it.
    auto drawAt = [&b](int32_t position) {
        b.h.bus->modifyDevice(3, [position](sim::SimDevice &d) {
            d.channels[0].step = 0;
            d.channels[0].position = position;
        });
        turn(b.h);
        QCOMPARE(b.t7->MyPosition, position);
    };
    drawAt(0);  // straight up
    QCOMPARE(pixelAtTwips(area, cx, cy - r / 2), T7IndicatorColour);
    QCOMPARE(pixelAtTwips(area, cx + r / 2, cy), DialBackgroundColour);
    // 900 of 3600 counts is a quarter turn, so the needle points right, and the pixel above the
    // centre has gone back to the background colour.
    drawAt(900);  // a quarter turn: right, and the old needle is gone
    QCOMPARE(pixelAtTwips(area, cx + r / 2, cy), T7IndicatorColour);
    QCOMPARE(pixelAtTwips(area, cx, cy - r / 2), DialBackgroundColour);

    // The linear view: the strip is cleared, and -1 sits just left of the end of travel.
    b.t7->mnuLocalLinear->trigger();
    QVERIFY(b.t7->LinearView);
    QVERIFY(!b.t7->mnuLocalLinear->isEnabled());
    QVERIFY(b.t7->mnuLocalRotary->isEnabled());
    QVERIFY(!area->circlesVisible());
    // The device mode and the window's MyMode are both set to 4, so the read keeps the count -1
    // and the window draws it as a multi-turn value.
    b.h.bus->modifyDevice(3, [](sim::SimDevice &d) { d.mode = 4; });  // multi-turn keeps negative counts
    b.t7->MyMode = 4;
    drawAt(-1);
    const double A = pixelsToTwips(area->width()), B = pixelsToTwips(area->height());
    // The strip's travel is A - 100 twips and one count is (A - 100) / 3600 of it, so -1 must land
    // within one count (plus one twip of rounding) left of the travel's end. For A = 3700: travel
    // 3600, so x must lie in [3598, 3600).
    const double x = layout::paintedMarkerX(-1, 3600, A, 0);
    QVERIFY2(x >= A - 100 - (A - 100) / 3600 - 1 && x < A - 100, qPrintable(QStringLiteral("x %1 A %2").arg(x).arg(A)));
    // The marker is sampled at mid-height of the strip, at the x the layout function computed.
    QCOMPARE(pixelAtTwips(area, x, 0.5 * B), T7IndicatorColour);
    QCOMPARE(pixelAtTwips(area, cx, cy - r / 2), DialBackgroundColour);  // the needle went with the clear

    b.t7->mnuLocalRotary->trigger();
    QVERIFY(area->circlesVisible());
    QVERIFY(!b.t7->LinearView);
}

// At 700x300 the window is wide: read-outs on the left 15 twips in, the indicator to their right
// with the same top. At 300x700 it is tall: the indicator below the mode box, 15 twips in. At
// 40x30 the layout must still give a width that is not negative and keep the menu label at the
// origin.
void TestT7::layoutFollowsTheWindowShape()
{
    T7Bench b;
    auto *sub = qobject_cast<QMdiSubWindow *>(b.t7->parentWidget());
    sub->resize(700, 300);  // wide: read-outs left, indicator right
    QCOMPARE(b.t7->picPosition->x(), twipsToPixels(15));
    QVERIFY(b.t7->picDisplay->x() > b.t7->picPosition->x() + b.t7->picPosition->width());
    QCOMPARE(b.t7->picDisplay->y(), b.t7->picPosition->y());
    sub->resize(300, 700);  // tall: indicator under the read-outs
    QVERIFY(b.t7->picDisplay->y() > b.t7->picMode->y() + b.t7->picMode->height());
    QCOMPARE(b.t7->picDisplay->x(), twipsToPixels(15));
    sub->resize(40, 30);  // tiny: nothing breaks
    QVERIFY(b.t7->picDisplay->width() >= 0);
    QCOMPARE(b.t7->lblMenu()->pos(), QPoint(0, 0));
}

// With the position held at 900, the needle is painted after a tall resize, then the window is
// resized smaller without another turn. The new dial must carry a needle at its new place and no
// indicator-coloured pixel outside the new needle's bounds, so the relayout itself has to erase
// the old needle.
void TestT7::relayoutLeavesNoStrayNeedle()
{
    T7Bench b;
    b.h.bus->modifyDevice(3, [](sim::SimDevice &d) {
        d.channels[0].step = 0;
        d.channels[0].position = 900;
    });
    auto *sub = qobject_cast<QMdiSubWindow *>(b.t7->parentWidget());
    sub->resize(300, 700);
    turn(b.h);
    IndicatorArea *area = b.t7->picDisplay;
    // paintedNeedle gives the line the indicator draws for this geometry and angle; its midpoint
    // is a pixel that has to carry the needle colour.
    const layout::TwipsLine before = layout::paintedNeedle(area->dialGeometry(), b.t7->NeedleAngle);
    const layout::TwipsPoint mid{(before.from.x + before.to.x) / 2, (before.from.y + before.to.y) / 2};
    QCOMPARE(pixelAtTwips(area, mid.x, mid.y), T7IndicatorColour);

    sub->resize(300, 500);  // a smaller dial: the old needle must not stay behind
    const layout::TwipsLine after = layout::paintedNeedle(area->dialGeometry(), b.t7->NeedleAngle);
    // The smaller dial must move the needle's tip; otherwise the stray check below proves nothing.
    QVERIFY(before.to.y != after.to.y || before.to.x != after.to.x);
    QCOMPARE(pixelAtTwips(area, (after.from.x + after.to.x) / 2, (after.from.y + after.to.y) / 2), T7IndicatorColour);
    int blue = 0, stray = 0;
    const QImage &image = area->image();
    const QLine drawn = pixelLine(after);
    // The allowed region is the drawn line's bounding box widened by the pen width plus 2 pixels,
    // to cover the pen's thickness and antialiasing.
    const QRect near = lineBounds(drawn, area->penWidth() + 2);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == T7IndicatorColour) {
                ++blue;
                stray += near.contains(x, y) ? 0 : 1;
            }
    QVERIFY(blue > 0);
    QCOMPARE(stray, 0);
}

// One row per kind of modal interaction that can hold the screen's thread: a prompt, the Set Mode
// dialog, and a message box.
void TestT7::recordingGoesOnWhileADialogIsOpen_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Set Resolution prompt") << "resolution";
    QTest::newRow("Set Mode dialog") << "mode";
    QTest::newRow("message box") << "message";
}

// A dialog or box left open holds neither the line nor the recording. The
// line reads on its own thread while the screen's thread is held (here by the
// test, as by a box a person leaves open), and every reading is shown and
// recorded once, in order, at interval 0.
void TestT7::recordingGoesOnWhileADialogIsOpen()
{
    QFETCH(QString, dialog);
    T7Bench b;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("open.txt"));
    b.h.ui.fileNames.enqueue(path);
    b.t7->mnuLocalShowPicFile->trigger();
    b.t7->recorder().setLocale(QLocale::c());
    b.t7->picFile->txtInterval->setText(QStringLiteral("0"));
    b.t7->picFile->chkInterval->setChecked(true);
    QVERIFY(b.t7->recorder().FileOpen);
    // Counts the header lines written when the file opened, so parsing later starts after them.
    const qsizetype header = readAll(path).count('\n');

    constexpr int kTurnsWhileOpen = 5;
    QList<int32_t> shown;
    // displayUpdated gives the positions in the order the window showed them; they are compared
    // with the recorded ones.
    connect(b.t7, &DeviceWindow::displayUpdated, b.t7, [&] { shown << b.t7->MyPosition; });
    bool readWhileHeld = false;
    // Runs inside the dialog, on the screen's thread. It lets the line make five reads one at a
    // time, then waits up to kLineWaitMs, sleeping in 1 ms steps without running events, for the
    // bus to log five position reads. readWhileHeld is true only if the five reads happened and
    // none of them had been shown yet.
    auto whileOpen = [&] {
        QCoreApplication::processEvents();  // what came before the box has ended
        Line &line = b.h.frame->line();
        line.setStepped(true);
        for (int i = 0; i < kTurnsWhileOpen; ++i)
            line.allowTurn();
        // The screen's thread runs no event meanwhile.
        QDeadlineTimer deadline(test::kLineWaitMs);
        while (b.h.bus->callCount("T7GetPosition") < kTurnsWhileOpen && !deadline.hasExpired())
            QThread::msleep(1);
        readWhileHeld = b.h.bus->callCount("T7GetPosition") == kTurnsWhileOpen && shown.isEmpty();
    };
    // Time goes by as the line reads: each call takes 100 ms of the test's clock.
    b.h.bus->setCallDelay(std::chrono::milliseconds(1));
    b.h.bus->setSleeper([&b](std::chrono::microseconds) { b.h.clock.now += 100; });
    b.h.bus->clearCalls();
    if (dialog == QLatin1String("resolution")) {
        // The prompt hook runs whileOpen before the queued "1000" answers the prompt, so the reads
        // happen while the prompt is up; the new resolution also takes effect.
        b.h.ui.onPrompt = [&](const test::RecordingInteraction::Prompt &) { whileOpen(); };
        b.h.ui.inputs.enqueue(QStringLiteral("1000"));
        b.t7->mnuLocalT7SetRes->trigger();
        QCOMPARE(b.t7->MyResolution, 1000);
    } else if (dialog == QLatin1String("mode")) {
        // Set Mode does not block on its dialog, so the timer queued here fires once the dialog is
        // up, holds the thread, then cancels it; the test then waits for the dialogs to close.
        QTimer::singleShot(0, b.h.frame.get(), [&] {
            whileOpen();
            b.h.frame->clientArea()->findChild<frmT7Mode *>()->cmdCancel->click();
        });
        b.t7->mnuLocalT7SetMode->trigger();
        QVERIFY(test::waitForDialogsToClose(*b.h.frame));
    } else {
        // Get Last Error shows a message box; its hook holds the thread while the box is up.
        b.h.ui.onMessage = [&](const test::RecordingInteraction::Message &) { whileOpen(); };
        b.t7->mnuLocalGetLastError->trigger();
        QCOMPARE(b.h.ui.messageTexts(), QStringList{"No errors found"});
    }
    QVERIFY(readWhileHeld);
    // Once the thread is free again, the five readings are shown in turn; this waits until all
    // five have arrived.
    QVERIFY(test::waitFor([&] { return shown.size() == kTurnsWhileOpen; }));
    // Each position read while the dialog was open is in the file, in order
    // (a new resolution also writes a header and column line, which are no record).
    const QList<QByteArray> lines = readAll(path).split('\n').mid(header);
    QList<int32_t> recorded;
    for (const QByteArray &line : lines)
        if (!line.isEmpty() && std::isdigit(static_cast<unsigned char>(line.front())))
            recorded << line.split('\t').value(1).trimmed().toInt();
    QCOMPARE(recorded, shown);
    // First and last readings differ, so the five records come from a moving device rather than
    // one value repeated.
    QVERIFY(shown.constLast() != shown.constFirst());
    // Unchecking the box closes the file before QTemporaryDir removes its folder.
    b.t7->picFile->chkInterval->setChecked(false);
}

// interval records on a 100 ms interval; change records when the position moved since the last
// record; step is the counts the device moves per read. The last row checks that the interval
// still records a device that stands still.
void TestT7::recordingThroughThePollingLoop_data()
{
    QTest::addColumn<bool>("interval");
    QTest::addColumn<bool>("change");
    QTest::addColumn<int>("step");
    QTest::newRow("interval only") << true << false << 5;
    QTest::newRow("change only, moving") << false << true << 5;
    QTest::newRow("change only, standing") << false << true << 0;
    QTest::newRow("both") << true << true << 0;
}

void TestT7::recordingThroughThePollingLoop()
{
    QFETCH(bool, interval);
    QFETCH(bool, change);
    QFETCH(int, step);
    T7Bench b;
    // The step is set before recording starts, so every turn of the loop sees the row's motion.
    b.h.bus->modifyDevice(3, [step](sim::SimDevice &d) { d.channels[0].step = step; });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.txt"));
    b.h.ui.fileNames.enqueue(path);
    b.t7->mnuLocalShowPicFile->trigger();
    // Opening the panel asks once for a file name (title "Data Filename") and swaps the Show and
    // Hide items.
    QVERIFY(!b.t7->mnuLocalShowPicFile->isEnabled());
    QVERIFY(b.t7->mnuLocalHidePicFile->isEnabled());
    QCOMPARE(b.h.ui.fileDialogs.size(), 1);
    QCOMPARE(b.h.ui.fileDialogs[0].title, QStringLiteral("Data Filename"));
    Recorder &rec = b.t7->recorder();
    // The C locale fixes the decimal point of the time field, so the expected bytes built below
    // match.
    rec.setLocale(QLocale::c());
    b.t7->picFile->txtInterval->setText(QStringLiteral("100"));
    b.t7->picFile->chkInterval->setChecked(interval);
    b.t7->picFile->chkPositionChange->setChecked(change);
    QVERIFY(rec.FileOpen);
    const uint32_t start = b.h.clock.now;

    // Turns 60 ms apart: the interval fires at every second turn or so, the
    // change trigger whenever the position moved since the last record.
    QByteArray records;
    int32_t lastRecorded = b.t7->MyPreviousPos;
    uint32_t due = start;
    // Rebuilds the expected file from the clock and positions. The interval is due once the clock
    // has passed `due`, and `due` moves on by 100 per record, not from the current time. From
    // start 0: 60 records (due 100), 120 records (200), 180 does not, 240 records (300), 300 does
    // not, since 300 - 300 is not above 0.
    for (int i = 0; i < 8; ++i) {
        b.h.clock.now += 60;
        turn(b.h);
        // The difference is taken as a signed 32-bit number, so the comparison still holds if the
        // millisecond clock wraps.
        const bool intervalDue = interval && int32_t(b.h.clock.now - due) > 0;
        const bool changeDue = change && b.t7->MyPosition != lastRecorded;
        if (intervalDue || changeDue) {
            due += 100;
            lastRecorded = b.t7->MyPosition;
            // Time is the milliseconds since start, written as seconds by secondsField, then a tab
            // and the position, ending in CR LF.
            records += secondsField(b.h.clock.now - start, QLocale::c()).toLatin1() + '\t' +
                       QByteArray::number(b.t7->MyPosition) + "\r\n";
        }
    }
    const QByteArray file = readAll(path);
    const QList<QByteArray> lines = file.split('\n');
    QVERIFY(lines[0].startsWith("T7#3, "));
    QVERIFY(lines[0].endsWith(", Serial#: 1234, Address: 3, Resolution: 3600\r"));
    QCOMPARE(lines[1], QByteArray("Time\tPosition\r"));
    // The records start after the two header lines and the two '\n' that split() removed from
    // them.
    QCOMPARE(file.mid(lines[0].size() + lines[1].size() + 2), records);
    // A device standing still gives at most one change record, the first position if it differs
    // from MyPreviousPos; moving or interval rows give at least three over 8 turns.
    if (step == 0 && !interval)
        QVERIFY(records.count('\n') <= 1);  // standing still: one record at most
    else
        QVERIFY(records.count('\n') >= 3);

    // Clearing the last box closes the file; records stop.
    b.t7->picFile->chkInterval->setChecked(false);
    b.t7->picFile->chkPositionChange->setChecked(false);
    QVERIFY(!rec.FileOpen);
    b.h.clock.now += 500;
    turn(b.h);
    QCOMPARE(readAll(path), file);
}

// The first check-and-clear creates the file with a header and a column line (2 line ends). Each
// later check finds the file and asks Yes, No or Cancel: No appends a second header pair (4 line
// ends), Yes starts over (2 again), and Cancel clears both boxes, leaves no file open and asks for
// a new file name.
void TestT7::recordingAppendOverwriteCancel()
{
    T7Bench b;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t7.txt"));
    b.h.ui.fileNames.enqueue(path);
    b.t7->ShowDataRecordingPanel();
    QCheckBox *box = b.t7->picFile->chkInterval;
    box->setChecked(true);
    box->setChecked(false);
    const QByteArray once = readAll(path);
    // The header and column lines end in '\n', so two line ends mean an empty recording.
    QCOMPARE(once.count('\n'), 2);

    // No: append, a second header and column line.
    b.h.ui.answers.enqueue(MsgResult::No);
    box->setChecked(true);
    box->setChecked(false);
    QCOMPARE(b.h.ui.messages.size(), 1);
    QCOMPARE(b.h.ui.messages[0].title, QStringLiteral("Overwrite existing file?"));
    QCOMPARE(b.h.ui.messages[0].text,
             QStringLiteral("The file (t7.txt) already exists, do you want to overwrite it?\r\nPress Yes to "
                            "Overwrite.\r\nPress No to Add to it.\r\nPress Cancel to choose a different filename."));
    QCOMPARE(b.h.ui.messages[0].buttons, MsgButtons::YesNoCancel);
    QCOMPARE(readAll(path).count('\n'), 4);
    QCOMPARE(readAll(path).count("Time\tPosition"), 2);

    // Yes: overwritten, one header again.
    b.h.ui.answers.enqueue(MsgResult::Yes);
    box->setChecked(true);
    box->setChecked(false);
    QCOMPARE(readAll(path).count('\n'), 2);

    // Cancel: both boxes cleared, Change File asked, no file open.
    b.h.ui.answers.enqueue(MsgResult::Cancel);
    const int dialogs = int(b.h.ui.fileDialogs.size());
    box->setChecked(true);
    QVERIFY(!box->isChecked());
    QVERIFY(!b.t7->picFile->chkPositionChange->isChecked());
    QVERIFY(!b.t7->recorder().FileOpen);
    QCOMPARE(b.h.ui.fileDialogs.size(), dialogs + 1);
}

// setBytesPerFactor(200) makes the limit factor × 200 bytes. With interval 0 a record is written
// every turn, 10 ms apart, until the limit raises the size question. Yes raises the frame's factor
// to 2, so the next question names 400 bytes; No then closes the file and clears the interval box.
void TestT7::recordingSizePrompt()
{
    T7Bench b;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    b.h.ui.fileNames.enqueue(path);
    b.t7->ShowDataRecordingPanel();
    Recorder &rec = b.t7->recorder();
    rec.setBytesPerFactor(200);  // a limit the test reaches quickly
    b.t7->picFile->txtInterval->setText(QStringLiteral("0"));
    b.t7->picFile->chkInterval->setChecked(true);
    b.h.ui.answers.enqueue(MsgResult::Yes);
    // The loop is bounded at 40 turns and stops as soon as a message has arrived.
    for (int i = 0; i < 40 && b.h.ui.messages.isEmpty(); ++i) {
        b.h.clock.now += 10;
        turn(b.h);
    }
    QCOMPARE(b.h.ui.messages.size(), 1);
    QCOMPARE(b.h.ui.messages[0].title, QStringLiteral("File size error"));
    QCOMPARE(b.h.ui.messages[0].text,
             QStringLiteral("T7#1234's file size exceeded the maximum file size of: 200 bytes.  Do you want to "
                            "continue?\r\nPress Yes to increase the max filesize and continue recording."));
    // The factor is held by the frame, not by the window's recorder.
    QCOMPARE(b.h.frame->maxFileSizeFactor(), int16_t(2));
    QVERIFY(rec.FileOpen);

    // No at the next limit ends the recording.
    b.h.ui.answers.enqueue(MsgResult::No);
    for (int i = 0; i < 40 && b.h.ui.messages.size() < 2; ++i) {
        b.h.clock.now += 10;
        turn(b.h);
    }
    QCOMPARE(b.h.ui.messages.size(), 2);
    QVERIFY(b.h.ui.messages[1].text.contains(QLatin1String("400 bytes")));
    QVERIFY(!rec.FileOpen);
    QVERIFY(!b.t7->picFile->chkInterval->isChecked());
}

// Closing the MDI sub-window closes the recording file with it.
void TestT7::closingTheWindowClosesItsFile()
{
    T7Bench b;
    QTemporaryDir dir;
    b.h.ui.fileNames.enqueue(dir.filePath(QStringLiteral("closing.txt")));
    b.t7->ShowDataRecordingPanel();
    b.t7->picFile->chkInterval->setChecked(true);
    QVERIFY(b.t7->recorder().FileOpen);
    qobject_cast<QMdiSubWindow *>(b.t7->parentWidget())->close();
    QVERIFY(!b.t7->recorder().FileOpen);
}

QTEST_MAIN(TestT7)
#include "tst_t7.moc"
