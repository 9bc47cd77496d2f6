/*
 * Checks the twip-based layout routines for the QC4, T7 and VL3 windows, the dial, needle, marker
 * and readout-font arithmetic, and the two indicator widgets that draw those shapes, using Qt Test
 * data-driven slots. Each *_data slot adds a table of rows whose expected rectangles and integers
 * were worked out by hand. Its partner slot fetches one row, runs the routine and compares the
 * result within a small tolerance through the helper macros. The widget tests build an
 * IndicatorArea or IndicatorLineArea sized from twips, draw lines, markers and circle outlines,
 * and then inspect pixels of the backing image or of a grab of the widget. Most pixel positions
 * come from pixelPoint, so expectations are written in twips and converted to pixels.
 */
#include "devices/common/IndicatorArea.h"
#include "devices/common/IndicatorLines.h"
#include "devices/common/Layout.h"
#include "devices/common/Twips.h"

#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace zlt;
using namespace zlt::layout;

// Registering the two twip types with the meta-type system lets QTest::addColumn and QFETCH carry
// them as row values; the data tables below depend on it.
Q_DECLARE_METATYPE(zlt::layout::TwipsRect)
Q_DECLARE_METATYPE(zlt::layout::TwipsPoint)

namespace {

// Line colours for the widget tests; pixels are compared against them exactly, so each drawn line
// can be identified by its colour.
constexpr QRgb Blue = 0xFF0000FF;
constexpr QRgb Red = 0xFFFF0000;

QString text(const TwipsRect &r)
{
    // Uses 'g' format with 12 significant digits, so a failure shows values such as 361.785714286
    // precisely enough to see which field is off.
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.left, 0, 'g', 12).arg(r.top, 0, 'g', 12).arg(r.width, 0, 'g', 12).arg(r.height, 0, 'g', 12);
}

bool near(double a, double b, double tolerance = 1e-6)
{
    // The tolerance is absolute, not relative; the default 1e-6 twips absorbs hand-written
    // fractions such as 327.083333333333 in the tables.
    return std::abs(a - b) <= tolerance;
}

bool near(const TwipsRect &a, const TwipsRect &b)
{
    // Two rectangles match only when all four fields are within 1e-6; there is no per-field
    // report, so COMPARE_RECT prints both whole rectangles.
    return near(a.left, b.left) && near(a.top, b.top) && near(a.width, b.width) && near(a.height, b.height);
}

