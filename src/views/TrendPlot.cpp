/*
 * Keeps timed samples of several channels in a SampleStore, draws them on a QChart against a time
 * axis, and measures them between two markers. sample() asks the read function for one reading,
 * and addSample() passes it through takeGap(), which turns readings holding NaN into hatched gaps
 * instead of stored samples. A 250 ms timer calls redraw() while the plot follows live. redraw()
 * picks the shown range, decimates each visible channel to one point per pixel column, applies its
 * unit and rebuilds the axes, cursor line, marker lines and measurement text. PlotView turns mouse
 * input into calls on TrendPlot and reads and writes its range, marker and cursor fields directly.
 * showRange() always pauses following, and setPaused(false) resumes it.
 */
#include "TrendPlot.h"

#include "plotdata/AxisTicks.h"
#include "util/TextFile.h"

#include "bus/Interaction.h"

#include <QActionGroup>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zlt {

namespace {

// NaN marks "no value here": a channel with no shown points, a cursor with no sample under it, or
// a time before the first sample. It is tested with std::isnan throughout.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// A press this close to a marker (in pixels) drags it.
constexpr double kGrab = 5;

// Line colours, taken as i % 4, so a fifth channel reuses the first colour.
const QColor kColours[] = {QColor(0x1F, 0x77, 0xB4), QColor(0xD6, 0x27, 0x28), QColor(0x2C, 0xA0, 0x2C),
                           QColor(0xFF, 0x7F, 0x0E)};
// One colour per marker, A then B.
const QColor kMarkerColours[] = {QColor(0x6A, 0x3D, 0x9A), QColor(0x8C, 0x56, 0x4B)};

// The length of a zoomed view: "250 ms", "12.5 s", "2.5 min", "1.25 h".
QString shownSpanText(double seconds)
{
    // Significant digits: four from 100 up, else three. For example 0.25 s gives "250 ms" and 750
    // s gives "12.5 min".
    const auto figure = [](double v) { return QString::number(v, 'g', v >= 100 ? 4 : 3); };
    // The bounds are exclusive, so exactly 1 s reads "1 s" and exactly 60 s reads "1 min".
    if (seconds < 1)
        return figure(seconds * 1000) + QStringLiteral(" ms");
    if (seconds < 60)
        return figure(seconds) + QStringLiteral(" s");
    if (seconds < 3600)
        return figure(seconds / 60) + QStringLiteral(" min");
    return figure(seconds / 3600) + QStringLiteral(" h");
}

QString spanText(int seconds)
{
    // Integer division truncates, so 90 gives "1 min". The fixed spans are whole minutes or hours,
    // so their labels are exact: 600 gives "10 min" and 21600 gives "6 h".
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 h").arg(seconds / 3600);
}

// "Position (degrees)", or the unit alone without a name; nothing for counts.
QString axisTitle(const QString &name, const EngineeringUnit &unit)
{
    // The unit's text: its own name for a custom unit, nothing for raw counts, and otherwise the
    // kind string itself.
    const QString what = unit.kind == QLatin1String("custom") ? unit.unit
                         : unit.kind == QLatin1String("counts") ? QString()
                                                                : unit.kind;
    // When one part is missing the other stands alone, so a nameless counts channel gets an empty
    // title.
    if (name.isEmpty() || what.isEmpty())
        return what.isEmpty() ? name : what;
    return QStringLiteral("%1 (%2)").arg(name, what);
}

// `text` with a mnemonic on a character not in `taken` (which it joins):
// the initial of a word, the last word first, else any letter or digit.
QString withMnemonic(const QString &text, QSet<QChar> &taken)
{
    // Word initials are collected from the end backwards, so the last word's initial is tried
    // first. For "Motor speed" the order is 's', then 'M', then the remaining letters.
    QList<qsizetype> candidates;
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (text[i].isLetterOrNumber() && (i == 0 || !text[i - 1].isLetterOrNumber()))
            candidates << i;
    // Then every other letter or digit, in reading order.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i].isLetterOrNumber() && !candidates.contains(i))
            candidates << i;
    for (qsizetype i : candidates) {
        // Keys are compared in lower case, so 'S' and 's' count as the same mnemonic.
        const QChar key = text[i].toLower();
        if (!taken.contains(key)) {
            taken.insert(key);
            // The '&' goes just before the chosen character, in a copy, since `text` is const.
            return QString(text).insert(i, u'&');
        }
    }
    // With every candidate taken, the text is returned with no mnemonic.
    return text;
}

// Digits after the point that a step of `step` needs.
int decimalsOf(double step)
{
    // A zero, negative, NaN or infinite step gets no decimals.
    if (!(step > 0) || !std::isfinite(step))
        return 0;
    // Steps of 1 and above need none. Below 1, ceil(-log10(step)) counts the digits: 0.05 gives 2.
    // The 1e-9 stops an exact power such as 0.1 from rounding up to 2 when log10 lands a hair past
    // 1. The result is capped at 9.
    return step >= 1 ? 0 : std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
}

} // namespace

