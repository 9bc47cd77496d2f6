#include "ChildDialog.h"

#include "FrameServices.h"
#include "Twips.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

namespace zlt {

namespace {

void activate(AppContext &ctx, QMdiSubWindow *opener)
{
    QMdiArea *area = ctx.frame.clientArea();
    if (!opener || ctx.frame.ended() || !opener->isVisible() || !area)
        return;
    if (area->activeSubWindow() != opener)
        area->setActiveSubWindow(opener);
}

} // namespace

ChildDialog::ChildDialog(AppContext &context, const QString &title, double widthTwips, double heightTwips)
    : ctx(context)
{
    setWindowTitle(title);
    setFixedSize(twipsToPixels(widthTwips), twipsToPixels(heightTwips));
    m_tmrAlign.setInterval(100);
    connect(&m_tmrAlign, &QTimer::timeout, this, [this] {
        if (m_sub)
            m_sub->raise();
    });
}

ChildDialog::~ChildDialog() = default;

void ChildDialog::showInFrame(QWidget *opener)
{
    if (m_open)
        return;
    QMdiArea *area = ctx.frame.clientArea();
    m_opener = opener ? qobject_cast<QMdiSubWindow *>(opener->parentWidget()) : area->activeSubWindow();
    m_sub = area->addSubWindow(this, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_sub->setAttribute(Qt::WA_DeleteOnClose);
    m_sub->setOption(QMdiSubWindow::RubberBandResize, false);
    m_sub->adjustSize();
    m_sub->setFixedSize(m_sub->size());

    m_open = true;
    m_savedDialogOpen = ctx.frame.dialogOpen();
    ctx.frame.setDialogOpen(true);
    m_sub->show();
    m_sub->raise();
    m_tmrAlign.start();
    takeFocus();
}

// The keyboard goes to the dialog's first control, so that Enter and Esc reach
// it without a click first.
void ChildDialog::takeFocus()
{
    for (QWidget *w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

void ChildDialog::closeDialog()
{
    if (m_sub)
        m_sub->close();
    else
        close();
    activateOpener();
}

// The client area hands the activation to another window as the active
// dialog's frame goes: the first one created, not the opener.
void ChildDialog::activateOpener()
{
    activate(ctx, m_opener);
}

void ChildDialog::closeEvent(QCloseEvent *event)
{
    if (m_open)
        unload();
    QWidget::closeEvent(event);
}

void ChildDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_cancelButton && m_cancelButton->isEnabled()) {
        m_cancelButton->click();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (QPushButton *button : findChildren<QPushButton *>()) {
            if (button->isDefault() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

void ChildDialog::unload()
{
    m_open = false;
    m_tmrAlign.stop();
    ctx.frame.setDialogOpen(m_savedDialogOpen);
    // Active again before the dialog's frame goes, the opener leaves the client
    // area no window to hand the activation to (nor to raise); and once more
    // when the close has finished, in case it did. The dialog itself may be
    // gone by then; the opener and the frame are not.
    activateOpener();
    if (QMdiSubWindow *opener = m_opener)
        QTimer::singleShot(0, opener, [&context = ctx, opener] { activate(context, opener); });
    emit closed();
}

} // namespace zlt
