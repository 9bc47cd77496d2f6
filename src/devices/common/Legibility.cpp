/*
 * Helpers that keep text readable. Relative luminance gives the contrast ratio between two
 * colours. A search darkens or lightens a text colour until it reaches a ratio against its
 * background, and a palette change puts that shade on a widget's disabled text. widthShowingTitle
 * asks the widget's style where the title label of an MDI window's bar lies, then adds to the
 * window what the bold title lacks. The font and palette helpers each copy one value, change it
 * and set it back.
 */
#include "Legibility.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMdiSubWindow>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QWidget>

#include <cmath>

namespace zlt {

namespace {

double channel(int value)
{
    const double c = value / 255.0;
    // Linearises one sRGB channel: 0..255 is scaled to 0..1, then a straight segment applies at or
    // below 0.04045 and the 2.4 power curve above it; 255 gives exactly 1.0 and 0 gives 0.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    // Relative luminance runs from 0 for black to 1 for white, with green weighed most; the colour
    // is converted to RGB first, so a colour held in any other spec works too.
    return 0.2126 * channel(rgb.red()) + 0.7152 * channel(rgb.green()) + 0.0722 * channel(rgb.blue());
}

QColor scaled(const QColor &colour, bool towardsWhite, double factor)
{
    const QColor rgb = colour.toRgb();
    const auto mix = [&](int c) {
        const double target = towardsWhite ? 255.0 : 0.0;
        // Moves a channel towards the target by 1 - factor of the distance, so factor 1 keeps it
        // and 0 gives the target; 200 moved towards black with factor 0.9 gives 180.
        return int(std::lround(target + (c - target) * factor));
    };
    return QColor(mix(rgb.red()), mix(rgb.green()), mix(rgb.blue()));
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The lighter luminance plus 0.05 over the darker plus 0.05, so the order of a and b does not
    // matter; white against black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor contrastingGround(const QColor &colour)
{
    // On a tie, black is chosen.
    return contrastRatio(colour, Qt::black) >= contrastRatio(colour, Qt::white) ? QColor(Qt::black)
                                                                                : QColor(Qt::white);
}

QColor legibleOn(const QColor &text, const QColor &background, double ratio)
{
    if (contrastRatio(text, background) >= ratio)
        return text.toRgb();
    // Move the text towards black on a light background, towards white on a
    // dark one, keeping its hue, by the least step that reaches the ratio.
    const bool towardsWhite = luminance(background) < 0.18;
    // Shades are tried 1% apart, factor 0.99 down to 0.00, so the first that passes is the least
    // change; a background with luminance below 0.18 counts as dark.
    for (int step = 1; step <= 100; ++step) {
        const QColor shade = scaled(text, towardsWhite, 1.0 - step / 100.0);
        if (contrastRatio(shade, background) >= ratio)
            return shade;
    }
    // Step 100 has already tried pure white or black; that extreme is returned even when it still
    // falls short of the ratio.
    return towardsWhite ? QColor(Qt::white) : QColor(Qt::black);
}

void keepLegibleWhenDisabled(QWidget *widget, const QColor &text, const QColor &background)
{
    QPalette pal = widget->palette();
    // Only the Disabled group's WindowText changes, using the default ratio kLegibleContrast of 3;
    // the active and inactive colours stay as they were.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, legibleOn(text, background));
    widget->setPalette(pal);
}

int widthShowingTitle(const QMdiSubWindow *sub)
{
    QStyleOptionTitleBar options;
    options.initFrom(sub);
    options.subControls = QStyle::SC_All;
    options.titleBarFlags = sub->windowFlags();
    options.titleBarState = sub->windowState();
    options.text = sub->windowTitle();
    options.icon = sub->windowIcon();
    // The bar is drawn inside the window's border, as the window itself lays it out.
    constexpr int kBorder = 4;
    // The label is measured on a bar as wide as the window is now, inset by the border, with the
    // style's own title bar height.
    options.rect = QRect(kBorder, kBorder, sub->width() - 2 * kBorder,
                         sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &options, sub));
    const QRect label = sub->style()->subControlRect(QStyle::CC_TitleBar, &options, QStyle::SC_TitleBarLabel, sub);
    // The active window's title is drawn bold.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The width outside the label, plus the bold title's advance, plus 2 pixels spare: a 300-pixel
    // window whose label is 200 wide and whose title needs 250 gives 300 - 200 + 250 + 2 = 352.
    return sub->width() - label.width() + metrics.horizontalAdvance(sub->windowTitle()) + 2;
}

QFont regularFont(const QString &family, double pointSize)
{
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QFont boldItalicFont(const QString &family, double pointSize)
{
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setBold(true);
    font.setItalic(true);
    return font;
}

void setPaletteColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette pal = widget->palette();
    // Without a group argument, setColor changes the role in every colour group.
    pal.setColor(role, colour);
    widget->setPalette(pal);
}

} // namespace zlt