// The chart view with the mouse: a click sets a marker and a drag moves one; a
// drag elsewhere zooms to its span, the wheel zooms about the pointer, the
// right button pans, moving shows the value cursor, and a double click goes
// back to following live.
class PlotView : public QChartView {
public:
    // Mouse tracking delivers move events with no button held, which the value cursor needs. The
    // horizontal rubber band only draws the drag; the zoom itself is done in mouseReleaseEvent.
    PlotView(QChart *chart, TrendPlot &plot) : QChartView(chart), m_plot(plot)
    {
        setRubberBand(QChartView::HorizontalRubberBand);
        setMouseTracking(true);
        // The value cursor: a dashed grey vertical line.
        m_line = addLine(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
        // Index 0 is marker A and index 1 is marker B, matching m_plot.m_marker.
        for (int i = 0; i < 2; ++i)
            m_markers[i] = addLine(QPen(kMarkerColours[i], 1.5));
    }

    // Puts the cursor and marker lines where their times are now drawn.
    void placeLines()
    {
        // Lines use scene coordinates taken from the current plot area, so this must run after any
        // change of range or size.
        const QRectF area = chart()->plotArea();
        auto place = [this, &area](QGraphicsLineItem *line, bool shown, double t) {
            const double x = xOf(t);
            // A line whose time falls outside the plot area, for example a marker left behind
            // after panning, is hidden. The half-pixel slack keeps lines on the very edge visible.
            line->setVisible(shown && x >= area.left() - 0.5 && x <= area.right() + 0.5);
            line->setLine(x, area.top(), x, area.bottom());
        };
        // The cursor line shows only while the pointer is over the plot and a sample was found at
        // or before it.
        place(m_line, m_plot.m_cursorSet && !std::isnan(m_plot.m_cursorTime), m_plot.m_cursorTime);
        for (int i = 0; i < 2; ++i)
            place(m_markers[i], m_plot.m_markerSet[i], m_plot.m_marker[i]);
        // Gap covers depend on the same area and range, so they are placed together with the
        // lines.
        placeGaps(area);
    }

    // Each gap in the shown span is covered, hatched, so that no line is seen
    // across the time when the device gave no reading.
    void placeGaps(const QRectF &area)
    {
        // Covers are pooled and reused in order. New ones are created only when more gaps are in
        // view than before, and any left over are hidden at the end.
        qsizetype used = 0;
        for (const TrendPlot::Gap &gap : m_plot.m_gaps) {
            // Gaps wholly before m_t0 or after m_t1 get no cover.
            if (gap.end < m_plot.m_t0 || gap.start > m_plot.m_t1)
                continue;
            const double left = std::max(area.left(), xOf(gap.start));
            // A gap still open (end = infinity) reaches the right edge of the plot area.
            const double right = std::min(area.right(), std::isinf(gap.end) ? area.right() : xOf(gap.end));
            // Gaps that shrink to nothing after clipping to the area are skipped.
            if (right <= left)
                continue;
            if (used == m_gapCovers.size()) {
                auto *cover = new QGraphicsRectItem;
                cover->setPen(Qt::NoPen);
                cover->setBrush(QBrush(QColor(0xE0, 0xE0, 0xE0), Qt::BDiagPattern));
                cover->setZValue(5.5);  // above the lines, below the cursor and markers
                // The hatch pattern alone is transparent between its strokes. A white child
                // stacked behind it makes the cover opaque, so no line shows through.
                auto *back = new QGraphicsRectItem(cover);
                back->setPen(Qt::NoPen);
                back->setBrush(Qt::white);
                back->setFlag(QGraphicsItem::ItemStacksBehindParent);
                cover->setToolTip(QStringLiteral("No reading: the device had failed"));
                chart()->scene()->addItem(cover);
                m_gapCovers.append(cover);
            }
            QGraphicsRectItem *cover = m_gapCovers[used++];
            const QRectF rect(left, area.top(), right - left, area.height());
            cover->setRect(rect);
            // The white back is the cover's only child and must keep the same rectangle.
            static_cast<QGraphicsRectItem *>(cover->childItems().front())->setRect(rect);
            cover->show();
        }
        for (qsizetype i = used; i < m_gapCovers.size(); ++i)
            m_gapCovers[i]->hide();
    }

    // Linear map from time to scene x. With range 0..10 s, area left 50 and width 500, t = 4 gives
    // 50 + 0.4 × 500 = 250. A zero span maps everything to the left edge.
    double xOf(double t) const
    {
        const QRectF area = chart()->plotArea();
        const double span = m_plot.m_t1 - m_plot.m_t0;
        return span > 0 ? area.left() + (t - m_plot.m_t0) / span * area.width() : area.left();
    }
    // Inverse of xOf(). An area of zero width maps every x to m_t0.
    double timeOf(double x) const
    {
        const QRectF area = chart()->plotArea();
        return area.width() > 0 ? m_plot.m_t0 + (x - area.left()) / area.width() * (m_plot.m_t1 - m_plot.m_t0)
                                : m_plot.m_t0;
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const double x = event->position().x();
        if (event->button() == Qt::RightButton) {
            // The right button starts a pan and is not passed to QChartView, so no rubber band
            // appears.
            m_panFrom = x;
            m_panning = true;
            return;
        }
        if (event->button() == Qt::LeftButton) {
            // Kept for the release, to tell a click (3 px or less) from a zoom drag.
            m_pressAt = event->position();
            m_dragging = -1;
            // A press within kGrab pixels of a set marker grabs it. When both are that close, B
            // wins because it is checked last.
            for (int i = 0; i < 2; ++i) {
                if (m_plot.m_markerSet[i] && std::abs(xOf(m_plot.m_marker[i]) - x) <= kGrab)
                    m_dragging = i;
            }
            if (m_dragging >= 0)
                return;
        }
        // Other presses reach QChartView, which starts the rubber band.
        QChartView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        const double x = event->position().x();
        if (m_panning) {
            // The time under the previous x minus the time under the new x. Dragging right shifts
            // the range earlier, so the data follows the pointer. m_panFrom moves each step, so
            // each event applies only the new motion.
            const double dt = timeOf(m_panFrom) - timeOf(x);
            m_panFrom = x;
            m_plot.showRange(m_plot.m_t0 + dt, m_plot.m_t1 + dt);
            return;
        }
        if (m_dragging >= 0) {
            // Dragging a marker moves it to the time under the pointer, with no snapping to
            // samples.
            m_plot.setMarker(m_dragging, timeOf(x));
            return;
        }
        // The cursor tracks the pointer only inside the plot area. moveCursor() snaps it to a
        // sample.
        if (chart()->plotArea().contains(event->position())) {
            m_plot.m_cursorSet = true;
            m_plot.moveCursor(timeOf(x));
            placeLines();
        }
        // Still passed on, so the rubber band keeps growing during a zoom drag.
        QChartView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton) {
            m_panning = false;
            return;
        }
        if (event->button() != Qt::LeftButton) {
            QChartView::mouseReleaseEvent(event);
            return;
        }
        if (m_dragging >= 0) {
            m_dragging = -1;
            return;
        }
        // More than 3 px of horizontal travel counts as a zoom drag.
        const bool zoom = std::abs(event->position().x() - m_pressAt.x()) > 3;
        // Both times are read before QChartView handles the release, while the range is as it was
        // at the press.
        const double a = timeOf(m_pressAt.x()), b = timeOf(event->position().x());
        // The view's own zoom is not used: the plot sets the range itself.
        setRubberBand(QChartView::NoRubberBand);
        // With no rubber band set, QChartView ends the drag without zooming the chart itself.
        QChartView::mouseReleaseEvent(event);
        setRubberBand(QChartView::HorizontalRubberBand);
        if (zoom) {
            // min/max lets the drag go either way.
            m_plot.showRange(std::min(a, b), std::max(a, b));
        } else if (chart()->plotArea().contains(event->position())
                   && (event->position() - m_pressAt).manhattanLength() <= 3) {
            // A click: the first marker, then the second, then the nearer one moves.
            m_undo = {m_plot.m_markerSet[0], m_plot.m_markerSet[1], m_plot.m_marker[0], m_plot.m_marker[1]};
            // m_undo keeps the markers as they were before this click, so a double click can take
            // the click back.
            const double t = timeOf(event->position().x());
            int which = !m_plot.m_markerSet[0] ? 0 : !m_plot.m_markerSet[1] ? 1 : -1;
            if (which < 0)
                which = std::abs(m_plot.m_marker[0] - t) <= std::abs(m_plot.m_marker[1] - t) ? 0 : 1;
            // Measuring holds the view still, so the markers stay where they were set.
            if (!m_plot.m_paused)
                m_plot.showRange(m_plot.m_t0, m_plot.m_t1);
            // showRange() on the current range pauses following, so the marker stays where it was
            // put on screen.
            m_plot.setMarker(which, t);
        }
    }
    void wheelEvent(QWheelEvent *event) override
    {
        // The pointer's time stays fixed while the ends scale about it. With range 0..10, pointer
        // at 4 and wheel up (factor 0.8), the new range is 0.8..8.8.
        const double at = timeOf(event->position().x());
        const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
        m_plot.showRange(at - (at - m_plot.m_t0) * factor, at + (m_plot.m_t1 - at) * factor);
    }
    void mouseDoubleClickEvent(QMouseEvent *) override
    {
        // The double click's first click set a marker: take it back.
        m_plot.m_markerSet[0] = m_undo.set0;
        // Restores both markers without setMarker(). setPaused(false) below redraws, and that
        // redraw places the lines and refreshes the measurement.
        m_plot.m_markerSet[1] = m_undo.set1;
        m_plot.m_marker[0] = m_undo.t0;
        m_plot.m_marker[1] = m_undo.t1;
        m_plot.setPaused(false);
        emit m_plot.markersChanged();
    }
    void leaveEvent(QEvent *event) override
    {
        // Stops redraw() from following the pointer. The cursor label keeps its text, and redraw()
        // keeps refreshing it at m_cursorTime.
        m_plot.m_cursorSet = false;
        m_line->hide();
        QChartView::leaveEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QChartView::resizeEvent(event);
        // The plot area has a new size, so the lines and covers need new scene positions.
        placeLines();
    }

private:
    // A z value of 10 puts these lines above the gap covers (5.5) and the series. The scene owns
    // the item. It stays hidden until placeLines() shows it.
    QGraphicsLineItem *addLine(const QPen &pen)
    {
        auto *line = new QGraphicsLineItem;
        line->setPen(pen);
        line->setZValue(10);
        chart()->scene()->addItem(line);
        line->hide();
        return line;
    }

