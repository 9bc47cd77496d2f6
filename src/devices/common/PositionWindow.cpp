/*
 * Shared behaviour of the position windows: starting the mode dialog and taking its result back
 * into MyMode, laying out and reading at once after a resize, switching between dial and strip
 * views, and checking a typed resolution. Model-specific steps come in through placeControls and
 * the two view indicator hooks, which switchView calls before and after the layout.
 */
#include "PositionWindow.h"

#include "RegisterDialog.h"

#include "util/NumberText.h"
#include "bus/Interaction.h"
#include "model/Resolution.h"

#include <QPointer>

namespace zlt {

bool PositionWindow::runModeDialog(bool centre, const std::function<RegisterDialog *(RegisterExchange)> &make,
                                   std::function<void()> accepted)
{
    if (commandsHeld())
        return false;
    RegisterExchange exchange;
    exchange.value = uint8_t(MyMode);
    // The title is padded with spaces, or cut, to exactly 30 characters.
    exchange.caption = windowTitle().leftJustified(30, QChar(u' '), true);
    RegisterDialog *dialog = make(std::move(exchange));
    // However it closes; OK and Cancel hand back first.
    connect(dialog, &ChildDialog::closed, this, [this, dialog, accepted = std::move(accepted)] {
        // The slot can run after this window has unloaded; the result is then dropped, as it is on
        // Cancel.
        if (!isLoaded() || !dialog->exchange().accepted)
            return;
        MyMode = dialog->exchange().result;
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
    // The view's indicators are chosen before the layout runs and cleared after it.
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
    // The range check is left to Resolution::isCounts; a failing entry shows the message and
    // yields nothing, just as a cancelled prompt does.
    if (!Resolution::isCounts(value)) {
        invalidEntry(QStringLiteral("You entered an invalid resolution, valid resolutions are from 2 to 65535."));
        return std::nullopt;
    }
    return value;
}

} // namespace zlt
