/*
 * Keeps a persistent RGB32 picture of the indicator area and shows it. Drawing calls paint into
 * the picture with a QPainter and invalidate only the pixels they touched, and paintEvent copies
 * just the invalid part to the screen. Every access goes through sizedImage, which first brings
 * the picture to the widget's current size and keeps the overlapping pixels. Erasing paints in the
 * background colour and then redraws, clipped to the erased rectangle, any circle outline it
 * crossed. Outline changes from IndicatorWidget arrive in circlesChanged, which paints over the
 * old outlines and draws the new ones.
 */
#include "IndicatorArea.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace zlt {

IndicatorArea::IndicatorArea(QWidget *parent)
    : IndicatorWidget(parent)
    , m_image(1, 1, QImage::Format_RGB32)
{
    // The image covers every pixel it is asked for, so Qt need not clear the background before
    // paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_image.fill(DialBackgroundColour);
}

void IndicatorArea::setPenWidth(int pixels)
{
    // Zero or negative widths become 1, the same floor indicatorPen applies.
    m_penWidth = pixels < 1 ? 1 : pixels;
}

QRect IndicatorArea::drawLine(const QLine &line, QRgb colour)
{
    QPainter painter(&sizedImage());
    painter.setPen(indicatorPen(colour, m_penWidth));
    painter.drawLine(line);
    // The dirty rect is returned so eraseLine can test whether the erase reached the circle
    // outlines.
    const QRect dirty = lineBounds(line, m_penWidth);
    update(dirty);
    return dirty;
}

void IndicatorArea::paintLine(const layout::TwipsLine &line, QRgb colour)
{
    drawLine(pixelLine(line), colour);
}

void IndicatorArea::eraseLine(const layout::TwipsLine &line)
{
    const QRect dirty = drawLine(pixelLine(line), DialBackgroundColour);
    // The clip limits the redrawn outlines to the erased rectangle, so the rest of the picture is
    // left as it is.
    if (circlesVisible() && dirty.intersects(circlesBounds(dialGeometry()))) {
        QPainter painter(&sizedImage());
        painter.setClipRect(dirty);
        paintCircles(painter, dialGeometry());
    }
}

void IndicatorArea::paintMarker(const layout::MarkerLines &marker, QRgb colour)
{
    paintLine(marker.shadow, ShadowColour);
    paintLine(marker.marker, colour);
}

void IndicatorArea::eraseMarker(const layout::MarkerLines &marker)
{
    // Erases in the reverse order of paintMarker: marker first, then its shadow.
    eraseLine(marker.marker);
    eraseLine(marker.shadow);
}

void IndicatorArea::fill()
{
    sizedImage().fill(DialBackgroundColour);
    if (circlesVisible()) {
        QPainter painter(&sizedImage());
        paintCircles(painter, dialGeometry());
    }
    update();
}

void IndicatorArea::circlesChanged(const layout::DialGeometry &oldDial, bool oldVisible)
{
    QPainter painter(&sizedImage());
    if (oldVisible) {
        // The old outlines are painted over in the background colour instead of refilling the
        // image, so needles and markers elsewhere survive.
        paintCircles(painter, oldDial, QColor(DialBackgroundColour));
        update(circlesBounds(oldDial));
    }
    if (circlesVisible()) {
        paintCircles(painter, dialGeometry());
        update(circlesBounds(dialGeometry()));
    }
}

bool IndicatorArea::placeDial(const QRect &pixels, const layout::DialGeometry &dial, int penWidth)
{
    // Worked out before setGeometry and setDialGeometry change size() and the dial, which the test
    // compares against.
    const bool changed = pixels.size() != size() || !(dial == dialGeometry());
    setGeometry(pixels);
    setPenWidth(penWidth);
    // setDialGeometry may already repaint outlines through circlesChanged; when anything changed,
    // fill then clears the whole picture anyway.
    setDialGeometry(dial);
    if (changed)
        fill();
    return changed;
}

void IndicatorArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), sizedImage(), event->rect());
}

void IndicatorArea::resizeEvent(QResizeEvent *event)
{
    // Resizes the image at once; the whole widget is invalidated because newly exposed parts hold
    // only background.
    sizedImage();
    update();
    IndicatorWidget::resizeEvent(event);
}

const QImage &IndicatorArea::image() const
{
    return sizedImage();
}

QImage &IndicatorArea::sizedImage() const
{
    // expandedTo keeps the image at least 1 x 1, so a widget of zero width or height still has a
    // usable image.
    const QSize wanted = size().expandedTo(QSize(1, 1));
    if (m_image.size() != wanted) {
        // Keep what fits of the old picture; the new part starts as background.
        QImage resized(wanted, QImage::Format_RGB32);
        resized.fill(DialBackgroundColour);
        QPainter painter(&resized);
        painter.drawImage(0, 0, m_image);
        painter.end();
        m_image = resized;
    }
    return m_image;
}

} // namespace zlt