    // The markers as they were before the last single click.
    struct Undo {
        bool set0 = false, set1 = false;
        double t0 = 0, t1 = 0;
    };

    // PlotView reads and writes the plot's private range, marker and cursor fields through this
    // reference.
    TrendPlot &m_plot;
    QGraphicsLineItem *m_line = nullptr;
    QGraphicsLineItem *m_markers[2] = {nullptr, nullptr};
    QList<QGraphicsRectItem *> m_gapCovers;
    double m_panFrom = 0;
    bool m_panning = false;
    QPointF m_pressAt;
    // The marker being dragged, 0 or 1, or -1 for none.
    int m_dragging = -1;
    Undo m_undo;
};

const QList<int> &TrendPlot::spans()
{
    // The live spans offered in the span box, in seconds. restoreViewState() accepts only these.
    static const QList<int> list{10, 60, 600, 3600, 6 * 3600, 24 * 3600};
    return list;
}

TrendPlot::TrendPlot(const QString &title, std::function<PlotChannels()> read, Interaction &ui, QWidget *parent,
                     const PlotChannels &channels, size_t capacity)
    : QWidget(parent), m_read(std::move(read)), m_ui(ui), m_store(1, capacity)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("TrendPlot"));
    // Sample times are seconds since this start (see now()).
    m_clock.start();
    // The wall time of plot time 0, used for local-time labels and UTC in the CSV.
    m_origin = QDateTime::currentDateTime();

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_axisX = new QCategoryAxis;
    // Each category label stands at its tick's time, not between ticks.
    m_axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_view = new PlotView(m_chart, *this);
    m_view->setToolTip(QStringLiteral("Click: set a marker (the first, then the second); drag a marker to move it.\n"
                                      "Drag elsewhere: zoom to that span. Wheel: zoom. Right button: pan.\n"
                                      "Double click: follow live again. Click a name in the legend to show or hide its line."));

    m_spanBox = new QComboBox;
    m_spanBox->setObjectName(QStringLiteral("spanBox"));
    for (int s : spans())
        m_spanBox->addItem(spanText(s), s);
    // indexOf() gives -1 when m_span is not a listed span, which leaves the box with no selection.
    m_spanBox->setCurrentIndex(int(spans().indexOf(m_span)));
    m_spanBox->setToolTip(QStringLiteral("How much time the plot shows while it follows live"));
    // activated fires only on a user's choice. The setCurrentIndex calls in setSpan() and
    // updateButtons() therefore do not come back here.
    connect(m_spanBox, &QComboBox::activated, this, [this](int i) { setSpan(m_spanBox->itemData(i).toInt()); });
    m_pause = new QPushButton(QStringLiteral("Pause"));
    m_pause->setToolTip(QStringLiteral("Hold the plot still, or go on following"));
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    m_live = new QPushButton(QStringLiteral("Live"));
    m_live->setToolTip(QStringLiteral("Follow the newest samples again after zooming or panning (or double-click the plot)"));
    connect(m_live, &QPushButton::clicked, this, [this] { setPaused(false); });
    m_axesBox = new QComboBox;
    m_axesBox->addItem(QStringLiteral("One axis"), int(Axes::Shared));
    m_axesBox->addItem(QStringLiteral("Axis per channel"), int(Axes::PerChannel));
    m_axesBox->addItem(QStringLiteral("Normalised"), int(Axes::Normalised));
    m_axesBox->setToolTip(QStringLiteral("One value axis for all lines, an axis of its own for each line,\n"
                                         "or each line scaled to its own shown range (0 to 1)"));
    // Maps the chosen item's data back to an Axes value, whatever its position in the box.
    connect(m_axesBox, &QComboBox::activated, this, [this](int i) { setAxes(Axes(m_axesBox->itemData(i).toInt())); });
    m_unitsButton = new QToolButton;
    m_unitsButton->setText(QStringLiteral("Units"));
    // popup(), not the button's own menu (whose exec() would hold the polling loop while open).
    connect(m_unitsButton, &QToolButton::clicked, this, [this] {
        // The menu exists only after setUpChannels() has built it.
        if (m_unitsMenu)
            m_unitsMenu->popup(m_unitsButton->mapToGlobal(QPoint(0, m_unitsButton->height())));
    });
    m_unitsButton->setToolTip(QStringLiteral("Each channel's unit: counts, revolutions, degrees or your own scale;\n"
                                             "kept for the device's serial number"));
    auto *csv = new QPushButton(QStringLiteral("Export CSV..."));
    csv->setToolTip(QStringLiteral("Save the shown span's samples as CSV: seconds, UTC time and values in their units"));
    connect(csv, &QPushButton::clicked, this, [this] { saveAs(false); });
    auto *png = new QPushButton(QStringLiteral("Export PNG..."));
    png->setToolTip(QStringLiteral("Save the plot as it is shown as a PNG image"));
    connect(png, &QPushButton::clicked, this, [this] { saveAs(true); });
    m_cursor = new QLabel;
    m_cursor->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_cursor->setToolTip(QStringLiteral("The values at the cursor line: each line's last sample at or before it"));

    m_measure = new QPlainTextEdit;
    m_measure->setReadOnly(true);
    m_measure->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_measure->setFont(QFont(QStringLiteral("monospace")));
    m_measure->setMaximumHeight(140);
    m_measure->setToolTip(QStringLiteral("The markers' times and values, the differences between them, and the\n"
                                         "statistics of the span between them (or of the shown span)"));
    auto *copy = new QPushButton(QStringLiteral("Copy"));
    copy->setToolTip(QStringLiteral("Copy the markers and statistics as text"));
    // The text is built fresh at the click, not copied from the box, which may be skipped by
    // updateMeasurement().
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(measurementText()); });
    auto *clear = new QPushButton(QStringLiteral("Clear Markers"));
    clear->setToolTip(QStringLiteral("Remove both markers: the statistics cover the shown span"));
    connect(clear, &QPushButton::clicked, this, &TrendPlot::clearMarkers);

    auto *bar = new QHBoxLayout;
    auto *spanLabel = new QLabel(QStringLiteral("Span:"));
    spanLabel->setToolTip(m_spanBox->toolTip());
    bar->addWidget(spanLabel);
    bar->addWidget(m_spanBox);
    bar->addWidget(m_pause);
    bar->addWidget(m_live);
    bar->addWidget(m_axesBox);
    bar->addWidget(m_unitsButton);
    bar->addStretch(1);
    // What goes out of the plot stands in one column beside the figures, so the
    // bar above stays narrow enough for the window area at the frame's first size.
    auto *measureButtons = new QVBoxLayout;
    measureButtons->addWidget(copy);
    measureButtons->addWidget(clear);
    measureButtons->addWidget(csv);
    measureButtons->addWidget(png);
    measureButtons->addStretch(1);
    auto *measureRow = new QHBoxLayout;
    measureRow->addWidget(m_measure, 1);
    measureRow->addLayout(measureButtons);
    auto *rows = new QVBoxLayout(this);
    rows->addLayout(bar);
    rows->addWidget(m_cursor);
    rows->addWidget(m_view, 1);
    rows->addLayout(measureRow);

    // Sets the Pause text and the Live button's state before any channel exists.
    updateButtons();
    // With a read function, the first reading gives the channel names, resolutions and model.
    // Otherwise the given channels are used.
    setUpChannels(m_read ? m_read() : channels);
    // Replaces the one-channel store from the initialiser. Any samples in it are discarded, so
    // this must come before sampling starts.
    m_store = SampleStore(int(m_shape.names.size()), capacity);
    m_redraw = new QTimer(this);
    m_redraw->setInterval(250);
    connect(m_redraw, &QTimer::timeout, this, [this] {
        // Paused views change only by interaction, which redraws by itself. Hidden ones are not
        // drawn at all.
        if (!m_paused && isVisible())
            redraw();
    });
    m_redraw->start();
    resize(760, 520);
}

