#pragma once

// The W6 window's two layouts, in the style of devices/common/Layout.h: plain
// arithmetic on twips, no widget touched. Rects of the squares, their labels and
// the motor panel's contents are in the inner coordinates of the panel that
// holds them; number labels are in their square's inner coordinates.

#include "devices/common/Layout.h"

#include <array>

namespace zlt::layout {

// The margin of a large window; smaller ones use their inner height / 25.
inline constexpr double W6Margin = 120;
// Sizes above this (inner width side by side, inner height stacked) get W6Margin.
inline constexpr double W6MarginThreshold = 3000;
// The motor pictures are square and never larger than this.
inline constexpr double W6PictureCap = 960;

struct W6LayoutInput {
    double W = 0;  // inner size of the window
    double H = 0;
    double outerW = 0;  // the window with its frame and title bar
    double outerH = 0;
    double menuHeight = MenuLabelHeight;
    double panelBorder = 0;   // frame width per side of the three panels
    double squareBorder = 0;  // and of the input and output squares
    // Caption lengths of the two motor status labels ("OFF", "Forward", "Reverse").
    std::array<int, 2> motorStatusChars{3, 3};
};

// A label's place and font size in points. Labels are as wide as their text
// takes: 15 x font size per character, 25 x font size high.
struct W6Label {
    TwipsRect rect;
    double fontSize = 1;
    friend bool operator==(const W6Label &, const W6Label &) = default;
};

struct W6Layout {
    bool stacked = false;
    double margin = 0;                 // the window's margin
    std::array<W6Label, 3> titles{};   // "Inputs", "Outputs", "Motors"
    std::array<TwipsRect, 3> panels{}; // inputs, outputs, motors
    // The input and output panels hold the same squares and labels.
    double bitMargin = 0;
    double squareBorder = 0;
    std::array<TwipsRect, 8> squares{};
    std::array<W6Label, 8> numbers{};
    double statusFontSize = 1;
    // The motor panel.
    std::array<W6Label, 2> motorNumbers{};
    std::array<W6Label, 2> motorStatus{};
    std::array<TwipsRect, 2> pictures{};
};

// Three bands, one above the other.
W6Layout W6ResizeHoriz(const W6LayoutInput &in);
// Three columns side by side.
W6Layout W6ResizeVert(const W6LayoutInput &in);
// The columns when H - 1.5 x menu height is greater than W, else the bands.
W6Layout W6Resize(const W6LayoutInput &in);

// `layout` with no font below `leastPoints`: each smaller label grows about
// its centre with its font, so that its text keeps its place; a number keeps
// filling its square.
W6Layout W6Readable(W6Layout layout, double leastPoints);

// A status label of square n showing `chars` characters: side by side centred
// under the square, stacked a margin right of it and centred on it.
TwipsRect W6StatusLabel(const W6Layout &layout, int n, int chars);

// Width of a label of `chars` characters at fontSize points.
double W6LabelWidth(double fontSize, int chars);

} // namespace zlt::layout