// Unlike QCOMPARE, this tolerates floating-point error. #actual turns the tested expression into
// text, so a message reads like "out.boxes[0] is (…), expected (…)".
#define COMPARE_RECT(actual, expected)                                                                       \
    QVERIFY2(near(actual, expected),                                                                          \
             qPrintable(QStringLiteral(#actual " is %1, expected %2").arg(text(actual), text(expected))))

// The single-number form of COMPARE_RECT with an explicit tolerance. A tolerance of 0 demands an
// exact match, which the painted-marker rows use because those positions are whole numbers.
#define COMPARE_NEAR(actual, expected, tolerance)                                                            \
    QVERIFY2(near(actual, expected, tolerance),                                                               \
             qPrintable(QStringLiteral(#actual " is %1, expected %2").arg(actual, 0, 'g', 12).arg(expected, 0, 'g', 12)))

// Colours found in a small square of the image around point.
QSet<QRgb> coloursAround(const QImage &image, QPoint point, int reach = 3)
{
    QSet<QRgb> found;
    // Points outside the image are skipped, so a square clipped at an edge still works. OR-ing
    // 0xFF000000 forces the alpha byte to full, so pixels compare equal to opaque colour constants
    // whatever the image format reports.
    for (int y = point.y() - reach; y <= point.y() + reach; ++y)
        for (int x = point.x() - reach; x <= point.x() + reach; ++x)
            if (image.rect().contains(x, y))
                found.insert(image.pixel(x, y) | 0xFF000000);
    return found;
}

QPoint along(const TwipsLine &line, double fraction)
{
    // Interpolates linearly between the line's ends in twips, then converts to a pixel. Fraction
    // 0.5 samples the middle, away from the ends, where lines may meet other shapes such as a
    // shared needle centre.
    return pixelPoint({line.from.x + (line.to.x - line.from.x) * fraction,
                       line.from.y + (line.to.y - line.from.y) * fraction});
}

QPoint topOf(const TwipsRect &r)
{
    // Midpoint of the top edge. For a dial's circle rectangle this is the topmost point of the
    // outline, where the tests look for the outline colour.
    return pixelPoint({r.left + r.width / 2, r.top});
}

QPoint bottomOf(const TwipsRect &r)
{
    // Midpoint of the bottom edge, used for the lowest point of a circle or of its shadow ring.
    return pixelPoint({r.left + r.width / 2, r.top + r.height});
}

QImage grabbed(QWidget &widget)
{
    // Renders the widget through its paint event instead of reading its stored image. Converting
    // to RGB32 gives every grab the same format before pixels or whole images are compared.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Records the rectangles of the paint events a widget receives.
class PaintRecorder : public QObject {
public:
    // Rectangles in arrival order; a test clears the list before an action and then reads the last
    // entry.
    QList<QRect> rects;

protected:
    // Returning false lets every event, paint events included, carry on to the widget, so
    // recording never stops it from drawing.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent *>(event)->rect());
        return false;
    }
};

// The columns every layout table starts with: the window's size, the recording
// panel's height, the view and the pen width the layout must choose.
void addLayoutColumns()
{
    QTest::addColumn<double>("W");
    QTest::addColumn<double>("H");
    QTest::addColumn<double>("F");
    // "linear" selects the strip view instead of the rotary dial. "linear" and "pen" are fetched
    // by each test itself, not by fetchLayoutInput.
    QTest::addColumn<bool>("linear");
    QTest::addColumn<int>("pen");
}

// QFETCH reads the running test's current data row, so this helper only works when called from a
// test slot whose _data partner called addLayoutColumns.
LayoutInput fetchLayoutInput()
{
    QFETCH(double, W);
    QFETCH(double, H);
    QFETCH(double, F);
    // The braces set W and H only; fileHeight is taken from the F column, and all other members
    // keep their defaults.
    LayoutInput in{W, H};
    in.fileHeight = F;
    return in;
}

} // namespace

// Qt Test runs each private slot as a test. A slot named X_data fills the rows that slot X then
// runs once per row, and slots without a partner run once.
class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void layoutChoice_data();
    void layoutChoice();
    void penWidths_data();
    void penWidths();
    void qc4Layouts_data();
    void qc4Layouts();
    void t7Layouts_data();
    void t7Layouts();
    void vl3Layouts_data();
    void vl3Layouts();
    void dialGeometry_data();
    void dialGeometry();
    void dialUsesInnerSize();
    void readoutFont_data();
    void readoutFont();
    void readoutFontShrinksWithLongerText();
    void readoutLabelFitsItsBox();
    void needles_data();
    void needles();
    void needleAngleKeptForUnusableResolution();
    void needleAngleOfLargePositions();
    void markers_data();
    void markers();
    void markerLinesAndShadow();

    // The slots from here on create real widgets, so they need the widget application that
    // QTEST_MAIN sets up.
    void areaStartsAsBackgroundAndFills();
    void areaNewNeedleReplacesOld();
    void areaMarkerAndShadow();
    void areaCircleOutlines();
    void areaCirclesLieUnderTheNeedle();
    void areaResizeKeepsPicture();
    void areaPaintEventCopiesImage();
    void areaInvalidatesOnlyTheChange();
    void lineAreaDrawsItsLines();
    void lineAreaCirclesAndClick();
};

void TestLayout::layoutChoice_data()
{
    QTest::addColumn<double>("W");
    QTest::addColumn<double>("H");
    QTest::addColumn<bool>("side");
    QTest::addColumn<bool>("w6Stacked");
    // Equal sides, including 0 × 0, count as side by side. One extra twip of height switches to
    // stacked, while one extra twip of width does not.
    QTest::newRow("square") << 4000.0 << 4000.0 << true << false;
    QTest::newRow("minimised") << 0.0 << 0.0 << true << false;
    QTest::newRow("one twip taller") << 3000.0 << 3001.0 << false << false;
    QTest::newRow("one twip wider") << 3001.0 << 3000.0 << true << false;
    // The W6 takes M = 292.5 off the height before comparing.
    QTest::newRow("W6: H - M equal to W") << 2000.0 << 2292.5 << false << false;
    // 2293 − 292.5 = 2000.5 exceeds W = 2000, so w6Stacked is true. The row above leaves exactly
    // 2000 and stays false, so the comparison is strictly greater-than.
    QTest::newRow("W6: H - M just above W") << 2000.0 << 2293.0 << false << true;
}

void TestLayout::layoutChoice()
{
    QFETCH(double, W);
    QFETCH(double, H);
    QFETCH(bool, side);
    QFETCH(bool, w6Stacked);
    QCOMPARE(sideBySide(W, H), side);
    QCOMPARE(layout::w6Stacked(W, H), w6Stacked);

    // The combined routines follow the same choice.
    const LayoutInput in{W, H};
    // Each combined routine is compared with its horizontal-only variant. The results are expected
    // to be equal exactly when sideBySide picked the horizontal path, so the comparison equals
    // side.
    QCOMPARE(QC4Resize(in, false).dial->rect == QC4ResizeHoriz(in).dial->rect, side);
    // For the linear QC4 view the strip arrays stand in for the dial rectangle in the same
    // comparison.
    QCOMPARE(QC4Resize(in, true).strips == QC4ResizeHorizLinear(in).strips, side);
    QCOMPARE(T7Resize(in, false).display.rect == T7ResizeHoriz(in, false).display.rect, side);
}

void TestLayout::penWidths_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("rotary");
    QTest::addColumn<int>("linear");
    // The rows bracket the 3000-twip threshold: up to and including 3000 gives rotary 1 and linear
    // 2, while 3000.5 already gives 2 and 3. The cut is therefore strictly above 3000, not at a
    // rounded integer.
    QTest::newRow("0") << 0.0 << 1 << 2;
    QTest::newRow("2999.5") << 2999.5 << 1 << 2;
    QTest::newRow("exactly 3000") << 3000.0 << 1 << 2;
    QTest::newRow("3000.5") << 3000.5 << 2 << 3;
    QTest::newRow("3001") << 3001.0 << 2 << 3;
}

void TestLayout::penWidths()
{
    QFETCH(double, size);
    QFETCH(int, rotary);
    QFETCH(int, linear);
    QCOMPARE(rotaryPenWidth(size), rotary);
    QCOMPARE(linearPenWidth(size), linear);
}

// Expected values below are worked by hand from the layout rules, with M = 292.5.
void TestLayout::qc4Layouts_data()
{
    addLayoutColumns();
    QTest::addColumn<TwipsRect>("box0");
    QTest::addColumn<TwipsRect>("box3");
    QTest::addColumn<TwipsRect>("area0"); // the dial, or strip 0
    QTest::addColumn<TwipsRect>("area3"); // strip 3 (linear only)
    // A default rectangle fills the area3 column of the rotary rows; qc4Layouts never reads it
    // there.
    const TwipsRect none;

    // Check on this row: four boxes of 901.875 with three 25-twip steps span 3 × 926.875 =
    // 2780.625, taking box 3's top from 292.5 to 3073.125. The dial runs from 292.5 down by 3682.5
    // to 3975.
    QTest::newRow("square, side by side")
        << 4000.0 << 4000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 1972.5, 901.875}
        << TwipsRect{15, 3073.125, 1972.5, 901.875} << TwipsRect{2022.5, 292.5, 1962.5, 3682.5} << none;
    QTest::newRow("3000 wide: thin pen")
        << 3000.0 << 2000.0 << 0.0 << false << 1 << TwipsRect{15, 292.5, 1472.5, 401.875}
        << TwipsRect{15, 1573.125, 1472.5, 401.875} << TwipsRect{1522.5, 292.5, 1462.5, 1682.5} << none;
    QTest::newRow("3001 wide: thick pen")
        << 3001.0 << 2000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 1473, 401.875}
        << TwipsRect{15, 1573.125, 1473, 401.875} << TwipsRect{1523, 292.5, 1463, 1682.5} << none;
    QTest::newRow("box width just under the cap")
        << 5054.0 << 3000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 2499.5, 651.875}
        << TwipsRect{15, 2323.125, 2499.5, 651.875} << TwipsRect{2549.5, 292.5, 2489.5, 2682.5} << none;
    // At W = 8000 the box width stops at 2500 and the dial takes the rest: 8000 − 2550 − 15 = 5435
    // wide.
    QTest::newRow("box width capped at 2500")
        << 8000.0 << 3000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 2500, 651.875}
        << TwipsRect{15, 2323.125, 2500, 651.875} << TwipsRect{2550, 292.5, 5435, 2682.5} << none;
    // Heights floor at 0 instead of going negative, yet the tops still advance by 25 per box:
    // 292.5 + 3 × 25 = 367.5 for box 3.
    QTest::newRow("tiny: heights clamp to 0")
        << 300.0 << 200.0 << 0.0 << false << 1 << TwipsRect{15, 292.5, 122.5, 0}
        << TwipsRect{15, 367.5, 122.5, 0} << TwipsRect{172.5, 292.5, 112.5, 0} << none;
    QTest::newRow("minimised") << 0.0 << 0.0 << 0.0 << false << 1 << TwipsRect{15, 292.5, 0, 0}
                               << TwipsRect{15, 367.5, 0, 0} << TwipsRect{50, 292.5, 0, 0} << none;
    // Box 3 ends at 2167.5 + 600 = 2767.5. The dial starts 25 below, at 2792.5, and runs to 5975,
    // 25 short of H.
    QTest::newRow("stacked, box height capped at 600")
        << 2000.0 << 6000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 1970, 600}
        << TwipsRect{15, 2167.5, 1970, 600} << TwipsRect{15, 2792.5, 1970, 3182.5} << none;
    // The 620-twip panel comes entirely off the dial: 3182.5 − 620 = 2562.5, while every box stays
    // as in the row above.
    QTest::newRow("stacked with recording panel")
        << 2000.0 << 6000.0 << 620.0 << false << 2 << TwipsRect{15, 292.5, 1970, 600}
        << TwipsRect{15, 2167.5, 1970, 600} << TwipsRect{15, 2792.5, 1970, 2562.5} << none;
    // Here the height crosses 3000 while the width stays 2000, and the pen width still changes, so
    // in the stacked view the threshold is applied to the height.
    QTest::newRow("stacked 3000 high: thin pen")
        << 2000.0 << 3000.0 << 0.0 << false << 1 << TwipsRect{15, 292.5, 1970, 329.0625}
        << TwipsRect{15, 1354.6875, 1970, 329.0625} << TwipsRect{15, 1708.75, 1970, 1266.25} << none;
    QTest::newRow("stacked 3001 high: thick pen")
        << 2000.0 << 3001.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 1970, 329.1875}
        << TwipsRect{15, 1355.0625, 1970, 329.1875} << TwipsRect{15, 1709.25, 1970, 1266.75} << none;

    // In the side-by-side linear view each strip shares the top and height of the box on its row.
    // The pen is 3 here, where a rotary layout of the same width would use 2.
    QTest::newRow("linear side by side, box width capped")
        << 6000.0 << 4000.0 << 0.0 << true << 3 << TwipsRect{15, 292.5, 2500, 895.625}
        << TwipsRect{15, 3054.375, 2500, 895.625} << TwipsRect{2560, 292.5, 3425, 895.625}
        << TwipsRect{2560, 3054.375, 3425, 895.625};
    QTest::newRow("linear square 3000: pen 2")
        << 3000.0 << 3000.0 << 0.0 << true << 2 << TwipsRect{15, 292.5, 1482.5, 645.625}
        << TwipsRect{15, 2304.375, 1482.5, 645.625} << TwipsRect{1542.5, 292.5, 1442.5, 645.625}
        << TwipsRect{1542.5, 2304.375, 1442.5, 645.625};
    QTest::newRow("linear square 3001: pen 3")
        << 3001.0 << 3001.0 << 0.0 << true << 3 << TwipsRect{15, 292.5, 1483, 645.875}
        << TwipsRect{15, 2305.125, 1483, 645.875} << TwipsRect{1543, 292.5, 1443, 645.875}
        << TwipsRect{1543, 2305.125, 1443, 645.875};
    QTest::newRow("linear minimised") << 0.0 << 0.0 << 0.0 << true << 2 << TwipsRect{15, 292.5, 0, 0}
                                      << TwipsRect{15, 367.5, 0, 0} << TwipsRect{60, 292.5, 0, 0}
                                      << TwipsRect{60, 367.5, 0, 0};
    // In the stacked linear view the strips are interleaved with the boxes: strip 0's top is
    // 444.0625 = 292.5 + 126.5625 + 25, directly under box 0. This is why the neighbouring-box gap
    // check is skipped for these rows.
    QTest::newRow("linear stacked with recording panel")
        << 1500.0 << 2000.0 << 620.0 << true << 2 << TwipsRect{15, 292.5, 1470, 126.5625}
        << TwipsRect{15, 1108.125, 1470, 126.5625} << TwipsRect{15, 444.0625, 1470, 95.3125}
        << TwipsRect{15, 1259.6875, 1470, 95.3125};
    // 697.5 − 292.5 leaves 405, which gives strips exactly 10 high. The next row leaves 617 −
    // 292.5 = 324.5 and expects 0, so strip height clamps at zero instead of going negative.
    QTest::newRow("linear stacked, H - M - F = 405: strips 10 high")
        << 500.0 << 697.5 << 0.0 << true << 2 << TwipsRect{15, 292.5, 470, 41.25}
        << TwipsRect{15, 596.25, 470, 41.25} << TwipsRect{15, 358.75, 470, 10} << TwipsRect{15, 662.5, 470, 10};
    QTest::newRow("linear stacked, H - M - F below 325: strips 0 high")
        << 500.0 << 617.0 << 0.0 << true << 2 << TwipsRect{15, 292.5, 470, 31.1875}
        << TwipsRect{15, 536.0625, 470, 31.1875} << TwipsRect{15, 348.6875, 470, 0} << TwipsRect{15, 592.25, 470, 0};
    QTest::newRow("linear stacked, box height capped at 600")
        << 2000.0 << 8000.0 << 0.0 << true << 3 << TwipsRect{15, 292.5, 1970, 600}
        << TwipsRect{15, 6073.125, 1970, 600} << TwipsRect{15, 917.5, 1970, 1276.875}
        << TwipsRect{15, 6698.125, 1970, 1276.875};
}

