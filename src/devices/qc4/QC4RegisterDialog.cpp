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
    : ChildDialog(context, title, kWidth, kHeight)
    , m_handoff(handoff)
{
    setFont(regularFont(QStringLiteral("MS Sans Serif"), 8.25));

    cmdModeOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdModeOK->setObjectName(QStringLiteral("cmdModeOK"));
    cmdModeOK->setGeometry(twipsRect(okLeft, kButtonTop, kButtonWidth, kButtonHeight));
    cmdModeOK->setDefault(true);
    cmdModeCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdModeCancel->setObjectName(QStringLiteral("cmdModeCancel"));
    cmdModeCancel->setGeometry(twipsRect(cancelLeft, kButtonTop, kButtonWidth, kButtonHeight));
    setCancelButton(cmdModeCancel);
    // A focused button takes Enter itself; elsewhere in the dialog Enter is OK's.
    cmdModeOK->setAutoDefault(true);
    cmdModeCancel->setAutoDefault(true);
    connect(cmdModeOK, &QPushButton::clicked, this, &QC4RegisterDialog::cmdModeOK_Click);
    connect(cmdModeCancel, &QPushButton::clicked, this, &QC4RegisterDialog::cmdModeCancel_Click);
}

void QC4RegisterDialog::cmdModeOK_Click()
{
    handBack(controlsValue(), true);
}

void QC4RegisterDialog::cmdModeCancel_Click()
{
    handBack(m_handoff.value, false);
}

void QC4RegisterDialog::handBack(uint8_t result, bool accepted)
{
    m_handoff.result = result;
    m_handoff.accepted = accepted;
    m_handoff.open = false;
    closeDialog();
}

} // namespace zlt