void TrendPlot::setUpChannels(const PlotChannels &channels)
{
    // m_shape keeps the names, resolutions, model, serial and steps flag that the menus, units,
    // wraps and texts use.
    m_shape = channels;
    const int count = int(channels.names.size());
    // Every channel starts visible, with a default-constructed unit until setUnitSettings() loads
    // the saved ones.
    m_visible = QList<bool>(count, true);
    m_units = QList<EngineeringUnit>(count);
    for (int i = 0; i < count; ++i) {
        auto *series = new QLineSeries;
        series->setName(channels.names[i]);
        series->setPen(QPen(kColours[i % 4], 1.5));
        m_chart->addSeries(series);
        // Only the time axis is attached here. setAxes() attaches the value axes.
        series->attachAxis(m_axisX);
        m_series.append(series);
    }
    // Clicking a name in the legend shows or hides its line.
    const QList<QLegendMarker *> markers = m_chart->legend()->markers();
    for (int i = 0; i < markers.size() && i < count; ++i) {
        connect(markers[i], &QLegendMarker::clicked, this, [this, i] { setChannelVisible(i, !m_visible[i]); });
    }
    // Creates value axes for the new series in the current axes mode.
    setAxes(m_axes);
    buildUnitsMenu();
    // Step plots and plots with no channels offer no units.
    m_unitsButton->setEnabled(!channels.steps && count > 0);
}

void TrendPlot::buildUnitsMenu()
{
    // The button is the menu's parent, so it owns it.
    auto *menu = new QMenu(m_unitsButton);
    QSet<QChar> channelKeys;
    for (int c = 0; c < m_shape.names.size(); ++c) {
        // One channel: its unit items go straight into the menu. Several: one submenu each, with a
        // mnemonic unique among the channel names.
        QMenu *sub = m_shape.names.size() == 1 ? menu : menu->addMenu(withMnemonic(m_shape.names[c], channelKeys));
        // A single resolution applies to every channel. Otherwise each channel has its own, and
        // value() gives 0 for a missing one, which disables every unit but counts.
        const int32_t resolution = m_shape.resolutions.size() == 1 ? m_shape.resolutions.front()
                                                                   : m_shape.resolutions.value(c);
        // One unit of the four at a time: radio items in one exclusive group.
        auto *group = new QActionGroup(sub);
        // Each submenu's items share one exclusive group, so only one is checked at a time.
        group->setExclusive(true);
        // Mnemonics need only be unique within one submenu.
        QSet<QChar> keys;
        for (const QString &kind : unitKinds()) {
            QAction *a = sub->addAction(withMnemonic(kind, keys), this, [this, c, kind] { setReadyMadeUnit(c, kind); });
            a->setCheckable(true);
            a->setData(kind);
            group->addAction(a);
            // Units other than counts need a positive resolution to scale the raw counts.
            a->setEnabled(kind == QLatin1String("counts") || resolution > 0);
            if (!a->isEnabled())
                a->setToolTip(QStringLiteral("The resolution of this channel is not known"));
        }
        QAction *custom = sub->addAction(withMnemonic(QStringLiteral("Custom..."), keys), this,
                                         [this, c] { askCustomUnit(c); });
        custom->setCheckable(true);
        custom->setData(QStringLiteral("custom"));
        group->addAction(custom);
        // The item of the unit in use is the checked one, whatever was clicked
        // last (a custom unit's dialog may have been cancelled).
        connect(sub, &QMenu::aboutToShow, group, [this, group, c] {
            // Syncs the check marks to m_units each time the submenu opens. A Custom... click
            // whose dialog was cancelled then does not stay checked.
            for (QAction *a : group->actions())
                a->setChecked(m_units.value(c).kind == a->data().toString());
        });
    }
    menu->setToolTipsVisible(true);
    m_unitsMenu = menu;
}

// The plot's settings dialog for a unit of one's own. It does not wait: the
// polling loop goes on while it is open.
void TrendPlot::askCustomUnit(int channel)
{
    // Deleted on close. shown with show(), not exec(), so sampling and redrawing go on while it is
    // open.
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Unit of %1").arg(m_shape.names.value(channel)));
    const EngineeringUnit current = m_units.value(channel);
    // Prefilled from the channel's current unit, with 12 significant digits.
    auto *scale = new QLineEdit(QString::number(current.scale, 'g', 12));
    auto *offset = new QLineEdit(QString::number(current.offset, 'g', 12));
    auto *name = new QLineEdit(current.unit);
    scale->setToolTip(QStringLiteral("Shown value = raw value x scale + offset"));
    offset->setToolTip(scale->toolTip());
    name->setToolTip(QStringLiteral("The unit's name, shown after each value (mm, bar, ...)"));
    auto *error = new QLabel;
    error->setStyleSheet(QStringLiteral("color: #b00000"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto *form = new QFormLayout(dialog);
    form->addRow(QStringLiteral("Scale:"), scale);
    form->addRow(QStringLiteral("Offset:"), offset);
    form->addRow(QStringLiteral("Unit:"), name);
    form->addRow(error);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, scale, offset, name, error, channel] {
        bool okScale = false, okOffset = false;
        const double s = QLocale().toDouble(scale->text(), &okScale);
        const double o = QLocale().toDouble(offset->text(), &okOffset);
        EngineeringUnit unit;
        QString why;
        const double sc = okScale ? s : scale->text().toDouble(&okScale);
        const double of = okOffset ? o : offset->text().toDouble(&okOffset);
        // customUnit() checks the values and may give a reason. Without one, the failure was in
        // parsing. On an error the dialog stays open showing it.
        if (!okScale || !okOffset || !customUnit(sc, of, name->text(), unit, why)) {
            error->setText(why.isEmpty() ? QStringLiteral("The scale and the offset must be numbers") : why);
            return;
        }
        // Applies, saves and redraws before the dialog closes.
        setUnit(channel, unit);
        dialog->accept();
    });
    dialog->setObjectName(QStringLiteral("customUnitDialog"));
    dialog->show();
}

void TrendPlot::setUnit(int channel, const EngineeringUnit &unit)
{
    // Out-of-range channels are ignored.
    if (channel < 0 || channel >= m_units.size())
        return;
    m_units[channel] = unit;
    // Saves every channel's unit, not just this one.
    saveUnits();
    redraw();
}

bool TrendPlot::setReadyMadeUnit(int channel, const QString &kind)
{
    const int32_t resolution = m_shape.resolutions.size() == 1 ? m_shape.resolutions.front()
                                                               : m_shape.resolutions.value(channel);
    EngineeringUnit unit;
    QString error;
    // readyMadeUnit() can refuse, for example without a usable resolution. The user is told and
    // the unit stays as it was.
    if (!readyMadeUnit(kind, resolution, unit, error)) {
        m_ui.message(QStringLiteral("%1: %2").arg(m_shape.names.value(channel), error), windowTitle(),
                     MsgIcon::Exclamation, MsgButtons::OK, MsgResult::OK);
        return false;
    }
    setUnit(channel, unit);
    return true;
}

void TrendPlot::setUnitSettings(const UnitSettings &settings)
{
    m_unitSettings = settings;
    // Step plots keep their units and only store the settings. Otherwise units are loaded per
    // channel from the settings, sized to the channel count.
    if (!m_shape.steps)
        m_units = loadUnits(settings, m_shape.resolutions, int(m_shape.names.size()));
    redraw();
}

void TrendPlot::saveUnits() const
{
    zlt::saveUnits(m_unitSettings, m_units);
}

QChartView *TrendPlot::chartView() const
{
    return m_view;
}

