/*
 * Shows one VL3 dual display and drives its commands, its output bits and the feeding of either
 * LCD from a T7 window. The constructor builds the read-outs, two rows of eight bit squares, the
 * dial, the two strips and the menu items. deviceRead copies the feed choices and the matching T7
 * positions from the window, then returns a job that the line runs with its LineAccess. That job
 * writes any fed LCD, then reads both positions and the inputs into a VL3Reading, which
 * UpdateDisplay draws. Both positions also go into the program-wide pair
 * ctx.line.positions.VL3Position, which recording reads back.
 */
#include "frmVL3Main.h"

#include "frmVL3Mode.h"

#include "bus/BusDriver.h"
#include "model/Resolution.h"
#include "util/NumberText.h"
#include "bus/Interaction.h"
#include "util/MillisecondClock.h"
#include "poll/Line.h"
#include "devices/common/IndicatorArea.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/RecordingPanel.h"
#include "devices/common/frmDigital.h"
#include "devices/common/Twips.h"
#include "devices/t7/frmT7Main.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>

namespace zlt {

namespace {

// A set input bit is green, a clear one red; outputs are active low, so a set
// output bit is drawn red.
const QColor kBitSet(0x00, 0xFF, 0x00), kBitClear(0xFF, 0x00, 0x00);
// Display #1 is blue, display #2 black: read-out, needle and marker alike.
constexpr std::array<QRgb, 2> kDisplayColour = {0xFF0000FF, 0xFF000000};
// listedT7s stops at this many windows, so the prompt offers the numbers 1 to 16 at most.
constexpr int kMaxListedT7s = 16;
constexpr uint32_t kFeedPause = 40;  // ms between writing the two LCDs
// Upper bound of the input check in UpdateDisplay; values from 0 up to and including this pass.
constexpr int kMaxInputValue = 256;
// The Output Control dialog's two states.
constexpr int kOutputOn = 1, kOutputOff = 2;

// Indexed by bit number; each becomes the tool tip of input square n.
const std::array<const char *, 8> kInputTips = {
    "Bit 0, Push Button #1 State", "Bit 1, Push Button #2 State", "Bit 2, Push Button #3 State",
    "Bit 3, TTL Input #1 State",   "Bit 4, TTL Input #2 State",   "Bit 5, TTL Input #3 State",
    "Bit 6, TTL Input #4 State",   "Bit 7, Back Switch State"};
// Indexed by bit number; each becomes the tool tip of output square n and, through it, the title
// of that bit's Output Control dialog.
const std::array<const char *, 8> kOutputTips = {
    "Bit 0, \"Push\"  PB #1",          "Bit 1, \"Push\"  PB #2",
    "Bit 2, \"Push\"  PB #3",          "Bit 3, Control TTL Output #1",
    "Bit 4, Control TTL Output #2",    "Bit 5, Control TTL Output #3",
    "Bit 6, OR this value with TTL Input #4", "Bit 7, OR this value with Back Switch"};

// UpdateDisplay sets the colour of all eight output squares on every update, so the palette is
// only replaced when the colour really changes.
void setSquareColour(QFrame *square, const QColor &colour)
{
    QPalette pal = square->palette();
    if (pal.color(QPalette::Window) == colour)
        return;
    pal.setColor(QPalette::Window, colour);
    square->setPalette(pal);
}

} // namespace

// Always formats in the C locale, so the read-outs and the default text of the position prompt use
// the same form whatever the user's locale. recordingPositions passes its own locale instead.
QString singleText(float value)
{
    return singleField(value, QLocale::c());
}

// list is put in as given, so each of its lines must already end with CRLF, as DisplayAnother
// builds them.
QString displayAnotherPrompt(int display, const QString &list)
{
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("Please enter the number of an T7 listed below that you want to display on this VL3's "
                          "LCD #%1.")
               .arg(display) +
           crlf + crlf + QStringLiteral("Valid device numbers are:") + crlf + list + crlf + crlf +
           QStringLiteral("Tip: Use the VL3 Configuration Utility to set the input register as \"Value from Master "
                          "ZLT Device.\"  It will error or be slower if it is set otherwise.");
}

// Eight squares with 50-twip gaps: 450 is the nine gaps. Example: an inner width of 4450 gives
// width 500 before clampSize, and square 7 starts at 7*500 + 350 + 50 = 3900. An inner height of
// 500 gives 300 side by side (top 100) or 360 stacked (top 70).
layout::TwipsRect vl3BitSquare(double rowInnerWidth, double rowInnerHeight, bool stacked, int n)
{
    const double width = layout::clampSize((rowInnerWidth - 450) / 8);
    const double height = layout::clampSize((rowInnerHeight - 100) * (stacked ? 0.9 : 0.75));
    return {n * width + 50.0 * n + 50, (rowInnerHeight - height) / 2, width, height};
}

frmVL3Main::frmVL3Main(AppContext &context)
    : ResolutionWindow(context, QStringLiteral("VL3"))
{
    setObjectName(QStringLiteral("frmVL3Main"));
    setDesignSize(5670, 5130, kMinimumWidth, kMinimumHeight);

    // The labels are owned by their boxes; the arrays keep pointers so the clicks and
    // showFailedState can reach them.
    for (size_t n = 0; n < 2; ++n) {
        picPosition[n] = new ReadoutBox(QStringLiteral("picPosition%1").arg(n), QStringLiteral("lblPosition%1").arg(n),
                                        QStringLiteral("Position"), this);
        lblPosition[n] = picPosition[n]->label();
    }
    picResolution = new ReadoutBox(QStringLiteral("picResolution"), QStringLiteral("lblResolution"),
                                   QStringLiteral("Resolution"), this);
    lblResolution = picResolution->label();
    picResolution->setToolTip(QStringLiteral("Res.: the resolution, how many counts the display takes for one turn"));

    // Row 0 holds the inputs and row 1 the outputs. Each square is a child of its row frame and
    // fills its background, so the palette colour that setSquareColour sets is what shows.
    for (size_t row = 0; row < 2; ++row) {
        auto *digital = new QFrame(this);
        digital->setObjectName(QStringLiteral("picDigital%1").arg(row));
        digital->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        picDigital[row] = digital;
        auto &squares = row == 0 ? picInputBit : picOutputBit;
        const auto &tips = row == 0 ? kInputTips : kOutputTips;
        for (size_t n = 0; n < 8; ++n) {
            auto *square = new QFrame(digital);
            square->setObjectName(QStringLiteral("%1%2").arg(row == 0 ? "picInputBit" : "picOutputBit").arg(n));
            square->setFrameStyle(QFrame::Box | QFrame::Plain);
            square->setAutoFillBackground(true);
            square->setToolTip(QString::fromLatin1(tips[n]));
            squares[n] = square;
        }
    }
    // Only the output squares take clicks; eventFilter turns a left-button release on one of them
    // into OutputBitClick.
    for (QFrame *square : picOutputBit) {
        square->setCursor(Qt::PointingHandCursor);
        square->installEventFilter(this);
    }

    // The dial starts visible with the strips hidden; showViewIndicators swaps them when
    // LinearView changes.
    picCircle = new IndicatorArea(this);
    picCircle->setObjectName(QStringLiteral("picCircle"));
    picCircle->setCirclesVisible(true);
    for (size_t n = 0; n < 2; ++n) {
        picLinear[n] = new IndicatorArea(this);
        picLinear[n]->setObjectName(QStringLiteral("picLinear%1").arg(n));
        picLinear[n]->hide();
    }

    mnuLocalVL3SetMode = newAction(QStringLiteral("Set Mode"), [this] { SetMode(); });
    mnuLocalVL3SetOrigin = newAction(QStringLiteral("Set Origin"), [this] { SetOrigin(); });
    mnuLocalVL3SetPos1 = newAction(QStringLiteral("Set Absolute Position #1"), [this] { SetAbsolutePosition(1); });
    mnuLocalVL3SetPos2 = newAction(QStringLiteral("Set Absolute Position #2"), [this] { SetAbsolutePosition(2); });
    mnuLocalVL3SetRes = newAction(QStringLiteral("Set Resolution"), [this] { SetResolution(); });
    // The items check themselves when a T7 is chosen, not when they are clicked:
    // the click's own toggle is undone before the command looks at the item.
    const auto feedingClicked = [this](int display) {
        QAction *item = feedingItem(display);
        // Example: an unchecked item clicked arrives checked and is set back to unchecked, so
        // DisplayAnother asks for a T7 instead of stopping the feed.
        item->setChecked(!item->isChecked());
        DisplayAnother(display);
    };
    mnuLocalDisplayAnother1 = newAction(QStringLiteral("Display Another ZLT Device on VL3 Display#1"),
                                        [feedingClicked] { feedingClicked(1); });
    mnuLocalDisplayAnother2 = newAction(QStringLiteral("Display Another ZLT Device on VL3 Display#2"),
                                        [feedingClicked] { feedingClicked(2); });
    mnuLocalDisplayAnother1->setCheckable(true);
    mnuLocalDisplayAnother2->setCheckable(true);
    // The line's reads of this window write the fed displays first.
    for (QAction *item : {mnuLocalDisplayAnother1, mnuLocalDisplayAnother2})
        connect(item, &QAction::toggled, this, [this] {
            if (isLoaded())
                ctx.line.replan();
        });

    // The two feeding items go into the menus through the spec, and the five device commands come
    // from deviceCommands.
    MenuSpec spec;
    spec.deviceCommands = deviceCommands();
    spec.rotaryCaption = QStringLiteral("Display Rotary Lines");
    spec.linearCaption = QStringLiteral("Display Linear Lines");
    spec.displayAnother = {mnuLocalDisplayAnother1, mnuLocalDisplayAnother2};
    buildMenus(spec);
    connect(mnuLocalRotary, &QAction::triggered, this, &frmVL3Main::DisplayRotaryLines);
    connect(mnuLocalLinear, &QAction::triggered, this, &frmVL3Main::DisplayLinearLines);
    attachRecordingPanel(*this);

    // makeClickable's last argument becomes, for example, "Set Resolution is not available in demo
    // mode".
    const QString refusal = QStringLiteral(" is not available in demo mode");
    // Box n and its label both set display n + 1; the label is covered too because it sits inside
    // the box.
    for (int n = 0; n < 2; ++n)
        for (QWidget *w : {static_cast<QWidget *>(picPosition[size_t(n)]), static_cast<QWidget *>(lblPosition[size_t(n)])})
            makeClickable(w, [this, n] { SetAbsolutePosition(n + 1); }, QStringLiteral("Set Absolute Position") + refusal);
    for (QWidget *w : {static_cast<QWidget *>(picResolution), static_cast<QWidget *>(lblResolution)})
        makeClickable(w, [this] { SetResolution(); }, QStringLiteral("Set Resolution") + refusal);
    for (IndicatorArea *area : {picCircle, picLinear[0], picLinear[1]})
        makeClickable(area, [this] { GetFactoryInfo(); }, QStringLiteral("Get Factory Information") + refusal);
}

// Only the five VL3 commands; the feeding items are enabled and disabled separately so that demo
// mode can keep them.
QList<QAction *> frmVL3Main::deviceCommands() const
{
    return {mnuLocalVL3SetMode, mnuLocalVL3SetOrigin, mnuLocalVL3SetPos1, mnuLocalVL3SetPos2, mnuLocalVL3SetRes};
}

// Any display other than 1 selects the item of display 2.
QAction *frmVL3Main::feedingItem(int display) const
{
    return display == 1 ? mnuLocalDisplayAnother1 : mnuLocalDisplayAnother2;
}

// Returns a reference so that DisplayAnother can store the chosen serial straight into SourceSN1
// or SourceSN2.
int32_t &frmVL3Main::sourceSN(int display)
{
    return display == 1 ? SourceSN1 : SourceSN2;
}

void frmVL3Main::ModelLoad()
{
    picPosition[0]->setTextColor(QColor(kDisplayColour[0]));
    picPosition[1]->setTextColor(QColor(kDisplayColour[1]));
    LinearView = false;
    showViewIndicators();
    offerOtherView();
}

// Reads the program-wide pair, not this window's m_shownPosition.
QStringList frmVL3Main::recordingPositions(const QLocale &locale) const
{
    const auto &position = ctx.line.positions.VL3Position;
    return {singleField(position[0], locale), singleField(position[1], locale)};
}

QList<double> frmVL3Main::plottedPositions() const
{
    const auto &position = ctx.line.positions.VL3Position;
    return {double(position[0]), double(position[1])};
}

// Compares the program-wide pair with the copy that rememberPositions made last, so a change shows
// until rememberPositions is called again.
bool frmVL3Main::positionsDiffer() const
{
    const SharedPositions &p = ctx.line.positions;
    return p.VL3Position[0] != p.VL3PreviousPosition[0] || p.VL3Position[1] != p.VL3PreviousPosition[1];
}

void frmVL3Main::rememberPositions()
{
    ctx.line.positions.VL3PreviousPosition = ctx.line.positions.VL3Position;
}

// In demo mode the device commands are disabled but both feeding items stay usable.
void frmVL3Main::InitForm()
{
    if (demoMode()) {
        disableForDemo(deviceCommands());
        setCommandsEnabled({mnuLocalDisplayAnother1, mnuLocalDisplayAnother2}, true);
    }
    // Mode is read before resolution, and either failure returns at once, leaving DeviceFailed,
    // the title, ForceRedraw and both feed serials unset.
    if (!deviceCall(ctx.driver.VL3GetMode(MyAddress, MyMode)))
        return;
    if (!deviceCall(ctx.driver.VL3GetResolution(MyAddress, MyResolution)))
        return;
    showResolution(MyResolution);
    DeviceFailed = false;
    setWindowTitle(busCaption());
    // The first update after a successful start redraws every position and every input square.
    ForceRedraw = true;
    SourceSN1 = -1;
    SourceSN2 = -1;
}

QList<frmT7Main *> frmVL3Main::listedT7s() const
{
    QList<frmT7Main *> list;
    // The first 16 T7 windows in collection order are kept and any later ones are left out.
    for (const QPointer<QWidget> &w : ctx.line.loadedWindows())
        if (auto *t7 = qobject_cast<frmT7Main *>(w.data()); t7 && list.size() < kMaxListedT7s)
            list.append(t7);
    return list;
}

namespace {

// A VL3 read: the displays fed from a T7 written first, then both positions
// and the inputs.
struct VL3Reading : Reading {
    // Fields that a failed step never reached stay zero; ok records the status that UpdateDisplay
    // checks through deviceCall.
    std::array<float, 2> position{};
    int32_t inputs = 0;
};

} // namespace

// Runs on the window: each feed's choice, serial and T7 position are copied here, so the returned
// job reads no window state. If several T7 windows share a serial, the last one in the collection
// gives shown.
ReadJob frmVL3Main::deviceRead() const
{
    // A display fed from a T7 shows the position that T7 gave last: read on
    // the line in this turn or before, or the one its window shows.
    struct Feed {
        bool on = false;
        bool t7Open = false;
        int32_t serial = -1;
        int32_t shown = 0;
    };
    std::array<Feed, 2> feeds;
    for (int n = 0; n < 2; ++n) {
        Feed &f = feeds[size_t(n)];
        f.on = feedingItem(n + 1)->isChecked();
        f.serial = n == 0 ? SourceSN1 : SourceSN2;
        for (const QPointer<QWidget> &w : ctx.line.loadedWindows())
            if (auto *t7 = qobject_cast<frmT7Main *>(w.data()); t7 && t7->MySN == f.serial) {
                f.t7Open = true;
                f.shown = t7->MyPosition;
            }
    }
    // Captures the address and the feeds by value.
    return [address = MyAddress, feeds](LineAccess &line) {
        auto reading = std::make_shared<VL3Reading>();
        auto feed = [&](int display) {
            const Feed &f = feeds[size_t(display - 1)];
            // A fed LCD whose T7 window is no longer loaded is skipped as a success, so the reads
            // go on.
            if (!f.t7Open)
                return true;
            const auto known = line.t7Positions.find(f.serial);
            // A position the line knows for that serial wins over the one the T7 window showed
            // when the job was built.
            const float value = float(known != line.t7Positions.end() ? known->second : f.shown);
            return reading->ok(display == 1 ? line.driver.VL3SetPosition1(address, value)
                                            : line.driver.VL3SetPosition2(address, value));
        };
        // Steps run in order: feed LCD #1, read position 1, feed LCD #2, read position 2, read
        // inputs. Any failed step returns the reading with the later fields left at zero.
        if (feeds[0].on && !feed(1))
            return reading;
        if (!reading->ok(line.driver.VL3GetPosition1(address, reading->position[0])))
            return reading;
        if (feeds[1].on) {
            // The pause is taken only when both LCDs are fed, between the two writes.
            if (feeds[0].on)
                line.clock.Sleep(kFeedPause);
            if (!feed(2))
                return reading;
        }
        if (!reading->ok(line.driver.VL3GetPosition2(address, reading->position[1])))
            return reading;
        reading->ok(line.driver.VL3GetInput(address, reading->inputs));
        return reading;
    };
}

void frmVL3Main::UpdateDisplay(const Reading &r)
{
    // Previous values are taken before the status check, so a failed reading still moves them
    // forward.
    const auto &reading = static_cast<const VL3Reading &>(r);
    // A failed window draws nothing.
    if (DeviceFailed)
        return;
    std::array<float, 2> &position = ctx.line.positions.VL3Position;
    // Starts from what this window drew last, because another VL3 window may have overwritten the
    // program-wide pair since.
    PreviousPosition = m_shownPosition;
    PreviousInputs = MyInputs;
    // On a failed reading the program-wide pair and MyInputs keep their old values.
    if (!deviceCall(reading.status))
        return;
    // Every good reading of this window overwrites the program-wide pair.
    position = reading.position;
    MyInputs = reading.inputs;
    drawPositions();
    if (MyInputs != PreviousInputs || ForceRedraw) {
        // A value no byte can hold ends the update; ForceRedraw stays set so
        // the next update tries again.
        if (MyInputs < 0 || MyInputs > kMaxInputValue)
            return;
        for (size_t n = 0; n < 8; ++n)
            setSquareColour(picInputBit[n], (MyInputs >> n) & 1 ? kBitSet : kBitClear);
    }
    // Output squares are repainted on every update because OutputBitClick changes MyOutputs
    // without any reading.
    for (size_t n = 0; n < 8; ++n)
        setSquareColour(picOutputBit[n], (MyOutputs >> n) & 1 ? kBitClear : kBitSet);
    ForceRedraw = false;
}

// Only a changed position is erased and rewritten; both needles or markers are
// drawn again every update.
void frmVL3Main::drawPositions()
{
    const std::array<float, 2> &position = ctx.line.positions.VL3Position;
    for (size_t n = 0; n < 2; ++n) {
        // An unchanged position is skipped unless ForceRedraw is set.
        if (!(position[n] != PreviousPosition[n] || ForceRedraw))
            continue;
        if (LinearView) {
            // The old marker is erased at the previous position before the second loop paints the
            // new one.
            picLinear[n]->eraseMarker(marker(int(n), PreviousPosition[n]));
        } else {
            // The needle is erased at its stored angle before that angle is replaced, so the order
            // of these two lines matters.
            picCircle->eraseLine(layout::paintedNeedle(picCircle->dialGeometry(), NeedleAngle[n]));
            NeedleAngle[n] = layout::paintedNeedleAngle(position[n], MyResolution, NeedleAngle[n]);
        }
        picPosition[n]->setText(singleText(position[n]));
    }
    // Both needles or markers are painted in every pass, so one erased for the other display is
    // restored.
    for (size_t n = 0; n < 2; ++n) {
        if (LinearView)
            picLinear[n]->paintMarker(marker(int(n), position[n]), kDisplayColour[n]);
        else
            picCircle->paintLine(layout::paintedNeedle(picCircle->dialGeometry(), NeedleAngle[n]), kDisplayColour[n]);
    }
    // Becomes PreviousPosition at the next update.
    m_shownPosition = position;
}

layout::MarkerLines frmVL3Main::marker(int strip, float position)
{
    // A and B are the strip's size in twips. m_markerX[strip] is replaced on every call, so
    // erasing and painting each update the stored x.
    IndicatorArea *area = picLinear[size_t(strip)];
    const double A = pixelsToTwips(area->width()), B = pixelsToTwips(area->height());
    double &x = m_markerX[size_t(strip)];
    x = layout::paintedMarkerX(position, MyResolution, A, x);
    return layout::markerLines(x, B);
}

void frmVL3Main::VL3Zero()
{
    // MyOutputs is cleared only if both writes succeed; no output write is sent, and the next
    // update draws all eight output squares green.
    if (!deviceCall(ctx.driver.VL3SetPosition1(MyAddress, 0)))
        return;
    if (!deviceCall(ctx.driver.VL3SetPosition2(MyAddress, 0)))
        return;
    MyOutputs = 0;
}

void frmVL3Main::showFailedState(bool failed)
{
    // "Failed" is written only on failure; on recovery the texts stay until drawPositions writes
    // them again.
    if (failed)
        for (ReadoutBox *box : picPosition)
            box->setText(QStringLiteral("Failed"));
    // The labels sit inside their boxes and the squares inside their rows, so
    // they follow the boxes' enabled state.
    for (QWidget *w : {static_cast<QWidget *>(picPosition[0]), static_cast<QWidget *>(picPosition[1]),
                       static_cast<QWidget *>(picResolution), static_cast<QWidget *>(picDigital[0]),
                       static_cast<QWidget *>(picDigital[1]), static_cast<QWidget *>(picCircle),
                       static_cast<QWidget *>(picLinear[0]), static_cast<QWidget *>(picLinear[1])})
        w->setEnabled(!failed);
    setCommandsEnabled(deviceCommands(), !failed);
    setCommandsEnabled({mnuLocalDisplayAnother1, mnuLocalDisplayAnother2}, !failed);
    // Unchecking fires each item's toggled signal, which replans the line while the window is
    // loaded.
    if (failed) {
        // Feeding stops with the failure.
        mnuLocalDisplayAnother1->setChecked(false);
        mnuLocalDisplayAnother2->setChecked(false);
    }
}

void frmVL3Main::showViewIndicators()
{
    picCircle->setVisible(!LinearView);
    for (IndicatorArea *strip : picLinear)
        strip->setVisible(LinearView);
}

void frmVL3Main::placeBitSquares(bool stacked)
{
    for (size_t row = 0; row < 2; ++row) {
        // The inner rectangle leaves out the row's frame; each square is computed in twips and
        // moved by that inner origin.
        const QRect inner = picDigital[row]->contentsRect();
        const auto &squares = row == 0 ? picInputBit : picOutputBit;
        for (int n = 0; n < 8; ++n) {
            const layout::TwipsRect square =
                vl3BitSquare(pixelsToTwips(inner.width()), pixelsToTwips(inner.height()), stacked, n);
            squares[size_t(n)]->setGeometry(pixelRect(square).translated(inner.topLeft()));
        }
    }
}

void frmVL3Main::placeControls()
{
    const layout::LayoutInput in = layoutInput();
    const layout::VL3Layout out = layout::VL3Resize(in, LinearView);
    lblMenu()->move(0, 0);
    // This order must match out.boxes: both positions, resolution, input row, output row.
    const std::array<QWidget *, 5> column = {picPosition[0], picPosition[1], picResolution, picDigital[0],
                                             picDigital[1]};
    for (size_t i = 0; i < column.size(); ++i)
        column[i]->setGeometry(pixelRect(out.boxes[i]));
    // The squares get the taller stacked height whenever the layout is not side by side.
    placeBitSquares(!layout::sideBySide(in.W, in.H));
    // A dial is placed and kept only when the layout returns one, and strips only when it returns
    // them.
    if (out.dial) {
        picCircle->placeDial(pixelRect(out.dial->rect), out.dial->geometry, out.penWidth);
        keepDial(out.dial->geometry);
    }
    if (out.strips) {
        for (size_t n = 0; n < 2; ++n) {
            picLinear[n]->setGeometry(pixelRect((*out.strips)[n]));
            picLinear[n]->setPenWidth(out.penWidth);
            // Strips are filled after every resize, so the markers start on a clean strip.
            picLinear[n]->fill();
        }
    }
}

void frmVL3Main::clearViewIndicators()
{
    // Only the strips are cleared here; the dial is left as it is.
    if (LinearView)
        for (IndicatorArea *strip : picLinear)
            strip->fill();
}

bool frmVL3Main::eventFilter(QObject *watched, QEvent *event)
{
    // A left-button release on an output square is consumed even when the square is disabled,
    // which then does nothing.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        for (size_t n = 0; n < picOutputBit.size(); ++n) {
            if (watched == picOutputBit[n]) {
                if (picOutputBit[n]->isEnabled())
                    OutputBitClick(int(n));
                return true;
            }
        }
    }
    return DeviceWindow::eventFilter(watched, event);
}

