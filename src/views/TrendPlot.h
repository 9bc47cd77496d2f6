#pragma once

#include "plotdata/EngineeringUnits.h"
#include "plotdata/SampleStore.h"
#include "plotdata/SpanStatistics.h"

#include "state/PlotChannels.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QCategoryAxis;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class QValueAxis;

namespace zlt {

class Interaction;
class PlotView;

// A plot of values against time. Live, it keeps every sample of a device
// window from the moment it opens (bounded by SampleStore's capacity), taken
// by sample() after each update of the window; the plot never calls the
// driver. Opened on a recording it holds the file's records instead.
//
// It draws per pixel column only the first, lowest, highest and last sample,
// so a redraw stays fast over hours of data. Zooming or panning holds the view
// still until "Live" (or a double click) follows the newest samples again.
// Times are seconds since the origin, shown as the wall-clock time.
class TrendPlot : public QWidget {
    Q_OBJECT

public:
    enum class Axes { Shared, PerChannel, Normalised };

    // The spans offered, in seconds: 10 s to 24 h.
    static const QList<int> &spans();

    // The name export dialogs offer, without its extension; the window title when empty.
    void setExportName(const QString &name) { m_exportName = name; }

    // A live plot of what `read` returns; `channels` names the lines when
    // `read` is empty (a recording).
    TrendPlot(const QString &title, std::function<PlotChannels()> read, Interaction &ui, QWidget *parent = nullptr,
              const PlotChannels &channels = {}, size_t capacity = SampleStore::kMaxSamples);

    // Takes one sample now.
    void sample();
    // Starts again on `read` (the same device in a window opened anew): the
    // samples, gaps and markers go, and time 0 is now.
    void restartFrom(std::function<PlotChannels()> read);
    // Adds a sample at `time` seconds since the origin (tests, benchmarks, recordings).
    // A sample with a NaN value (a device that gives no reading) is not kept: it
    // starts a gap that lasts until the next sample with values, and the lines
    // are not drawn across it.
    void addSample(double time, const QList<double> &values);
    void addSample(double time, const double *values);
    // The gaps, as [start, end] in seconds; the end of one still open is +infinity.
    struct Gap {
        double start = 0, end = 0;
    };
    const QList<Gap> &gaps() const { return m_gaps; }
    // At most this many gaps are kept; past that the oldest go first.
    static constexpr qsizetype kMaxGaps = 10'000;

    // The wall-clock time of time 0 (the moment a live plot opened); an
    // invalid one shows plain seconds.
    void setOrigin(const QDateTime &origin);
    QDateTime origin() const { return m_origin; }
    // Live follows the clock (device plots) or the newest sample (recordings).
    void setFollowsClock(bool clock) { m_followsClock = clock; }

    // Live: the last `seconds` up to now, redrawn as samples come.
    void setSpan(int seconds);
    int span() const { return m_span; }
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Shows [t0, t1] and holds still (what zoom and pan do).
    void showRange(double t0, double t1);
    double rangeStart() const;
    double rangeEnd() const;

    void setAxes(Axes axes);
    Axes axes() const { return m_axes; }

    // The settings kept between runs: "span" (seconds, one of spans()),
    // "paused" and "axes". restoreViewState() takes those it is given and
    // returns the keys whose values it cannot use.
    QVariantMap viewState() const;
    QStringList restoreViewState(const QVariantMap &state);
    void setChannelVisible(int channel, bool visible);
    bool isChannelVisible(int channel) const;

    // Where the channels' units are kept for the device (model and serial
    // number); the kept ones are taken at once. Without it units are not kept.
    void setUnitSettings(const UnitSettings &settings);
    // Units of each channel.
    void setUnit(int channel, const EngineeringUnit &unit);
    EngineeringUnit unit(int channel) const { return m_units.value(channel); }
    // Sets a ready-made unit ("counts", "revolutions", "degrees"); false with a message when it cannot be.
    bool setReadyMadeUnit(int channel, const QString &kind);

