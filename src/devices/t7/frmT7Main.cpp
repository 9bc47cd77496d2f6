/*
 * Runs the window of one T7 encoder. The constructor builds the read-outs, the indicator, the
 * command and option menus and the click targets, and InitForm reads the mode and resolution once
 * the device is known. deviceRead hands the line a job that returns a T7Reading, which
 * UpdateDisplay applies to the position read-out and to the needle or marker. Commands go through
 * deviceCall, so a driver failure stops the step that made it. The sleep caption on the mode
 * read-out is shared state: while it is shown, the next job also reads the mode.
 */
#include "frmT7Main.h"

#include "frmT7Mode.h"

#include "bus/BusDriver.h"
#include "model/Resolution.h"
#include "util/NumberText.h"
#include "bus/Interaction.h"
#include "util/MillisecondClock.h"
#include "poll/Line.h"
#include "devices/common/IndicatorArea.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/RecordingPanel.h"
#include "devices/common/Twips.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>

namespace zlt {

namespace {

// Bits of the mode byte, tested as 1 << bit: bit 1 (value 2) makes each read start with a bus
// strobe, and bit 2 (value 4) lets an absolute position go above one turn.
constexpr int kStrobeBit = 1;
constexpr int kMultiTurnBit = 2;
// deviceRead and showSleeping compare lblMode's text with this; any other text on the mode
// read-out means no mode read is due.
const QString kSleepCaption = QStringLiteral("Mode = Sleep");

// A T7 read: the mode first when the window shows the sleep, then the position.
struct T7Reading : Reading {
    // Set only when the job read the mode; mode means nothing otherwise.
    bool modeRead = false;
    int32_t mode = 0;
    int32_t position = 0;
};

// Upper-case hex with no padding or prefix: 10 gives "A", 255 gives "FF".
QString hexByte(int32_t value)
{
    return QString::number(value, 16).toUpper();
}

} // namespace

frmT7Main::frmT7Main(AppContext &context)
    : ResolutionWindow(context, QStringLiteral("T7"))
{
    setObjectName(QStringLiteral("frmT7Main"));
    setDesignSize(5670, 5130, kMinimumWidth, kMinimumHeight);

    picPosition = new ReadoutBox(QStringLiteral("picPosition"), QStringLiteral("lblPosition"),
                                 QStringLiteral("Position"), this);
    picResolution = new ReadoutBox(QStringLiteral("picResolution"), QStringLiteral("lblResolution"),
                                   QStringLiteral("Resolution"), this);
    picMode = new ReadoutBox(QStringLiteral("picMode"), QStringLiteral("lblMode"), QStringLiteral("Mode"), this);
    lblPosition = picPosition->label();
    lblResolution = picResolution->label();
    picResolution->setToolTip(QStringLiteral("Res.: the resolution, how many counts the encoder gives in one turn"));
    picMode->setToolTip(QStringLiteral("The encoder's mode byte; Set Mode in the popup shows its bits"));
    lblMode = picMode->label();
    picDisplay = new IndicatorArea(this);
    picDisplay->setObjectName(QStringLiteral("picDisplay"));
    picDisplay->setCirclesVisible(true);

    mnuLocalT7SetMode = newAction(QStringLiteral("Set Mode"), [this] { SetMode(); });
    mnuLocalT7SetOrigin = newAction(QStringLiteral("Set Origin"), [this] { SetOrigin(); });
    mnuLocalT7SetPos = newAction(QStringLiteral("Set Absolute Position"), [this] { SetAbsolutePosition(); });
    mnuLocalT7SetRes = newAction(QStringLiteral("Set Resolution"), [this] { SetResolution(); });

    mnuOptions = new QMenu(QStringLiteral("T7 &Options"), this);
    mnuSleep = newAction(QStringLiteral("Activate &Sleep Mode"), [this] { ActivateSleepMode(); });
    mnuWakeup = newAction(QStringLiteral("&Wakeup All"), [this] { WakeupAll(); });
    mnuOptions->addActions({mnuSleep, mnuWakeup});

    // mnuLocalRotary and mnuLocalLinear are connected only after buildMenus has run with this
    // spec.
    MenuSpec spec;
    spec.deviceCommands = deviceCommands();
    spec.rotaryCaption = QStringLiteral("Display Rotary Line");
    spec.linearCaption = QStringLiteral("Display Linear Line");
    spec.optionsMenu = mnuOptions;
    buildMenus(spec);
    connect(mnuLocalRotary, &QAction::triggered, this, &frmT7Main::DisplayRotaryLine);
    connect(mnuLocalLinear, &QAction::triggered, this, &frmT7Main::DisplayLinearLine);
    attachRecordingPanel(*this);

    // Each click target runs its command and carries a text made of the command's name and this
    // refusal.
    const QString refusal = QStringLiteral(" is not available in demo mode");
    for (QWidget *w : {static_cast<QWidget *>(picMode), static_cast<QWidget *>(lblMode)})
        makeClickable(w, [this] { SetMode(); }, QStringLiteral("Set Mode") + refusal);
    for (QWidget *w : {static_cast<QWidget *>(picPosition), static_cast<QWidget *>(lblPosition)})
        makeClickable(w, [this] { SetAbsolutePosition(); }, QStringLiteral("Set Absolute Position") + refusal);
    for (QWidget *w : {static_cast<QWidget *>(picResolution), static_cast<QWidget *>(lblResolution)})
        makeClickable(w, [this] { SetResolution(); }, QStringLiteral("Set Resolution") + refusal);
    // A click on the indicator asks for the factory information, not for a T7 command.
    makeClickable(picDisplay, [this] { GetFactoryInfo(); }, QStringLiteral("Get Factory Information") + refusal);
}

QList<QAction *> frmT7Main::deviceCommands() const
{
    // This same list is disabled in demo mode and for sleep, and it is re-enabled when a failure
    // clears.
    return {mnuLocalT7SetMode, mnuLocalT7SetOrigin, mnuLocalT7SetPos, mnuLocalT7SetRes};
}

void frmT7Main::ModelLoad()
{
    // Each load starts in the dial view with its circles shown.
    LinearView = false;
    offerOtherView();
    picDisplay->setCirclesVisible(true);
    showOptionsWhenAllT7();
}

QStringList frmT7Main::recordingPositions(const QLocale &) const
{
    return {integerField(MyPosition)};
}

// The sleep commands act on the whole bus: offered only when every device is a
// T7. While the scan is still opening windows the later slots are not read yet,
// so the test runs again whenever the window becomes active.
void frmT7Main::showOptionsWhenAllT7()
{
    const DeviceTable &t = ctx.line.table;
    bool allT7 = true;
    // std::min keeps the loop inside the table even when DeviceCount is larger. With no devices
    // the loop does not run, allT7 stays true and the menu is shown.
    for (int slot = 0; slot < std::min(t.DeviceCount, kTableSlots); ++slot)
        allT7 = allT7 && t.DeviceType[size_t(slot)] == TypeT7;
    mnuOptions->menuAction()->setVisible(allT7);
}

void frmT7Main::InitForm()
{
    // In demo mode the commands are disabled, but the mode and resolution are still read.
    if (demoMode())
        disableForDemo(deviceCommands());
    // Each step stops at the first failed call, so DeviceFailed and ForceRedraw are set only when
    // every read succeeded.
    if (!deviceCall(ctx.driver.T7GetMode(MyAddress, MyMode)))
        return;
    if (!deviceCall(ctx.driver.T7GetResolution(MyAddress, MyResolution)))
        return;
    // The device keeps 65536 as 0: only a resolution it cannot mean is repaired.
    if (MyResolution != 0 && MyResolution < 2) {
        // A read of 1, or of any negative value, is replaced by 3600 and then read back, so
        // MyResolution holds what the device kept.
        if (!deviceCall(ctx.driver.T7SetResolution(MyAddress, 3600)))
            return;
        if (!deviceCall(ctx.driver.T7GetResolution(MyAddress, MyResolution)))
            return;
    }
    showResolution(MyResolution);
    picMode->setText(QStringLiteral("Mode= ") + hexByte(MyMode));
    setWindowTitle(QStringLiteral("T7 #") + QString::number(MySN));
    DeviceFailed = false;
    // Makes the first UpdateDisplay draw even when the position has not changed.
    ForceRedraw = true;
}

ReadJob frmT7Main::deviceRead() const
{
    // The returned job holds plan, so its mode and readMode changes last from one run of that job
    // to the next. The window's members are copied here once and not read by the job.
    struct Plan {
        int32_t address, serial, mode;
        bool readMode;  // once: the mode read sets the strobe for the reads after it
    };
    auto plan = std::make_shared<Plan>(Plan{MyAddress, MySN, MyMode, lblMode->text() == kSleepCaption});
    return [plan](LineAccess &line) {
        auto reading = std::make_shared<T7Reading>();
        // If the mode read fails, the job returns with no position and readMode stays set, so the
        // next run tries again.
        if (plan->readMode) {
            if (!reading->ok(line.driver.T7GetMode(plan->address, reading->mode)))
                return reading;
            reading->modeRead = true;
            plan->mode = reading->mode;
            plan->readMode = false;
        }
        // A mode of 2 or 6 has the strobe bit. The strobe's result is not checked, so its call is
        // counted by hand, and the read waits 8 on the line's clock.
        if (plan->mode & (1 << kStrobeBit)) {
            line.driver.T7SetStrobe();
            ++reading->calls;
            line.clock.Sleep(8);
        }
        // Only a position that was read is stored, keyed by serial number, in the line's T7
        // positions.
        if (reading->ok(line.driver.T7GetPosition(plan->address, reading->position)))
            line.t7Positions[plan->serial] = reading->position;
        return reading;
    };
}

void frmT7Main::UpdateDisplay(const Reading &r)
{
    // This relies on the reading coming from this window's deviceRead job, which always makes a
    // T7Reading.
    const auto &reading = static_cast<const T7Reading &>(r);
    if (DeviceFailed)
        return;
    // The mode is applied before the status test. A mode read whose position read failed still
    // replaces the sleep caption, which ends further mode reads.
    if (reading.modeRead) {
        MyMode = reading.mode;
        picMode->setText(QStringLiteral("Mode = ") + QString::number(MyMode));
    }
    // Saved before the status test, so after a failure it still equals MyPosition.
    PreviousPosition = MyPosition;
    if (!deviceCall(reading.status))
        return;
    MyPosition = reading.position;
    // Only a change is erased and rewritten; the needle or marker itself is
    // drawn again every turn.
    if (PreviousPosition != MyPosition || ForceRedraw) {
        if (LinearView) {
            // The old marker is erased at the rounded earlier position. On the dial the old needle
            // is erased at its last angle, and the new angle is derived from the position, the
            // resolution and that angle.
            picDisplay->eraseMarker(marker(std::nearbyint(PreviousPosition)));
        } else {
            picDisplay->eraseLine(layout::paintedNeedle(picDisplay->dialGeometry(), NeedleAngle));
            NeedleAngle = layout::paintedNeedleAngle(MyPosition, MyResolution, NeedleAngle);
        }
        picPosition->setText(QString::number(MyPosition));
    }
    if (LinearView)
        picDisplay->paintMarker(marker(MyPosition), T7IndicatorColour);
    else
        picDisplay->paintLine(layout::paintedNeedle(picDisplay->dialGeometry(), NeedleAngle), T7IndicatorColour);
    ForceRedraw = false;
}

layout::MarkerLines frmT7Main::marker(double position)
{
    // The indicator's size, in twips; m_markerX is fed back in, so each x is derived from the last
    // one.
    const double A = pixelsToTwips(picDisplay->width()), B = pixelsToTwips(picDisplay->height());
    m_markerX = layout::paintedMarkerX(position, MyResolution, A, m_markerX);
    return layout::markerLines(m_markerX, B);
}

void frmT7Main::ClearIndicator()
{
    picDisplay->fill();
}

void frmT7Main::placeControls()
{
    const layout::LayoutInput in = layoutInput();
    const layout::T7Layout out = layout::T7Resize(in, LinearView);
    lblMenu()->move(0, 0);
    // The layout's boxes are, in order, position, resolution and mode.
    picPosition->setGeometry(pixelRect(out.boxes[0]));
    picResolution->setGeometry(pixelRect(out.boxes[1]));
    picMode->setGeometry(pixelRect(out.boxes[2]));
    // placeDial reports whether it already cleared the area, so a strip is cleared here only when
    // it did not.
    const bool cleared = picDisplay->placeDial(pixelRect(out.display.rect), out.display.geometry, out.penWidth);
    keepDial(out.display.geometry);
    if (LinearView && !cleared)
        ClearIndicator();
}

void frmT7Main::showViewIndicators()
{
    picDisplay->setCirclesVisible(!LinearView);
}

void frmT7Main::showSleeping()
{
    if (lblMode->text() != kSleepCaption)
        picMode->setText(kSleepCaption);
}

bool frmT7Main::disableForSleep()
{
    // The device commands are always disabled. The ZLT, factory and view commands are disabled
    // too, and true is returned, only while the line sleeps.
    setCommandsEnabled(deviceCommands(), false);
    if (!ctx.line.SleepMode())
        return false;
    setCommandsEnabled({mnuLocalZLTChangeAdd, mnuLocalZLTSetBaudRate, mnuLocalZLTResetZLT, mnuLocalGetFactoryInfo,
                        mnuLocalRotary, mnuLocalLinear},
                       false);
    return true;
}

void frmT7Main::showFailedState(bool failed)
{
    // On failure only the read-outs are disabled; the commands are re-enabled only when the
    // failure clears.
    if (failed)
        picPosition->setText(QStringLiteral("Failed"));
    for (QWidget *w : {static_cast<QWidget *>(picPosition), static_cast<QWidget *>(picResolution),
                       static_cast<QWidget *>(picMode), static_cast<QWidget *>(picDisplay)})
        w->setEnabled(!failed);
    if (!failed)
        setCommandsEnabled(deviceCommands(), true);
}

void frmT7Main::SetMode()
{
    // The second callback writes MyMode to the device, and it shows the mode and signals the
    // change only when that write succeeds.
    runModeDialog(true, [this](RegisterExchange exchange) { return new frmT7Mode(ctx, std::move(exchange)); }, [this] {
        if (deviceCall(ctx.driver.T7SetMode(MyAddress, MyMode))) {
            picMode->setText(QStringLiteral("Mode: ") + hexByte(MyMode));
            emit settingsChanged();
        }
    });
}

void frmT7Main::SetOrigin()
{
    deviceCall(ctx.driver.T7SetOrigin(MyAddress));
}

void frmT7Main::SetAbsolutePosition()
{
    const QString text = ctx.ui.inputText(
        QStringLiteral("Set Position"),
        QStringLiteral("Setting the position sets the given absolute position to the current position. \n\n"
                       "Please enter the absolute position that you want to set your T7 to."),
        QString::number(MyPosition));
    // An empty entry is taken as a cancel, so nothing is sent.
    if (text.isEmpty())
        return;
    const double value = NumericValue(text);
    int32_t position = 0;
    // With resolution 3600 and bit 2 clear (mode 0), an entry of 4000 is refused and 3600 passes.
    // With mode 4, 4000 passes if the text fits in position.
    const bool beyondTurn = value > MyResolution && !(MyMode & (1 << kMultiTurnBit));
    if (beyondTurn || FitsNumberType(text, position).isEmpty()) {
        invalidEntry(QStringLiteral("You entered an invalid position!"));
        return;
    }
    deviceCall(ctx.driver.T7SetPosition(MyAddress, position));
}

void frmT7Main::SetResolution()
{
    if (const std::optional<int32_t> value = askResolution()) {
        // The entered value is converted to the register form before it is written, and the value
        // read back is the one shown.
        if (!deviceCall(ctx.driver.T7SetResolution(MyAddress, Resolution(*value).toRegister())))
            return;
        int32_t readBack = 0;
        if (!deviceCall(ctx.driver.T7GetResolution(MyAddress, readBack)))
            return;
        showResolution(readBack);
        emit settingsChanged();
    }
    // The needle keeps its angle until the position changes; a strip starts clean.
    if (LinearView)
        ClearIndicator();
}

void frmT7Main::ReadSettings()
{
    // Both reads must succeed before anything in the window changes.
    if (DeviceFailed || !isLoaded())
        return;
    int32_t mode = 0, resolution = 0;
    if (!deviceCall(ctx.driver.T7GetMode(MyAddress, mode))
        || !deviceCall(ctx.driver.T7GetResolution(MyAddress, resolution)))
        return;
    MyMode = mode;
    // Read from the device, so shown as the window's set-up shows what it reads.
    picMode->setText(QStringLiteral("Mode= ") + hexByte(MyMode));
    showResolution(resolution);
    if (LinearView)
        ClearIndicator();
    ForceRedraw = true;
}

void frmT7Main::ActivateSleepMode()
{
    // The line is marked sleeping and the window disabled before the sleep command goes to the
    // bus; that command's result is not checked.
    ctx.line.setSleepMode(true);
    DisableDevice();
    ctx.driver.T7SetSleep();
}

void frmT7Main::WakeupAll()
{
    // After the bus is woken, only the command that switches to the other view is re-enabled; in
    // the strip view that is the dial command.
    ctx.driver.T7SetWakeup();
    ctx.line.setSleepMode(false);
    (LinearView ? mnuLocalRotary : mnuLocalLinear)->setEnabled(true);
}

} // namespace zlt