void frmVL3Main::SetMode()
{
    // Shown where the frame puts it: the VL3 does not centre its mode dialog.
    runModeDialog(false, [this](RegisterExchange exchange) { return new frmVL3Mode(ctx, std::move(exchange)); }, [this] {
        // The device gets MyMode after the dialog, and settingsChanged is emitted only when that
        // write succeeds.
        if (deviceCall(ctx.driver.VL3SetMode(MyAddress, MyMode)))
            emit settingsChanged();
    });
}

void frmVL3Main::SetOrigin()
{
    deviceCall(ctx.driver.VL3SetOrigin(MyAddress));
}

void frmVL3Main::SetAbsolutePosition(int display)
{
    // The default text is this window's last drawn position of that display.
    const QString text = ctx.ui.inputText(
        QStringLiteral("Set Position"),
        QStringLiteral("Setting the position sets the given absolute position to the current position. \n\n"
                       "Please enter the absolute position that you want to set your VL3 to."),
        singleText(m_shownPosition[size_t(display - 1)]));
    // Empty text is treated as a cancel.
    if (text.isEmpty())
        return;
    // Only values above the resolution are refused. Example: at resolution 3600, 3600 is accepted
    // and 3601 refused.
    if (NumericValue(text) > MyResolution) {
        invalidEntry(QStringLiteral("You entered an invalid position!"));
        return;
    }
    float value = 0;
    FitsNumberType(text, value);
    deviceCall(display == 1 ? ctx.driver.VL3SetPosition1(MyAddress, value)
                            : ctx.driver.VL3SetPosition2(MyAddress, value));
}