void TestLayout::qc4Layouts()
{
    QFETCH(bool, linear);
    QFETCH(int, pen);
    QFETCH(TwipsRect, box0);
    QFETCH(TwipsRect, box3);
    QFETCH(TwipsRect, area0);
    QFETCH(TwipsRect, area3);

    const LayoutInput in = fetchLayoutInput();
    const QC4Layout out = QC4Resize(in, linear);
    // The menu rectangle is expected to be fixed at 495 × 195 at the origin for every size, 0 × 0
    // included.
    QCOMPARE(out.menu, (TwipsRect{0, 0, 495, 195}));
    QCOMPARE(out.penWidth, pen);
    COMPARE_RECT(out.boxes[0], box0);
    COMPARE_RECT(out.boxes[3], box3);
    // Neighbouring boxes are one GapUnit apart in every layout but the stacked linear one.
    if (!(linear && !sideBySide(in.W, in.H)))
        COMPARE_NEAR(out.boxes[2].top, out.boxes[1].top + out.boxes[1].height + GapUnit, 1e-9);
    // The test requires exactly one of the two optionals, dial or strips, to be filled for each
    // view.
    if (linear) {
        QVERIFY(!out.dial);
        QVERIFY(out.strips);
        COMPARE_RECT((*out.strips)[0], area0);
        COMPARE_RECT((*out.strips)[3], area3);
    } else {
        QVERIFY(!out.strips);
        QVERIFY(out.dial);
        COMPARE_RECT(out.dial->rect, area0);
    }
}

