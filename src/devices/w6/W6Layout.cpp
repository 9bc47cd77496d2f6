#include "W6Layout.h"

#include <algorithm>
#include <string_view>

namespace zlt::layout {

namespace {

constexpr std::array<std::string_view, 3> kTitles = {"Inputs", "Outputs", "Motors"};
constexpr std::array<std::string_view, 2> kMotorNames = {"Motor 1", "Motor 2"};

double limited(double value, double low, double high)
{
    return std::clamp(value, low, high);
}

double labelHeight(double fontSize)
{
    return 25 * fontSize;
}

W6Label label(double left, double top, double fontSize, int chars)
{
    return {{left, top, W6LabelWidth(fontSize, chars), labelHeight(fontSize)}, fontSize};
}

// A label of `chars` characters whose centre is at x.
W6Label centredLabel(double x, double top, double fontSize, int chars)
{
    return label(x - W6LabelWidth(fontSize, chars) / 2, top, fontSize, chars);
}

double titleFont(const W6LayoutInput &in)
{
    return limited(std::min(in.outerH / 300, in.outerW / 300), 1, 10);
}

W6Label title(int k, const TwipsRect &panel, double top, double fontSize)
{
    return centredLabel(panel.left + panel.width / 2, top, fontSize, int(kTitles[size_t(k)].size()));
}

// Number labels fill their square, their text vertically centred.
void placeNumbers(W6Layout &out, double squareBorder, double fontSize)
{
    out.squareBorder = squareBorder;
    for (size_t n = 0; n < 8; ++n) {
        const double w = innerSize(out.squares[n].width, squareBorder);
        const double h = innerSize(out.squares[n].height, squareBorder);
        out.numbers[n] = {{0, h / 2 - 10 * fontSize, w, h}, fontSize};
    }
}

struct Start {
    double M;   // top margin: one and a half menu label heights
    double m;   // the window's margin
    double tf;  // title font size
    double th;  // title height
};

// What both layouts start from: the margin by the deciding size (inner width
// side by side, inner height stacked) and the shared title font.
Start begin(W6Layout &out, const W6LayoutInput &in, bool stacked, double decidingSize)
{
    out.stacked = stacked;
    out.margin = decidingSize > W6MarginThreshold ? W6Margin : in.H / 25;
    const double tf = titleFont(in);
    return {1.5 * in.menuHeight, out.margin, tf, labelHeight(tf)};
}

// The eight bit squares inside a band (side by side) or a column (stacked) of
// inner size innerW x innerH, with their numbers and the status font size. The
// margin between squares, a twentieth of the band's height or the column's
// width, is returned.
double placeSquares(W6Layout &out, const W6LayoutInput &in, double innerW, double innerH)
{
    const bool column = out.stacked;
    const double bm = (column ? innerW : innerH) / 20;
    out.bitMargin = bm;
    const double sw = clampSize(column ? (innerW - 3 * bm) / 2 : (innerW - 9 * bm) / 8);
    const double sh = clampSize(column ? (innerH - 9 * bm) / 8 : (innerH - 3 * bm) / 2);
    for (size_t n = 0; n < 8; ++n)
        out.squares[n] = column ? TwipsRect{bm, double(n) * sh + double(n + 1) * bm, sw, sh}
                                : TwipsRect{double(n) * sw + double(n + 1) * bm, 2 * bm, sw, sh};
    const double numberDivisor = column ? 25 : 35;
    placeNumbers(out, in.squareBorder, std::max(1.0, std::min(sh / numberDivisor, sw / numberDivisor)));
    out.statusFontSize = std::max(1.0, std::min(sh / 40, sw / 50));
    return bm;
}

} // namespace

double W6LabelWidth(double fontSize, int chars)
{
    return 15 * fontSize * chars;
}

W6Layout W6ResizeHoriz(const W6LayoutInput &in)
{
    W6Layout out;
    const auto [M, m, tf, th] = begin(out, in, false, in.W);

    const double bandHeight = std::max(1.0, (in.H - M - 3 * th - 3 * m) / 3);
    const double bandWidth = clampSize(in.W - 2 * m);
    double top = M + th;
    for (int k = 0; k < 3; ++k) {
        out.panels[size_t(k)] = {m, top, bandWidth, bandHeight};
        out.titles[size_t(k)] = title(k, out.panels[size_t(k)], top - th, tf);
        top += bandHeight + th + m;
    }

    const double BW = innerSize(bandWidth, in.panelBorder);
    const double BH = innerSize(bandHeight, in.panelBorder);
    const double bm = placeSquares(out, in, BW, BH);

    // Motor band: names at 1/8 and 5/8, states at 3/8 and 7/8, each picture
    // in the middle of the gap between its motor's two labels.
    const double mf = limited(std::min(bandHeight / 80, bandWidth / 600), 1, 12);
    const double labelTop = BH / 2 - labelHeight(mf) / 2;
    const double p = clampSize(std::min({BH - 2 * bm, BW / 12, W6PictureCap}));
    for (size_t i = 0; i < 2; ++i) {
        const double eighth = BW / 8;
        const int nameChars = int(kMotorNames[i].size());
        out.motorNumbers[i] = centredLabel((1 + 4 * double(i)) * eighth, labelTop, mf, nameChars);
        out.motorStatus[i] = centredLabel((3 + 4 * double(i)) * eighth, labelTop, mf, in.motorStatusChars[i]);
        const double gap = (W6LabelWidth(mf, nameChars) - W6LabelWidth(mf, in.motorStatusChars[i])) / 4;
        out.pictures[i] = {gap + (2 + 4 * double(i)) * eighth - p / 2, BH / 2 - p / 2, p, p};
    }
    return out;
}

W6Layout W6ResizeVert(const W6LayoutInput &in)
{
    W6Layout out;
    const auto [M, m, tf, th] = begin(out, in, true, in.H);

    const double columnWidth = clampSize((in.W - 4 * m) / 3);
    const double columnHeight = std::max(1.0, in.H - m - M - th);
    for (int k = 0; k < 3; ++k) {
        out.panels[size_t(k)] = {double(k + 1) * m + double(k) * columnWidth, M + th, columnWidth, columnHeight};
        out.titles[size_t(k)] = title(k, out.panels[size_t(k)], M, tf);
    }

    const double CW = innerSize(columnWidth, in.panelBorder);
    const double CH = innerSize(columnHeight, in.panelBorder);
    const double bm = placeSquares(out, in, CW, CH);

    // Motor column, from the top: name, picture, state; the second motor two
    // margins lower.
    const double mf = limited(std::min(columnHeight / 280, columnWidth / 150), 1, 10);
    const double p = clampSize(std::min({CW - 2 * bm, W6PictureCap, CH / 4}));
    double top = bm;
    for (size_t i = 0; i < 2; ++i) {
        out.motorNumbers[i] = centredLabel(CW / 2, top, mf, int(kMotorNames[i].size()));
        top += labelHeight(mf);
        out.pictures[i] = {CW / 2 - p / 2, top, p, p};
        top += p;
        out.motorStatus[i] = centredLabel(CW / 2, top, mf, in.motorStatusChars[i]);
        top += labelHeight(mf) + 2 * bm;
    }
    return out;
}

W6Layout W6Resize(const W6LayoutInput &in)
{
    return w6Stacked(in.W, in.H, in.menuHeight) ? W6ResizeVert(in) : W6ResizeHoriz(in);
}

W6Layout W6Readable(W6Layout layout, double leastPoints)
{
    const auto grow = [leastPoints](W6Label &label) {
        if (label.fontSize >= leastPoints)
            return;
        const double factor = leastPoints / label.fontSize;
        TwipsRect &r = label.rect;
        const double cx = r.left + r.width / 2, cy = r.top + r.height / 2;
        r.width *= factor;
        r.height *= factor;
        r.left = cx - r.width / 2;
        r.top = cy - r.height / 2;
        label.fontSize = leastPoints;
    };
    for (W6Label &title : layout.titles)
        grow(title);
    for (size_t m = 0; m < 2; ++m) {
        grow(layout.motorNumbers[m]);
        grow(layout.motorStatus[m]);
    }
    for (W6Label &number : layout.numbers) {
        if (number.fontSize < leastPoints) {
            number.rect.top += 10 * (number.fontSize - leastPoints);
            number.fontSize = leastPoints;
        }
    }
    layout.statusFontSize = std::max(layout.statusFontSize, leastPoints);
    return layout;
}

TwipsRect W6StatusLabel(const W6Layout &layout, int n, int chars)
{
    const TwipsRect &square = layout.squares[size_t(n)];
    const double f = layout.statusFontSize;
    // Status labels are narrower per character than titles: 14 x font size.
    const double width = 14 * f * chars;
    if (layout.stacked)
        return {square.left + square.width + layout.bitMargin, square.top + square.height / 2 - labelHeight(f) / 2,
                width, labelHeight(f)};
    return {square.left + innerSize(square.width, layout.squareBorder) / 2 - width / 2, square.top + square.height + layout.bitMargin, width,
            labelHeight(f)};
}

} // namespace zlt::layout
