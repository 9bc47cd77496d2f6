#include "ChildDialog.h"

#include "state/AppState.h"
#include "FrameServices.h"
#include "Twips.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

namespace zlt {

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

void ChildDialog::showInFrame()
{
    if (m_open)
        return;
    QMdiArea *area = ctx.frame.clientArea();
    m_sub = area->addSubWindow(this, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_sub->setAttribute(Qt::WA_DeleteOnClose);
    m_sub->setOption(QMdiSubWindow::RubberBandResize, false);
    m_sub->adjustSize();
    m_sub->setFixedSize(m_sub->size());

    m_open = true;
    m_savedSuspended = ctx.state.flags.UpdatesSuspended;
    ctx.state.flags.UpdatesSuspended = true;
    ctx.state.loadedWindows.append(this);
    m_sub->show();
    m_sub->raise();
    m_tmrAlign.start();
}

void ChildDialog::closeDialog()
{
    if (m_sub)
        m_sub->close();
    else
        close();
}

void ChildDialog::closeEvent(QCloseEvent *event)
{
    if (m_open)
        unload();
    QWidget::closeEvent(event);
}

void ChildDialog::keyPressEvent(QKeyEvent *event)
{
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
    ctx.state.loadedWindows.removeAll(this);
    ctx.state.flags.UpdatesSuspended = m_savedSuspended;
    emit closed();
}

} // namespace zlt
