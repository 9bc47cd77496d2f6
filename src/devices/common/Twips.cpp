/*
 * Converts between twips and pixels using the primary screen's logical DPI, which is read again on
 * every call.
 */
#include "Twips.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace zlt {

namespace {

double dotsPerInch()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    // Falls back to 96 when there is no screen or it reports a non-positive DPI, so the divisions
    // below never divide by zero.
    return dpi > 0 ? dpi : 96.0;
}

} // namespace

int twipsToPixels(double twips)
{
    // At 96 DPI, 1440 twips become 96 pixels and 915 twips become exactly 61.
    return int(std::lround(twips * dotsPerInch() / 1440.0));
}

double pixelsToTwips(int pixels)
{
    return pixels * 1440.0 / dotsPerInch();
}

QRect twipsRect(double left, double top, double width, double height)
{
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height));
}

} // namespace zlt