void TestLayout::t7Layouts_data()
{
    addLayoutColumns();
    QTest::addColumn<TwipsRect>("box0");
    QTest::addColumn<TwipsRect>("box2");
    QTest::addColumn<TwipsRect>("display");

    // Linear and rotary at the same size give the same boxes and display rectangle; only the pen
    // width differs, 2 against 3.
    QTest::newRow("side by side, rotary")
        << 4000.0 << 3000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 1952.5, 877.5}
        << TwipsRect{15, 2097.5, 1952.5, 877.5} << TwipsRect{2002.5, 292.5, 1982.5, 2682.5};
    QTest::newRow("side by side, linear")
        << 4000.0 << 3000.0 << 0.0 << true << 3 << TwipsRect{15, 292.5, 1952.5, 877.5}
        << TwipsRect{15, 2097.5, 1952.5, 877.5} << TwipsRect{2002.5, 292.5, 1982.5, 2682.5};
    QTest::newRow("3000 wide, rotary: pen 1") << 3000.0 << 1999.5 << 0.0 << false << 1
                                             << TwipsRect{15, 292.5, 1452.5, 544} << TwipsRect{15, 1430.5, 1452.5, 544}
                                             << TwipsRect{1502.5, 292.5, 1482.5, 1682};
    QTest::newRow("3000 wide, linear: pen 2") << 3000.0 << 1999.5 << 0.0 << true << 2
                                             << TwipsRect{15, 292.5, 1452.5, 544} << TwipsRect{15, 1430.5, 1452.5, 544}
                                             << TwipsRect{1502.5, 292.5, 1482.5, 1682};
    QTest::newRow("3001 wide, rotary: pen 2") << 3001.0 << 1999.5 << 0.0 << false << 2
                                             << TwipsRect{15, 292.5, 1453, 544} << TwipsRect{15, 1430.5, 1453, 544}
                                             << TwipsRect{1503, 292.5, 1483, 1682};
    // Near the cap T7 follows its own rule. A width of 2497.5 passes unchanged, but once the width
    // would reach 2500 it drops to 2490, and the display takes the twips left over: 2540 wide at
    // 5095, 2545 at 5100.
    QTest::newRow("box width 2497.5 stands") << 5090.0 << 3000.0 << 0.0 << false << 2
                                            << TwipsRect{15, 292.5, 2497.5, 877.5} << TwipsRect{15, 2097.5, 2497.5, 877.5}
                                            << TwipsRect{2547.5, 292.5, 2527.5, 2682.5};
    QTest::newRow("box width reaching 2500 becomes 2490")
        << 5095.0 << 3000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 2490, 877.5}
        << TwipsRect{15, 2097.5, 2490, 877.5} << TwipsRect{2540, 292.5, 2540, 2682.5};
    QTest::newRow("box width above 2500 becomes 2490")
        << 5100.0 << 3000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 2490, 877.5}
        << TwipsRect{15, 2097.5, 2490, 877.5} << TwipsRect{2540, 292.5, 2545, 2682.5};
    // At 0 × 0 the box heights stay at 1 instead of 0, so box 2's top is 292.5 + 2 × (1 + 25) =
    // 344.5.
    QTest::newRow("minimised: box height floor 1") << 0.0 << 0.0 << 0.0 << false << 1 << TwipsRect{15, 292.5, 0, 1}
                                                   << TwipsRect{15, 344.5, 0, 1} << TwipsRect{50, 292.5, 0, 53};
    QTest::newRow("stacked, linear, box height capped at 600")
        << 2000.0 << 6000.0 << 0.0 << true << 3 << TwipsRect{15, 292.5, 1970, 600}
        << TwipsRect{15, 1542.5, 1970, 600} << TwipsRect{15, 2167.5, 1970, 3807.5};
    // Heights such as 327.083333333333 are thirds of the free space, written to 12 significant
    // digits, well inside the 1e-6 tolerance.
    QTest::newRow("stacked 3000 high with panel: pen 1")
        << 2000.0 << 3000.0 << 620.0 << false << 1 << TwipsRect{15, 292.5, 1970, 327.083333333333}
        << TwipsRect{15, 996.666666666667, 1970, 327.083333333333} << TwipsRect{15, 1348.75, 1970, 1006.25};
    QTest::newRow("stacked 3001 high with panel: pen 2")
        << 2000.0 << 3001.0 << 620.0 << false << 2 << TwipsRect{15, 292.5, 1970, 327.25}
        << TwipsRect{15, 997, 1970, 327.25} << TwipsRect{15, 1349.25, 1970, 1006.75};
    // The box width floors at 100 even though the window is only 50 wide, while the display is 20
    // wide.
    QTest::newRow("stacked tiny: box width floor 100, heights 0")
        << 50.0 << 100.0 << 0.0 << false << 1 << TwipsRect{15, 292.5, 100, 0} << TwipsRect{15, 342.5, 100, 0}
        << TwipsRect{15, 367.5, 20, 0};
}

void TestLayout::t7Layouts()
{
    QFETCH(bool, linear);
    QFETCH(int, pen);
    QFETCH(TwipsRect, box0);
    QFETCH(TwipsRect, box2);
    QFETCH(TwipsRect, display);

    const T7Layout out = T7Resize(fetchLayoutInput(), linear);
    QCOMPARE(out.menu, (TwipsRect{0, 0, 495, 195}));
    QCOMPARE(out.penWidth, pen);
    COMPARE_RECT(out.boxes[0], box0);
    COMPARE_RECT(out.boxes[2], box2);
    // Box 1's top is checked against the row's box 0, so the 25-twip step is asserted for every T7
    // row, whether stacked or side by side.
    COMPARE_NEAR(out.boxes[1].top, box0.top + box0.height + GapUnit, 1e-6);
    COMPARE_RECT(out.display.rect, display);
    // The dial geometry is worked out in both views.
    QCOMPARE(out.display.geometry, layout::dialGeometry(display.width, display.height));
}

void TestLayout::vl3Layouts_data()
{
    addLayoutColumns();
    QTest::addColumn<TwipsRect>("box0");
    QTest::addColumn<TwipsRect>("box4");
    QTest::addColumn<TwipsRect>("area0"); // the dial, or strip 0
    QTest::addColumn<TwipsRect>("area1"); // strip 1 (linear only)
    const TwipsRect none;

    // Five boxes on the left: box 4's top is 2458.5 = 292.5 + 4 × (516.5 + 25).
    QTest::newRow("side by side") << 4000.0 << 3000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 1972.5, 516.5}
                                  << TwipsRect{15, 2458.5, 1972.5, 516.5} << TwipsRect{2022.5, 292.5, 1962.5, 2682.5}
                                  << none;
    // The linear view splits the dial's column into two strips: 1328.75 + 25 + 1328.75 = 2682.5,
    // the dial height of the row above.
    QTest::newRow("side by side, linear")
        << 4000.0 << 3000.0 << 0.0 << true << 3 << TwipsRect{15, 292.5, 1972.5, 516.5}
        << TwipsRect{15, 2458.5, 1972.5, 516.5} << TwipsRect{2022.5, 292.5, 1962.5, 1328.75}
        << TwipsRect{2022.5, 1646.25, 1962.5, 1328.75};
    // The panel takes height from the dial and the boxes alike. The dial shrinks from 2682.5 to
    // 2062.5, and box 4 ends at 1962.5 + 392.5 = 2355, level with the dial's bottom.
    QTest::newRow("side by side with recording panel")
        << 4000.0 << 3000.0 << 620.0 << false << 2 << TwipsRect{15, 292.5, 1972.5, 392.5}
        << TwipsRect{15, 1962.5, 1972.5, 392.5} << TwipsRect{2022.5, 292.5, 1962.5, 2062.5} << none;
    // At 0 × 0 the boxes and the dial keep a height of 1, so box 4's top is 292.5 + 4 × 26 =
    // 396.5.
    QTest::newRow("minimised: heights floor 1") << 0.0 << 0.0 << 0.0 << false << 1 << TwipsRect{15, 292.5, 0, 1}
                                                << TwipsRect{15, 396.5, 0, 1} << TwipsRect{50, 292.5, 0, 1} << none;
    QTest::newRow("stacked, box height capped at 600")
        << 2000.0 << 6000.0 << 0.0 << false << 2 << TwipsRect{15, 292.5, 1970, 600} << TwipsRect{15, 2792.5, 1970, 600}
        << TwipsRect{15, 3417.5, 1970, 2557.5} << none;
    // Seven elements (2532.5 / 7 high): position 1, strip 1, position 2, strip 2, resolution, inputs, outputs.
    QTest::newRow("stacked linear, 3000 high")
        << 2000.0 << 3000.0 << 0.0 << true << 2 << TwipsRect{15, 292.5, 1970, 361.785714285714}
        << TwipsRect{15, 2613.21428571429, 1970, 361.785714285714}
        << TwipsRect{15, 679.285714285714, 1970, 361.785714285714}
        << TwipsRect{15, 1452.85714285714, 1970, 361.785714285714};
    QTest::newRow("stacked tiny: width floor 100, heights 0") << 50.0 << 100.0 << 0.0 << false << 1
                                                              << TwipsRect{15, 292.5, 100, 0}
                                                              << TwipsRect{15, 392.5, 100, 0}
                                                              << TwipsRect{15, 417.5, 100, 0} << none;
}

