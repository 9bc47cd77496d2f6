#include "QC4RegisterDialog.h"

#include "devices/common/Legibility.h"
#include "devices/common/Twips.h"

#include <QPushButton>

namespace zlt {

namespace {

constexpr double kWidth = 3330;
constexpr double kHeight = 3510;
constexpr double kButtonTop = 3060;
constexpr double kButtonWidth = 975;
constexpr double kButtonHeight = 375;

} // namespace

QC4RegisterDialog::QC4RegisterDialog(AppContext &context, const QString &title, Handoff handoff, double okLeft,
                                     double cancelLeft)
    : RegisterDialog(context, title, handoff, kWidth, kHeight)
{
    setFont(regularFont(QStringLiteral("MS Sans Serif"), 8.25));
    addButtons(cmdModeOK, QStringLiteral("cmdModeOK"), twipsRect(okLeft, kButtonTop, kButtonWidth, kButtonHeight),
               cmdModeCancel, QStringLiteral("cmdModeCancel"),
               twipsRect(cancelLeft, kButtonTop, kButtonWidth, kButtonHeight));
    // A focused button takes Enter itself; elsewhere in the dialog Enter is OK's.
    cmdModeOK->setAutoDefault(true);
    cmdModeCancel->setAutoDefault(true);
}

} // namespace zlt
