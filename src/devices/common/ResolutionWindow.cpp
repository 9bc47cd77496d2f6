/*
 * Bridges the device's resolution register and the read-out. showResolution turns the value the
 * device keeps into counts and prints it. askResolution prompts through the UI service, offering
 * the current counts, and parses the answer with enteredResolution.
 */
#include "ResolutionWindow.h"

#include "ReadoutBox.h"

#include "bus/Interaction.h"
#include "model/Resolution.h"

namespace zlt {

void ResolutionWindow::showResolution(int32_t kept)
{
    MyResolution = Resolution::fromRegister(kept).counts();
    picResolution->setText(QStringLiteral("Res.= ") + QString::number(MyResolution));
}

std::optional<int32_t> ResolutionWindow::askResolution()
{
    return enteredResolution(ctx.ui.inputText(
        QStringLiteral("Set Resolution"),
        QStringLiteral("Please enter the resolution that you want to set your %1 to.  Valid resolutions are from 2 "
                       "to 65535.")
            .arg(recordingPrefix()),
        QString::number(MyResolution)));
}

} // namespace zlt
