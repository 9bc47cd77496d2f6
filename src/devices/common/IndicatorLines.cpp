/*
 * Keeps the line objects as plain values and repaints from them, so nothing persistent has to be
 * erased. Each paintEvent fills the invalid rectangle with the background, draws the circle
 * outlines and then every visible line in index order. setLine is the single path for moves,
 * visibility and pen changes, and it invalidates the old and new bounds only when the value really
 * changed.
 */
#include "IndicatorLines.h"

#include <QPaintEvent>
#include <QPainter>

namespace zlt {

IndicatorLineArea::IndicatorLineArea(QWidget *parent)
    : IndicatorWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int IndicatorLineArea::addLine(const IndicatorLine &line)
{
    m_lines.push_back(line);
    // Lines are only appended here, so the returned index stays valid.
    update(bounds(line));
    return lineCount() - 1;
}

void IndicatorLineArea::setLine(int index, const IndicatorLine &line)
{
    // at throws std::out_of_range for an index outside 0..lineCount() - 1.
    IndicatorLine &current = m_lines.at(std::size_t(index));
    if (current == line)
        return;
    // Both the old and the new bounds are invalidated: the old place must be repainted as
    // background, the new one with the line.
    update(bounds(current));
    current = line;
    update(bounds(current));
}

void IndicatorLineArea::moveLine(int index, const layout::TwipsLine &to)
{
    IndicatorLine moved = line(index);
    moved.line = to;
    setLine(index, moved);
}

void IndicatorLineArea::setLineVisible(int index, bool visible)
{
    IndicatorLine shown = line(index);
    shown.visible = visible;
    setLine(index, shown);
}

void IndicatorLineArea::setPenWidth(int pixels)
{
    for (int i = 0; i < lineCount(); ++i) {
        IndicatorLine widened = line(i);
        widened.penWidth = pixels;
        setLine(i, widened);
    }
}

QRect IndicatorLineArea::bounds(const IndicatorLine &line) const
{
    // A hidden line gives an empty rect, so updating it invalidates nothing.
    return line.visible ? lineBounds(pixelLine(line.line), line.penWidth) : QRect();
}

void IndicatorLineArea::circlesChanged(const layout::DialGeometry &oldDial, bool oldVisible)
{
    if (oldVisible)
        update(circlesBounds(oldDial));
    if (circlesVisible())
        update(circlesBounds(dialGeometry()));
}

void IndicatorLineArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(DialBackgroundColour));
    if (circlesVisible())
        paintCircles(painter, dialGeometry());
    for (const IndicatorLine &item : m_lines) {
        if (!item.visible)
            continue;
        painter.setPen(indicatorPen(item.colour, item.penWidth));
        painter.drawLine(pixelLine(item.line));
    }
}

} // namespace zlt
