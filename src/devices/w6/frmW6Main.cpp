/*
 * Drives the window for one W6 module. It builds two panels of eight bit squares (inputs and
 * outputs) and a motor panel, colours them from each background read, and sends the output and
 * motor changes chosen in dialogs. A read job from deviceRead returns a W6Reading. UpdateDisplay
 * then redraws only the parts whose byte differs from its Previous* copy, unless ForceRedraw is
 * set, which SetUp and Form_Resize do. Geometry comes from the W6Layout functions in twips; it is
 * kept in m_layout and shared by applyLayout, placeMotorPanel and setStatusCaption, while
 * eventFilter routes clicks to the dialogs.
 */
#include "frmW6Main.h"

#include "poll/Line.h"

#include "bus/BusDriver.h"
#include "util/NumberText.h"
#include "devices/common/IndicatorWidget.h"
#include "devices/common/Legibility.h"
#include "devices/common/Twips.h"
#include "devices/common/frmDigital.h"
#include "devices/common/frmW6MotorCtrl.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPointer>

namespace zlt {

namespace {

const QColor kGreen(0x00, 0xFF, 0x00), kRed(0xFF, 0x00, 0x00);
const std::array<QString, 3> kMotorCaptions = {QStringLiteral("OFF"), QStringLiteral("Forward"),
                                               QStringLiteral("Reverse")};
// Layout rects are in a panel's inner coordinates, so widgets inside a panel are shifted by this
// frame width, and number labels by kSquareFrame inside their square.
constexpr int kPanelFrame = 2;   // pixels per side
constexpr int kSquareFrame = 1;

void setBackground(QWidget *w, const QColor &color)
{
    setPaletteColour(w, QPalette::Window, color);
}

void setFontSize(QWidget *w, double points, bool bold = false)
{
    QFont font = regularFont(QStringLiteral("Arial"), points);
    font.setBold(bold);
    w->setFont(font);
}

// `rect`, widened about its centre where the label's text in its font is
// wider: the layout's room per character is less than some letters take.
QRect roomForText(const QLabel *label, QRect rect)
{
    // The extra 2 pixels leave room past the text's advance. Example: text 40 px wide needs 42, so
    // a 30 px rect grows by 6 on each side; for an odd shortfall of 11, the left grows by 5 and
    // the right by 6, giving exactly `wide`.
    const int wide = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    if (rect.width() < wide)
        rect.adjust(-(wide - rect.width()) / 2, 0, (wide - rect.width() + 1) / 2, 0);
    return rect;
}

void place(QLabel *w, const layout::W6Label &label, int offset)
{
    // The font is set before the geometry because roomForText measures with the label's current
    // font; `offset` turns the layout's inner coordinates into the parent's.
    setFontSize(w, label.fontSize);
    w->setGeometry(roomForText(w, pixelRect(label.rect).translated(offset, offset)));
}

QLabel *newLabel(const QString &name, const QString &caption, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

QFrame *newFrame(const QString &name, QFrame::Shape shape, int lineWidth, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    // Panels are sunken and boxes plain; auto-fill makes the palette's Window colour, set by
    // setBackground, actually paint.
    frame->setFrameStyle(shape | (shape == QFrame::Panel ? QFrame::Sunken : QFrame::Plain));
    frame->setLineWidth(lineWidth);
    frame->setAutoFillBackground(true);
    return frame;
}

// Motor state from its output bits A and B: A alone 1, B alone 2, else 0.
uint8_t motorState(uint8_t motors, int bitA)
{
    // Example with bitA 4: MotorByte 0x10 gives 1 and 0x20 gives 2, while 0x30 and 0 both give 0,
    // so the both-set state 3 reads as OFF.
    const bool a = BBTst(bitA, motors), b = BBTst(bitA + 1, motors);
    return a && !b ? 1 : (b && !a ? 2 : 0);
}

// Motor m (0 or 1) set to a state: A and B by the state, both enables set.
uint8_t applyMotorState(uint8_t motors, int m, int state)
{
    // Motor 0 uses bits 4/5 with enables 0/1, and motor 1 uses bits 6/7 with enables 2/3. Example:
    // MotorByte 0, m 1, state 2 gives bit 7 plus bits 2 and 3, which is 0x8C; state 0 clears A and
    // B but still sets the enables.
    const int bitA = 4 + 2 * m, bitB = bitA + 1;
    motors = state == 1 ? BBSet(bitA, motors) : BBClr(bitA, motors);
    motors = state == 2 ? BBSet(bitB, motors) : BBClr(bitB, motors);
    return BBSet(2 * m + 1, BBSet(2 * m, motors));
}

} // namespace

frmW6Main::frmW6Main(AppContext &context)
    : DeviceWindow(context, QStringLiteral("ZLT-W6"))
{
    setObjectName(QStringLiteral("frmW6Main"));
    setDesignSize(6570, 5910, kW6MinimumWidth, kW6MinimumHeight);

    lblInputs = newLabel(QStringLiteral("lblInputs"), QStringLiteral("Inputs"), this);
    lblOutputs = newLabel(QStringLiteral("lblOutputs"), QStringLiteral("Outputs"), this);
    lblMotor = newLabel(QStringLiteral("lblMotor"), QStringLiteral("Motors"), this);
    // The titles stay readable on a failed window, where they are disabled.
    for (QLabel *title : {lblInputs, lblOutputs, lblMotor})
        keepLegibleWhenDisabled(title, title->palette().color(QPalette::Active, QPalette::WindowText),
                                palette().color(QPalette::Window));
    picInputs = newFrame(QStringLiteral("picInputs"), QFrame::Panel, kPanelFrame, this);
    picOutputs = newFrame(QStringLiteral("picOutputs"), QFrame::Panel, kPanelFrame, this);
    picMotor = newFrame(QStringLiteral("picMotor"), QFrame::Panel, kPanelFrame, this);

    struct Bits {
        QFrame *panel;
        QString name;
        std::array<QFrame *, 8> *squares;
        std::array<QLabel *, 8> *numbers;
        std::array<QLabel *, 8> *statuses;
    };
    // One loop builds both bit panels: each entry names the panel and the three member arrays to
    // fill. Object names count from 0 (picInputBit0) while the number captions count from 1.
    for (const Bits &bits : {Bits{picInputs, QStringLiteral("Input"), &picInputBit, &lblInputNumber, &lblInputStatus},
                             Bits{picOutputs, QStringLiteral("Output"), &picOutputBit, &lblOutputNumber,
                                  &lblOutputStatus}}) {
        for (size_t n = 0; n < 8; ++n) {
            QFrame *square = newFrame(QStringLiteral("pic%1Bit%2").arg(bits.name).arg(n), QFrame::Box, kSquareFrame,
                                      bits.panel);
            QLabel *number = newLabel(QStringLiteral("lbl%1Number%2").arg(bits.name).arg(n), QString::number(n + 1),
                                      square);
            // Filled so that the number takes the same background colour as its square in
            // UpdateDisplay.
            number->setAutoFillBackground(true);
            QLabel *status = newLabel(QStringLiteral("lbl%1Status%2").arg(bits.name).arg(n), QStringLiteral("--"),
                                      bits.panel);
            status->setAlignment(Qt::AlignCenter);
            // Status labels stay hidden, showing "--", until SetUp has zeroed the device and read
            // it.
            status->hide();
            (*bits.squares)[n] = square;
            (*bits.numbers)[n] = number;
            (*bits.statuses)[n] = status;
        }
    }
    for (size_t m = 0; m < 2; ++m) {
        lblMotorNumber[m] = newLabel(QStringLiteral("lblMotorNumber%1").arg(m), QStringLiteral("Motor %1").arg(m + 1),
                                     picMotor);
        lblMotorStatus[m] = newLabel(QStringLiteral("lblMotorStatus%1").arg(m), QStringLiteral("--"), picMotor);
        lblMotorNumber[m]->setAlignment(Qt::AlignCenter);
        lblMotorStatus[m]->setAlignment(Qt::AlignCenter);
    }
    for (size_t k = 0; k < imgMotorStatus.size(); ++k) {
        auto *picture = new QLabel(picMotor);
        picture->setObjectName(QStringLiteral("imgMotorStatus%1").arg(k));
        // Picture k shows state k % 4; only state 0 of each motor (k 0 and 4) is visible until the
        // first update.
        picture->setPixmap(motorStatePicture(int(k % 4)));
        picture->setScaledContents(true);
        picture->setVisible(k == 0 || k == 4);
        imgMotorStatus[k] = picture;
    }

    // Outputs and motors answer clicks in demo mode too: there the presses
    // change the display and send nothing.
    for (size_t n = 0; n < 8; ++n) {
        for (QWidget *w : {static_cast<QWidget *>(picOutputBit[n]), static_cast<QWidget *>(lblOutputNumber[n]),
                           static_cast<QWidget *>(lblOutputStatus[n])}) {
            w->setCursor(Qt::PointingHandCursor);
            w->installEventFilter(this);
        }
    }
    for (QLabel *picture : imgMotorStatus) {
        picture->setCursor(Qt::PointingHandCursor);
        picture->installEventFilter(this);
    }

    MenuSpec spec;
    spec.recording = false;
    buildMenus(spec);
    // "Reset Devices" from this window clears the output record once more
    // after the frame's reset has run W6Zero.
    connect(mnuLocalZLTResetZLT, &QAction::triggered, this, [this] { W6Zero(); });
}

QList<QWidget *> frmW6Main::deviceControls() const
{
    // These are the widgets showFailedState enables or disables together; adding imgMotorStatus
    // inside the n loop covers all eight pictures.
    QList<QWidget *> controls = {picInputs, picOutputs, picMotor, lblInputs, lblOutputs, lblMotor};
    for (size_t n = 0; n < 8; ++n)
        controls << lblInputNumber[n] << lblInputStatus[n] << picInputBit[n] << lblOutputNumber[n]
                 << lblOutputStatus[n] << picOutputBit[n] << imgMotorStatus[n];
    for (size_t m = 0; m < 2; ++m)
        controls << lblMotorNumber[m] << lblMotorStatus[m];
    return controls;
}

// The opening: motors off and outputs ON at the device, then a first update.
void frmW6Main::SetUp()
{
    setWindowTitle(busCaption());
    if (demoMode())
        disableForDemo({});
    // If either zeroing call fails, SetUp returns with the status labels hidden and the bus
    // caption still as the title.
    if (!deviceCall(ctx.driver.W6SetMotors(MyAddress, 0)))
        return;
    if (!deviceCall(ctx.driver.W6SetOutput(MyAddress, 0)))
        return;
    // The local records now match the zero bytes just sent, and setting ForceRedraw makes the next
    // update paint every panel even where values equal the Previous* copies.
    OutputByte = 0;
    MotorByte = 0;
    setBusLabelColor(Qt::black);
    DeviceFailed = false;
    readNow();
    for (auto *labels : {&lblInputStatus, &lblOutputStatus})
        for (QLabel *label : *labels)
            label->show();
    setWindowTitle(QStringLiteral("ZLT-W6 #") + QString::number(MySN));
    ForceRedraw = true;
}

namespace {

// A W6 read: its input byte.
struct W6Reading : Reading {
    int32_t inputs = 0;
};

} // namespace

ReadJob frmW6Main::deviceRead() const
{
    // The job captures only the address, not the window; the result of W6GetInput goes through the
    // reading's ok and the byte into inputs.
    return [address = MyAddress](LineAccess &line) {
        auto reading = std::make_shared<W6Reading>();
        reading->ok(line.driver.W6GetInput(address, reading->inputs));
        return reading;
    };
}

void frmW6Main::UpdateDisplay(const Reading &r)
{
    // The static_cast relies on the reading having come from this window's deviceRead job.
    const auto &reading = static_cast<const W6Reading &>(r);
    if (DeviceFailed)
        return;
    if (!deviceCall(reading.status))
        return;
    InputValue = reading.inputs;
    // A value no input byte can hold counts as a failed read.
    if (InputValue > 256 || InputValue < 0) {
        // Example: a reading of -1 or 300 disables the device and leaves the display as it was.
        DisableDevice();
        return;
    }
    if (InputValue != PreviousInputs || ForceRedraw) {
        PreviousInputs = InputValue;
        for (size_t n = 0; n < 8; ++n) {
            // A set input bit draws green and "ON". Example: 0x05 lights inputs 1 and 3.
            const bool set = BBTst(int(n), uint8_t(InputValue & 0xFF));
            setBackground(picInputBit[n], set ? kGreen : kRed);
            setBackground(lblInputNumber[n], set ? kGreen : kRed);
            setStatusCaption(lblInputStatus[n], int(n), set ? QStringLiteral("ON") : QStringLiteral("OFF"));
        }
    }
    if (OutputByte != PreviousOutputs || ForceRedraw) {
        PreviousOutputs = OutputByte;
        for (size_t n = 0; n < 8; ++n) {
            const bool set = BBTst(int(n), OutputByte);  // active low: a set bit is OFF
            // Example: OutputByte 0x01 makes output 1 red and "OFF" and the other seven green and
            // "ON".
            setBackground(picOutputBit[n], set ? kRed : kGreen);
            setBackground(lblOutputNumber[n], set ? kRed : kGreen);
            setStatusCaption(lblOutputStatus[n], int(n), set ? QStringLiteral("OFF") : QStringLiteral("ON"));
        }
    }
    if (MotorByte != PreviousMotors || ForceRedraw) {
        PreviousMotors = MotorByte;
        MotorStatus = {motorState(MotorByte, 4), motorState(MotorByte, 6)};
        for (size_t k = 0; k < imgMotorStatus.size(); ++k)
            imgMotorStatus[k]->setVisible(k < 4 ? k == MotorStatus[0] : k == size_t(MotorStatus[1]) + 4);
        bool changed = false;
        for (size_t m = 0; m < 2; ++m) {
            // The comparison is made before setText, since afterwards it would always match.
            changed = changed || lblMotorStatus[m]->text() != kMotorCaptions[MotorStatus[m]];
            lblMotorStatus[m]->setText(kMotorCaptions[MotorStatus[m]]);
        }
        // The pictures sit between the labels, so new captions move them.
        if (changed)
            placeMotorPanel();
    }
    // Reached only after every part has been considered; the early returns above leave ForceRedraw
    // set for the next successful update.
    ForceRedraw = false;
}

// A status label is placed again whenever its caption changes.
void frmW6Main::setStatusCaption(QLabel *label, int n, const QString &caption)
{
    // Skipping an equal caption avoids re-placing the label; W6StatusLabel sizes by character
    // count, so "ON" (2) and "OFF" (3) get different widths.
    if (label->text() == caption)
        return;
    label->setText(caption);
    label->setGeometry(roomForText(
        label, pixelRect(layout::W6StatusLabel(m_layout, n, int(caption.size()))).translated(kPanelFrame, kPanelFrame)));
}

void frmW6Main::showFailedState(bool failed)
{
    for (QWidget *w : deviceControls())
        w->setEnabled(!failed);
}

layout::W6LayoutInput frmW6Main::w6LayoutInput() const
{
    layout::W6LayoutInput in;
    in.W = pixelsToTwips(width());
    in.H = pixelsToTwips(height());
    // The outer size is the MDI subwindow's when the window sits in one, otherwise the window's
    // own.
    const QWidget *outer = qobject_cast<const QMdiSubWindow *>(parentWidget());
    if (!outer)
        outer = this;
    in.outerW = pixelsToTwips(outer->width());
    in.outerH = pixelsToTwips(outer->height());
    in.menuHeight = pixelsToTwips(lblMenu()->height());
    in.panelBorder = pixelsToTwips(picInputs->frameWidth());
    in.squareBorder = pixelsToTwips(picInputBit[0]->frameWidth());
    for (size_t m = 0; m < 2; ++m)
        in.motorStatusChars[m] = int(lblMotorStatus[m]->text().size());
    return in;
}

void frmW6Main::Form_Resize()
{
    // m_layout is stored before applyLayout, which reads it; W6Readable raises any font below
    // kLeastTextPoints, and readNow plus ForceRedraw bring a full redraw with the new geometry.
    m_layout = layout::W6Readable(layout::W6Resize(w6LayoutInput()), kLeastTextPoints);
    applyLayout();
    readNow();
    ForceRedraw = true;
}

void frmW6Main::applyLayout()
{
    const layout::W6Layout &l = m_layout;
    lblMenu()->move(0, 0);
    const std::array<QLabel *, 3> titles = {lblInputs, lblOutputs, lblMotor};
    const std::array<QFrame *, 3> panels = {picInputs, picOutputs, picMotor};
    for (size_t k = 0; k < 3; ++k) {
        // Every title takes the first title's font size, so the three match.
        setFontSize(titles[k], l.titles[0].fontSize, true);
        titles[k]->setGeometry(roomForText(titles[k], pixelRect(l.titles[k].rect)));
        panels[k]->setGeometry(pixelRect(l.panels[k]));
    }
    for (size_t n = 0; n < 8; ++n) {
        for (auto [square, number, status] : {std::tuple{picInputBit[n], lblInputNumber[n], lblInputStatus[n]},
                                              std::tuple{picOutputBit[n], lblOutputNumber[n], lblOutputStatus[n]}}) {
            square->setGeometry(pixelRect(l.squares[n]).translated(kPanelFrame, kPanelFrame));
            // A number's rect is in its square's inner coordinates, hence the kSquareFrame offset
            // rather than the panel frame.
            place(number, l.numbers[n], kSquareFrame);
            setFontSize(status, l.statusFontSize);
            // The status rect comes from the current caption's length, the same way
            // setStatusCaption places it when the caption changes.
            status->setGeometry(roomForText(status, pixelRect(layout::W6StatusLabel(l, int(n), int(status->text().size())))
                                                        .translated(kPanelFrame, kPanelFrame)));
        }
    }
    placeMotorPanel();
}

void frmW6Main::placeMotorPanel()
{
    // The whole layout is computed again because it depends on the motor captions' lengths, read
    // from the labels in w6LayoutInput; this also replaces m_layout for later status placements.
    m_layout = layout::W6Readable(layout::W6Resize(w6LayoutInput()), kLeastTextPoints);
    const layout::W6Layout &l = m_layout;
    for (size_t m = 0; m < 2; ++m) {
        place(lblMotorNumber[m], l.motorNumbers[m], kPanelFrame);
        place(lblMotorStatus[m], l.motorStatus[m], kPanelFrame);
        for (size_t k = 4 * m; k < 4 * m + 4; ++k)
            imgMotorStatus[k]->setGeometry(pixelRect(l.pictures[m]).translated(kPanelFrame, kPanelFrame));
    }
}

bool frmW6Main::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        const auto *widget = qobject_cast<QWidget *>(watched);
        // A disabled control, as on a failed window, passes the event on instead of opening a
        // dialog.
        if (widget && widget->isEnabled()) {
            // One index loop serves both groups because there are eight outputs and eight
            // pictures; returning true consumes the click.
            for (size_t n = 0; n < 8; ++n) {
                if (watched == picOutputBit[n] || watched == lblOutputNumber[n] || watched == lblOutputStatus[n]) {
                    picOutputBit_Click(int(n));
                    return true;
                }
                if (watched == imgMotorStatus[n]) {
                    imgMotorStatus_Click(int(n));
                    return true;
                }
            }
        }
    }
    return DeviceWindow::eventFilter(watched, event);
}