    // Markers 0 and 1, at times in seconds; clearMarkers() removes both.
    void setMarker(int index, double time);
    void clearMarkers();
    bool hasMarker(int index) const { return m_markerSet[index & 1]; }
    double marker(int index) const { return m_marker[index & 1]; }
    // The time of a marker and each channel's value there; between the two the
    // Δt, Δvalue and Δvalue/Δt; then the statistics of the span between the
    // markers (the shown span when they are not both set). What "Copy" copies.
    // Positions that wrap at the resolution (positionsWrap()) are followed
    // across the wrap for the differences and the statistics, and a line says so.
    QString measurementText() const;
    // The statistics of channel `channel` over [t0, t1], in its unit, of its
    // positions followed across the wrap where they wrap; `wraps`, when given,
    // is set to how many times they crossed it.
    SpanStatistics statistics(int channel, double t0, double t1, int64_t *wraps = nullptr) const;
    // Channel `channel`'s last value at or before `t`, in its unit; NaN before the first sample.
    double valueAt(int channel, double t) const;

    // Redraws the lines for the current range now.
    void redraw();

    // Writes the samples of the shown range: "time_s,time_utc,NAME,...", one
    // row a sample, values in each channel's unit, times in ISO 8601 UTC with milliseconds.
    bool exportCsv(const QString &path, QString &error) const;
    // Saves the plot as it is shown, under a band with a title naming the
    // device and the time shown (imageTitle(), also the PNG's "Title" text).
    bool exportPng(const QString &path, QString &error);
    QString imageTitle() const;

    const SampleStore &samples() const { return m_store; }
    const PlotChannels &channels() const { return m_shape; }
    QChartView *chartView() const;
    QString cursorText() const;
    // The value cursor at time `t`: each line's last value at or before it.
    // Returns the time of that sample (where the cursor line is drawn), or NaN.
    double moveCursor(double t);
    // "20:57:31.250" for a time, with the date when the shown span passes midnight.
    QString timeText(double t) const;

    // The settings and measurement controls (tests).
    QPushButton *liveButton() const { return m_live; }
    QToolButton *unitsButton() const { return m_unitsButton; }
    QPlainTextEdit *measurementView() const { return m_measure; }

signals:
    void markersChanged();
    // A value of viewState() changed.
    void viewStateChanged();

private:
    // The resolution at which channel `channel`'s positions wrap; 0 when they do not.
    int32_t wrapOf(int channel) const;
    // Channel `channel`'s change, in counts, from its last sample at or before
    // `ta` to its last at or before `tb`, followed across the wrap; NaN when
    // either has none.
    double changeBetween(int channel, double ta, double tb) const;
    void setUpChannels(const PlotChannels &channels);
    void saveAs(bool png);
    void updateButtons();
    void updateTimeAxis();
    void updateValueAxes(const QList<double> &lows, const QList<double> &highs);
    void updateMeasurement();
    void buildUnitsMenu();
    void askCustomUnit(int channel);
    void saveUnits() const;
    QString valueText(int channel, double value) const;
    double now() const;
    // False when `values` starts or continues a gap; true when it is a sample to keep.
    bool takeGap(double time, const double *values, qsizetype count);

    std::function<PlotChannels()> m_read;
    Interaction &m_ui;
    PlotChannels m_shape;
    SampleStore m_store;
    QList<Gap> m_gaps;
    QElapsedTimer m_clock;
    QDateTime m_origin;
    bool m_followsClock = true;
    int m_span = 60;
    bool m_paused = false;
    double m_t0 = 0, m_t1 = 60;
    Axes m_axes = Axes::Shared;
    QList<bool> m_visible;
    QList<EngineeringUnit> m_units;
    UnitSettings m_unitSettings;
    double m_marker[2] = {0, 0};
    bool m_markerSet[2] = {false, false};
    double m_cursorTime = 0;
    bool m_cursorSet = false;

    // What the measurement panel was last made from.
    struct MeasureKey {
        double t0 = 0, t1 = 0, marker0 = 0, marker1 = 0;
        bool set0 = false, set1 = false;
        size_t samples = 0, dropped = 0;
        double newest = 0;
        QList<EngineeringUnit> units;
        bool operator==(const MeasureKey &other) const = default;
    };
    MeasureKey m_measuredKey;
    bool m_measured = false;

    QChart *m_chart = nullptr;
    PlotView *m_view = nullptr;
    QCategoryAxis *m_axisX = nullptr;
    QList<QValueAxis *> m_axesY;
    QList<QLineSeries *> m_series;
    QComboBox *m_spanBox = nullptr;
    QComboBox *m_axesBox = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_live = nullptr;
    QToolButton *m_unitsButton = nullptr;
    QMenu *m_unitsMenu = nullptr;
    QString m_exportName;
    QLabel *m_cursor = nullptr;
    QPlainTextEdit *m_measure = nullptr;
    QTimer *m_redraw = nullptr;

    friend class PlotView;
};

} // namespace zlt