void frmVL3Main::SetResolution()
{
    // nullopt means no value was given, and nothing is written.
    const std::optional<int32_t> value = askResolution();
    if (!value)
        return;
    // After the write, the value is read back and the device's own value is shown; settingsChanged
    // needs both steps to succeed.
    if (!deviceCall(ctx.driver.VL3SetResolution(MyAddress, Resolution(*value).toRegister())))
        return;
    if (readResolution())
        emit settingsChanged();
}

bool frmVL3Main::readResolution()
{
    int32_t readBack = 0;
    if (!deviceCall(ctx.driver.VL3GetResolution(MyAddress, readBack)))
        return false;
    // Example: in linear view, a change from 3600 to 1000 would leave the old markers at places
    // that marker() no longer works out.
    showResolution(readBack);
    // A marker of the old resolution would never be erased at its old place:
    // the strips start clean. A needle keeps its angle until its position moves.
    if (LinearView)
        for (IndicatorArea *strip : picLinear)
            strip->fill();
    return true;
}

void frmVL3Main::ReadSettings()
{
    // A failed or unloaded window asks the device nothing.
    if (DeviceFailed || !isLoaded())
        return;
    // Read into a local so that MyMode keeps its old value when the read fails.
    int32_t mode = 0;
    if (!deviceCall(ctx.driver.VL3GetMode(MyAddress, mode)))
        return;
    MyMode = mode;
    readResolution();
}

