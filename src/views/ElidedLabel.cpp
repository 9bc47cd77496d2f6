/*
 * Draws a one-line label cut in its middle to fit the width the layout gives it, and shows the
 * whole text as the tooltip only when it was cut.
 */
#include "ElidedLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace zlt {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // The Ignored horizontal policy lets the layout shrink the label below its text's width, while
    // the height still follows the font.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A zero width keeps a long text from widening the window around the label.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Draws shownText() rather than letting QLabel paint text(), with the label's own alignment,
    // palette, enabled state and colour role.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

// A cut text shows whole as the tooltip; one shown whole keeps the label's own tooltip.
bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && shownText() != text()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

} // namespace zlt
