#pragma once

#include "SampleStore.h"

#include "state/PlotChannels.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>

class QChart;
class QChartView;
class QComboBox;
class QGraphicsLineItem;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;
class QValueAxis;

namespace zlt {

class Interaction;
class PlotView;

// A live plot of one device window's values against time. It keeps every
// sample from the moment it opens (bounded by SampleStore::kMaxSamples) and
// draws per pixel column only the first, lowest, highest and last sample, so a
// redraw stays fast over hours of data. Values come from `read`, called by
// sample() after each update of the window; the plot never calls the driver.
class TrendPlot : public QWidget {
    Q_OBJECT

public:
    // The spans offered, in seconds: 10 s to 24 h.
    static const QList<int> &spans();

    TrendPlot(const QString &title, std::function<PlotChannels()> read, Interaction &ui, QWidget *parent = nullptr);

    // Takes one sample now.
    void sample();
    // Adds a sample at `time` seconds since the plot opened (tests, benchmarks).
    void addSample(double time, const QList<double> &values);

    // Live: the last `seconds` up to now, redrawn as samples come.
    void setSpan(int seconds);
    int span() const { return m_span; }
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Shows [t0, t1] and pauses (what zoom and pan do).
    void showRange(double t0, double t1);
    double rangeStart() const;
    double rangeEnd() const;

    // Redraws the lines for the current range now.
    void redraw();

    // Writes the samples of the shown range: "time_s,NAME,...", one row a sample.
    bool exportCsv(const QString &path, QString &error) const;
    // Saves the plot as it is shown, at its size.
    bool exportPng(const QString &path, QString &error);

    const SampleStore &samples() const { return m_store; }
    QChartView *chartView() const;
    QString cursorText() const;
    // The value cursor at time `t`: each line's last value at or before it.
    void moveCursor(double t);

private:
    void setUpChannels(const PlotChannels &channels);
    void saveAs(bool png);
    void updatePauseButton();
    double now() const;

    std::function<PlotChannels()> m_read;
    Interaction &m_ui;
    PlotChannels m_shape;
    SampleStore m_store;
    QElapsedTimer m_clock;
    int m_span = 60;
    bool m_paused = false;
    double m_t0 = 0, m_t1 = 60;

    QChart *m_chart = nullptr;
    PlotView *m_view = nullptr;
    QValueAxis *m_axisX = nullptr;
    QValueAxis *m_axisY = nullptr;
    QList<QLineSeries *> m_series;
    QComboBox *m_spanBox = nullptr;
    QPushButton *m_pause = nullptr;
    QLabel *m_cursor = nullptr;
    QTimer *m_redraw = nullptr;
};

} // namespace zlt