void TestLayout::vl3Layouts()
{
    QFETCH(bool, linear);
    QFETCH(int, pen);
    QFETCH(TwipsRect, box0);
    QFETCH(TwipsRect, box4);
    QFETCH(TwipsRect, area0);
    QFETCH(TwipsRect, area1);

    const VL3Layout out = VL3Resize(fetchLayoutInput(), linear);
    QCOMPARE(out.penWidth, pen);
    COMPARE_RECT(out.boxes[0], box0);
    COMPARE_RECT(out.boxes[4], box4);
    // The test requires the dial to be present only for the rotary view and the strips only for
    // the linear one.
    QCOMPARE(bool(out.dial), !linear);
    QCOMPARE(bool(out.strips), linear);
    if (linear) {
        COMPARE_RECT((*out.strips)[0], area0);
        COMPARE_RECT((*out.strips)[1], area1);
    } else {
        COMPARE_RECT(out.dial->rect, area0);
    }
}

void TestLayout::dialGeometry_data()
{
    QTest::addColumn<double>("CW");
    QTest::addColumn<double>("CH");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("cx");
    QTest::addColumn<int>("cy");
    // The rows fit a radius of the smaller side divided by 2.1, rounded, with the centre at half
    // of each side: 2100 / 2.1 = 1000, centre 1050.
    QTest::newRow("square") << 2100.0 << 2100.0 << 1000 << 1050 << 1050;
    // 1000 / 2.1 = 476.19 rounds to 476, and cy = 1000 / 2 = 500.
    QTest::newRow("wide: height decides") << 2100.0 << 1000.0 << 476 << 1050 << 500;
    // 1050 / 2.1 = 500 is not less than the rounded 476 from the width.
    QTest::newRow("tall: width decides") << 1000.0 << 1050.0 << 476 << 500 << 525;
    // 1962.5 / 2.1 = 934.52 rounds up to 935. The centres 981.25 and 1841.25 round to 981 and
    // 1841.
    QTest::newRow("QC4 square layout") << 1962.5 << 3682.5 << 935 << 981 << 1841;
    // 2175 / 2 = 1087.5 goes to 1088 and 1635 / 2 = 817.5 goes to 818, both even. The radius 1635
    // / 2.1 = 778.57 gives 779.
    QTest::newRow("centres: halves to even") << 2175.0 << 1635.0 << 779 << 1088 << 818;
    // 2173 / 2 = 1086.5 rounds down to the even 1086, and 1637 / 2 = 818.5 also lands on 818. The
    // radius 779.52 gives 780.
    QTest::newRow("centres: halves to even, down") << 2173.0 << 1637.0 << 780 << 1086 << 818;
    QTest::newRow("empty area") << 0.0 << 0.0 << 0 << 0 << 0;
    // 100000 / 2.1 and 100000 / 2 both exceed 32767, the largest signed 16-bit value, and all
    // three results are held there.
    QTest::newRow("beyond 16 bits") << 100000.0 << 100000.0 << 32767 << 32767 << 32767;
}

void TestLayout::dialGeometry()
{
    QFETCH(double, CW);
    QFETCH(double, CH);
    QFETCH(int, r);
    QFETCH(int, cx);
    QFETCH(int, cy);

    const DialGeometry dial = layout::dialGeometry(CW, CH);
    // Reading through int() lets the rows state whole numbers. The circle must be the square of
    // side 2r around the centre, and the shadow the same square moved 25 twips right and down.
    QCOMPARE(int(dial.DialRadius), r);
    QCOMPARE(int(dial.DialCenterX), cx);
    QCOMPARE(int(dial.DialCenterY), cy);
    COMPARE_RECT(dial.circle, (TwipsRect{double(cx - r), double(cy - r), 2.0 * r, 2.0 * r}));
    COMPARE_RECT(dial.shadow, (TwipsRect{cx - r + 25.0, cy - r + 25.0, 2.0 * r, 2.0 * r}));
}

void TestLayout::dialUsesInnerSize()
{
    // The square QC4 dial is 1962.5 x 3682.5 outside; a 30-twip frame leaves 1902.5 x 3622.5.
    LayoutInput in{4000, 4000};
    // With the 30-twip border the inner 1902.5 / 2.1 = 905.95 gives 906, and the halves 951.25 and
    // 1811.25 give 951 and 1811. The geometry follows the inner size, not the outer one.
    in.border = 30;
    const QC4Layout qc4 = QC4ResizeHoriz(in);
    QCOMPARE(int(qc4.dial->geometry.DialRadius), 906);
    QCOMPARE(int(qc4.dial->geometry.DialCenterX), 951);
    QCOMPARE(int(qc4.dial->geometry.DialCenterY), 1811);

    // T7 side by side at 4000 x 3000: 1982.5 x 2682.5 outside, 1922.5 x 2622.5 inside.
    const T7Layout t7 = T7ResizeHoriz(LayoutInput{4000, 3000, 495, 195, 0, 30}, false);
    QCOMPARE(int(t7.display.geometry.DialRadius), 915);
    QCOMPARE(int(t7.display.geometry.DialCenterX), 961);
    QCOMPARE(int(t7.display.geometry.DialCenterY), 1311);
}

void TestLayout::readoutFont_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("font");
    // The height limit is height / 20, rounded: 375 / 20 = 18.75 gives 19, which is below what the
    // 8-character width would allow.
    QTest::newRow("design box, height limits") << 2595.0 << 375.0 << 8 << 19;
    QTest::newRow("tall box, width decides") << 2595.0 << 1000.0 << 10 << 23;
    QTest::newRow("longer text, smaller font") << 2595.0 << 1000.0 << 20 << 13;
    // Quotients are rounded half to even, so 2.5 gives 2 and 3.5 gives 4. The height rows show the
    // same rounding with 12.5 and 13.5.
    QTest::newRow("width quotient 2.5 rounds to 2") << 212.5 << 1000.0 << 7 << 2;
    QTest::newRow("width quotient 3.5 rounds to 4") << 297.5 << 1000.0 << 7 << 4;
    QTest::newRow("height quotient 12.5 rounds to 12") << 5000.0 << 250.0 << 1 << 12;
    QTest::newRow("height quotient 13.5 rounds to 14") << 5000.0 << 270.0 << 1 << 14;
    // 10 / 20 = 0.5 rounds to the even 0, and the result is then raised to the floor of 1.
    QTest::newRow("height rounds to 0: floor 1") << 50.0 << 10.0 << 7 << 1;
    QTest::newRow("empty box: floor 1") << 0.0 << 0.0 << 7 << 1;
    // With no text only the height counts: 1000 / 20 = 50.
    QTest::newRow("empty text") << 2595.0 << 1000.0 << 0 << 50;
}

void TestLayout::readoutFont()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(int, length);
    QFETCH(int, font);
    QCOMPARE(readoutFontSize(width, height, length), font);
}

void TestLayout::readoutFontShrinksWithLongerText()
{
    const double width = 2595, height = 1000;
    int previous = std::numeric_limits<int>::max();
    // Sweeps lengths 0 to 400 in one box. The size must never grow as the text gets longer, must
    // stay between 1 and 1000 / 20 = 50, and must have reached the floor of 1 by length 400.
    for (int length = 0; length <= 400; ++length) {
        const int font = readoutFontSize(width, height, length);
        QVERIFY2(font <= previous, qPrintable(QString::number(length)));
        QVERIFY(font >= 1);
        QVERIFY(font <= height / 20);
        previous = font;
    }
    QCOMPARE(previous, 1);
}

