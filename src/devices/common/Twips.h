#pragma once

#include <QRect>

namespace zlt {

// Places and sizes are worked out in twips (1440 to the logical inch) and turned
// into pixels only here.
int twipsToPixels(double twips);
double pixelsToTwips(int pixels);
QRect twipsRect(double left, double top, double width, double height);

} // namespace zlt