void frmVL3Main::DisplayAnother(int display)
{
    QAction *item = feedingItem(display);
    // A checked item only stops the feed; the stored serial stays.
    if (item->isChecked()) {
        item->setChecked(false);
        return;
    }
    const QList<frmT7Main *> t7s = listedT7s();
    QString list;
    // Numbered from 1, so entry n picks t7s[n - 1].
    for (qsizetype i = 0; i < t7s.size(); ++i)
        list += QStringLiteral("%1 - T7 at address: %2 (Serial# %3)\r\n")
                    .arg(i + 1)
                    .arg(t7s[i]->MyAddress)
                    .arg(t7s[i]->MySN);
    const QString text = ctx.ui.inputText(QStringLiteral("Select device to display"),
                                          displayAnotherPrompt(display, list), QStringLiteral("1"));
    if (text.isEmpty())
        return;
    int16_t number = 0;
    FitsNumberType(text, number);
    // With no T7 windows listed, every number is refused. Example: with three listed, "2" stores
    // the serial of t7s[1].
    if (number < 1 || number > t7s.size()) {
        invalidEntry(QStringLiteral("You entered an invalid number!"));
        return;
    }
    sourceSN(display) = t7s[number - 1]->MySN;
    // Checking the item fires toggled, so a loaded window's line is replanned with the new feed.
    item->setChecked(true);
}