double TrendPlot::now() const
{
    // Seconds since the clock was started or restarted, taken from a nanosecond count.
    return double(m_clock.nsecsElapsed()) / 1e9;
}

void TrendPlot::setOrigin(const QDateTime &origin)
{
    // Only labels change; times already stored keep their values. An invalid origin switches the
    // axis and texts to plain seconds.
    m_origin = origin;
}

void TrendPlot::sample()
{
    // Without a read function, samples come only through addSample().
    if (!m_read)
        return;
    const PlotChannels c = m_read();
    // A reading whose value count differs from the channel count, or that is empty, is dropped.
    if (c.values.size() == m_shape.names.size() && !c.values.isEmpty())
        addSample(now(), c.values);
}

void TrendPlot::restartFrom(std::function<PlotChannels()> read)
{
    // Starts over for a new source: no samples, gaps or markers, times counted from zero again,
    // and following live.
    m_read = std::move(read);
    m_store.clear();
    m_gaps.clear();
    clearMarkers();
    m_clock.restart();
    m_origin = QDateTime::currentDateTime();
    setPaused(false);
    redraw();
}

void TrendPlot::addSample(double time, const QList<double> &values)
{
    // Readings that open or extend a gap are not stored.
    if (takeGap(time, values.constData(), values.size()))
        m_store.append(time, values);
}

void TrendPlot::addSample(double time, const double *values)
{
    // The raw-pointer form reads exactly m_store.channels() values.
    if (takeGap(time, values, m_store.channels()))
        m_store.append(time, values);
}

bool TrendPlot::takeGap(double time, const double *values, qsizetype count)
{
    // A gap is open while the last one's end is still infinity.
    const bool open = !m_gaps.isEmpty() && std::isinf(m_gaps.back().end);
    // Any NaN in the reading opens a gap at its time, once. Further NaN readings leave it open.
    // The next complete reading closes it at its own time. For example, readings at 1 s (good), 2
    // and 3 s (NaN) and 4 s (good) give the gap 2..4.
    if (std::any_of(values, values + count, [](double v) { return std::isnan(v); })) {
        if (!open) {
            if (m_gaps.size() >= kMaxGaps)
                m_gaps.removeFirst();
            m_gaps.append({time, std::numeric_limits<double>::infinity()});
        }
        return false;
    }
    if (open)
        m_gaps.back().end = time;
    return true;
}

void TrendPlot::setSpan(int seconds)
{
    // At least one second. A span not in the list leaves the box's selection as it was.
    m_span = std::max(1, seconds);
    const qsizetype at = spans().indexOf(m_span);
    if (at >= 0)
        m_spanBox->setCurrentIndex(int(at));
    // Choosing a span always returns to following live.
    setPaused(false);
}

void TrendPlot::setPaused(bool paused)
{
    m_paused = paused;
    updateButtons();
    emit viewStateChanged();
    // Resuming redraws at once, so the view jumps to the newest samples without waiting for the
    // timer.
    if (!paused)
        redraw();
}

void TrendPlot::updateButtons()
{
    m_pause->setText(m_paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // Live is enabled only while paused.
    m_live->setEnabled(m_paused);
    if (!m_paused)
        m_spanBox->setCurrentIndex(int(spans().indexOf(m_span)));
}

void TrendPlot::showRange(double t0, double t1)
{
    // Between a millisecond and about thirty years, within three hundred years of the origin.
    constexpr double kNarrowest = 0.001, kWidest = 1e9, kFarthest = 1e10;
    // The negated forms also reject NaN. Reversed or empty ranges, ranges too far from the origin
    // and ranges wider than kWidest are ignored.
    if (!(t1 > t0) || !(std::abs(t0) < kFarthest) || !(std::abs(t1) < kFarthest) || t1 - t0 > kWidest)
        return;
    // Narrower ranges are widened about their middle: 5.0002..5.0004 becomes 4.9998..5.0008.
    if (t1 - t0 < kNarrowest) {
        const double middle = (t0 + t1) / 2;
        t0 = middle - kNarrowest / 2;
        t1 = middle + kNarrowest / 2;
    }
    // Any explicit range holds the view still: pan, zoom and marker clicks all pass through here.
    m_paused = true;
    updateButtons();
    emit viewStateChanged();
    m_t0 = t0;
    m_t1 = t1;
    // The span box tells the length shown, not the live span it no longer shows.
    m_spanBox->setPlaceholderText(shownSpanText(t1 - t0));
    // With no item selected, the box shows the placeholder.
    m_spanBox->setCurrentIndex(-1);
    redraw();
}

double TrendPlot::rangeStart() const
{
    return m_t0;
}

double TrendPlot::rangeEnd() const
{
    return m_t1;
}

QVariantMap TrendPlot::viewState() const
{
    // The settings kept between runs. They are values that restoreViewState() accepts back.
    return {{QStringLiteral("span"), m_span}, {QStringLiteral("paused"), m_paused}, {QStringLiteral("axes"), int(m_axes)}};
}

QStringList TrendPlot::restoreViewState(const QVariantMap &state)
{
    QStringList refused;
    const QString span = QStringLiteral("span"), paused = QStringLiteral("paused"), axes = QStringLiteral("axes");
    // Applied in the order axes, span, paused. setSpan() unpauses, so the saved paused state must
    // come last to win.
    if (state.contains(axes)) {
        const int value = state.value(axes).toInt();
        // Only values present in the axes box are accepted; anything else is reported back as
        // refused.
        if (m_axesBox->findData(value) >= 0)
            setAxes(Axes(value));
        else
            refused << axes;
    }
    if (state.contains(span)) {
        // Spans outside spans() are refused rather than set.
        if (spans().contains(state.value(span).toInt()))
            setSpan(state.value(span).toInt());
        else
            refused << span;
    }
    // Any value converts to a bool, so "paused" is never refused.
    if (state.contains(paused))
        setPaused(state.value(paused).toBool());
    return refused;
}

void TrendPlot::setAxes(Axes axes)
{
    m_axes = axes;
    m_axesBox->setCurrentIndex(int(axes));
    // The old value axes are removed from the chart and deleted before new ones are made.
    for (QValueAxis *axis : std::as_const(m_axesY)) {
        m_chart->removeAxis(axis);
        delete axis;
    }
    m_axesY.clear();
    // One axis per series in PerChannel mode, otherwise one shared axis.
    const int count = axes == Axes::PerChannel ? int(m_series.size()) : 1;
    for (int i = 0; i < count; ++i) {
        auto *axis = new QValueAxis;
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(0);
        if (axes == Axes::PerChannel) {
            axis->setLinePenColor(kColours[i % 4]);
            axis->setLabelsColor(kColours[i % 4]);
        }
        // Per-channel axes alternate between the left and right sides.
        m_chart->addAxis(axis, i % 2 ? Qt::AlignRight : Qt::AlignLeft);
        m_axesY << axis;
    }
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        // The series must drop their old vertical axis before attaching the new one.
        for (QAbstractAxis *old : m_series[i]->attachedAxes()) {
            if (old->orientation() == Qt::Vertical)
                m_series[i]->detachAxis(old);
        }
        // In PerChannel mode series i uses axis i. In the other modes every series uses axis 0.
        m_series[i]->attachAxis(m_axesY[axes == Axes::PerChannel ? i : 0]);
    }
    redraw();
    emit viewStateChanged();
}

void TrendPlot::setChannelVisible(int channel, bool visible)
{
    // Out-of-range channels are ignored.
    if (channel < 0 || channel >= m_visible.size())
        return;
    m_visible[channel] = visible;
    // Hidden channels are skipped by redraw(), so they also leave the value-axis range.
    m_series[channel]->setVisible(visible);
    // The legend keeps the name, greyed while hidden, so it can be clicked back.
    const QList<QLegendMarker *> markers = m_chart->legend()->markers(m_series[channel]);
    for (QLegendMarker *m : markers) {
        m->setVisible(true);
        QFont font = m->font();
        font.setStrikeOut(!visible);
        m->setFont(font);
        m->setLabelBrush(visible ? QBrush(Qt::black) : QBrush(Qt::gray));
    }
    redraw();
}

