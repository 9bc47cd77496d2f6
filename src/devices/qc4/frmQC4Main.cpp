#include "frmQC4Main.h"

#include "bus/BusDriver.h"
#include "devices/common/AppState.h"
#include "devices/common/FrameServices.h"
#include "devices/common/ReadoutBox.h"
#include "devices/common/Twips.h"

#include <QAction>
#include <QLabel>

namespace zlt {

namespace {

const QColor kPortColors[4] = {QColor(0xFF, 0, 0), QColor(0, 0xFF, 0), QColor(0, 0, 0xFF), QColor(0, 0, 0)};

} // namespace

frmQC4Main::frmQC4Main(AppContext &context)
    : DeviceWindow(context, QStringLiteral("QC4"))
{
    setObjectName(QStringLiteral("frmQC4Main"));
    resize(twipsToPixels(5670), twipsToPixels(5130));

    mnuLocalQC4SetMode = newAction(QStringLiteral("Set Mode"), nullptr);
    for (int p = 0; p < 4; ++p) {
        const QString n = QString::number(p + 1);
        mnuLocalQC4SetPos[size_t(p)] = newAction(QStringLiteral("Set Absolute Position #") + n, nullptr);
        mnuLocalQC4SetRes[size_t(p)] = newAction(QStringLiteral("Set Resolution #") + n, nullptr);
        mnuLocalQC4SetCMR[size_t(p)] = newAction(QStringLiteral("Set CMR #") + n, nullptr);
        mnuLocalQC4Reset[size_t(p)] = newAction(QStringLiteral("Reset Position #") + n, [this, p] { ResetPosition(p); });

        auto *box = new ReadoutBox(QStringLiteral("picPosition%1").arg(p), QStringLiteral("lblPosition%1").arg(p),
                                   QStringLiteral("Position%1").arg(p + 1), this);
        box->setTextColor(kPortColors[p]);
        picPosition[size_t(p)] = box;
    }

    MenuSpec spec;
    QList<QAction *> &items = spec.deviceCommands;
    items << mnuLocalQC4SetMode;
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
    setWindowTitle(QStringLiteral("QC4"));
}

QList<QAction *> frmQC4Main::deviceCommands() const
{
    QList<QAction *> items{mnuLocalQC4SetMode};
    for (int p = 0; p < 4; ++p)
        items << mnuLocalQC4SetPos[size_t(p)] << mnuLocalQC4SetRes[size_t(p)] << mnuLocalQC4SetCMR[size_t(p)]
              << mnuLocalQC4Reset[size_t(p)];
    return items;
}

void frmQC4Main::EnablePortMenus(int port, bool enabled)
{
    const size_t p = size_t(port);
    setCommandsEnabled({mnuLocalQC4SetPos[p], mnuLocalQC4SetRes[p], mnuLocalQC4SetCMR[p], mnuLocalQC4Reset[p]},
                       enabled);
}

void frmQC4Main::ModelLoad()
{
    setWindowTitle(busCaption());
}

void frmQC4Main::InitForm()
{
    if (demoMode()) {
        MyMode = 255;
        PortResolution.fill(3600);
        disableForDemo(deviceCommands());
    } else {
        if (!deviceCall(ctx.driver.QC4GetMode(MyAddress, MyMode)))
            return;
        for (int p = 0; p < 4; ++p)
            if (!deviceCall(ctx.driver.QC4GetResolution(MyAddress, p, PortResolution[size_t(p)])))
                return;
    }
    DeviceFailed = false;
    ForceRedraw = true;
}

void frmQC4Main::UpdateDisplay()
{
    if (DeviceFailed)
        return;
    std::array<int32_t, 4> &position = ctx.state.positions.QC4Position;
    for (int p = 0; p < 4; ++p) {
        const size_t i = size_t(p);
        ReadoutBox *box = picPosition[i];
        if (!portActive(p)) {
            EnablePortMenus(p, false);
            box->setText(QStringLiteral("#%1 = Disabled").arg(p + 1));
            box->label()->setCursor(Qt::ArrowCursor);
            continue;
        }
        PreviousPosition[i] = position[i];
        if (demoMode()) {
            position[i] = ctx.state.demo.DemoCounter[i];
        } else if (!deviceCall(ctx.driver.QC4GetPosition(MyAddress, p, position[i]))) {
            return;
        }
        if (position[i] != PreviousPosition[i] || ForceRedraw) {
            if (!demoMode())
                EnablePortMenus(p, true);
            box->setText(QStringLiteral("#%1 = %2").arg(p + 1).arg(position[i]));
        }
        box->label()->setCursor(Qt::PointingHandCursor);
    }
    ForceRedraw = false;
}

void frmQC4Main::ResetPosition(int port)
{
    LastResult = ctx.driver.QC4Reset(MyAddress, port);
    ctx.frame.CheckIfError(LastResult);
}

void frmQC4Main::Zero()
{
    for (int p = 0; p < 4; ++p)
        ResetPosition(p);
}

void frmQC4Main::showFailedState(bool failed)
{
    for (ReadoutBox *box : picPosition) {
        box->setEnabled(!failed);
        box->setVisible(true);
        if (failed)
            box->setText(QStringLiteral("Failed"));
    }
    setCommandsEnabled(deviceCommands(), !failed);
}

void frmQC4Main::resizeEvent(QResizeEvent *event)
{
    DeviceWindow::resizeEvent(event);
    const int gap = twipsToPixels(25), top = twipsToPixels(1.5 * 195);
    const int boxHeight = twipsToPixels(375), w = width() - 2 * gap;
    int y = top;
    for (ReadoutBox *box : picPosition) {
        box->setGeometry(gap, y, w, boxHeight);
        y += boxHeight + gap;
    }
}

} // namespace zlt
