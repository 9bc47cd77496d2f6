#pragma once

// Layout and indicator geometry shared by the T7, QC4, VL3 and W6 windows.
//
// Everything here is plain arithmetic on twips (1440 to the inch, y downwards); no
// widget is touched. A window collects its inner size, runs the routine for its
// model and view, and converts the rects it gets back to pixels with Twips.h.
//
// Divisions: every "/" in these rules is a real division of real twips values
// (so (H - 4G - M - F) / 4 keeps its fraction and M = 1.5 x 195 = 292.5). Only the
// values the rules call "rounded" are rounded, to the nearest integer with halves
// to even (std::nearbyint in the default rounding mode).

#include <array>
#include <cstdint>
#include <optional>

namespace zlt::layout {

inline constexpr double GapUnit = 25;
// Left edge of every read-out box and stacked column: GapUnit less 10.
inline constexpr double BoxLeft = GapUnit - 10;
// Pens get thicker once the deciding size is strictly greater than this.
inline constexpr double PenThreshold = 3000;
inline constexpr double RadiusDivisor = 2.1;
// A marker travels over the strip's width less this margin.
inline constexpr double MarkerTravelMargin = 100;
inline constexpr double MarkerTopFraction = 0.07;
inline constexpr double MarkerBottomFraction = 0.9;
// The decimal pi of the needle formulas, deliberately not a library's pi.
inline constexpr double Pi = 3.141593;
inline constexpr double HalfPi = 1.5707965;

// The "Menu" label's design size.
inline constexpr double MenuLabelWidth = 495;
inline constexpr double MenuLabelHeight = 195;
// Shared caps of the read-out boxes.
inline constexpr double BoxWidthCap = 2500;
inline constexpr double T7BoxWidthCap = 2490;
inline constexpr double BoxHeightCap = 600;

struct TwipsPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const TwipsPoint &, const TwipsPoint &) = default;
};

struct TwipsLine {
    TwipsPoint from;
    TwipsPoint to;
    friend bool operator==(const TwipsLine &, const TwipsLine &) = default;
};

struct TwipsRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const TwipsRect &, const TwipsRect &) = default;
};

// What every layout routine starts from. W and H are the window's inner size (the
// recording panel's area included in H); menuHeight is the "Menu" label's height,
// fileHeight the recording panel's current height (0 when hidden). border is the
// frame width, per side, of the read-out boxes, the dial and the strips: their inner
// size is the outer size less twice this.
struct LayoutInput {
    double W = 0;
    double H = 0;
    double menuWidth = MenuLabelWidth;
    double menuHeight = MenuLabelHeight;
    double fileHeight = 0;
    double border = 0;
};

// The dial of the rotary view, worked out from the dial area's inner size. The
// three scalars are 16-bit as the windows keep them; circle and shadow are the
// rects of the two circle outlines inside the area.
struct DialGeometry {
    int16_t DialRadius = 0;
    int16_t DialCenterX = 0;
    int16_t DialCenterY = 0;
    TwipsRect circle;
    TwipsRect shadow;
    friend bool operator==(const DialGeometry &, const DialGeometry &) = default;
};

// The area the dial is drawn in, with its geometry.
struct DialArea {
    TwipsRect rect;
    DialGeometry geometry;
};

// Result of a QC4 layout routine. A rotary routine sets dial and leaves strips
// empty, a linear one the reverse: what a routine does not place keeps its old
// place in the window (it is hidden), and the dial geometry keeps the values of the
// last rotary layout.
struct QC4Layout {
    TwipsRect menu;
    std::array<TwipsRect, 4> boxes{};
    std::optional<DialArea> dial;
    std::optional<std::array<TwipsRect, 4>> strips;
    int penWidth = 1;
};

// Result of a T7 layout routine: the position, resolution and mode boxes, and the
// one indicator area, which is the dial in the rotary view and the strip in the
// linear view. Its dial geometry is worked out in both views.
struct T7Layout {
    TwipsRect menu;
    std::array<TwipsRect, 3> boxes{};
    DialArea display;
    int penWidth = 1;
};

// Result of a VL3 layout routine. Boxes in column order: position 1, position 2,
// resolution, inputs, outputs. As for the QC4, a rotary routine sets dial and a
// linear one strips.
struct VL3Layout {
    TwipsRect menu;
    std::array<TwipsRect, 5> boxes{};
    std::optional<DialArea> dial;
    std::optional<std::array<TwipsRect, 2>> strips;
    int penWidth = 1;
};