void TestLayout::readoutLabelFitsItsBox()
{
    // "#1 = 1234" in a 1970 x 600 box with a 30-twip frame: inner 1910 x 540, font
    // 1910 / 102 = 18.7 -> 19, held to 540 / 20 = 27 -> stays 19; top 270 - 190.
    const ReadoutLabel label = fitReadout(TwipsRect{15, 292.5, 1970, 600}, 30, 9);
    QCOMPARE(label.fontSize, 19);
    COMPARE_RECT(label.rect, (TwipsRect{0, 80, 1910, 540}));
    // The same top rule with a non-integer size: 540 / 2 − 10 × 18.5 = 85.
    QCOMPARE(readoutLabelTop(540, 18.5), 85.0);
}

void TestLayout::needles_data()
{
    QTest::addColumn<bool>("qc4");
    QTest::addColumn<int>("P");
    QTest::addColumn<TwipsPoint>("end");
    // Dial 2100 x 2100: r = 1000, centre (1050, 1050); QC4 needles 950 long, painted ones 925.
    QTest::newRow("QC4 0: down") << true << 0 << TwipsPoint{1050, 2000};
    QTest::newRow("QC4 900: left") << true << 900 << TwipsPoint{100, 1050};
    QTest::newRow("QC4 1800: up") << true << 1800 << TwipsPoint{1050, 100};
    QTest::newRow("QC4 2700: right") << true << 2700 << TwipsPoint{2000, 1050};
    // One step the other way: 950 × sin(2π / 3600) = 1.658, so x = 1051.658 while y stays just
    // under 2000.
    QTest::newRow("QC4 -1: just right of down") << true << -1 << TwipsPoint{1051.65806, 1999.99855};
    QTest::newRow("QC4 -3600: down") << true << -3600 << TwipsPoint{1050, 2000};
    // Painted needles start at the top and turn the other way, so 900 points right. Their 925-twip
    // length puts the tip at y = 1050 − 925 = 125.
    QTest::newRow("T7 0: up") << false << 0 << TwipsPoint{1050, 125};
    QTest::newRow("T7 900: right") << false << 900 << TwipsPoint{1975, 1050};
    QTest::newRow("T7 1800: down") << false << 1800 << TwipsPoint{1050, 1975};
    QTest::newRow("T7 -1: just left of up") << false << -1 << TwipsPoint{1048.38557, 125.00141};
    QTest::newRow("T7 -3600: up") << false << -3600 << TwipsPoint{1050, 125};
}

void TestLayout::needles()
{
    QFETCH(bool, qc4);
    QFETCH(int, P);
    QFETCH(TwipsPoint, end);

    // The previous angle 99 is passed in but never expected, because a resolution of 3600 is
    // usable. Both needle kinds start exactly at the centre.
    const DialGeometry dial = layout::dialGeometry(2100, 2100);
    const TwipsLine needle = qc4 ? QC4Needle(dial, QC4NeedleAngle(P, 3600, 99))
                                 : paintedNeedle(dial, paintedNeedleAngle(P, 3600, 99));
    QCOMPARE(needle.from, (TwipsPoint{1050, 1050}));
    COMPARE_NEAR(needle.to.x, end.x, 0.001);
    COMPARE_NEAR(needle.to.y, end.y, 0.001);
}

void TestLayout::needleAngleKeptForUnusableResolution()
{
    const double previous = 0.25;
    // Resolutions of 1, 0 and below leave the QC4 angle at the previous value; 2 is the smallest
    // usable resolution.
    QCOMPARE(QC4NeedleAngle(5, 1, previous), previous);
    QCOMPARE(QC4NeedleAngle(5, 0, previous), previous);
    QCOMPARE(QC4NeedleAngle(5, -3600, previous), previous);
    // P = 1 of 2 gives half a turn less a quarter. The expected values are built from 3.141593 and
    // its half, and QCOMPARE on doubles is a fuzzy relative comparison, so results must match
    // these figures closely, not the exact π.
    QCOMPARE(QC4NeedleAngle(1, 2, previous), 3.141593 - 1.5707965);
    // The painting windows compute it for any resolution but 0.
    QCOMPARE(paintedNeedleAngle(1, 1, previous), 2 * 3.141593 - 1.5707965);
    QCOMPARE(paintedNeedleAngle(5, 0, previous), previous);
}

void TestLayout::needleAngleOfLargePositions()
{
    // 2P overflows 32 bits from |P| = 2^30; the angle must keep its sign and size.
    COMPARE_NEAR(QC4NeedleAngle(1 << 30, 3600, 0), 1874031.6503621845, 1e-6);
    COMPARE_NEAR(QC4NeedleAngle(std::numeric_limits<int32_t>::min(), 3600, 0), -3748068.013113869, 1e-6);
    COMPARE_NEAR(paintedNeedleAngle(1 << 30, 3600, 0), 1874031.6503621845, 1e-6);
}

void TestLayout::markers_data()
{
    QTest::addColumn<double>("P");
    QTest::addColumn<int>("R");
    QTest::addColumn<double>("previous");
    QTest::addColumn<double>("x");        // QC4 line objects
    QTest::addColumn<double>("paintedX"); // T7 and VL3
    const int32_t big = 1 << 30;
    // A strip 3100 wide: the marker travels over 3000 twips.
    QTest::newRow("0") << 0.0 << 3600 << 7.0 << 0.0 << 0.0;
    // QC4 markers scale P / R onto the 3000-twip travel: 900 / 3600 × 3000 = 750. Painted markers
    // land on whole twips, so P = 1 gives 0.8333 for QC4 and 1 when painted.
    QTest::newRow("900") << 900.0 << 3600 << 7.0 << 750.0 << 750.0;
    QTest::newRow("1") << 1.0 << 3600 << 7.0 << 0.833333333 << 1.0;
    // Negative positions count back from the right end: 3000 − 0.8333 = 2999.1667, or 2999 when
    // painted.
    QTest::newRow("-1: just left of the end") << -1.0 << 3600 << 7.0 << 2999.166666667 << 2999.0;
    QTest::newRow("-3600: the right end") << -3600.0 << 3600 << 7.0 << 3000.0 << 3000.0;
    QTest::newRow("3600: back to 0") << 3600.0 << 3600 << 7.0 << 0.0 << 0.0;
    // With R = 1 every position is a whole turn, so the marker sits at 0 for positive P and at the
    // right end for negative P.
    QTest::newRow("R = 1, positive") << 5.0 << 1 << 7.0 << 0.0 << 0.0;
    QTest::newRow("R = 1, negative") << -5.0 << 1 << 7.0 << 3000.0 << 3000.0;
    // Resolutions of 0 or less return the previous value unchanged; previous is set to an unusual
    // number so it is visible when it passes straight through.
    QTest::newRow("R = 0: unchanged") << 5.0 << 0 << 1234.0 << 1234.0 << 1234.0;
    QTest::newRow("R negative: unchanged") << 5.0 << -3 << 77.0 << 77.0 << 77.0;
    // 2^30 = 298261 × 3600 + 2224, and 2224 / 3600 × 3000 = 1853.333; the painted marker rounds
    // this to 1853.
    QTest::newRow("2^30") << double(big) << 3600 << 7.0 << 1853.333333333 << 1853.0;
    // −2^30 leaves −2224, measured from the right end: 3000 − 1853.333 = 1146.667.
    QTest::newRow("-2^30") << double(-big) << 3600 << 7.0 << 1146.666666667 << 1147.0;
    // 2^31 leaves 848, so the result is 3000 − 848 × 3000 / 3600 = 2293.333. The row expects the
    // same arithmetic even for the most negative int32.
    QTest::newRow("-2^31") << -2147483648.0 << 3600 << 7.0 << 2293.333333333 << 2293.0;
}

