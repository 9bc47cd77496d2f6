#pragma once

#include "IndicatorWidget.h"

#include <vector>

namespace zlt {

// One movable line object of the QC4 window: a needle, a marker or a marker shadow.
struct IndicatorLine {
    layout::TwipsLine line;
    QRgb colour = 0xFF000000;
    int penWidth = 1; // pixels
    bool visible = false;
    friend bool operator==(const IndicatorLine &, const IndicatorLine &) = default;
};

// An area that shows a list of line objects over its background and, when shown,
// the circle outlines (the QC4's dial and strips). Lines are drawn in index order,
// so a later line lies over an earlier one. Changing a line invalidates only the
// rectangles of its old and new places.
class IndicatorLineArea : public IndicatorWidget {
    Q_OBJECT

public:
    explicit IndicatorLineArea(QWidget *parent = nullptr);

    // Appends a line object and returns its index.
    int addLine(const IndicatorLine &line);
    int lineCount() const { return int(m_lines.size()); }
    const IndicatorLine &line(int index) const { return m_lines.at(std::size_t(index)); }

    void setLine(int index, const IndicatorLine &line);
    void moveLine(int index, const layout::TwipsLine &to);
    void setLineVisible(int index, bool visible);
    // The layout's pen width, given to every line of the area.
    void setPenWidth(int pixels);

protected:
    void paintEvent(QPaintEvent *event) override;
    void circlesChanged(const layout::DialGeometry &oldDial, bool oldVisible) override;

private:
    QRect bounds(const IndicatorLine &line) const;

    std::vector<IndicatorLine> m_lines;
};

} // namespace zlt
