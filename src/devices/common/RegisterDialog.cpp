/*
 * Carries one register byte between an opener and a dialog through a RegisterExchange. The
 * constructor stores the exchange, addButtons wires OK to accept and Cancel to reject, and both go
 * through handBack. handBack fills result and accepted, clears open and closes the dialog.
 * Subclasses only supply controlsValue, and the opener reads exchange() once the dialog has
 * closed.
 */
#include "RegisterDialog.h"


#include <QPushButton>

namespace zlt {

RegisterDialog::RegisterDialog(AppContext &context, const QString &title, RegisterExchange exchange,
                               double widthTwips, double heightTwips)
    : ChildDialog(context, title, widthTwips, heightTwips)
    , m_exchange(std::move(exchange))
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
    // Cancel hands back the byte it was given, so a dialog given 0x22 returns 0x22 with accepted
    // false.
    handBack(m_exchange.value, false);
}

void RegisterDialog::handBack(uint8_t result, bool accepted)
{
    m_exchange.result = result;
    m_exchange.accepted = accepted;
    // open is cleared before closeDialog. An opener reacting to closed treats a still-open
    // exchange as a dialog torn down and ignores its result.
    m_exchange.open = false;
    closeDialog();
}

} // namespace zlt
