#include "PositionWindow.h"

#include "ChildDialog.h"

#include "bus/Helpers.h"
#include "bus/Interaction.h"
#include "state/AppState.h"

#include <QPointer>

namespace zlt {

bool PositionWindow::runModeDialog(bool centre, const std::function<ChildDialog *()> &make,
                                   std::function<void()> accepted)
{
    if (commandsHeld())
        return false;
    Handoffs &h = ctx.state.handoff;
    h.ModeDialogOpen = true;
    h.ModeDialogValue = uint8_t(MyMode);
    h.ModeDialogAccepted = false;
    h.ModeDialogCaption = windowTitle().leftJustified(30, QChar(u' '), true);
    ChildDialog *dialog = make();
    // However it closes; OK and Cancel hand back first.
    connect(dialog, &ChildDialog::closed, this, [this, accepted = std::move(accepted)] {
        const Handoffs &handoff = ctx.state.handoff;
        if (!isLoaded() || !handoff.ModeDialogAccepted)
            return;
        MyMode = handoff.ModeDialogResult;
        accepted();
    });
    dialog->showInFrame(this);
    if (centre)
        CenterDialogOver(dialog);
    return true;
}

// The window is laid out again and read at once, between two polling reads.
void PositionWindow::Form_Resize()
{
    placeControls();
    ForceRedraw = true;
    readNow();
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