void TestLayout::markers()
{
    QFETCH(double, P);
    QFETCH(int, R);
    QFETCH(double, previous);
    QFETCH(double, x);
    QFETCH(double, paintedX);
    // markerX receives the position converted to int32_t, while paintedMarkerX gets the double
    // itself. The painted result is compared with tolerance 0 because it is a whole number.
    COMPARE_NEAR(markerX(int32_t(P), R, 3100, previous), x, 1e-6);
    COMPARE_NEAR(paintedMarkerX(P, R, 3100, previous), paintedX, 0);
}

void TestLayout::markerLinesAndShadow()
{
    // markerLines(100, 1000) puts the marker at x = 100 from y 70 down to 900, which is the height
    // less 100. The shadow is the same line moved 25 right and down.
    const MarkerLines lines = markerLines(100, 1000);
    QCOMPARE(lines.marker, (TwipsLine{{100, 70}, {100, 900}}));
    QCOMPARE(lines.shadow, (TwipsLine{{125, 95}, {125, 925}}));

    // Painting windows round real positions half to even and test the sign of the position itself.
    // A strip 3700 wide travels 3600, so x equals the rounded count.
    QCOMPARE(paintedMarkerX(2.5, 3600, 3700, 0), 2.0);
    QCOMPARE(paintedMarkerX(3.5, 3600, 3700, 0), 4.0);
    // −0.3 rounds to 0, but its sign is negative, so it lands at the right end, 3600, instead of
    // at 0.
    QCOMPARE(paintedMarkerX(-0.3, 3600, 3700, 0), 3600.0);
    QCOMPARE(paintedMarkerX(1e12, 3600, 3700, 0), 847.0); // held at 2^31 - 1
}

namespace {

// An area 3000 x 2000 twips with a dial of radius 952 centred at (1000, 1000).
struct AreaFixture {
    IndicatorArea area;
    DialGeometry dial = layout::dialGeometry(2000, 2000);

    AreaFixture()
    {
        // The pixel size comes from twipsToPixels, so the twip coordinates in the tests map inside
        // the widget. Pen width 2 is the starting value, which some tests change.
        area.resize(twipsToPixels(3000), twipsToPixels(2000));
        area.setPenWidth(2);
    }
};

} // namespace

void TestLayout::areaStartsAsBackgroundAndFills()
{
    AreaFixture f;
    // The backing image is expected to match the widget size from the start and to begin filled
    // with DialBackgroundColour.
    QCOMPARE(f.area.image().size(), f.area.size());
    QCOMPARE(f.area.image().pixel(0, 0), DialBackgroundColour);

    const TwipsLine line{{100, 100}, {2900, 1900}};
    f.area.paintLine(line, Blue);
    QCOMPARE(f.area.image().pixel(along(line, 0.5)), Blue);

    // fill() must clear the whole picture, the diagonal line included, as the loop below checks
    // pixel by pixel.
    f.area.fill();
    const QImage image = f.area.image();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixel(x, y), DialBackgroundColour);
}

void TestLayout::areaNewNeedleReplacesOld()
{
    AreaFixture f;
    // Positions 0 and 900 of 3600 give the up and right needles from the same centre.
    const TwipsLine up = paintedNeedle(f.dial, paintedNeedleAngle(0, 3600, 0));
    const TwipsLine right = paintedNeedle(f.dial, paintedNeedleAngle(900, 3600, 0));

    f.area.paintLine(up, Blue);
    QCOMPARE(f.area.image().pixel(along(up, 0.75)), Blue);

    // The old needle is erased before the new one is painted, so each test also checks that
    // erasing leaves nothing of the old needle behind.
    f.area.eraseLine(up);
    f.area.paintLine(right, Blue);
    const QImage image = f.area.image();
    // Every pixel of the old needle away from the shared centre is background again.
    const QPoint centre = pixelPoint(up.from);
    // The loop covers a band 7 pixels wide along the old needle, from just above its tip down to 4
    // pixels short of the centre. It leaves out the centre, where the new needle starts.
    for (int y = pixelPoint(up.to).y() - 3; y < centre.y() - 4; ++y)
        for (int x = centre.x() - 3; x <= centre.x() + 3; ++x)
            QCOMPARE(image.pixel(x, y), DialBackgroundColour);
    QCOMPARE(image.pixel(along(right, 0.25)), Blue);
    QCOMPARE(image.pixel(along(right, 0.75)), Blue);
}

void TestLayout::areaMarkerAndShadow()
{
    AreaFixture f;
    f.area.setPenWidth(1);
    // The marker sits at x 500 from y 70 to 1900, and the shadow at x 525 from y 95 to 1925, so
    // (525, 1810) lies on the shadow line only.
    const MarkerLines marker = markerLines(500, 2000);
    f.area.paintMarker(marker, Blue);
    QImage image = f.area.image();
    QCOMPARE(image.pixel(along(marker.marker, 0.5)), Blue);
    QCOMPARE(image.pixel(along(marker.shadow, 0.5)), ShadowColour);
    // The shadow reaches 25 twips below the marker.
    QCOMPARE(image.pixel(pixelPoint({525, 1810})), ShadowColour);

    // eraseMarker must clear both lines, the shadow included, back to the background.
    f.area.eraseMarker(marker);
    image = f.area.image();
    QCOMPARE(image.pixel(along(marker.marker, 0.5)), DialBackgroundColour);
    QCOMPARE(image.pixel(along(marker.shadow, 0.5)), DialBackgroundColour);
    QCOMPARE(image.pixel(pixelPoint({525, 1810})), DialBackgroundColour);
}

void TestLayout::areaCircleOutlines()
{
    AreaFixture f;
    // Setting the geometry alone draws no outline; the outlines appear only after
    // setCirclesVisible(true), with the shadow ring 25 twips lower.
    f.area.setDialGeometry(f.dial);
    QVERIFY(!coloursAround(f.area.image(), topOf(f.dial.circle)).contains(CircleOutlineColour));

    f.area.setCirclesVisible(true);
    QVERIFY(coloursAround(f.area.image(), topOf(f.dial.circle)).contains(CircleOutlineColour));
    QVERIFY(coloursAround(f.area.image(), bottomOf(f.dial.shadow)).contains(ShadowColour));
    // Away from the outlines the dial stays background.
    QCOMPARE(f.area.image().pixel(pixelPoint({1000, 1000})), DialBackgroundColour);

    // A fill keeps the shown outlines.
    f.area.fill();
    QVERIFY(coloursAround(f.area.image(), topOf(f.dial.circle)).contains(CircleOutlineColour));

    // Moving the dial takes the outlines along.
    const DialGeometry smaller = layout::dialGeometry(1000, 1000);
    f.area.setDialGeometry(smaller);
    // Only background may remain around the old top, so changing the geometry while the circles
    // are shown must clear the old outline.
    QCOMPARE(coloursAround(f.area.image(), topOf(f.dial.circle)), QSet<QRgb>{DialBackgroundColour});
    QVERIFY(coloursAround(f.area.image(), topOf(smaller.circle)).contains(CircleOutlineColour));

    f.area.setCirclesVisible(false);
    QCOMPARE(coloursAround(f.area.image(), topOf(smaller.circle)), QSet<QRgb>{DialBackgroundColour});
    QCOMPARE(coloursAround(f.area.image(), bottomOf(smaller.shadow)), QSet<QRgb>{DialBackgroundColour});
}

