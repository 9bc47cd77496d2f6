#include "TrendPlot.h"

#include "TextFile.h"

#include "bus/Interaction.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGraphicsLineItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace zlt {

// The chart view with the mouse: a rubber band zooms, the wheel zooms about
// the pointer, the right button pans, moving shows the value cursor and a
// double click goes back to the live span.
class PlotView : public QChartView {
public:
    PlotView(QChart *chart, TrendPlot &plot) : QChartView(chart), m_plot(plot)
    {
        setRubberBand(QChartView::HorizontalRubberBand);
        setMouseTracking(true);
        m_line = new QGraphicsLineItem;
        m_line->setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
        m_line->setZValue(10);
        chart->scene()->addItem(m_line);
        m_line->hide();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton) {
            m_panFrom = event->position();
            m_panning = true;
            return;
        }
        QChartView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        const QPointF value = chart()->mapToValue(event->position());
        if (m_panning) {
            const double dx = chart()->mapToValue(m_panFrom).x() - value.x();
            m_panFrom = event->position();
            m_plot.showRange(m_plot.rangeStart() + dx, m_plot.rangeEnd() + dx);
            return;
        }
        const QRectF area = chart()->plotArea();
        if (area.contains(event->position())) {
            m_line->setLine(event->position().x(), area.top(), event->position().x(), area.bottom());
            m_line->show();
            m_plot.moveCursor(value.x());
        }
        QChartView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton) {
            m_panning = false;
            return;
        }
        if (event->button() == Qt::LeftButton && rubberBandRect().width() > 3) {
            const QRect band = rubberBandRect();
            const double a = chart()->mapToValue(mapToScene(band.topLeft())).x();
            const double b = chart()->mapToValue(mapToScene(band.bottomRight())).x();
            QChartView::mouseReleaseEvent(event);
            m_plot.showRange(std::min(a, b), std::max(a, b));
            return;
        }
        QChartView::mouseReleaseEvent(event);
    }
    void wheelEvent(QWheelEvent *event) override
    {
        const double at = chart()->mapToValue(event->position()).x();
        const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
        m_plot.showRange(at - (at - m_plot.rangeStart()) * factor, at + (m_plot.rangeEnd() - at) * factor);
    }
    void mouseDoubleClickEvent(QMouseEvent *) override { m_plot.setPaused(false); }
    void resizeEvent(QResizeEvent *event) override
    {
        QChartView::resizeEvent(event);
        m_line->hide();
    }

private:
    TrendPlot &m_plot;
    QGraphicsLineItem *m_line = nullptr;
    QPointF m_panFrom;
    bool m_panning = false;
};

const QList<int> &TrendPlot::spans()
{
    static const QList<int> list{10, 60, 600, 3600, 6 * 3600, 24 * 3600};
    return list;
}

namespace {

QString spanText(int seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 h").arg(seconds / 3600);
}

} // namespace

TrendPlot::TrendPlot(const QString &title, std::function<PlotChannels()> read, Interaction &ui, QWidget *parent)
    : QWidget(parent), m_read(std::move(read)), m_ui(ui)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("TrendPlot"));
    m_clock.start();

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_axisX = new QValueAxis;
    m_axisX->setTitleText(QStringLiteral("Seconds since the plot opened"));
    m_axisY = new QValueAxis;
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    m_view = new PlotView(m_chart, *this);

    m_spanBox = new QComboBox;
    for (int s : spans())
        m_spanBox->addItem(spanText(s), s);
    m_spanBox->setCurrentIndex(int(spans().indexOf(m_span)));
    connect(m_spanBox, &QComboBox::activated, this, [this](int i) { setSpan(m_spanBox->itemData(i).toInt()); });
    m_pause = new QPushButton(QStringLiteral("Pause"));
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    auto *csv = new QPushButton(QStringLiteral("Export CSV..."));
    connect(csv, &QPushButton::clicked, this, [this] { saveAs(false); });
    auto *png = new QPushButton(QStringLiteral("Export PNG..."));
    connect(png, &QPushButton::clicked, this, [this] { saveAs(true); });
    m_cursor = new QLabel;
    m_cursor->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Span:")));
    bar->addWidget(m_spanBox);
    bar->addWidget(m_pause);
    bar->addWidget(csv);
    bar->addWidget(png);
    bar->addWidget(m_cursor, 1);
    auto *rows = new QVBoxLayout(this);
    rows->addLayout(bar);
    rows->addWidget(m_view, 1);

    setUpChannels(m_read ? m_read() : PlotChannels{});
    m_redraw = new QTimer(this);
    m_redraw->setInterval(250);
    connect(m_redraw, &QTimer::timeout, this, [this] {
        if (!m_paused && isVisible())
            redraw();
    });
    m_redraw->start();
    resize(640, 420);
}