void frmW6Main::picOutputBit_Click(int n)
{
    if (commandsHeld())
        return;
    auto *dialog = new frmDigital(ctx);
    // A set (OFF) bit opens the dialog at 2 and a clear (ON) bit at 1, matching the active-low
    // OutputByte.
    dialog->TriStateOutput = BBTst(n, OutputByte) ? 2 : 1;
    dialog->Update();
    dialog->setWindowTitle(QStringLiteral("TTL Output # ") + QString::number(n + 1));
    // Each press is applied as it comes, until OK. A failed send ends that:
    // the dialog stays until its OK, and later presses are not sent.
    auto applying = std::make_shared<QMetaObject::Connection>();
    *applying = connect(dialog, &PressDialog::stateSelected, this, [this, dialog, n, applying] {
        // The connection lives in a shared_ptr the handler captures, so the handler can disconnect
        // itself; a press of 1 clears bit n (ON), and any other value sets it (OFF).
        OutputByte = dialog->TriStateOutput == 1 ? BBClr(n, OutputByte) : BBSet(n, OutputByte);
        if (!deviceCall(ctx.driver.W6SetOutput(MyAddress, OutputByte))) {
            disconnect(*applying);
            return;
        }
        dialog->StateSelected = false;
    });
    dialog->showInFrame(this);
    CenterDialogOver(dialog);
}