void frmVL3Main::OutputBitClick(int bit)
{
    // While commands are held, a click opens nothing.
    if (commandsHeld())
        return;
    auto *dialog = new frmDigital(ctx);
    // Outputs are active low: a set bit opens the dialog as Off. Example: bit 3 with MyOutputs
    // 0x08 starts Off, and choosing On clears it to 0x00.
    dialog->TriStateOutput = BBTst(bit, MyOutputs) ? kOutputOff : kOutputOn;
    dialog->Update();
    dialog->setWindowTitle(picOutputBit[size_t(bit)]->toolTip());
    // The push-button bits pulse rather than latch.
    if (bit <= 2)
        dialog->chkToggle->setChecked(true);
    dialog->showInFrame(this);

    // Each press is applied as it comes, until OK or the dialog goes away by
    // any other means.
    connect(dialog, &PressDialog::stateSelected, this, [this, dialog, bit] {
        if (!DeviceFailed) {
            MyOutputs = dialog->TriStateOutput == kOutputOn ? BBClr(bit, MyOutputs) : BBSet(bit, MyOutputs);
            deviceCall(ctx.driver.VL3SetOutput(MyAddress, MyOutputs));
        }
        // Reset even when the window has failed.
        dialog->StateSelected = false;
    });
}

} // namespace zlt