bool TrendPlot::isChannelVisible(int channel) const
{
    return m_visible.value(channel);
}

void TrendPlot::redraw()
{
    // Paused views keep m_t0 and m_t1 as showRange() set them.
    if (!m_paused) {
        const double newest = m_store.size() ? m_store.time(m_store.size() - 1) : 0;
        const double first = m_store.size() ? m_store.time(0) : 0;
        // Following the clock, the right edge is the latest of now, the newest sample and the
        // span. With a 60 s span, at 12 s that gives 0..60 and at 100 s gives 40..100. Otherwise
        // it follows the samples, but shows at least one span from the first sample.
        m_t1 = m_followsClock ? std::max({now(), newest, double(m_span)}) : std::max(newest, first + m_span);
        m_t0 = m_t1 - m_span;
    }
    // One decimated point per pixel column of the plot area, at least one.
    const int columns = std::max(1, int(m_chart->plotArea().width()));
    QList<double> lows(m_series.size(), kNone), highs(m_series.size(), kNone);
    QList<QList<QPointF>> lines(m_series.size());
    for (qsizetype c = 0; c < m_series.size(); ++c) {
        if (!m_visible[c])
            continue;
        // The steps flag is passed to the store's decimation.
        QList<QPointF> points = m_store.decimate(int(c), m_t0, m_t1, columns, m_shape.steps);
        const EngineeringUnit &u = m_units[c];
        for (QPointF &p : points) {
            // Units are applied before the minimum and maximum are taken, so the axes range is in
            // the shown unit.
            p.setY(u.apply(p.y()));
            lows[c] = std::isnan(lows[c]) ? p.y() : std::min(lows[c], p.y());
            highs[c] = std::isnan(highs[c]) ? p.y() : std::max(highs[c], p.y());
        }
        // Each line is scaled to its own shown range. With lows 10 and highs 30, a value of 25
        // becomes 0.75. A flat line sits at 0.5.
        if (m_axes == Axes::Normalised) {
            const double width = highs[c] - lows[c];
            for (QPointF &p : points)
                p.setY(width > 0 ? (p.y() - lows[c]) / width : 0.5);
        }
        lines[c] = std::move(points);
    }
    // Hidden channels get an empty list, which clears their line.
    for (qsizetype c = 0; c < m_series.size(); ++c)
        m_series[c]->replace(lines[c]);
    updateTimeAxis();
    updateValueAxes(lows, highs);
    // While the pointer is over the plot the cursor follows it. Otherwise a cursor still showing
    // text is refreshed at its sample's time.
    if (m_cursorSet)
        moveCursor(m_view->timeOf(m_view->mapFromGlobal(QCursor::pos()).x()));
    else if (!std::isnan(m_cursorTime) && !m_cursor->text().isEmpty())
        moveCursor(m_cursorTime);
    m_view->placeLines();
    updateMeasurement();
}

void TrendPlot::updateValueAxes(const QList<double> &lows, const QList<double> &highs)
{
    auto setRange = [this](QValueAxis *axis, double low, double high, const QString &title) {
        // A range with no data gets 0..1.
        if (std::isnan(low) || std::isnan(high)) {
            low = 0;
            high = 1;
        }
        // A flat range is padded by 5 % of its value, at least 1: all values at 200 give 190..210.
        if (high <= low) {
            const double pad = std::max(1.0, std::abs(high) * 0.05);
            low -= pad;
            high += pad;
        }
        // Roughly one tick per 50 px of height, at least two.
        const int ticks = std::max(2, int(m_chart->plotArea().height() / 50));
        const double step = niceStep((high - low) / ticks);
        if (step > 0) {
            // Ends are widened to whole steps: with a step of 10, 3.2..47 becomes 0..50.
            low = std::floor(low / step) * step;
            high = std::ceil(high / step) * step;
            axis->setTickInterval(step);
            // Labels carry just the decimals that the step needs.
            axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimalsOf(step)));
        }
        axis->setRange(low, high);
        axis->setTitleText(title);
    };
    if (m_axes == Axes::Normalised) {
        // Normalised lines always span 0..1 on the one axis.
        setRange(m_axesY[0], 0, 1, QStringLiteral("Normalised to the shown range"));
        return;
    }
    if (m_axes == Axes::PerChannel) {
        for (qsizetype c = 0; c < m_axesY.size(); ++c) {
            // A hidden channel's axis is hidden too, though its range is still set.
            m_axesY[c]->setVisible(m_visible[c]);
            setRange(m_axesY[c], lows[c], highs[c], axisTitle(m_shape.names[c], m_units[c]));
        }
        return;
    }
    // The shared axis covers every channel that has shown points. Its title takes the unit of the
    // last such channel, with no name.
    double low = kNone, high = kNone;
    QString unit;
    for (qsizetype c = 0; c < lows.size(); ++c) {
        if (std::isnan(lows[c]))
            continue;
        low = std::isnan(low) ? lows[c] : std::min(low, lows[c]);
        high = std::isnan(high) ? highs[c] : std::max(high, highs[c]);
        unit = axisTitle(QString(), m_units[c]);
    }
    if (!m_axesY.isEmpty())
        setRange(m_axesY[0], low, high, unit);
}

void TrendPlot::updateTimeAxis()
{
    // Every old label is removed, and the ticks are rebuilt for the current range.
    for (const QString &label : m_axisX->categoriesLabels())
        m_axisX->remove(label);
    // The width is taken as at least 100 px, so early draws with no layout still get ticks.
    const double width = std::max(100.0, m_chart->plotArea().width());
    if (!m_origin.isValid()) {
        // Without an origin, ticks are in seconds, about 80 px apart.
        const double step = niceStep((m_t1 - m_t0) / std::max(2.0, width / 80));
        for (double t : ticksIn(m_t0, m_t1, step))
            m_axisX->append(QString::number(t, 'f', decimalsOf(step)), t);
        m_axisX->setTitleText(QStringLiteral("Seconds"));
    } else {
        // The range crosses a local date, so labels need dates and more room (130 px instead of
        // 85).
        const bool dated = m_origin.addMSecs(qint64(m_t0 * 1000)).date() != m_origin.addMSecs(qint64(m_t1 * 1000)).date();
        const double step = timeStep(m_t1 - m_t0, std::max(2, int(width / (dated ? 130 : 85))));
        // Ticks on whole local minutes, hours and days: counted from a local midnight.
        const QDateTime midnight(m_origin.date(), QTime(0, 0), m_origin.timeZone());
        // The plot time of that midnight, used as the anchor the ticks are counted from.
        const double anchor = double(m_origin.msecsTo(midnight)) / 1000;
        const QList<double> ticks = ticksIn(m_t0, m_t1, step, anchor);
        for (double t : ticks) {
            const QDateTime at = m_origin.addMSecs(qint64(std::llround(t * 1000)));
            // Finer steps show finer fields: milliseconds below 1 s, seconds below 60 s, else
            // minutes.
            QString text = at.toString(step < 1    ? QStringLiteral("HH:mm:ss.zzz")
                                       : step < 60 ? QStringLiteral("HH:mm:ss")
                                                   : QStringLiteral("HH:mm"));
            // Milliseconds are trimmed to the step's decimals: a 0.1 s step shows "12:00:00.1".
            if (step < 1)
                text.chop(3 - std::min(3, decimalsOf(step)));
            // Dates appear on every tick for day steps, at each midnight, and on the first tick.
            if (dated && (step >= 86400 || at.time() == QTime(0, 0) || t == ticks.front()))
                text = at.toString(QStringLiteral("yyyy-MM-dd ")) + text;
            m_axisX->append(text, t);
        }
        m_axisX->setTitleText(dated ? QStringLiteral("Local time (dates shown where the day changes)")
                                    : QStringLiteral("Local time, %1").arg(m_origin.addMSecs(qint64(m_t0 * 1000)).date().toString(Qt::ISODate)));
    }
    // The first category starts at m_t0, so the first label is not stretched back to zero.
    m_axisX->setStartValue(m_t0);
    m_axisX->setRange(m_t0, m_t1);
}

