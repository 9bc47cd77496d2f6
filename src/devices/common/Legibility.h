#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QMdiSubWindow;
class QWidget;

namespace zlt {

// Contrast between two colours as the WCAG defines it: from 1 (the same
// luminance) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// The contrast that large text needs to be read at a glance.
inline constexpr double kLegibleContrast = 3.0;
// The contrast that text of any size needs (the WCAG's AA level).
inline constexpr double kTextContrast = 4.5;
// The least font size of any text, in points.
inline constexpr double kLeastTextPoints = 7;
// Black or white, whichever stands out more from `colour`.
QColor contrastingGround(const QColor &colour);

// `text` itself when it stands out from `background` by `ratio`; otherwise the
// nearest darker (on a light background) or lighter shade of it that does.
QColor legibleOn(const QColor &text, const QColor &background, double ratio = kLegibleContrast);

// Draws the widget's text, while the widget is disabled, in a shade of
// `text` that reads on `background`: a disabled read-out still ignores clicks
// but stays readable.
void keepLegibleWhenDisabled(QWidget *widget, const QColor &text, const QColor &background);

// The width at which the title bar of `sub` shows the whole of its title.
int widthShowingTitle(const QMdiSubWindow *sub);

// A font of the given family and size that is regular whatever the font of the
// widget it is set on inherits: weight and slant are set, not inherited.
QFont regularFont(const QString &family, double pointSize);
// A bold italic font of the given family and size.
QFont boldItalicFont(const QString &family, double pointSize);

// Sets one colour of the widget's palette, the rest kept.
void setPaletteColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour);

} // namespace zlt
