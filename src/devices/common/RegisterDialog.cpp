#include "RegisterDialog.h"

#include "state/AppState.h"

#include <QPushButton>

namespace zlt {

RegisterDialog::Handoff RegisterDialog::modeHandoff(AppContext &context)
{
    Handoffs &h = context.state.handoff;
    return {h.ModeDialogValue, h.ModeDialogResult, h.ModeDialogAccepted, h.ModeDialogOpen};
}

RegisterDialog::RegisterDialog(AppContext &context, const QString &title, Handoff handoff, double widthTwips,
                               double heightTwips)
    : ChildDialog(context, title, widthTwips, heightTwips)
    , m_handoff(handoff)
{
}

void RegisterDialog::addButtons(QPushButton *&ok, const QString &okName, const QRect &okPlace,
                                QPushButton *&cancel, const QString &cancelName, const QRect &cancelPlace)
{
    ok = new QPushButton(QStringLiteral("&OK"), this);
    if (!okName.isEmpty())
        ok->setObjectName(okName);
    ok->setGeometry(okPlace);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    if (!cancelName.isEmpty())
        cancel->setObjectName(cancelName);
    cancel->setGeometry(cancelPlace);
    setCancelButton(cancel);
    connect(ok, &QPushButton::clicked, this, &RegisterDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &RegisterDialog::reject);
}

void RegisterDialog::accept()
{
    handBack(controlsValue(), true);
}

void RegisterDialog::reject()
{
    handBack(m_handoff.value, false);
}

void RegisterDialog::handBack(uint8_t result, bool accepted)
{
    m_handoff.result = result;
    m_handoff.accepted = accepted;
    m_handoff.open = false;
    closeDialog();
}

} // namespace zlt