QString TrendPlot::timeText(double t) const
{
    // Without an origin, times are plain seconds with three decimals.
    if (!m_origin.isValid())
        return QStringLiteral("%1 s").arg(t, 0, 'f', 3);
    const QDateTime at = m_origin.addMSecs(qint64(std::llround(t * 1000)));
    // Dates are shown only when the shown range crosses a day.
    const bool dated = m_origin.addMSecs(qint64(m_t0 * 1000)).date() != m_origin.addMSecs(qint64(m_t1 * 1000)).date();
    return at.toString(dated ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss.zzz"));
}

QString TrendPlot::valueText(int channel, double value) const
{
    return m_units.value(channel).withUnit(value);
}

double TrendPlot::valueAt(int channel, double t) const
{
    // upperBound() gives the first sample after t, so i - 1 is the last one at or before it. With
    // samples at 1, 2 and 3 s and t = 2.5, that is the sample at 2 s.
    const size_t i = m_store.upperBound(t);
    if (i == 0 || channel < 0 || channel >= m_store.channels())
        return kNone;
    return m_units[channel].apply(m_store.value(channel, i - 1));
}

int32_t TrendPlot::wrapOf(int channel) const
{
    // 0 means "do not unwrap": step plots and models whose positions do not wrap.
    if (m_shape.steps || !positionsWrap(m_shape.model))
        return 0;
    const int32_t resolution = m_shape.resolutions.size() == 1 ? m_shape.resolutions.front()
                                                               : m_shape.resolutions.value(channel);
    // The turn is the resolution in counts. An unknown or negative resolution gives 0.
    return std::max(resolution, 0);
}

SpanStatistics TrendPlot::statistics(int channel, double t0, double t1, int64_t *wraps) const
{
    SpanStatistics s;
    if (wraps)
        *wraps = 0;
    if (channel < 0 || channel >= m_store.channels())
        return s;
    // Samples with t0 ≤ time ≤ t1, both ends included.
    const size_t from = m_store.lowerBound(t0);
    const size_t to = m_store.upperBound(t1);
    if (const int32_t turn = wrapOf(channel)) {
        // Followed across the wrap from the span's first sample, a piece at a time.
        Unwrapper unwrap(turn);
        // A fixed buffer feeds unwrapped values to the statistics in batches of 1024. One
        // Unwrapper spans every run, so a wrap between runs is still followed.
        std::array<double, 1024> piece{};
        m_store.forEachRun(channel, from, to, [&](const double *values, size_t count) {
            for (size_t done = 0; done < count;) {
                const size_t n = std::min(piece.size(), count - done);
                for (size_t i = 0; i < n; ++i)
                    piece[i] = unwrap(values[done + i]);
                s.addAll(piece.data(), n);
                done += n;
            }
        });
        if (wraps)
            *wraps = unwrap.wraps();
    } else {
        m_store.forEachRun(channel, from, to, [&s](const double *values, size_t count) { s.addAll(values, count); });
    }
    // Statistics are gathered on raw values, then scaled to the unit.
    return s.scaled(m_units[channel].scale, m_units[channel].offset);
}

double TrendPlot::changeBetween(int channel, double ta, double tb) const
{
    const size_t a = m_store.upperBound(ta);
    const size_t b = m_store.upperBound(tb);
    // NaN when either time is before the first sample.
    if (a == 0 || b == 0 || channel < 0 || channel >= m_store.channels())
        return kNone;
    const size_t first = std::min(a, b) - 1;
    const size_t last = std::max(a, b) - 1;
    // Raw counts between the samples at or before each time.
    double change = m_store.value(channel, last) - m_store.value(channel, first);
    if (const int32_t turn = wrapOf(channel)) {
        Unwrapper unwrap(turn);
        const double start = unwrap(m_store.value(channel, first));
        double end = start;
        // Every sample between is unwrapped, so several turns are counted and not just the net
        // position.
        for (size_t i = first + 1; i <= last; ++i)
            end = unwrap(m_store.value(channel, i));
        change = end - start;
    }
    // Negative when tb is before ta. The unit is applied by the caller.
    return b >= a ? change : -change;
}

void TrendPlot::setMarker(int index, double time)
{
    // Non-finite times are ignored.
    if (!std::isfinite(time))
        return;
    // index & 1 keeps the index at 0 or 1.
    m_marker[index & 1] = time;
    m_markerSet[index & 1] = true;
    m_view->placeLines();
    updateMeasurement();
    emit markersChanged();
}

void TrendPlot::clearMarkers()
{
    m_markerSet[0] = m_markerSet[1] = false;
    m_view->placeLines();
    updateMeasurement();
    emit markersChanged();
}

QString TrendPlot::measurementText() const
{
    QString text;
    const int count = int(m_shape.names.size());
    for (int m = 0; m < 2; ++m) {
        if (!m_markerSet[m])
            continue;
        // One line per set marker: its time, then each channel's value at or before it.
        text += (m == 0 ? QStringLiteral("A  ") : QStringLiteral("B  ")) + timeText(m_marker[m]);
        for (int c = 0; c < count; ++c)
            text += QStringLiteral("   %1 %2").arg(m_shape.names[c], valueText(c, valueAt(c, m_marker[m])));
        text += u'\n';
    }
    const bool both = m_markerSet[0] && m_markerSet[1];
    if (both) {
        const double dt = m_marker[1] - m_marker[0];
        // Δt is B minus A, so it is negative when B is left of A.
        text += QStringLiteral("B-A  Δt %1 s").arg(dt, 0, 'f', 3);
        for (int c = 0; c < count; ++c) {
            const EngineeringUnit &u = m_units[c];
            // changeBetween() gives raw counts, and applyToDifference() converts that change to
            // the unit.
            const double dv = u.applyToDifference(changeBetween(c, m_marker[0], m_marker[1]));
            // The rate per second, or "-" when Δt is zero or the change has no value. Without a
            // unit name it is in counts/s.
            const QString perSecond = dt != 0 && !std::isnan(dv)
                ? QString::number(dv / dt, 'g', 6) + u' ' + (u.unit.isEmpty() ? QStringLiteral("counts") : u.unit) + QStringLiteral("/s")
                : QStringLiteral("-");
            text += QStringLiteral("   Δ%1 %2   Δ%1/Δt %3").arg(m_shape.names[c], valueText(c, dv), perSecond);
        }
        text += u'\n';
    }
    // Statistics cover the span between the markers when both are set, otherwise the shown range.
    const double t0 = both ? std::min(m_marker[0], m_marker[1]) : m_t0;
    const double t1 = both ? std::max(m_marker[0], m_marker[1]) : m_t1;
    std::vector<SpanStatistics> figures;
    for (int c = 0; c < count; ++c) {
        int64_t wraps = 0;
        figures.push_back(statistics(c, t0, t1, &wraps));
        // A note is added for each channel whose span crossed a wrap.
        if (wraps > 0)
            text += unwrapNote(m_shape.names[c], wraps, wrapOf(c)) + u'\n';
    }
    text += QStringLiteral("Statistics of the %1 (%2 to %3):\n")
                .arg(both ? QStringLiteral("span between the markers") : QStringLiteral("shown span"), timeText(t0),
                     timeText(t1));
    // Negative field widths left-align the channel column; the other columns are right-aligned.
    text += QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                .arg(QStringLiteral("Channel"), -11)
                .arg(QStringLiteral("Count"), 8)
                .arg(QStringLiteral("Minimum"), 11)
                .arg(QStringLiteral("Maximum"), 11)
                .arg(QStringLiteral("Mean"), 11)
                .arg(QStringLiteral("Std dev"), 11)
                .arg(QStringLiteral("Peak-to-peak"), 13);
    for (int c = 0; c < count; ++c) {
        const SpanStatistics &s = figures[size_t(c)];
        const EngineeringUnit &u = m_units[c];
        // The mean and standard deviation get two decimals more than the unit, or three when the
        // unit sets none.
        const int extra = u.decimals < 0 ? 3 : u.decimals + 2;
        auto g = [&u](double v) { return u.format(v); };
        text += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                    .arg(m_shape.names[c], -11)
                    .arg(s.count(), 8)
                    .arg(g(s.minimum()), 11)
                    .arg(g(s.maximum()), 11)
                    .arg(figureText(s.mean(), extra), 11)
                    .arg(figureText(s.standardDeviation(), extra), 11)
                    .arg(g(s.peakToPeak()), 13)
                    .arg(u.unit.isEmpty() ? QStringLiteral("counts") : u.unit);
    }
    return text;
}

void TrendPlot::updateMeasurement()
{
    // Statistics cost a pass over the span: not while nobody can see them, and
    // not again while the span, the markers, the samples and the units are as they were.
    if (!m_measure->isVisible() && isVisible())
        return;
    // Returns early only when the plot is visible and the text box is not. The key below covers
    // everything the text depends on.
    const size_t count = m_store.size();
    // The sample count, dropped count and newest time change whenever samples arrive or are
    // evicted, so new data forces a recompute.
    MeasureKey key{m_t0, m_t1, m_marker[0], m_marker[1], m_markerSet[0], m_markerSet[1], count, m_store.dropped(),
                   count ? m_store.time(count - 1) : 0.0, m_units};
    if (m_measured && key == m_measuredKey)
        return;
    m_measured = true;
    m_measuredKey = std::move(key);
    m_measure->setPlainText(measurementText());
}

bool TrendPlot::exportCsv(const QString &path, QString &error) const
{
    // A header row, then one row per sample in the shown range, with times and values in their
    // units.
    QString text = QStringLiteral("time_s,time_utc");
    for (int c = 0; c < m_shape.names.size(); ++c)
        text += QLatin1Char(',') + m_shape.names[c] + (m_units[c].unit.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_units[c].unit));
    text += QLatin1Char('\n');
    // From lowerBound(m_t0) up to upperBound(m_t1): both ends of the shown range are included.
    const size_t end = m_store.upperBound(m_t1);
    const QDateTime utcOrigin = m_origin.toUTC();
    for (size_t i = m_store.lowerBound(m_t0); i < end; ++i) {
        const double t = m_store.time(i);
        text += QString::number(t, 'f', 6) + QLatin1Char(',');
        // Without a valid origin, the UTC column is left empty.
        if (utcOrigin.isValid())
            text += utcOrigin.addMSecs(qint64(std::llround(t * 1000))).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        for (int c = 0; c < m_store.channels(); ++c)
            text += QLatin1Char(',') + QString::number(m_units[c].apply(m_store.value(c, i)), 'g', 10);
        text += QLatin1Char('\n');
    }
    return writeTextFile(path, text, error);
}

