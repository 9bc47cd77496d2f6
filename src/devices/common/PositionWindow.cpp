#include "PositionWindow.h"

#include "ChildDialog.h"

#include "bus/Helpers.h"
#include "bus/Interaction.h"
#include "state/AppState.h"

#include <QPointer>

namespace zlt {

bool PositionWindow::runModeDialog(bool centre, const std::function<ChildDialog *()> &make)
{
    if (ctx.state.flags.UpdatesSuspended)
        return false;
    Handoffs &h = ctx.state.handoff;
    h.ModeDialogOpen = true;
    h.ModeDialogValue = uint8_t(MyMode);
    h.ModeDialogAccepted = false;
    h.ModeDialogCaption = windowTitle().leftJustified(30, QChar(u' '), true);
    ChildDialog *dialog = make();
    dialog->showInFrame(this);
    if (centre)
        CenterDialogOver(dialog);
    const QPointer<PositionWindow> self(this);
    waitForDialog(dialog, h.ModeDialogOpen);
    if (!self || !isLoaded() || !h.ModeDialogAccepted)
        return false;
    MyMode = h.ModeDialogResult;
    return true;
}

void PositionWindow::Form_Resize()
{
    bool &suspended = ctx.state.flags.UpdatesSuspended;
    const bool saved = suspended;
    suspended = true;
    placeControls();
    ForceRedraw = true;
    UpdateDisplay();
    suspended = saved;
}

void PositionWindow::keepDial(const layout::DialGeometry &dial)
{
    DialRadius = dial.DialRadius;
    DialCenterX = dial.DialCenterX;
    DialCenterY = dial.DialCenterY;
}

void PositionWindow::switchView(bool linear)
{
    LinearView = linear;
    showViewIndicators();
    Form_Resize();
    clearViewIndicators();
    offerOtherView();
}

void PositionWindow::offerOtherView()
{
    mnuLocalLinear->setEnabled(!LinearView);
    mnuLocalRotary->setEnabled(LinearView);
}

std::optional<int32_t> PositionWindow::enteredResolution(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    int32_t value = 0;
    FitsNumberType(text, value);
    if (value < 2 || value > 65536) {
        invalidEntry(QStringLiteral("You entered an invalid resolution, valid resolutions are from 2 to 65535."));
        return std::nullopt;
    }
    return value;
}

} // namespace zlt