// Negative sizes become 0, so tiny and minimised windows lay out without error.
double clampSize(double size);
// The inner size of an area whose frame is border wide on each side, never negative.
double innerSize(double outer, double border);
// M: one and a half menu label heights, the top margin of every layout.
double topMargin(const LayoutInput &in);

// True for the side-by-side layout: W >= H, a square window included.
bool sideBySide(double W, double H);
// The W6 window stacks its panels only when H - M is greater than W.
bool w6Stacked(double W, double H, double menuHeight = MenuLabelHeight);

// Pen widths in pixels; the deciding size is W side by side and H stacked.
int rotaryPenWidth(double decidingSize);
int linearPenWidth(double decidingSize);

// Font size in points for a read-out label labelWidth x labelHeight showing a text
// of textLength characters: never below 1.
int readoutFontSize(double labelWidth, double labelHeight, int textLength);
// Top of a read-out label inside its box, from the font size the toolkit applied.
double readoutLabelTop(double boxInnerHeight, double fontSizeInEffect);

// A read-out label fitted into its box: the rect inside the box (left 0, the box's
// inner size, top from fontSize) and the font size to apply.
struct ReadoutLabel {
    TwipsRect rect;
    int fontSize = 1;
};
ReadoutLabel fitReadout(const TwipsRect &box, double border, int textLength);

// Dial geometry from the dial area's inner width and height. Values beyond 16 bits
// are held at the 16-bit limits.
DialGeometry dialGeometry(double innerWidth, double innerHeight);

// The four QC4 routines, and the choice between them by the window's proportions
// and view.
QC4Layout QC4ResizeHoriz(const LayoutInput &in);
QC4Layout QC4ResizeVert(const LayoutInput &in);
QC4Layout QC4ResizeHorizLinear(const LayoutInput &in);
QC4Layout QC4ResizeVertLinear(const LayoutInput &in);
QC4Layout QC4Resize(const LayoutInput &in, bool linearView);

// The two T7 routines; the view only decides the pen width.
T7Layout T7ResizeHoriz(const LayoutInput &in, bool linearView);
T7Layout T7ResizeVert(const LayoutInput &in, bool linearView);
T7Layout T7Resize(const LayoutInput &in, bool linearView);

// The four VL3 routines and the choice between them.
VL3Layout VL3ResizeHoriz(const LayoutInput &in);
VL3Layout VL3ResizeVert(const LayoutInput &in);
VL3Layout VL3ResizeHorizLinear(const LayoutInput &in);
VL3Layout VL3ResizeVertLinear(const LayoutInput &in);
VL3Layout VL3Resize(const LayoutInput &in, bool linearView);

// QC4 needle angle in radians: 2P x pi / R - pi/2, or previousAngle unchanged when
// R is not greater than 1.9. Worked out in floating point, so any 32-bit P is safe.
double QC4NeedleAngle(int32_t P, int32_t R, double previousAngle);
// Needle angle of the painting windows (T7, VL3), worked out whatever R is; only
// R = 0, which has no angle, keeps previousAngle.
double paintedNeedleAngle(double P, int32_t R, double previousAngle);

// QC4 needle: from the centre, r - 50 long, position 0 pointing down.
TwipsLine QC4Needle(const DialGeometry &dial, double angle);
// T7 and VL3 needle: from the centre, r - 75 long, position 0 pointing up.
TwipsLine paintedNeedle(const DialGeometry &dial, double angle);

// Marker x on a strip of outer width A: ((P mod R) / R) x (A - 100), the remainder
// taking the sign of P, plus A - 100 for negative P. R <= 0 has no remainder and
// returns previousX, leaving the marker where it was.
double markerX(int32_t P, int32_t R, double A, double previousX);
// The painting windows' marker x: P rounded to a whole count (halves to even, held
// within 32 bits) for the remainder, the sign test on P itself, x rounded to whole
// twips.
double paintedMarkerX(double P, int32_t R, double A, double previousX);

// The marker at x on a strip of outer height B, and its shadow one GapUnit right
// and down.
struct MarkerLines {
    TwipsLine marker;
    TwipsLine shadow;
};
MarkerLines markerLines(double x, double B);

} // namespace zlt::layout