QString TrendPlot::imageTitle() const
{
    QString title = windowTitle();
    // Adds "model #serial" when both are known and the window title does not already hold it.
    if (!m_shape.model.isEmpty() && m_shape.serial != 0) {
        const QString device = QStringLiteral("%1 #%2").arg(m_shape.model).arg(m_shape.serial);
        if (!title.contains(device))
            title += QStringLiteral(" - ") + device;
    }
    return QStringLiteral("%1, %2 to %3").arg(title, timeText(m_t0), timeText(m_t1));
}

bool TrendPlot::exportPng(const QString &path, QString &error)
{
    // Redraws first so the grabbed image shows the current range and samples.
    redraw();
    // The image names the device and the time shown, above the plot and in
    // the file's title text.
    const QString title = imageTitle();
    const QImage plot = m_view->grab().toImage();
    QFont font = m_view->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The title band is one and a half lines of the bold font tall.
    const int band = metrics.height() * 3 / 2;
    QImage image(plot.width(), plot.height() + band, QImage::Format_ARGB32_Premultiplied);
    // The composed image keeps the grab's pixel ratio. The painter then works in logical units,
    // which is why widths are divided by it below.
    image.setDevicePixelRatio(plot.devicePixelRatio());
    {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, plot.width(), band), m_chart->backgroundBrush().color());
        painter.setPen(m_chart->titleBrush().color());
        painter.setFont(font);
        painter.drawText(QRect(0, 0, int(plot.width() / plot.devicePixelRatio()), band), Qt::AlignCenter,
                         metrics.elidedText(title, Qt::ElideMiddle, int(plot.width() / plot.devicePixelRatio())));
        painter.drawImage(QPoint(0, band), plot);
    }
    // The title is also stored as the PNG's "Title" text.
    image.setText(QStringLiteral("Title"), title);
    if (!image.save(path, "PNG")) {
        error = QStringLiteral("%1: cannot be written as PNG").arg(path);
        return false;
    }
    return true;
}

// The file dialog does not wait, so the polling loop and the plot go on while it is open.
void TrendPlot::saveAs(bool png)
{
    // The callback runs later. QPointer makes it do nothing if the plot is gone by then, and an
    // empty path means the user cancelled.
    QPointer<TrendPlot> self(this);
    m_ui.saveFileNameLater(png ? QStringLiteral("Export PNG") : QStringLiteral("Export CSV"),
                           (m_exportName.isEmpty() ? windowTitle() : m_exportName) + (png ? QStringLiteral(".png") : QStringLiteral(".csv")),
                           png ? QStringLiteral("png") : QStringLiteral("csv"),
                           {png ? QStringLiteral("PNG images (*.png)") : QStringLiteral("CSV files (*.csv)")},
                           [self, png](const QString &path) {
                               if (!self || path.isEmpty())
                                   return;
                               QString error;
                               if (!(png ? self->exportPng(path, error) : self->exportCsv(path, error)))
                                   self->m_ui.message(error, self->windowTitle(), MsgIcon::Critical, MsgButtons::OK,
                                                      MsgResult::OK);
                           });
}

double TrendPlot::moveCursor(double t)
{
    // The cursor snaps to the last sample at or before t. Before the first sample it clears its
    // label and returns NaN.
    size_t i = m_store.upperBound(t);
    if (i == 0) {
        m_cursor->clear();
        m_cursorTime = kNone;
        return kNone;
    }
    --i;
    m_cursorTime = m_store.time(i);
    // With an origin, the label shows both the local time and the seconds.
    QString text = m_origin.isValid() ? QStringLiteral("t = %1 (%2 s)").arg(timeText(m_cursorTime)).arg(m_cursorTime, 0, 'f', 3)
                                      : QStringLiteral("t = %1 s").arg(m_cursorTime, 0, 'f', 3);
    for (int c = 0; c < m_store.channels(); ++c)
        text += QStringLiteral("   %1: %2").arg(m_shape.names[c], valueText(c, m_units[c].apply(m_store.value(c, i))));
    m_cursor->setText(text);
    return m_cursorTime;
}

QString TrendPlot::cursorText() const
{
    // The text of the cursor label, empty while no sample is under the cursor.
    return m_cursor->text();
}

} // namespace zlt
