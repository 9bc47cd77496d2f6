#include "frmW6Main.h"

#include "bus/BusDriver.h"
#include "devices/common/AppState.h"
#include "devices/common/Twips.h"

#include <QFrame>
#include <QLabel>

namespace zlt {

namespace {

const QColor kOn(0x00, 0xFF, 0x00), kOff(0xFF, 0x00, 0x00);

void setBackground(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
}

// Motor state from its output bits A and B: A alone 1 "Forward", B alone 2 "Reverse", else 0 "OFF".
uint8_t motorState(uint8_t motors, int bitA)
{
    const bool a = (motors >> bitA) & 1, b = (motors >> (bitA + 1)) & 1;
    return a && !b ? 1 : (b && !a ? 2 : 0);
}

const char *const kMotorCaptions[3] = {"OFF", "Forward", "Reverse"};

} // namespace

frmW6Main::frmW6Main(AppContext &context)
    : DeviceWindow(context, QStringLiteral("ZLT-W6"))
{
    setObjectName(QStringLiteral("frmW6Main"));
    resize(twipsToPixels(6570), twipsToPixels(5910));
    for (int n = 0; n < 8; ++n) {
        for (auto [squares, labels, name] : {std::tuple{&picInputBit, &lblInputStatus, "Input"},
                                             std::tuple{&picOutputBit, &lblOutputStatus, "Output"}}) {
            auto *square = new QFrame(this);
            square->setObjectName(QStringLiteral("pic%1Bit%2").arg(QLatin1String(name)).arg(n));
            square->setFrameStyle(QFrame::Box | QFrame::Plain);
            square->setAutoFillBackground(true);
            auto *number = new QLabel(QString::number(n + 1), square);
            number->setAlignment(Qt::AlignCenter);
            auto *status = new QLabel(QStringLiteral("--"), this);
            status->setObjectName(QStringLiteral("lbl%1Status%2").arg(QLatin1String(name)).arg(n));
            status->setAlignment(Qt::AlignCenter);
            status->hide();
            (*squares)[size_t(n)] = square;
            (*labels)[size_t(n)] = status;
        }
    }
    for (int m = 0; m < 2; ++m) {
        auto *status = new QLabel(QStringLiteral("--"), this);
        status->setObjectName(QStringLiteral("lblMotorStatus%1").arg(m));
        status->hide();
        lblMotorStatus[size_t(m)] = status;
    }
    MenuSpec spec;
    spec.recording = false;
    buildMenus(spec);
}

void frmW6Main::SetUp()
{
    setWindowTitle(busCaption());
    if (demoMode()) {
        disableForDemo({});
    } else {
        if (!deviceCall(ctx.driver.W6SetMotors(MyAddress, 0)))
            return;
        if (!deviceCall(ctx.driver.W6SetOutput(MyAddress, 0)))
            return;
    }
    OutputByte = 0;
    MotorByte = 0;
    setBusLabelColor(Qt::black);
    DeviceFailed = false;
    UpdateDisplay();
    for (auto *labels : {&lblInputStatus, &lblOutputStatus})
        for (QLabel *label : *labels)
            label->show();
    for (QLabel *label : lblMotorStatus)
        label->show();
    setWindowTitle(QStringLiteral("ZLT-W6 #") + QString::number(MySN));
    ForceRedraw = true;
}

void frmW6Main::UpdateDisplay()
{
    if (DeviceFailed)
        return;
    if (demoMode()) {
        InputValue = ctx.state.demo.DemoRandomByte;
    } else {
        LastResult = ctx.driver.W6GetInput(MyAddress, InputValue);
        // A value no input byte can hold counts as a failed read.
        if (LastResult != 0 || InputValue > 256 || InputValue < 0) {
            DisableDevice();
            return;
        }
    }
    if (InputValue != PreviousInputs || ForceRedraw) {
        PreviousInputs = InputValue;
        for (int n = 0; n < 8; ++n) {
            const bool set = (InputValue >> n) & 1;
            setBackground(picInputBit[size_t(n)], set ? kOn : kOff);
            lblInputStatus[size_t(n)]->setText(set ? QStringLiteral("ON") : QStringLiteral("OFF"));
        }
    }
    if (OutputByte != PreviousOutputs || ForceRedraw) {
        PreviousOutputs = OutputByte;
        for (int n = 0; n < 8; ++n) {
            const bool set = (OutputByte >> n) & 1;  // outputs are active low
            setBackground(picOutputBit[size_t(n)], set ? kOff : kOn);
            lblOutputStatus[size_t(n)]->setText(set ? QStringLiteral("OFF") : QStringLiteral("ON"));
        }
    }
    if (MotorByte != PreviousMotors || ForceRedraw) {
        PreviousMotors = MotorByte;
        MotorStatus = {motorState(MotorByte, 4), motorState(MotorByte, 6)};
        for (size_t m = 0; m < 2; ++m)
            lblMotorStatus[m]->setText(QString::fromLatin1(kMotorCaptions[MotorStatus[m]]));
    }
    ForceRedraw = false;
}

void frmW6Main::showFailedState(bool failed)
{
    for (auto *squares : {&picInputBit, &picOutputBit})
        for (QFrame *square : *squares)
            square->setEnabled(!failed);
    for (auto *labels : {&lblInputStatus, &lblOutputStatus})
        for (QLabel *label : *labels)
            label->setEnabled(!failed);
    for (QLabel *label : lblMotorStatus)
        label->setEnabled(!failed);
}

void frmW6Main::resizeEvent(QResizeEvent *event)
{
    DeviceWindow::resizeEvent(event);
    const int gap = twipsToPixels(25), top = twipsToPixels(1.5 * 195);
    const int w = width() - 2 * gap, square = std::max(1, (w - 7 * gap) / 8), text = twipsToPixels(255);
    int y = top;
    for (auto [squares, labels] : {std::pair{&picInputBit, &lblInputStatus}, std::pair{&picOutputBit, &lblOutputStatus}}) {
        for (int n = 0; n < 8; ++n) {
            const int x = gap + n * (square + gap);
            (*squares)[size_t(n)]->setGeometry(x, y, square, square);
            (*squares)[size_t(n)]->findChild<QLabel *>()->setGeometry(0, 0, square, square);
            (*labels)[size_t(n)]->setGeometry(x, y + square, square, text);
        }
        y += square + text + gap;
    }
    for (int m = 0; m < 2; ++m)
        lblMotorStatus[size_t(m)]->setGeometry(gap + m * w / 2, y, w / 2, text);
}

} // namespace zlt