void TestLayout::areaCirclesLieUnderTheNeedle()
{
    AreaFixture f;
    f.area.setDialGeometry(f.dial);
    f.area.setCirclesVisible(true);
    // A line straight up through the top of the circle.
    const TwipsLine line{{1000, 1000}, {1000, 0}};
    const QPoint top = topOf(f.dial.circle);
    // The image is captured with the outlines already drawn, so erasing the line must restore the
    // outline pixels it covered instead of painting them background.
    const QImage before = f.area.image();
    f.area.paintLine(line, Blue);
    QCOMPARE(f.area.image().pixel(top), Blue);

    // Erasing the line gives back the outlines it crossed, pixel for pixel.
    f.area.eraseLine(line);
    // QImage equality covers every pixel, so even one wrong pixel where the line crossed the
    // circle fails the test.
    QCOMPARE(f.area.image(), before);
}

void TestLayout::areaResizeKeepsPicture()
{
    AreaFixture f;
    const TwipsLine line{{150, 150}, {600, 150}};
    f.area.paintLine(line, Red);
    // Growing to 4000 × 3000 must keep the red line and fill the new area with background.
    // Shrinking to 1000 × 500 still contains the line, which ends at x 600 and y 150.
    f.area.resize(twipsToPixels(4000), twipsToPixels(3000));
    QCOMPARE(f.area.image().size(), f.area.size());
    QCOMPARE(f.area.image().pixel(along(line, 0.5)), Red);
    QCOMPARE(f.area.image().pixel(f.area.width() - 1, f.area.height() - 1), DialBackgroundColour);

    f.area.resize(twipsToPixels(1000), twipsToPixels(500));
    QCOMPARE(f.area.image().size(), f.area.size());
    QCOMPARE(f.area.image().pixel(along(line, 0.5)), Red);
}

void TestLayout::areaPaintEventCopiesImage()
{
    AreaFixture f;
    f.area.setDialGeometry(f.dial);
    f.area.setCirclesVisible(true);
    f.area.paintLine(paintedNeedle(f.dial, 1.0), Blue);
    f.area.paintMarker(markerLines(2500, 2000), Red);
    // The stored image and a grab taken through the paint event must be identical, outlines,
    // needle and marker included, so the paint event is expected to copy the image unchanged.
    QCOMPARE(grabbed(f.area), f.area.image());
}

void TestLayout::areaInvalidatesOnlyTheChange()
{
    AreaFixture f;
    PaintRecorder recorder;
    f.area.installEventFilter(&recorder);
    // The widget must be shown and exposed before paint events arrive. The first QTRY_VERIFY waits
    // for the initial full paint, which is then cleared so that only the line's repaint is
    // recorded.
    f.area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.area));
    QTRY_VERIFY(!recorder.rects.isEmpty());

    recorder.rects.clear();
    const TwipsLine line{{150, 150}, {450, 150}};
    f.area.paintLine(line, Blue);
    QTRY_VERIFY(!recorder.rects.isEmpty());
    const QRect painted = recorder.rects.last();
    QVERIFY(painted.contains(pixelPoint(line.from)));
    QVERIFY(painted.contains(pixelPoint(line.to)));
    // A repaint smaller than a quarter of each side shows that only the area around the 300-twip
    // line was invalidated, not the whole 3000 × 2000 widget.
    QVERIFY2(painted.width() < f.area.width() / 4 && painted.height() < f.area.height() / 4,
             qPrintable(QStringLiteral("repainted %1 x %2").arg(painted.width()).arg(painted.height())));
}

void TestLayout::lineAreaDrawsItsLines()
{
    IndicatorLineArea area;
    area.resize(twipsToPixels(3000), twipsToPixels(1000));
    const MarkerLines first = markerLines(600, 1000);
    // addLine returns an index used later to move, restyle or hide that line. The braces give the
    // line, its colour, a pen width and a flag.
    const int shadow = area.addLine({first.shadow, ShadowColour, 1, true});
    const int marker = area.addLine({first.marker, Red, 1, true});
    QCOMPARE(area.lineCount(), 2);

    QImage image = grabbed(area);
    QCOMPARE(image.pixel(along(first.marker, 0.5)), Red);
    QCOMPARE(image.pixel(along(first.shadow, 0.5)), ShadowColour);
    QCOMPARE(image.pixel(pixelPoint({1500, 500})), DialBackgroundColour);

    const MarkerLines moved = markerLines(2000, 1000);
    area.moveLine(marker, moved.marker);
    area.moveLine(shadow, moved.shadow);
    // setPenWidth on the area must reach lines already added: line(marker).penWidth reads 3
    // afterwards.
    area.setPenWidth(3);
    QCOMPARE(area.line(marker).penWidth, 3);
    image = grabbed(area);
    QCOMPARE(image.pixel(along(first.marker, 0.5)), DialBackgroundColour);
    QCOMPARE(image.pixel(along(moved.marker, 0.5)), Red);

    // Hiding the marker removes it from the next grab while the shadow stays. coloursAround checks
    // a small square, so the wider 3-pixel pen cannot leave red just beside the sampled point.
    area.setLineVisible(marker, false);
    image = grabbed(area);
    QVERIFY(!coloursAround(image, along(moved.marker, 0.5)).contains(Red));
    QVERIFY(coloursAround(image, along(moved.shadow, 0.5)).contains(ShadowColour));
}

void TestLayout::lineAreaCirclesAndClick()
{
    IndicatorLineArea area;
    area.resize(twipsToPixels(2000), twipsToPixels(2000));
    const DialGeometry dial = layout::dialGeometry(2000, 2000);
    area.setDialGeometry(dial);
    // Two needles crossing at the centre: the later one is drawn over the earlier.
    const int down = area.addLine({QC4Needle(dial, QC4NeedleAngle(0, 3600, 0)), Red, 2, true});
    area.addLine({QC4Needle(dial, QC4NeedleAngle(900, 3600, 0)), Blue, 2, true});
    // A third red line runs up through the circle's top, which lies at y 1000 − 952 = 48 for this
    // dial.
    area.addLine({TwipsLine{{1000, 700}, {1000, 0}}, Red, 2, true});

    QImage image = grabbed(area);
    // The blue needle was added after the red one and wins at the centre pixel, so lines are drawn
    // in the order they were added.
    QCOMPARE(image.pixel(pixelPoint({1000, 1000})), Blue);
    QVERIFY(!coloursAround(image, bottomOf(dial.circle)).contains(CircleOutlineColour));

    area.setCirclesVisible(true);
    image = grabbed(area);
    QVERIFY(coloursAround(image, bottomOf(dial.circle)).contains(CircleOutlineColour));
    QVERIFY(coloursAround(image, bottomOf(dial.shadow)).contains(ShadowColour));
    // The circle lies under the line crossing its top.
    QCOMPARE(image.pixel(topOf(dial.circle)), Red);
    // The midpoint of the downward needle stays red; the blue needle crosses it only at the
    // centre.
    QCOMPARE(image.pixel(along(area.line(down).line, 0.5)), Red);

    // The spy takes the signal from IndicatorWidget, so IndicatorLineArea must derive from it.
    // Only the left button is expected to emit clicked; the right click leaves the count at 1.
    QSignalSpy clicks(&area, &IndicatorWidget::clicked);
    QTest::mouseClick(&area, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicks.count(), 1);
    QTest::mouseClick(&area, Qt::RightButton, {}, QPoint(5, 5));
    QCOMPARE(clicks.count(), 1);
}

// QTEST_MAIN builds the application object and runs every slot. The .moc include supplies the
// meta-object for the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
