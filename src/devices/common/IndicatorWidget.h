#pragma once

#include "Layout.h"

#include <QColor>
#include <QLine>
#include <QPen>
#include <QRect>
#include <QWidget>

class QPainter;

namespace zlt {

// Colours of the indicator areas.
inline constexpr QRgb DialBackgroundColour = 0xFFC0C0C0; // also the erasing colour
inline constexpr QRgb CircleOutlineColour = 0xFFE0E0E0;
inline constexpr QRgb ShadowColour = 0xFF808080; // circle shadow and marker shadow
inline constexpr QRgb T7IndicatorColour = 0xFF0000FF;
// Width in pixels of the circle outlines.
inline constexpr int CircleOutlineWidth = 2;

// QC4 needle, marker and read-out colour of port 0..3: red, green, blue, black.
QRgb QC4PortColour(int port);

// Twips to the pixel coordinates of the area.
QPoint pixelPoint(const layout::TwipsPoint &point);
QLine pixelLine(const layout::TwipsLine &line);
// A layout rect in pixels, for setGeometry and for drawing.
QRect pixelRect(const layout::TwipsRect &rect);
// The pen needles and markers are drawn with: round ends, at least one pixel wide.
QPen indicatorPen(QRgb colour, int penWidth);
// The pixels a line drawn with a pen penWidth wide can touch.
QRect lineBounds(const QLine &line, int penWidth);

// The common ground of the dial and strip areas: background C0C0C0, the two circle
// outlines of the rotary view (shadow first, circle over it, both under whatever is
// drawn on the area) and a click signal for the windows' click shortcuts.
class IndicatorWidget : public QWidget {
    Q_OBJECT

public:
    explicit IndicatorWidget(QWidget *parent = nullptr);

    // Places the circle outlines; a rotary layout calls this with its dial geometry.
    void setDialGeometry(const layout::DialGeometry &dial);
    const layout::DialGeometry &dialGeometry() const { return m_dial; }

    void setCirclesVisible(bool visible);
    bool circlesVisible() const { return m_circlesVisible; }

signals:
    // A left-button click released over the area.
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

    // Called with the old geometry and visibility before and the new ones after a change.
    virtual void circlesChanged(const layout::DialGeometry &oldDial, bool oldVisible) = 0;

    // Draws the outlines of dial in their colours, or all in colour when it is valid.
    static void paintCircles(QPainter &painter, const layout::DialGeometry &dial, QColor colour = QColor());
    static QRect circlesBounds(const layout::DialGeometry &dial);

private:
    layout::DialGeometry m_dial;
    bool m_circlesVisible = false;
};

} // namespace zlt