void TrendPlot::setUpChannels(const PlotChannels &channels)
{
    m_shape = channels;
    m_store = SampleStore(int(channels.names.size()));
    static const QColor kColours[] = {QColor(0x1F, 0x77, 0xB4), QColor(0xD6, 0x27, 0x28), QColor(0x2C, 0xA0, 0x2C),
                                      QColor(0xFF, 0x7F, 0x0E)};
    for (qsizetype i = 0; i < channels.names.size(); ++i) {
        auto *series = new QLineSeries;
        series->setName(channels.names[i]);
        series->setPen(QPen(kColours[i % 4], 1.5));
        m_chart->addSeries(series);
        series->attachAxis(m_axisX);
        series->attachAxis(m_axisY);
        m_series.append(series);
    }
}

QChartView *TrendPlot::chartView() const
{
    return m_view;
}

double TrendPlot::now() const
{
    return double(m_clock.nsecsElapsed()) / 1e9;
}

void TrendPlot::sample()
{
    if (!m_read)
        return;
    const PlotChannels c = m_read();
    if (c.values.size() == m_shape.names.size() && !c.values.isEmpty())
        m_store.append(now(), c.values);
}

void TrendPlot::addSample(double time, const QList<double> &values)
{
    m_store.append(time, values);
}

void TrendPlot::setSpan(int seconds)
{
    m_span = std::max(1, seconds);
    const qsizetype at = spans().indexOf(m_span);
    if (at >= 0)
        m_spanBox->setCurrentIndex(int(at));
    setPaused(false);
}

void TrendPlot::setPaused(bool paused)
{
    m_paused = paused;
    updatePauseButton();
    if (!paused)
        redraw();
}

void TrendPlot::updatePauseButton()
{
    m_pause->setText(m_paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

void TrendPlot::showRange(double t0, double t1)
{
    if (!(t1 > t0))
        return;
    m_paused = true;
    updatePauseButton();
    m_t0 = t0;
    m_t1 = t1;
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

void TrendPlot::redraw()
{
    if (!m_paused) {
        const double end = m_store.size() ? std::max(now(), m_store.time(m_store.size() - 1)) : now();
        m_t1 = std::max(end, double(m_span));
        m_t0 = m_t1 - m_span;
    }
    const int columns = std::max(1, int(m_chart->plotArea().width()));
    double low = 0, high = 0;
    bool any = false;
    for (qsizetype c = 0; c < m_series.size(); ++c) {
        const QList<QPointF> points = m_store.decimate(int(c), m_t0, m_t1, columns, m_shape.steps);
        for (const QPointF &p : points) {
            low = any ? std::min(low, p.y()) : p.y();
            high = any ? std::max(high, p.y()) : p.y();
            any = true;
        }
        m_series[c]->replace(points);
    }
    m_axisX->setRange(m_t0, m_t1);
    if (!any) {
        low = 0;
        high = 1;
    }
    const double margin = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
    m_axisY->setRange(low - margin, high + margin);
}

bool TrendPlot::exportCsv(const QString &path, QString &error) const
{
    QString text = QStringLiteral("time_s");
    for (const QString &name : m_shape.names)
        text += QLatin1Char(',') + name;
    text += QLatin1Char('\n');
    const size_t end = m_store.upperBound(m_t1);
    for (size_t i = m_store.lowerBound(m_t0); i < end; ++i) {
        text += QString::number(m_store.time(i), 'f', 6);
        for (int c = 0; c < m_store.channels(); ++c)
            text += QLatin1Char(',') + QString::number(m_store.value(c, i), 'g', 10);
        text += QLatin1Char('\n');
    }
    return writeTextFile(path, text, error);
}

bool TrendPlot::exportPng(const QString &path, QString &error)
{
    redraw();
    if (!m_view->grab().save(path, "PNG")) {
        error = QStringLiteral("%1: cannot be written as PNG").arg(path);
        return false;
    }
    return true;
}

void TrendPlot::saveAs(bool png)
{
    const QString path = m_ui.saveFileName(png ? QStringLiteral("Export PNG") : QStringLiteral("Export CSV"),
                                           windowTitle() + (png ? QStringLiteral(".png") : QStringLiteral(".csv")),
                                           png ? QStringLiteral("png") : QStringLiteral("csv"),
                                           {png ? QStringLiteral("PNG images (*.png)")
                                                : QStringLiteral("CSV files (*.csv)")});
    if (path.isEmpty())
        return;
    QString error;
    if (!(png ? exportPng(path, error) : exportCsv(path, error)))
        m_ui.message(error, windowTitle(), MsgIcon::Critical, MsgButtons::OK, MsgResult::OK);
}

void TrendPlot::moveCursor(double t)
{
    size_t i = m_store.upperBound(t);
    if (i == 0) {
        m_cursor->clear();
        return;
    }
    --i;
    QString text = QStringLiteral("t = %1 s").arg(m_store.time(i), 0, 'f', 3);
    for (int c = 0; c < m_store.channels(); ++c)
        text += QStringLiteral("   %1: %2").arg(m_shape.names[c]).arg(m_store.value(c, i), 0, 'g', 10);
    m_cursor->setText(text);
}

QString TrendPlot::cursorText() const
{
    return m_cursor->text();
}

} // namespace zlt
