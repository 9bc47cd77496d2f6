/*
 * Runs the QC4 window: four ports shown as coloured needles on one dial or as markers on four
 * linear strips. deviceRead snapshots the address and the active ports into a job that reads
 * positions through the line access it is given. UpdateDisplay applies the resulting QC4Reading to
 * the shared position array and redraws only changed ports, or every port while ForceRedraw is
 * set. InitForm loads the mode and per-port resolutions. The menu commands call the driver
 * directly; Set Mode and Set CMR go through register dialogs whose results arrive when they close.
 */
#include "frmQC4Main.h"

#include "poll/Line.h"

#include "frmQC4CMR.h"
#include "frmQC4Mode.h"

#include "bus/BusDriver.h"
#include "bus/Helpers.h"
#include "util/NumberText.h"
#include "bus/Interaction.h"
#include "devices/common/FrameServices.h"
#include "devices/common/IndicatorLines.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/RecordingPanel.h"
#include "devices/common/Twips.h"

#include <QAction>
#include <QLabel>
#include <QPointer>

namespace zlt {

namespace {

// Set Mode puts every entry of the shared position set here, so each active
// port differs from its next reading and is drawn again.
constexpr int32_t kAfterModeChange = -2147483647;

// Line indices inside a strip: the shadow first, so the marker lies over it.
constexpr int kShadowLine = 0;
// The marker is index 1 because each strip gets its shadow line first and its marker line second.
constexpr int kMarkerLine = 1;

} // namespace

frmQC4Main::frmQC4Main(AppContext &context)
    : PositionWindow(context, QStringLiteral("QC4"))
{
    setObjectName(QStringLiteral("frmQC4Main"));
    setDesignSize(5670, 5130, kMinimumWidth, kMinimumHeight);

    picCircle = new IndicatorLineArea(this);
    picCircle->setObjectName(QStringLiteral("picCircle"));
    picCircle->setCirclesVisible(true);
    // The dial starts hidden; drawNeedle shows it the first time a needle is drawn.
    picCircle->hide();
    for (int p = 0; p < 4; ++p) {
        const size_t i = size_t(p);
        auto *box = new ReadoutBox(QStringLiteral("picPosition%1").arg(p), QStringLiteral("lblPosition%1").arg(p),
                                   QStringLiteral("Position%1").arg(p + 1), this);
        box->setTextColor(QColor::fromRgb(QC4PortColour(p)));
        picPosition[i] = box;
        lblPosition[i] = box->label();

        // The dial's line index equals the port number, so line(port) and setLineVisible(port)
        // address that port's needle.
        picCircle->addLine({{}, QC4PortColour(p), 1, false});
        auto *strip = new IndicatorLineArea(this);
        strip->setObjectName(QStringLiteral("picLinear%1").arg(p));
        strip->addLine({{}, ShadowColour, 2, true});
        strip->addLine({{}, QC4PortColour(p), 2, false});
        strip->hide();
        picLinear[i] = strip;
    }

    mnuLocalQC4SetMode = newAction(QStringLiteral("Set Mode"), [this] { SetMode(); });
    for (int p = 0; p < 4; ++p) {
        const size_t i = size_t(p);
        const QString n = QString::number(p + 1);
        mnuLocalQC4SetPos[i] =
            newAction(QStringLiteral("Set Absolute Position #") + n, [this, p] { SetAbsolutePosition(p); });
        mnuLocalQC4SetRes[i] = newAction(QStringLiteral("Set Resolution #") + n, [this, p] { SetResolution(p); });
        mnuLocalQC4SetCMR[i] = newAction(QStringLiteral("Set CMR #") + n, [this, p] { SetCMR(p); });
        mnuLocalQC4SetCMR[i]->setToolTip(QStringLiteral("CMR: the count-mode register of port %1, how it counts").arg(n));
        mnuLocalQC4Reset[i] = newAction(QStringLiteral("Reset Position #") + n, [this, p] { ResetPosition(p); });
    }

    MenuSpec spec;
    QList<QAction *> &items = spec.deviceCommands;
    items << mnuLocalQC4SetMode;
    // Each per-port family is preceded by a separator: Set Mode, then four groups of four
    // commands.
    for (const auto *family : {&mnuLocalQC4SetPos, &mnuLocalQC4SetRes, &mnuLocalQC4SetCMR, &mnuLocalQC4Reset}) {
        auto *separator = new QAction(this);
        separator->setSeparator(true);
        items << separator;
        for (QAction *a : *family)
            items << a;
    }
    spec.rotaryCaption = QStringLiteral("Display Rotary Lines");
    spec.linearCaption = QStringLiteral("Display Linear Lines");
    buildMenus(spec);
    connect(mnuLocalRotary, &QAction::triggered, this, &frmQC4Main::DisplayRotaryLines);
    connect(mnuLocalLinear, &QAction::triggered, this, &frmQC4Main::DisplayLinearLines);
    attachRecordingPanel(*this);

    const QString refusal = QStringLiteral(" is not available in demo mode");
    for (int p = 0; p < 4; ++p) {
        // An inactive port's box takes the click and does nothing with it.
        const auto setPosition = [this, p] {
            // Activity is checked at click time, so a port that becomes active later answers the
            // click.
            if (portActive(p))
                SetAbsolutePosition(p);
        };
        for (QWidget *w : {static_cast<QWidget *>(picPosition[size_t(p)]), static_cast<QWidget *>(lblPosition[size_t(p)])})
            makeClickable(w, setPosition, QStringLiteral("Set Absolute Position") + refusal);
    }
    QList<QWidget *> areas{picCircle};
    for (IndicatorLineArea *strip : picLinear)
        areas << strip;
    for (QWidget *area : areas)
        makeClickable(area, [this] { GetFactoryInfo(); }, QStringLiteral("Get Factory Information") + refusal);
    setWindowTitle(QStringLiteral("QC4"));
}

QList<QAction *> frmQC4Main::deviceCommands() const
{
    // The same actions as the menu, without separators and ordered by port; used to enable,
    // disable and demo-lock the commands.
    QList<QAction *> items{mnuLocalQC4SetMode};
    for (size_t p = 0; p < 4; ++p)
        items << mnuLocalQC4SetPos[p] << mnuLocalQC4SetRes[p] << mnuLocalQC4SetCMR[p] << mnuLocalQC4Reset[p];
    return items;
}

const IndicatorLine &frmQC4Main::linIndicator(int port) const
{
    return picCircle->line(port);
}

const IndicatorLine &frmQC4Main::linIndicatorLinear(int port) const
{
    return picLinear[size_t(port)]->line(kMarkerLine);
}

const IndicatorLine &frmQC4Main::linIndicatorLinearShadow(int port) const
{
    return picLinear[size_t(port)]->line(kShadowLine);
}

void frmQC4Main::EnablePortMenus(int port, bool enabled)
{
    const size_t p = size_t(port);
    // Only that port's four commands change; Set Mode is left as it is.
    setCommandsEnabled({mnuLocalQC4SetPos[p], mnuLocalQC4SetRes[p], mnuLocalQC4SetCMR[p], mnuLocalQC4Reset[p]},
                       enabled);
}

void frmQC4Main::ModelLoad()
{
    // A freshly loaded window starts in the rotary view.
    LinearView = false;
    offerOtherView();
    setWindowTitle(busCaption());
    DeviceFailed = false;
}

void frmQC4Main::InitForm()
{
    if (demoMode())
        disableForDemo(deviceCommands());
    // A failed mode read returns before any resolution is read and leaves DeviceFailed and
    // ForceRedraw unchanged.
    if (!deviceCall(ctx.driver.QC4GetMode(MyAddress, MyMode)))
        return;
    // Reading stops at the first port that fails; later ports keep their earlier resolutions.
    for (int p = 0; p < 4; ++p)
        if (!deviceCall(ctx.driver.QC4GetResolution(MyAddress, p, PortResolution[size_t(p)])))
            return;
    DeviceFailed = false;
    // Makes the next UpdateDisplay draw every active port even if its position has not moved.
    ForceRedraw = true;
}

void frmQC4Main::ReadSettings()
{
    // Skipped while the device is marked failed or the window is not loaded.
    if (DeviceFailed || !isLoaded())
        return;
    InitForm();
}

namespace {

// A QC4 read: the position of each active port in turn, up to the first that fails.
struct QC4Reading : Reading {
    std::array<int32_t, 4> position{};
    int portsRead = 0;  // ports read (active or not) before the read stopped
};

} // namespace

ReadJob frmQC4Main::deviceRead() const
{
    // Activity is sampled here on the window and copied into the job, which captures only values
    // and not this.
    std::array<bool, 4> active{};
    for (int p = 0; p < 4; ++p)
        active[size_t(p)] = portActive(p);
    return [address = MyAddress, active](LineAccess &line) {
        auto reading = std::make_shared<QC4Reading>();
        // portsRead rises after each port, active or not, so a failure at port 2 leaves it at 2
        // with positions 0 and 1 valid, and full success leaves 4.
        for (int p = 0; p < 4; ++p, ++reading->portsRead)
            if (active[size_t(p)] && !reading->ok(line.driver.QC4GetPosition(address, p, reading->position[size_t(p)])))
                return reading;
        return reading;
    };
}

void frmQC4Main::UpdateDisplay(const Reading &r)
{
    const auto &reading = static_cast<const QC4Reading &>(r);
    // A failed device keeps its Failed texts, and nothing is redrawn.
    if (DeviceFailed)
        return;
    std::array<int32_t, 4> &position = ctx.line.positions.QC4Position;
    for (int p = 0; p < 4; ++p) {
        const size_t i = size_t(p);
        if (!portActive(p)) {
            EnablePortMenus(p, false);
            picCircle->setLineVisible(p, false);
            picLinear[i]->setLineVisible(kMarkerLine, false);
            picPosition[i]->setText(QStringLiteral("#%1 = Disabled").arg(p + 1));
            lblPosition[i]->setCursor(Qt::ArrowCursor);
            continue;
        }
        // PreviousPosition is updated even for the port whose read failed, before the return
        // below.
        PreviousPosition[i] = position[i];
        // That port and every later one are left as they were, and the status goes to deviceCall.
        // ForceRedraw stays set because the return skips clearing it.
        if (p >= reading.portsRead) {
            deviceCall(reading.status);
            return;
        } else {
            position[i] = reading.position[i];
        }
        // After Set Mode fills the array with kAfterModeChange, any real reading differs, so every
        // active port is drawn.
        if (position[i] != PreviousPosition[i] || ForceRedraw) {
            if (!demoMode())
                EnablePortMenus(p, true);
            NeedleAngle[i] = layout::QC4NeedleAngle(position[i], PortResolution[i], NeedleAngle[i]);
            if (LinearView)
                drawMarker(p);
            else
                drawNeedle(p);
            picPosition[i]->setText(QStringLiteral("#%1 = %2").arg(p + 1).arg(position[i]));
        }
        // Active ports keep the hand cursor even when not redrawn.
        lblPosition[i]->setCursor(Qt::PointingHandCursor);
    }
    ForceRedraw = false;
}

void frmQC4Main::drawNeedle(int port)
{
    // Uses the dial geometry kept by the last rotary layout.
    picCircle->moveLine(port, layout::QC4Needle(picCircle->dialGeometry(), NeedleAngle[size_t(port)]));
    picCircle->setLineVisible(port, true);
    picCircle->show();
    picLinear[size_t(port)]->hide();
}

void frmQC4Main::drawMarker(int port)
{
    const size_t i = size_t(port);
    IndicatorLineArea *strip = picLinear[i];
    // The strip's size goes back to twips because the layout functions work in twips; the previous
    // marker X is passed along with it.
    const double A = pixelsToTwips(strip->width()), B = pixelsToTwips(strip->height());
    m_markerX[i] = layout::markerX(ctx.line.positions.QC4Position[i], PortResolution[i], A, m_markerX[i]);
    const layout::MarkerLines lines = layout::markerLines(m_markerX[i], B);
    strip->moveLine(kMarkerLine, lines.marker);
    strip->moveLine(kShadowLine, lines.shadow);
    strip->setLineVisible(kMarkerLine, true);
    strip->show();
    picCircle->hide();
}

// Layout

// Places what the layout gives. A rotary layout places the dial and leaves the
// strips where they were, a linear one the reverse, so the dial geometry keeps
// the values of the last rotary layout. What a layout does not place is hidden:
// the draws show only the areas of active ports, so an inactive port's strip
// left from the linear view must not stay over the dial, nor the dial under
// the strips when no port is active.
void frmQC4Main::applyLayout(const layout::QC4Layout &out)
{
    lblMenu()->move(pixelRect(out.menu).topLeft());
    for (size_t i = 0; i < picPosition.size(); ++i)
        picPosition[i]->setGeometry(pixelRect(out.boxes[i]));
    if (out.dial) {
        picCircle->setGeometry(pixelRect(out.dial->rect));
        picCircle->setDialGeometry(out.dial->geometry);
        picCircle->setPenWidth(out.penWidth);
        // Kept so the dial geometry survives later linear layouts, which do not touch it.
        keepDial(out.dial->geometry);
        for (IndicatorLineArea *strip : picLinear)
            strip->hide();
    }
    if (out.strips) {
        for (size_t i = 0; i < picLinear.size(); ++i) {
            picLinear[i]->setGeometry(pixelRect((*out.strips)[i]));
            picLinear[i]->setPenWidth(out.penWidth);
        }
        picCircle->hide();
    }
}

void frmQC4Main::placeControls()
{
    applyLayout(layout::QC4Resize(layoutInput(), LinearView));
}

// Failed state

void frmQC4Main::showFailedState(bool failed)
{
    for (size_t i = 0; i < picPosition.size(); ++i) {
        picPosition[i]->setEnabled(!failed);
        // Boxes stay visible in both states so the Failed text can be seen.
        picPosition[i]->setVisible(true);
        lblPosition[i]->setVisible(true);
        if (failed) {
            picPosition[i]->setText(QStringLiteral("Failed"));
            // Only the needles are hidden; the strips are left as they are.
            picCircle->setLineVisible(int(i), false);
        }
    }
    picCircle->setEnabled(!failed);
    setCommandsEnabled(deviceCommands(), !failed);
}

// Recording

QList<int32_t> frmQC4Main::recordingResolutions() const
{
    // One resolution per port, in port order.
    return {PortResolution.begin(), PortResolution.end()};
}

QStringList frmQC4Main::recordingPositions(const QLocale &) const
{
    QStringList fields;
    for (int32_t position : ctx.line.positions.QC4Position)
        fields << integerField(position);
    return fields;
}

QList<double> frmQC4Main::plottedPositions() const
{
    const auto &positions = ctx.line.positions.QC4Position;
    return {positions.begin(), positions.end()};
}

bool frmQC4Main::positionsDiffer() const
{
    // Whole arrays are compared, so a change at any port counts.
    return ctx.line.positions.QC4Position != ctx.line.positions.QC4PreviousPosition;
}

void frmQC4Main::rememberPositions()
{
    ctx.line.positions.QC4PreviousPosition = ctx.line.positions.QC4Position;
}

// Commands

void frmQC4Main::SetMode()
{
    runModeDialog(true, [this](RegisterExchange exchange) { return new frmQC4Mode(ctx, std::move(exchange)); }, [this] {
        const int32_t status = ctx.driver.QC4SetMode(MyAddress, MyMode);
        // The fill happens even when setting the mode failed, so the next reading redraws every
        // active port either way; settingsChanged follows only on success.
        ctx.line.positions.QC4Position.fill(kAfterModeChange);
        if (deviceCall(status))
            emit settingsChanged();
    });
}

// The prompt of a port's position or resolution: title "Set <title> of Port# n",
// text "Please enter the <noun> that you want to set your QC4 Port# n to." and a tail.
QString frmQC4Main::askPortValue(const QString &title, const QString &noun, int port, const QString &tail,
                                 int32_t current)
{
    const QString n = QString::number(port + 1);
    return ctx.ui.inputText(QStringLiteral("Set %1 of Port# %2").arg(title, n),
                            QStringLiteral("Please enter the %1 that you want to set your QC4 Port# %2 to.").arg(noun, n) +
                                tail,
                            QString::number(current));
}

void frmQC4Main::SetAbsolutePosition(int port)
{
    const size_t i = size_t(port);
    const QString text = askPortValue(QStringLiteral("Position"), QStringLiteral("absolute position"), port, {},
                                      ctx.line.positions.QC4Position[i]);
    if (text.isEmpty())
        return;
    int32_t position = 0;
    // Values above the port's resolution, and text that does not fit an int32, are refused. With a
    // resolution of 4000, 4001 is refused and 4000 accepted.
    if (NumericValue(text) > PortResolution[i] || FitsNumberType(text, position).isEmpty()) {
        invalidEntry(QStringLiteral("You entered an invalid position!"));
        return;
    }
    LastResult = ctx.driver.QC4SetPosition(MyAddress, port, position);
    // Nothing here touches the shared position; the next reading picks up the new value.
    ctx.frame.CheckIfError(LastResult);
}

void frmQC4Main::SetResolution(int port)
{
    const size_t i = size_t(port);
    const QString text = askPortValue(QStringLiteral("Resolution"), QStringLiteral("resolution"), port,
                                      QStringLiteral("  Valid resolutions are from 2 to 65535."), PortResolution[i]);
    const std::optional<int32_t> value = enteredResolution(text);
    // An empty result ends the command without touching the device.
    if (!value)
        return;
    // 65536 goes to the device as it is.
    LastResult = ctx.driver.QC4SetResolution(MyAddress, port, *value);
    const bool set = !ctx.frame.CheckIfError(LastResult);
    // The resolution is read back whether or not the set worked, so PortResolution holds what the
    // device reports. settingsChanged is emitted only if both calls succeeded.
    LastResult = ctx.driver.QC4GetResolution(MyAddress, port, PortResolution[i]);
    if (!ctx.frame.CheckIfError(LastResult) && set)
        emit settingsChanged();
}

void frmQC4Main::SetCMR(int port)
{
    if (commandsHeld())
        return;
    const size_t i = size_t(port);
    // On a failed read the dialog opens with the value held from before.
    int32_t cmr = PortCMR[i];
    // cmr starts at the held value and is copied back only on status 0, so a failed read leaves
    // PortCMR as it was.
    LastResult = ctx.driver.QC4GetCMR(MyAddress, port, cmr);
    if (LastResult == 0)
        PortCMR[i] = cmr;
    ctx.frame.CheckIfError(LastResult);

    RegisterExchange exchange;
    // Only the register's low byte goes to the dialog.
    exchange.value = uint8_t(PortCMR[i]);
    exchange.caption = QStringLiteral("Port %1 on QC4 at Address %2")
                           .arg(port + 1)
                           .arg(MyAddress)
                           .leftJustified(30, QChar(u' '), true);
    auto *dialog = new frmQC4CMR(ctx, std::move(exchange));
    // Runs after handBack has filled the exchange, and captures the dialog to read that exchange.
    connect(dialog, &ChildDialog::closed, this, [this, dialog, port, i] {
        const RegisterExchange &handedBack = dialog->exchange();
        // A dialog torn down without OK or Cancel hands nothing back.
        if (!isLoaded() || handedBack.open)
            return;
        // Cancel hands back the byte it was given, so this stores PortCMR's own low byte; only OK
        // goes on to the device.
        PortCMR[i] = handedBack.result;
        if (!handedBack.accepted)
            return;
        LastResult = ctx.driver.QC4SetCMR(MyAddress, port, PortCMR[i]);
        if (!ctx.frame.CheckIfError(LastResult))
            emit settingsChanged();
    });
    dialog->showInFrame(this);
    // Centred after it enters its frame, once its frame window exists.
    CenterDialogOver(dialog);
}

void frmQC4Main::ResetPosition(int port)
{
    LastResult = ctx.driver.QC4Reset(MyAddress, port);
    ctx.frame.CheckIfError(LastResult);
}

void frmQC4Main::Zero()
{
    // Each reset is sent and checked on its own; a failure at one port does not stop the others.
    for (int p = 0; p < 4; ++p)
        ResetPosition(p);
}

} // namespace zlt
