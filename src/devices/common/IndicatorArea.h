#pragma once

#include "IndicatorWidget.h"

#include <QImage>

namespace zlt {

// A painted indicator area (the T7's picDisplay, the VL3's dial and strips). What
// the window's update step paints stays in a persistent image the size of the area
// until painted over; paintEvent only copies the image to the screen, and each
// drawing call invalidates just the rectangle it touched. Coordinates are twips
// inside the area.
class IndicatorArea : public IndicatorWidget {
    Q_OBJECT

public:
    explicit IndicatorArea(QWidget *parent = nullptr);

    // Pen width in pixels for needles and markers, as the layout sets it.
    void setPenWidth(int pixels);
    int penWidth() const { return m_penWidth; }

    // Draws line in colour with the area's pen.
    void paintLine(const layout::TwipsLine &line, QRgb colour);
    // Paints line over in the background colour; circle outlines it crossed are
    // drawn again, since they lie under the needles.
    void eraseLine(const layout::TwipsLine &line);

    // The marker's shadow in 808080, then the marker in colour.
    void paintMarker(const layout::MarkerLines &marker, QRgb colour);
    void eraseMarker(const layout::MarkerLines &marker);

    // Fills the whole area with the background colour (and the circle outlines, when shown).
    void fill();
    // Places the area and its dial as a layout gives them. A changed size or dial
    // starts clean, since a needle drawn for the old geometry could not be erased
    // with the new one; returns true when it did.
    bool placeDial(const QRect &pixels, const layout::DialGeometry &dial, int penWidth);

    // The picture as painted so far, sized to the area.
    const QImage &image() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void circlesChanged(const layout::DialGeometry &oldDial, bool oldVisible) override;

private:
    QRect drawLine(const QLine &line, QRgb colour);
    // A hidden widget gets its resize event only when shown, so every use of the
    // image first brings it to the widget's current size.
    QImage &sizedImage() const;

    mutable QImage m_image;
    int m_penWidth = 1;
};

} // namespace zlt
