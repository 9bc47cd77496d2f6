#include "frmVL3Main.h"

#include "bus/BusDriver.h"
#include "devices/common/AppState.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/Twips.h"

#include <QAction>
#include <QLabel>

namespace zlt {

namespace {

void setBackground(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
}

const QColor kOn(0x00, 0xFF, 0x00), kOff(0xFF, 0x00, 0x00);

} // namespace

QString singleText(float value)
{
    // Seven significant digits are what a 32-bit float carries.
    return QString::number(double(value), 'g', 7);
}

frmVL3Main::frmVL3Main(AppContext &context)
    : DeviceWindow(context, QStringLiteral("VL3"))
{
    setObjectName(QStringLiteral("frmVL3Main"));
    resize(twipsToPixels(5670), twipsToPixels(5130));

    for (int n = 0; n < 2; ++n)
        picPosition[size_t(n)] = new ReadoutBox(QStringLiteral("picPosition%1").arg(n),
                                                QStringLiteral("lblPosition%1").arg(n), QStringLiteral("Position"),
                                                this);
    picPosition[0]->setTextColor(QColor(0, 0, 0xFF));
    picPosition[1]->setTextColor(Qt::black);
    picResolution = new ReadoutBox(QStringLiteral("picResolution"), QStringLiteral("lblResolution"),
                                   QStringLiteral("Resolution"), this);
    for (int n = 0; n < 8; ++n) {
        for (auto *bits : {&picInputBit, &picOutputBit}) {
            auto *square = new QFrame(this);
            square->setFrameStyle(QFrame::Box | QFrame::Plain);
            square->setAutoFillBackground(true);
            (*bits)[size_t(n)] = square;
        }
        picInputBit[size_t(n)]->setObjectName(QStringLiteral("picInputBit%1").arg(n));
        picOutputBit[size_t(n)]->setObjectName(QStringLiteral("picOutputBit%1").arg(n));
    }

    mnuLocalVL3SetMode = newAction(QStringLiteral("Set Mode"), nullptr);
    mnuLocalVL3SetOrigin = newAction(QStringLiteral("Set Origin"), nullptr);
    mnuLocalVL3SetPos1 = newAction(QStringLiteral("Set Absolute Position #1"), nullptr);
    mnuLocalVL3SetPos2 = newAction(QStringLiteral("Set Absolute Position #2"), nullptr);
    mnuLocalVL3SetRes = newAction(QStringLiteral("Set Resolution"), nullptr);
    mnuLocalDisplayAnother1 = newAction(QStringLiteral("Display Another ZLT Device on VL3 Display#1"), nullptr);
    mnuLocalDisplayAnother2 = newAction(QStringLiteral("Display Another ZLT Device on VL3 Display#2"), nullptr);

    MenuSpec spec;
    spec.deviceCommands = deviceCommands();
    spec.rotaryCaption = QStringLiteral("Display Rotary Lines");
    spec.linearCaption = QStringLiteral("Display Linear Lines");
    spec.displayAnother = {mnuLocalDisplayAnother1, mnuLocalDisplayAnother2};
    buildMenus(spec);
}

QList<QAction *> frmVL3Main::deviceCommands() const
{
    return {mnuLocalVL3SetMode, mnuLocalVL3SetOrigin, mnuLocalVL3SetPos1, mnuLocalVL3SetPos2, mnuLocalVL3SetRes};
}

void frmVL3Main::InitForm()
{
    if (demoMode()) {
        MyMode = 0;
        MyResolution = 3600;
        disableForDemo(deviceCommands());
    } else {
        if (!deviceCall(ctx.driver.VL3GetMode(MyAddress, MyMode)))
            return;
        if (!deviceCall(ctx.driver.VL3GetResolution(MyAddress, MyResolution)))
            return;
        if (MyResolution == 0)
            MyResolution = 65536;
    }
    picResolution->setText(QStringLiteral("Res.= ") + QString::number(MyResolution));
    DeviceFailed = false;
    setWindowTitle(busCaption());
    ForceRedraw = true;
}

void frmVL3Main::UpdateDisplay()
{
    if (DeviceFailed)
        return;
    std::array<float, 2> &position = ctx.state.positions.VL3Position;
    PreviousPosition = position;
    PreviousInputs = MyInputs;
    if (demoMode()) {
        position[0] = float(ctx.state.demo.DemoReal[0]);
        position[1] = float(ctx.state.demo.DemoReal[1]);
        MyInputs = ctx.state.demo.DemoWalkingBit;
    } else {
        if (!deviceCall(ctx.driver.VL3GetPosition1(MyAddress, position[0])))
            return;
        if (!deviceCall(ctx.driver.VL3GetPosition2(MyAddress, position[1])))
            return;
        if (!deviceCall(ctx.driver.VL3GetInput(MyAddress, MyInputs)))
            return;
    }
    for (size_t n = 0; n < 2; ++n)
        if (position[n] != PreviousPosition[n] || ForceRedraw)
            picPosition[n]->setText(singleText(position[n]));
    if (MyInputs != PreviousInputs || ForceRedraw) {
        if (MyInputs < 0 || MyInputs > 256)
            return;
        for (int n = 0; n < 8; ++n)
            setBackground(picInputBit[size_t(n)], (MyInputs >> n) & 1 ? kOn : kOff);
    }
    for (int n = 0; n < 8; ++n)
        setBackground(picOutputBit[size_t(n)], (MyOutputs >> n) & 1 ? kOff : kOn);
    ForceRedraw = false;
}

void frmVL3Main::Zero()
{
    if (!deviceCall(ctx.driver.VL3SetPosition1(MyAddress, 0)))
        return;
    if (!deviceCall(ctx.driver.VL3SetPosition2(MyAddress, 0)))
        return;
    MyOutputs = 0;
}

void frmVL3Main::showFailedState(bool failed)
{
    for (ReadoutBox *box : picPosition) {
        box->setEnabled(!failed);
        if (failed)
            box->setText(QStringLiteral("Failed"));
    }
    picResolution->setEnabled(!failed);
    for (auto *bits : {&picInputBit, &picOutputBit})
        for (QFrame *square : *bits)
            square->setEnabled(!failed);
    setCommandsEnabled(deviceCommands(), !failed);
    setCommandsEnabled({mnuLocalDisplayAnother1, mnuLocalDisplayAnother2}, !failed);
    if (failed) {
        mnuLocalDisplayAnother1->setChecked(false);
        mnuLocalDisplayAnother2->setChecked(false);
    }
}

void frmVL3Main::resizeEvent(QResizeEvent *event)
{
    DeviceWindow::resizeEvent(event);
    const int gap = twipsToPixels(25), top = twipsToPixels(1.5 * 195);
    const int boxHeight = twipsToPixels(375), w = width() - 2 * gap;
    int y = top;
    for (ReadoutBox *box : {picPosition[0], picPosition[1], picResolution}) {
        box->setGeometry(gap, y, w, boxHeight);
        y += boxHeight + gap;
    }
    const int square = std::max(1, (w - 7 * gap) / 8);
    for (auto *bits : {&picInputBit, &picOutputBit}) {
        for (int n = 0; n < 8; ++n)
            (*bits)[size_t(n)]->setGeometry(gap + n * (square + gap), y, square, square);
        y += square + gap;
    }
}

} // namespace zlt
