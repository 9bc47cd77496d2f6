/*
 * Holds the free helpers that turn layout twips into pixel points, lines and rects and build the
 * indicators' pen, and the base widget that stores the dial geometry and circle visibility. The
 * base tells its subclass of every change through circlesChanged; both setters return early when
 * nothing changes, so circlesChanged only sees a real difference.
 */
#include "IndicatorWidget.h"

#include "Twips.h"

#include <QMouseEvent>
#include <QPainter>

namespace zlt {

QRgb QC4PortColour(int port)
{
    static constexpr QRgb colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000};
    // port & 3 wraps any port into 0..3, e.g. port 5 gives index 1, green.
    return colours[port & 3];
}

QPoint pixelPoint(const layout::TwipsPoint &point)
{
    return {twipsToPixels(point.x), twipsToPixels(point.y)};
}

QLine pixelLine(const layout::TwipsLine &line)
{
    return {pixelPoint(line.from), pixelPoint(line.to)};
}

QRect pixelRect(const layout::TwipsRect &rect)
{
    return twipsRect(rect.left, rect.top, rect.width, rect.height);
}

QPen indicatorPen(QRgb colour, int penWidth)
{
    QPen pen{QColor(colour)};
    pen.setWidth(penWidth < 1 ? 1 : penWidth);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

QRect lineBounds(const QLine &line, int penWidth)
{
    // The pen width plus one pixel of slack covers the round caps, e.g. a line from (10,10) to
    // (20,5) with pen 2 normalizes to left 10, top 5, right 20, bottom 10, and grows by 3 to left
    // 7, top 2, right 23, bottom 13.
    const int margin = penWidth + 1;
    return QRect(line.p1(), line.p2()).normalized().adjusted(-margin, -margin, margin, margin);
}

IndicatorWidget::IndicatorWidget(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void IndicatorWidget::setDialGeometry(const layout::DialGeometry &dial)
{
    if (dial == m_dial)
        return;
    const layout::DialGeometry old = m_dial;
    m_dial = dial;
    circlesChanged(old, m_circlesVisible);
}

void IndicatorWidget::setCirclesVisible(bool visible)
{
    if (visible == m_circlesVisible)
        return;
    m_circlesVisible = visible;
    // The old visibility is the opposite of the new one, since the early return ruled out no
    // change.
    circlesChanged(m_dial, !visible);
}

void IndicatorWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must fall inside the widget, so a press dragged off the area emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void IndicatorWidget::paintCircles(QPainter &painter, const layout::DialGeometry &dial, QColor colour)
{
    const auto outline = [&](const layout::TwipsRect &r, QRgb own) {
        // A valid colour replaces both outlines' own colours; IndicatorArea passes the background
        // colour this way to paint old outlines over.
        painter.setPen(indicatorPen(colour.isValid() ? colour.rgb() : own, CircleOutlineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(pixelRect(r));
    };
    outline(dial.shadow, ShadowColour);
    outline(dial.circle, CircleOutlineColour);
}

QRect IndicatorWidget::circlesBounds(const layout::DialGeometry &dial)
{
    const int margin = CircleOutlineWidth + 1;
    return pixelRect(dial.circle).united(pixelRect(dial.shadow)).adjusted(-margin, -margin, margin, margin);
}

} // namespace zlt
