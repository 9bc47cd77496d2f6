/*
 * Turns a window's inner size into rects for the menu label, the read-out boxes and the dial or
 * strips of each model and view, and maps device positions to needle and marker lines. Each Resize
 * routine chooses side by side or stacked with sideBySide, works out the top margin M, box height
 * N and box width in real arithmetic, clamps negatives to zero and caps the boxes. boxColumn then
 * stacks the boxes, and dialArea derives the dial geometry from the area's inner size. The needle
 * and marker routines return the previous value when R gives no usable result.
 */
#include "Layout.h"

#include <cmath>
#include <limits>

namespace zlt::layout {

namespace {

constexpr double G = GapUnit;

// Values beyond the int16_t range are held at its limits, since converting an out-of-range double
// to int16_t is undefined.
int16_t toInt16(double value)
{
    if (value > std::numeric_limits<int16_t>::max())
        return std::numeric_limits<int16_t>::max();
    if (value < std::numeric_limits<int16_t>::min())
        return std::numeric_limits<int16_t>::min();
    return int16_t(value);
}

// A value that "reaches" cap or more becomes replacement.
double capAt(double value, double cap, double replacement)
{
    // E.g. capAt(2600, 2500, 2490) gives 2490, while capAt(2495, 2500, 2490) leaves 2495.
    return value >= cap ? replacement : value;
}

double atLeast(double value, double floor)
{
    return value < floor ? floor : value;
}

TwipsRect menuRect(const LayoutInput &in)
{
    return {0, 0, in.menuWidth, in.menuHeight};
}

DialArea dialArea(const TwipsRect &rect, double border)
{
    return {rect, dialGeometry(innerSize(rect.width, border), innerSize(rect.height, border))};
}

// A column of boxes of one size starting at top M, one GapUnit apart.
template <std::size_t Count>
std::array<TwipsRect, Count> boxColumn(double top, double width, double height)
{
    std::array<TwipsRect, Count> boxes{};
    for (std::size_t i = 0; i < Count; ++i)
        boxes[i] = {BoxLeft, top + double(i) * (height + G), width, height};
    return boxes;
}

// A layout result with the "Menu" label in place and the pen width set.
template <typename Result>
Result startLayout(const LayoutInput &in, int penWidth)
{
    Result out;
    out.menu = menuRect(in);
    out.penWidth = penWidth;
    return out;
}

} // namespace

double clampSize(double size)
{
    return size < 0 ? 0 : size;
}

double innerSize(double outer, double border)
{
    return clampSize(outer - 2 * border);
}

double topMargin(const LayoutInput &in)
{
    return 1.5 * in.menuHeight;
}

bool sideBySide(double W, double H)
{
    return W >= H;
}

bool w6Stacked(double W, double H, double menuHeight)
{
    return H - 1.5 * menuHeight > W;
}

int rotaryPenWidth(double decidingSize)
{
    // The test is strictly greater, so a deciding size of 3000 gives 1 and 3001 gives 2.
    return decidingSize > PenThreshold ? 2 : 1;
}

int linearPenWidth(double decidingSize)
{
    return decidingSize > PenThreshold ? 3 : 2;
}

int readoutFontSize(double labelWidth, double labelHeight, int textLength)
{
    // E.g. a label 2000 wide for 7 characters: 2000 / 85 = 23.53, rounded to 24; a height of 400
    // gives 20, which is below 24, so the size becomes 20.
    double size = std::nearbyint(labelWidth / ((textLength + 3) * 8.5));
    // The unrounded height / 20 is compared with the already rounded size.
    if (labelHeight / 20 < size)
        size = std::nearbyint(labelHeight / 20);
    if (size < 1)
        size = 1;
    return int(size);
}

double readoutLabelTop(double boxInnerHeight, double fontSizeInEffect)
{
    // Half the inner height less ten twips per point, e.g. 600 inner and 12 points give 300 - 120
    // = 180.
    return boxInnerHeight / 2 - fontSizeInEffect * 10;
}

ReadoutLabel fitReadout(const TwipsRect &box, double border, int textLength)
{
    const double width = innerSize(box.width, border);
    const double height = innerSize(box.height, border);
    const int font = readoutFontSize(width, height, textLength);
    return {{0, readoutLabelTop(height, font), width, height}, font};
}

DialGeometry dialGeometry(double innerWidth, double innerHeight)
{
    // E.g. inner 3000 x 2000: 3000 / 2.1 = 1428.57 rounds to 1429; 2000 / 2.1 = 952.38 is smaller,
    // so the radius becomes 952, with centre (1500, 1000).
    double radius = std::nearbyint(innerWidth / RadiusDivisor);
    // As with the font size, the unrounded height quotient is compared with the rounded radius.
    if (innerHeight / RadiusDivisor < radius)
        radius = std::nearbyint(innerHeight / RadiusDivisor);

    DialGeometry dial;
    dial.DialRadius = toInt16(radius);
    dial.DialCenterX = toInt16(std::nearbyint(innerWidth / 2));
    dial.DialCenterY = toInt16(std::nearbyint(innerHeight / 2));
    const double r = dial.DialRadius;
    // The rects are built from the stored 16-bit values, e.g. radius 952 at (1500, 1000) gives a
    // circle at left 548, top 48, size 1904, and a shadow of the same size at 573, 73.
    dial.circle = {dial.DialCenterX - r, dial.DialCenterY - r, 2 * r, 2 * r};
    dial.shadow = {dial.circle.left + G, dial.circle.top + G, 2 * r, 2 * r};
    return dial;
}

QC4Layout QC4ResizeHoriz(const LayoutInput &in)
{
    const double M = topMargin(in);
    const double F = in.fileHeight;
    // Four boxes and four gaps share the height below M and above the recording panel, e.g. H
    // 3000, F 0: N = (3000 - 100 - 292.5) / 4 = 651.875.
    const double N = clampSize((in.H - 4 * G - M - F) / 4);
    // The replacement equals the cap, so the width is simply held at 2500 at most.
    const double S = capAt(clampSize((in.W - 3 * G) / 2 + 10), BoxWidthCap, BoxWidthCap);

    auto out = startLayout<QC4Layout>(in, rotaryPenWidth(in.W));
    out.boxes = boxColumn<4>(M, S, N);
    // The dial starts two gaps right of the boxes' width and takes the rest of W less three gaps,
    // plus 10.
    const TwipsRect dial{S + 2 * G, M, clampSize(in.W - S - 3 * G + 10), clampSize(in.H - G - M - F)};
    out.dial = dialArea(dial, in.border);
    return out;
}

QC4Layout QC4ResizeVert(const LayoutInput &in)
{
    const double M = topMargin(in);
    const double F = in.fileHeight;
    const double width = clampSize(in.W - 2 * G + 20);
    // Eight shares rather than four leave half the free height for the dial below, and the boxes
    // stay at most 600 high.
    const double N = capAt(clampSize((in.H - 3 * G - M - F) / 8), BoxHeightCap, BoxHeightCap);

    auto out = startLayout<QC4Layout>(in, rotaryPenWidth(in.H));
    out.boxes = boxColumn<4>(M, width, N);
    // The dial starts four boxes and four gaps below M and ends one gap above the recording panel.
    const TwipsRect dial{BoxLeft, M + 4 * N + 4 * G, width, clampSize(in.H - 4 * N - 5 * G - M - F)};
    out.dial = dialArea(dial, in.border);
    return out;
}

QC4Layout QC4ResizeHorizLinear(const LayoutInput &in)
{
    const double M = topMargin(in);
    const double F = in.fileHeight;
    const double N = clampSize((in.H - 5 * G - M - F) / 4);
    const double S = capAt(clampSize((in.W - 3 * G) / 2 + 20), BoxWidthCap, BoxWidthCap);
    // Strips take the width the boxes leave after three gaps and start 10 twips further right than
    // the rotary dial.
    const double stripWidth = clampSize(in.W - S - 3 * G);

    auto out = startLayout<QC4Layout>(in, linearPenWidth(in.W));
    out.boxes = boxColumn<4>(M, S, N);
    std::array<TwipsRect, 4> strips{};
    for (std::size_t i = 0; i < strips.size(); ++i)
        strips[i] = {S + 2 * G + 10, out.boxes[i].top, stripWidth, N};
    out.strips = strips;
    return out;
}

QC4Layout QC4ResizeVertLinear(const LayoutInput &in)
{
    const double M = topMargin(in);
    const double F = in.fileHeight;
    const double width = clampSize(in.W - 2 * G + 20);
    const double N = capAt(clampSize((in.H - 3 * G - M - F) / 8), BoxHeightCap, BoxHeightCap);
    // L is the strip height: four boxes of N and eight gaps come off the free height first, and
    // the rest is split four ways.
    const double L = clampSize((in.H - 4 * N - 8 * G - M - F) / 4);

    auto out = startLayout<QC4Layout>(in, linearPenWidth(in.H));
    std::array<TwipsRect, 4> strips{};
    for (std::size_t i = 0; i < strips.size(); ++i) {
        // Each row holds a box with its strip one gap below and advances by N + L + 2G, e.g. row 1
        // starts at M + N + L + 2G.
        const double top = M + double(i) * (N + L) + 2 * double(i) * G;
        out.boxes[i] = {BoxLeft, top, width, N};
        strips[i] = {BoxLeft, top + N + G, width, L};
    }
    out.strips = strips;
    return out;
}

QC4Layout QC4Resize(const LayoutInput &in, bool linearView)
{
    if (sideBySide(in.W, in.H))
        return linearView ? QC4ResizeHorizLinear(in) : QC4ResizeHoriz(in);
    return linearView ? QC4ResizeVertLinear(in) : QC4ResizeVert(in);
}

T7Layout T7ResizeHoriz(const LayoutInput &in, bool linearView)
{
    const double M = topMargin(in);
    const double F = in.fileHeight;
    // atLeast holds N at 1 or more, where the other routines let a box height fall to 0.
    const double N = atLeast((in.H - 3 * G - M - F) / 3, 1);
    // Between 2490 and 2500 the computed width stands; from 2500 on it drops to 2490.
    const double S = capAt(clampSize((in.W - 3 * G) / 2 - 10), BoxWidthCap, T7BoxWidthCap);
    // The height floor tests H - 3N + 2G, not the height itself.
    const double height = in.H - 3 * N + 2 * G < 1 ? 1 : 3 * N + 2 * G;

    auto out = startLayout<T7Layout>(in, linearView ? linearPenWidth(in.W) : rotaryPenWidth(in.W));
    out.boxes = boxColumn<3>(M, S, N);
    out.display = dialArea({S + 2 * G, M, clampSize(in.W - S - 3 * G + 10), height}, in.border);
    return out;
}

T7Layout T7ResizeVert(const LayoutInput &in, bool linearView)
{
    const double M = topMargin(in);
    const double F = in.fileHeight;
    const double N = capAt(clampSize((in.H - 5 * G - M - F) / 6), BoxHeightCap, BoxHeightCap);
    // The boxes are at least 100 wide, while the display below uses clampSize and can shrink to 0.
    const double boxWidth = atLeast(in.W - 2 * G + 20, 100);

    auto out = startLayout<T7Layout>(in, linearView ? linearPenWidth(in.H) : rotaryPenWidth(in.H));
    out.boxes = boxColumn<3>(M, boxWidth, N);
    const TwipsRect display{BoxLeft, M + 3 * N + 3 * G, clampSize(in.W - 2 * G + 20),
                            clampSize(in.H - 3 * N - 4 * G - M - F)};
    out.display = dialArea(display, in.border);
    return out;
}

T7Layout T7Resize(const LayoutInput &in, bool linearView)
{
    return sideBySide(in.W, in.H) ? T7ResizeHoriz(in, linearView) : T7ResizeVert(in, linearView);
}

namespace {

// The VL3's side-by-side column: five boxes, and the left and width of the dial or strips.
struct VL3Column {
    std::array<TwipsRect, 5> boxes;
    double areaLeft;
    double areaWidth;
};

VL3Column vl3SideColumn(const LayoutInput &in)
{
    const double M = topMargin(in);
    const double S = capAt(clampSize((in.W - 3 * G) / 2 + 10), BoxWidthCap, BoxWidthCap);
    // Five boxes with five gaps share the free height, each at least 1 twip high.
    const double N = atLeast((in.H - 5 * G - M - in.fileHeight) / 5, 1);
    // The dial or strips start two gaps right of the box width, mirroring the
    // 15-twip left margin on the right.
    return {boxColumn<5>(M, S, N), S + 2 * G, clampSize(in.W - S - 3 * G + 10)};
}

double vl3StackedWidth(const LayoutInput &in)
{
    return atLeast(in.W - 2 * G + 20, 100);
}

} // namespace

VL3Layout VL3ResizeHoriz(const LayoutInput &in)
{
    const double M = topMargin(in);
    const VL3Column column = vl3SideColumn(in);

    auto out = startLayout<VL3Layout>(in, rotaryPenWidth(in.W));
    out.boxes = column.boxes;
    // The dial fills the height from M down to one gap above the recording panel, at least 1 twip.
    const TwipsRect dial{column.areaLeft, M, column.areaWidth, atLeast(in.H - G - M - in.fileHeight, 1)};
    out.dial = dialArea(dial, in.border);
    return out;
}

VL3Layout VL3ResizeHorizLinear(const LayoutInput &in)
{
    const double M = topMargin(in);
    const VL3Column column = vl3SideColumn(in);
    // Two strips split the height after two gaps; the second starts one gap below the first.
    const double height = atLeast((in.H - 2 * G - M - in.fileHeight) / 2, 1);

    auto out = startLayout<VL3Layout>(in, linearPenWidth(in.W));
    out.boxes = column.boxes;
    out.strips = std::array<TwipsRect, 2>{TwipsRect{column.areaLeft, M, column.areaWidth, height},
                                          TwipsRect{column.areaLeft, M + height + G, column.areaWidth, height}};
    return out;
}

VL3Layout VL3ResizeVert(const LayoutInput &in)
{
    const double M = topMargin(in);
    const double width = vl3StackedWidth(in);
    // Eight shares as for the QC4, leaving the rest for the dial below; boxes stay at most 600
    // high.
    const double N = capAt(clampSize((in.H - 5 * G - M - in.fileHeight) / 8), BoxHeightCap, BoxHeightCap);

    auto out = startLayout<VL3Layout>(in, rotaryPenWidth(in.H));
    out.boxes = boxColumn<5>(M, width, N);
    const TwipsRect dial{BoxLeft, M + 5 * N + 5 * G, width, clampSize(in.H - 5 * N - 6 * G - M - in.fileHeight)};
    out.dial = dialArea(dial, in.border);
    return out;
}

VL3Layout VL3ResizeVertLinear(const LayoutInput &in)
{
    const double M = topMargin(in);
    const double width = vl3StackedWidth(in);
    // Seven equal rows of height E hold the five boxes and the two strips, so strips are as tall
    // as the boxes.
    const double E = capAt(clampSize((in.H - 7 * G - M - in.fileHeight) / 7), BoxHeightCap, BoxHeightCap);
    // Column order: position 1, strip 1, position 2, strip 2, resolution, inputs, outputs.
    const auto column = boxColumn<7>(M, width, E);

    auto out = startLayout<VL3Layout>(in, linearPenWidth(in.H));
    out.boxes = {column[0], column[2], column[4], column[5], column[6]};
    out.strips = std::array<TwipsRect, 2>{column[1], column[3]};
    return out;
}

VL3Layout VL3Resize(const LayoutInput &in, bool linearView)
{
    if (sideBySide(in.W, in.H))
        return linearView ? VL3ResizeHorizLinear(in) : VL3ResizeHoriz(in);
    return linearView ? VL3ResizeVertLinear(in) : VL3ResizeVert(in);
}

double QC4NeedleAngle(int32_t P, int32_t R, double previousAngle)
{
    // For an integer R this needs R >= 2; R of 1, 0 or below keeps the previous angle.
    if (!(R > 1.9))
        return previousAngle;
    // E.g. P 25, R 100: 2 x 25 x 3.141593 / 100 - 1.5707965 = 0, so a quarter of R gives angle 0.
    return 2.0 * double(P) * Pi / double(R) - HalfPi;
}

double paintedNeedleAngle(double P, int32_t R, double previousAngle)
{
    // Unlike QC4NeedleAngle, R of 1 or negative still gives an angle; only the division by zero is
    // avoided.
    if (R == 0)
        return previousAngle;
    return 2.0 * P * Pi / double(R) - HalfPi;
}

TwipsLine QC4Needle(const DialGeometry &dial, double angle)
{
    // Subtracting cos and sin points the needle opposite to the angle, so -pi/2 at position 0
    // points down, y growing downwards.
    const double length = dial.DialRadius - 50.0;
    const TwipsPoint centre{double(dial.DialCenterX), double(dial.DialCenterY)};
    return {centre, {centre.x - length * std::cos(angle), centre.y - length * std::sin(angle)}};
}

TwipsLine paintedNeedle(const DialGeometry &dial, double angle)
{
    // Adding cos and sin, angle -pi/2 points up; this needle is 25 twips shorter than the QC4's.
    const double length = dial.DialRadius - 75.0;
    const TwipsPoint centre{double(dial.DialCenterX), double(dial.DialCenterY)};
    return {centre, {centre.x + length * std::cos(angle), centre.y + length * std::sin(angle)}};
}

double markerX(int32_t P, int32_t R, double A, double previousX)
{
    if (R <= 0)
        return previousX;
    // C++ % truncates, so the remainder has the sign of P; R > 0 rules out INT_MIN % -1.
    const int32_t remainder = P % R;
    const double travel = A - MarkerTravelMargin;
    // E.g. P -30, R 100, A 1100: remainder -30, x = -0.3 x 1000 = -300, and adding the travel of
    // 1000 gives 700, counting back from the right end.
    double x = double(remainder) / double(R) * travel;
    if (P < 0)
        x += travel;
    return x;
}

double paintedMarkerX(double P, int32_t R, double A, double previousX)
{
    if (R <= 0)
        return previousX;
    // Halves round to even, e.g. P 2.5 gives count 2 and P 3.5 gives 4.
    double count = std::nearbyint(P);
    if (count > std::numeric_limits<int32_t>::max())
        count = std::numeric_limits<int32_t>::max();
    if (!(count >= std::numeric_limits<int32_t>::min())) // also catches NaN
        count = std::numeric_limits<int32_t>::min();
    const double travel = A - MarkerTravelMargin;
    double x = markerX(int32_t(count), R, A, previousX);
    // A position between -0.5 and 0 rounds to count 0 but still counts back from the right end.
    if (P < 0 && count >= 0)
        x += travel;
    // x is rounded to whole twips, e.g. 333.33 becomes 333.
    return std::nearbyint(x);
}

MarkerLines markerLines(double x, double B)
{
    // E.g. B 1000: the marker runs from y 70 to 900 and its shadow from 95 to 925, 25 twips to the
    // right.
    const double top = MarkerTopFraction * B;
    const double bottom = MarkerBottomFraction * B;
    return {{{x, top}, {x, bottom}}, {{x + G, top + G}, {x + G, bottom + G}}};
}

} // namespace zlt::layout
