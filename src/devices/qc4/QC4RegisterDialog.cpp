#include "QC4RegisterDialog.h"

#include "devices/common/Legibility.h"
#include "devices/common/Twips.h"

#include <QPushButton>

namespace zlt {

namespace {

constexpr double kWidth = 3330;
constexpr double kHeight = 3510;

// OK and Cancel share one row at the foot and one size.
QRect footButton(double left)
{
    return twipsRect(left, 3060, 975, 375);
}

} // namespace

QC4RegisterDialog::QC4RegisterDialog(AppContext &context, const QString &title, RegisterExchange exchange,
                                     double okLeft, double cancelLeft)
    : RegisterDialog(context, title, std::move(exchange), kWidth, kHeight)
{
    setFont(regularFont(QStringLiteral("MS Sans Serif"), 8.25));
    addButtons(cmdModeOK, QStringLiteral("cmdModeOK"), footButton(okLeft), cmdModeCancel,
               QStringLiteral("cmdModeCancel"), footButton(cancelLeft));
    // A focused button takes Enter itself; elsewhere in the dialog Enter is OK's.
    cmdModeOK->setAutoDefault(true);
    cmdModeCancel->setAutoDefault(true);
}

} // namespace zlt
