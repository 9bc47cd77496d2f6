/*
 * A dialog that only reports presses: pressed marks the state, redraws it and signals the opener,
 * and OK or Esc closes it. The close box is added on every change of parent.
 */
#include "PressDialog.h"

#include "frmDigital.h"

#include <QEvent>
#include <QPushButton>

namespace zlt {

PressDialog::PressDialog(AppContext &context, const QString &title, QChar letter)
    : ChildDialog(context, title, 2730, 3195)
{
    setWindowIcon(dialogLetterIcon(letter));
}

void PressDialog::addOK(const QRect &place)
{
    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(place);
    cmdOK->setDefault(true);
    // Nothing to cancel: Esc does what OK does.
    setCancelButton(cmdOK);
    connect(cmdOK, &QPushButton::clicked, this, &PressDialog::cmdOK_Click);
}

void PressDialog::pressed()
{
    StateSelected = true;
    Update();
    emit stateSelected();
}

void PressDialog::cmdOK_Click()
{
    closeDialog();
}

bool PressDialog::event(QEvent *event)
{
    // A close box is added on each ParentChange event, such as being placed in a frame, before the
    // base class handles the event.
    if (event->type() == QEvent::ParentChange)
        addCloseBox(this);
    return ChildDialog::event(event);
}

} // namespace zlt