void frmW6Main::imgMotorStatus_Click(int k)
{
    if (commandsHeld())
        return;
    // Pictures 0..3 belong to motor 1 (m 0) and 4..7 to motor 2, as placeMotorPanel lays them out.
    const int m = k < 4 ? 0 : 1;
    auto *dialog = new frmW6MotorCtrl(ctx);
    // The dialog opens on the motor's last drawn state, not on one read back from the device.
    dialog->MotorState = MotorStatus[size_t(m)];
    dialog->setWindowTitle(QStringLiteral("Motor #%1").arg(m + 1));
    dialog->Update();
    connect(dialog, &PressDialog::stateSelected, this, [this, dialog, m] {
        // After a failed send the presses are no longer applied; the dialog
        // stays until its OK.
        if (!DeviceFailed) {
            // Example: Reverse for motor 2 on a MotorByte of 0x13 adds bits 2, 3 and 7, giving
            // 0x9F.
            MotorByte = applyMotorState(MotorByte, m, dialog->MotorState);
            deviceCall(ctx.driver.W6SetMotors(MyAddress, MotorByte));
        }
        dialog->StateSelected = false;
    });
    // Closed, the update draws the new state and, as the captions change
    // width, places the motor panel's labels and pictures again.
    connect(dialog, &ChildDialog::closed, this, [this] {
        if (isLoaded())
            readNow();
    });
    dialog->showInFrame(this);
    CenterDialogOver(dialog);
}

} // namespace zlt
