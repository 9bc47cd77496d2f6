// Measuring with the trend plot: a view that holds still, markers and their
// differences, statistics, units, axes and hidden lines; recordings opened in a
// plot, followed as they grow, shrink or vanish; and the polling loop going on
// behind the plot's own dialogs.

#include "support/FrameHarness.h"

#include "devices/qc4/frmQC4Main.h"
#include "devices/t7/frmT7Main.h"
#include "devices/vl3/frmVL3Main.h"
#include "recording/Recorder.h"
#include "session/SessionStore.h"
#include "shell/FrameDiagnostics.h"
#include "shell/QtInteraction.h"
#include "support/TestFiles.h"
#include "views/RecordingPlot.h"
#include "views/TrafficMonitor.h"
#include "views/TrendPlot.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QActionGroup>
#include <QImageReader>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QFile>
#include <QFileDialog>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>

#include <cmath>

using namespace zlt;
using test::writeFile;
using test::FrameHarness;

namespace {

const QByteArray kT7Header = "T7#3, 12/16/26 23:59:30, Serial#: 4321, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n";

QByteArray t7Records(int first, int count)
{
    QByteArray bytes;
    for (int i = first; i < first + count; ++i)
        bytes += QByteArray::number(i * 0.1, 'f', 3) + '\t' + QByteArray::number(i % 3600) + "\r\n";
    return bytes;
}

PlotChannels t7Channels(int32_t serial)
{
    PlotChannels c = plotChannels({QStringLiteral("Position")}, {0});
    c.model = QStringLiteral("T7");
    c.serial = serial;
    c.resolutions = {3600};
    return c;
}

// A mouse event on the chart's viewport, as a person's hand gives it.
void mouse(QChartView *view, QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF at(x, view->chart()->plotArea().center().y());
    QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
}

void click(QChartView *view, double x)
{
    mouse(view, QEvent::MouseButtonPress, x, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton);
}

void drag(QChartView *view, double from, double to)
{
    mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i)
        mouse(view, QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

double xOf(TrendPlot &plot, double t)
{
    const QRectF area = plot.chartView()->chart()->plotArea();
    return area.left() + (t - plot.rangeStart()) / (plot.rangeEnd() - plot.rangeStart()) * area.width();
}

bool isRound(double step)
{
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    return std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9;
}

} // namespace

class TestPlotMeasure : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_settings.start()); }

    // A drag zooms and the plot holds still while samples arrive and it
    // redraws; "Live" follows again. Clicks set markers, a drag moves one, and
    // a double click goes live without leaving a marker behind.
    void holdsStillAndMarksWithTheMouse()
    {
        test::RecordingInteraction ui;
        TrendPlot plot("T7", {}, ui, nullptr, plotChannels({"Position"}, {0}));
        plot.setFollowsClock(false);
        plot.resize(800, 500);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        for (int i = 0; i <= 600; ++i)
            plot.addSample(i * 0.1, {double(i)});
        plot.setSpan(60);
        QVERIFY(!plot.isPaused());
        QCOMPARE(plot.rangeEnd(), 60.0);

        QChartView *view = plot.chartView();
        drag(view, xOf(plot, 10), xOf(plot, 20));
        QVERIFY(plot.isPaused());
        QVERIFY(plot.liveButton()->isEnabled());
        QVERIFY(std::abs(plot.rangeStart() - 10) < 0.2 && std::abs(plot.rangeEnd() - 20) < 0.2);
        const double t0 = plot.rangeStart(), t1 = plot.rangeEnd();
        for (int i = 601; i < 700; ++i)
            plot.addSample(i * 0.1, {double(i)});
        plot.redraw();
        QCOMPARE(plot.rangeStart(), t0);
        QCOMPARE(plot.rangeEnd(), t1);

        plot.showRange(0, 40);
        click(view, xOf(plot, 10));
        click(view, xOf(plot, 30));
        QVERIFY(plot.hasMarker(0) && plot.hasMarker(1));
        QVERIFY(std::abs(plot.marker(0) - 10) < 0.1);
        QVERIFY(std::abs(plot.marker(1) - 30) < 0.1);
        drag(view, xOf(plot, plot.marker(1)), xOf(plot, 25));
        QVERIFY(std::abs(plot.marker(1) - 25) < 0.1);
        QVERIFY(std::abs(plot.marker(0) - 10) < 0.1);
        QCOMPARE(plot.rangeEnd(), 40.0);   // moving a marker does not zoom

        // A double click: its first click moves a marker, which the double click takes back.
        const double before = plot.marker(0);
        click(view, xOf(plot, 12));
        mouse(view, QEvent::MouseButtonDblClick, xOf(plot, 12), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(plot.marker(0), before);
        QVERIFY(!plot.isPaused());
        QVERIFY(!plot.liveButton()->isEnabled());
        QCOMPARE(plot.rangeEnd(), 69.9);

        // The wheel zooms about the pointer, within sensible bounds however far it turns.
        plot.showRange(10, 20);
        for (int i = 0; i < 400; ++i) {
            QWheelEvent out(QPointF(xOf(plot, 15), 100), QPointF(), QPoint(), QPoint(0, -120), Qt::NoButton,
                            Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &out);
        }
        QVERIFY(plot.rangeEnd() - plot.rangeStart() <= 1e9);
        for (int i = 0; i < 800; ++i) {
            QWheelEvent in(QPointF(xOf(plot, 15), 100), QPointF(), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &in);
        }
        QVERIFY(plot.rangeEnd() - plot.rangeStart() >= 0.001 * 0.999);
        QVERIFY(plot.isPaused());

        plot.showRange(1, 2);
        QTest::mouseClick(plot.liveButton(), Qt::LeftButton);
        QVERIFY(!plot.isPaused());
        QCOMPARE(plot.rangeEnd(), 69.9);
    }

    // Zoomed or panned, the span box tells the length shown; live again, the
    // span it follows.
    void spanBoxTellsTheShownLength_data()
    {
        QTest::addColumn<double>("t0");
        QTest::addColumn<double>("t1");
        QTest::addColumn<QString>("shown");
        QTest::newRow("seconds") << 10.0 << 22.0 << "12 s";
        QTest::newRow("fraction of a second") << 10.0 << 10.25 << "250 ms";
        QTest::newRow("minutes") << 0.0 << 150.0 << "2.5 min";
        QTest::newRow("hours") << 0.0 << 4500.0 << "1.25 h";
        QTest::newRow("the live span's length") << 5.0 << 65.0 << "1 min";
    }

    void spanBoxTellsTheShownLength()
    {
        QFETCH(double, t0);
        QFETCH(double, t1);
        QFETCH(QString, shown);
        test::RecordingInteraction ui;
        TrendPlot plot("T7", {}, ui, nullptr, plotChannels({"Position"}, {0}));
        plot.setFollowsClock(false);
        for (int i = 0; i <= 600; ++i)
            plot.addSample(i * 0.1, {double(i)});
        plot.setSpan(60);
        QComboBox *box = nullptr;
        for (QComboBox *b : plot.findChildren<QComboBox *>())
            if (b->findText(QStringLiteral("1 min")) >= 0)
                box = b;
        QVERIFY(box);
        QCOMPARE(box->currentText(), QStringLiteral("1 min"));
        plot.showRange(t0, t1);
        // What the box shows: its placeholder while no span is chosen.
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(box->placeholderText(), shown);
        QTest::mouseClick(plot.liveButton(), Qt::LeftButton);
        QCOMPARE(box->currentText(), QStringLiteral("1 min"));
        plot.showRange(t0, t1);
        box->setCurrentIndex(0);
        emit box->activated(0);
        QCOMPARE(box->currentText(), QStringLiteral("10 s"));
        QVERIFY(!plot.isPaused());
    }

    // The exported image names the device and the time shown, in a title over
    // the plot and in the file's title text.
    void exportedImageNamesTheDevice_data()
    {
        QTest::addColumn<QString>("windowTitle");
        QTest::addColumn<QString>("device");
        QTest::newRow("live plot") << "Trend Plot - T7 #4321" << "T7 #4321";
        QTest::newRow("recording named by its file") << "run-7.txt" << "T7 #4321";
    }

    void exportedImageNamesTheDevice()
    {
        QFETCH(QString, windowTitle);
        QFETCH(QString, device);
        test::RecordingInteraction ui;
        TrendPlot plot(windowTitle, {}, ui, nullptr, t7Channels(4321));
        plot.setFollowsClock(false);
        plot.setOrigin(QDateTime());
        for (int i = 0; i <= 100; ++i)
            plot.addSample(i * 0.1, {double(i)});
        plot.resize(700, 480);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.showRange(2, 8);
        const QImage untitled = plot.chartView()->grab().toImage();
        QTemporaryDir dir;
        const QString path = dir.filePath("plot.png");
        QString error;
        QVERIFY2(plot.exportPng(path, error), qPrintable(error));
        QImageReader reader(path);
        const QString title = reader.text("Title");
        QVERIFY2(title.contains(device) && title.startsWith(windowTitle), qPrintable(title));
        QVERIFY2(title.contains(plot.timeText(2)) && title.contains(plot.timeText(8)), qPrintable(title));
        const QImage image = reader.read();
        // The plot as shown, under a band that holds the title's letters.
        QCOMPARE(image.width(), untitled.width());
        const int band = image.height() - untitled.height();
        QVERIFY(band > 0);
        QCOMPARE(image.copy(0, band, untitled.width(), untitled.height()), untitled.convertToFormat(image.format()));
        const QRgb ground = image.pixel(0, 0);
        int ink = 0;
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixel(x, y) != ground;
        QVERIFY(ink > 50);
        QVERIFY(plot.chartView()->chart()->title().isEmpty());
    }

    // Δt, Δvalue and Δvalue/Δt between the markers, and the statistics of their
    // span against figures computed here, in degrees; the shown span without markers.
    void markerDifferencesAndStatistics()
    {
        test::RecordingInteraction ui;
        TrendPlot plot("T7", {}, ui, nullptr, t7Channels(1001));
        for (int i = 0; i <= 20; ++i)
            plot.addSample(i * 0.5, {100.0 * i * 0.5 + (i % 2 ? 3 : 0)});
        QVERIFY(plot.setReadyMadeUnit(0, "degrees"));
        plot.showRange(0, 10);
        plot.setMarker(0, 2.0);
        plot.setMarker(1, 7.2);   // between samples: the value of the one at 7.0

        // Values in degrees (x 0.1) at 2.0 .. 7.0.
        QList<double> span;
        for (int i = 4; i <= 14; ++i)
            span << (100.0 * i * 0.5 + (i % 2 ? 3 : 0)) * 0.1;
        double mean = 0;
        for (double v : span)
            mean += v / span.size();
        double squares = 0;
        for (double v : span)
            squares += (v - mean) * (v - mean);
        const double sd = std::sqrt(squares / (span.size() - 1));

        QCOMPARE(plot.valueAt(0, 2.0), 20.0);
        QCOMPARE(plot.valueAt(0, 7.2), 70.0);
        const QString text = plot.measurementText();
        QVERIFY2(text.contains("A  " + plot.timeText(2.0) + "   Position 20.0 °"), qPrintable(text));
        QVERIFY2(text.contains("B  " + plot.timeText(7.2) + "   Position 70.0 °"), qPrintable(text));
        QVERIFY2(text.contains("B-A  Δt 5.200 s   ΔPosition 50.0 °   ΔPosition/Δt 9.61538 °/s"), qPrintable(text));
        QVERIFY2(text.contains("Statistics of the span between the markers"), qPrintable(text));
        const SpanStatistics s = plot.statistics(0, 2.0, 7.2);
        QCOMPARE(s.count(), span.size());
        QCOMPARE(s.minimum(), 20.0);
        QCOMPARE(s.maximum(), 70.0);
        QVERIFY(std::abs(s.mean() - mean) < 1e-9);
        QVERIFY(std::abs(s.standardDeviation() - sd) < 1e-9);
        const QString row = text.section('\n', -2, -2).simplified();
        QCOMPARE(row, QStringLiteral("Position %1 20.0 70.0 %2 %3 50.0 °")
                          .arg(span.size()).arg(mean, 0, 'f', 3).arg(sd, 0, 'f', 3));
        QCOMPARE(plot.measurementView()->toPlainText(), text);

        plot.clearMarkers();
        QVERIFY(plot.measurementText().contains("Statistics of the shown span"));
        QVERIFY(plot.measurementText().simplified().contains(QStringLiteral("Position 21 0.0 100.0 ")));
    }

    // A shaft turning at 360 counts/s, read every 0.1 s, markers 10 s apart
    // across the wrap at 3600: a T7's difference, rate and statistics follow
    // its positions across the wrap and the read-out says so; a QC4's counts,
    // which go on past the resolution, are taken as they are.
    void ratesAcrossTheWrap_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("difference");  // the B-A line
        QTest::addColumn<QString>("note");        // the line that says so; empty: none
        QTest::addColumn<double>("maximum");      // of the span between the markers
        QTest::newRow("T7") << "T7" << "B-A  Δt 10.000 s   ΔPosition 3600   ΔPosition/Δt 360 counts/s"
                            << "Position: unwrapped across 1 wrap (3600 counts a turn)" << 5400.0;
        QTest::newRow("QC4") << "QC4" << "B-A  Δt 10.000 s   ΔPosition 0   ΔPosition/Δt 0 counts/s" << "" << 3564.0;
    }
    void ratesAcrossTheWrap()
    {
        QFETCH(QString, model);
        QFETCH(QString, difference);
        QFETCH(QString, note);
        QFETCH(double, maximum);
        test::RecordingInteraction ui;
        PlotChannels channels = t7Channels(1002);
        channels.model = model;
        TrendPlot plot(model, {}, ui, nullptr, channels);
        for (int i = 0; i <= 200; ++i)
            plot.addSample(i * 0.1, {double(36 * i % 3600)});
        plot.showRange(0, 20);
        plot.setMarker(0, 5.0);
        plot.setMarker(1, 15.0);
        const QString text = plot.measurementText();
        QVERIFY2(text.contains(difference + u'\n'), qPrintable(text));
        if (note.isEmpty())
            QVERIFY2(!text.contains("unwrapped"), qPrintable(text));
        else
            QVERIFY2(text.contains(u'\n' + note + u'\n'), qPrintable(text));
        const SpanStatistics s = plot.statistics(0, 5.0, 15.0);
        QCOMPARE(s.count(), 101);
        QCOMPARE(s.maximum(), maximum);
        QCOMPARE(s.minimum(), model == "T7" ? 1800.0 : 0.0);
        if (model == "T7")
            QCOMPARE(s.mean(), 3600.0);
    }

    // Round ticks on both axes; an axis per channel or lines normalised, so
    // neither of two far-apart channels looks flat; a hidden line leaves the scale.
    void axesAndHiddenLines()
    {
        test::RecordingInteraction ui;
        TrendPlot plot("VL3", {}, ui, nullptr, plotChannels({"Position 1", "Position 2"}, {0, 0}));
        plot.resize(800, 500);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        for (int i = 0; i <= 100; ++i)
            plot.addSample(i * 0.37, {1000000 + 3.3 * std::sin(i * 0.2), 2.0 * std::cos(i * 0.1)});
        plot.showRange(0, 37);
        auto valueAxes = [&plot] {
            QList<QValueAxis *> axes;
            for (QAbstractAxis *a : plot.chartView()->chart()->axes(Qt::Vertical))
                axes << qobject_cast<QValueAxis *>(a);
            return axes;
        };
        auto checkRound = [](QValueAxis *axis) {
            QVERIFY(isRound(axis->tickInterval()));
            const double k0 = axis->min() / axis->tickInterval(), k1 = axis->max() / axis->tickInterval();
            QVERIFY2(std::abs(k0 - std::round(k0)) < 1e-6 && std::abs(k1 - std::round(k1)) < 1e-6,
                     qPrintable(QStringLiteral("%1 .. %2 by %3").arg(axis->min()).arg(axis->max()).arg(axis->tickInterval())));
        };
        QCOMPARE(valueAxes().size(), 1);
        checkRound(valueAxes()[0]);
        auto *time = qobject_cast<QCategoryAxis *>(plot.chartView()->chart()->axes(Qt::Horizontal).front());
        QVERIFY(time->count() >= 2);
        // Ticks every 5 s (or another round step) on whole seconds of the clock.
        const QStringList labels = time->categoriesLabels();
        const double step = time->endValue(labels[1]) - time->endValue(labels[0]);
        QVERIFY(step == 1 || step == 2 || step == 5 || step == 10 || step == 20 || step == 30);
        QCOMPARE(labels[0], plot.timeText(time->endValue(labels[0])).left(8));

        plot.setAxes(TrendPlot::Axes::PerChannel);
        QList<QValueAxis *> axes = valueAxes();
        QCOMPARE(axes.size(), 2);
        for (QValueAxis *axis : axes)
            checkRound(axis);
        QVERIFY(axes[0]->max() - axes[0]->min() < 20);   // 1000000 ± 3.3 fills its own axis
        QVERIFY(axes[1]->max() - axes[1]->min() < 10);

        plot.setAxes(TrendPlot::Axes::Normalised);
        for (QLineSeries *series : plot.chartView()->chart()->findChildren<QLineSeries *>()) {
            double lo = 1, hi = 0;
            for (const QPointF &p : series->points()) {
                lo = std::min(lo, p.y());
                hi = std::max(hi, p.y());
            }
            QCOMPARE(lo, 0.0);
            QCOMPARE(hi, 1.0);
        }

        // The legend hides and shows a line.
        plot.setAxes(TrendPlot::Axes::Shared);
        QVERIFY(valueAxes()[0]->max() > 999990);
        QLegendMarker *first = plot.chartView()->chart()->legend()->markers().front();
        emit first->clicked();
        QVERIFY(!plot.isChannelVisible(0));
        QVERIFY(!first->series()->isVisible());
        QVERIFY(valueAxes()[0]->max() < 10);
        emit first->clicked();
        QVERIFY(plot.isChannelVisible(0));
        QVERIFY(valueAxes()[0]->max() > 999990);
    }

    // A unit chosen in a device's plot is kept with the device's remembered
    // settings and comes back for the same serial number only, in a recording too.
    void unitsKeptForTheDevice()
    {
        SessionStore store;
        FrameHarness h;
        h.frame->setSessionStore(&store, false);
        h.frame->Form_Load();
        frmT7Main *t7 = nullptr;
        for (DeviceWindow *w : h.frame->deviceWindows())
            t7 = t7 ? t7 : qobject_cast<frmT7Main *>(w);
        QVERIFY(t7);
        TrendPlot *live = h.frame->diagnostics()->openTrendPlot(t7);
        QCOMPARE(live->unit(0).kind, QStringLiteral("counts"));
        QVERIFY(live->setReadyMadeUnit(0, "degrees"));
        QCOMPARE(store.value(SessionStore::deviceGroup("T7", t7->MySN) + "/units/channel1/kind").toString(),
                 QStringLiteral("degrees"));

        QTemporaryDir dir;
        auto recording = [&dir](int32_t serial) {
            const QString path = dir.filePath(QStringLiteral("T7-%1.txt").arg(serial));
            writeFile(path, QStringLiteral("T7#3, 12/16/26 23:59:30, Serial#: %1, Address: 3, Resolution: 3600\r\n"
                                           "Time\tPosition\r\n0.000\t900\r\n").arg(serial).toLatin1());
            return path;
        };
        RecordingPlot *same = h.frame->diagnostics()->openRecording(recording(t7->MySN));
        RecordingPlot *other = h.frame->diagnostics()->openRecording(recording(t7->MySN + 1));
        QVERIFY(same && other);
        QCOMPARE(same->plot()->unit(0).withUnit(same->plot()->unit(0).apply(900)), QStringLiteral("90.0 °"));
        QCOMPARE(other->plot()->unit(0).kind, QStringLiteral("counts"));
        h.frame->clientArea()->closeAllSubWindows();
    }

    // The units menu and the dialog of a unit of one's own open without a loop
    // of their own, so polling goes on behind them; a unit that needs an
    // unknown resolution, or a zero scale, is refused with a message.
    void unitChoices()
    {
        test::RecordingInteraction ui;
        QMap<QString, QVariant> kept;
        TrendPlot same("T7", {}, ui, nullptr, t7Channels(555));
        same.setUnitSettings({[&kept](const QString &key) { return kept.value(key); },
                              [&kept](const QString &key, const QVariant &value) { kept.insert(key, value); }});
        same.addSample(1.0, {900});
        QVERIFY(same.setReadyMadeUnit(0, "degrees"));
        same.moveCursor(1.5);
        QVERIFY2(same.cursorText().endsWith("Position: 90.0 °"), qPrintable(same.cursorText()));
        // The units menu opens without a loop of its own, so polling goes on behind it.
        same.show();
        QVERIFY(QTest::qWaitForWindowExposed(&same));
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] {
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
        });
        guard.start(10000);
        QTest::mouseClick(same.unitsButton(), Qt::LeftButton);
        QVERIFY(guard.isActive());
        QWidget *popup = QApplication::activePopupWidget();
        QVERIFY(popup && popup->isVisible());
        QStringList items;
        for (QAction *a : popup->actions())
            items << a->text();
        // One of four: radio items of one exclusive group, the unit in use checked.
        QActionGroup *group = popup->actions().first()->actionGroup();
        QVERIFY(group && group->isExclusive());
        QCOMPARE(items, QStringList({"&counts", "&revolutions", "&degrees", "C&ustom..."}));
        const auto checked = [popup] {
            QStringList on;
            for (QAction *a : popup->actions()) {
                if (a->actionGroup() != popup->actions().first()->actionGroup())
                    return QStringList({"outside the group: " + a->text()});
                if (a->isChecked())
                    on << a->text();
            }
            return on;
        };
        QCOMPARE(checked(), QStringList({"&degrees"}));
        popup->actions().at(1)->trigger();
        QCOMPARE(same.unit(0).kind, QStringLiteral("revolutions"));
        QCOMPARE(checked(), QStringList({"&revolutions"}));
        popup->actions().at(1)->trigger();   // chosen again, it stays chosen
        QCOMPARE(checked(), QStringList({"&revolutions"}));
        QVERIFY(same.setReadyMadeUnit(0, "degrees"));
        emit qobject_cast<QMenu *>(popup)->aboutToShow();
        QCOMPARE(checked(), QStringList({"&degrees"}));
        popup->close();

        // A unit of one's own, in a dialog that does not wait either; a zero scale is refused in it.
        popup->actions().last()->trigger();
        auto *dialog = same.findChild<QDialog *>("customUnitDialog");
        QVERIFY(dialog && dialog->isVisible());
        const QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
        QCOMPARE(fields.size(), 3);
        fields[0]->setText("0");
        fields[2]->setText("mm");
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog->isVisible());
        QCOMPARE(same.unit(0).kind, QStringLiteral("degrees"));
        fields[0]->setText("0.5");
        fields[1]->setText("-100");
        buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(same.unit(0).withUnit(same.unit(0).apply(900)), QStringLiteral("350 mm"));
        QVERIFY(same.cursorText().endsWith("Position: 350 mm"));
        QCOMPARE(kept.value("units/channel1/unit").toString(), QStringLiteral("mm"));
        QCOMPARE(kept.value("units/channel1/scale").toDouble(), 0.5);

        PlotChannels unknown = t7Channels(557);
        unknown.resolutions = {0};
        TrendPlot noResolution("T7", {}, ui, nullptr, unknown);
        QVERIFY(!noResolution.setReadyMadeUnit(0, "revolutions"));
        QCOMPARE(ui.messages.size(), 1);
        QVERIFY(ui.messages[0].text.contains("resolution"));
        QCOMPARE(noResolution.unit(0).kind, QStringLiteral("counts"));
    }

    // A recording loads in the background, with its own times (it passes
    // midnight, so dates show), then follows its file as it grows, and stops
    // with a message when the file shrinks or goes.
    void recordingFollowed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("shrinks") << "shrink" << "got shorter";
        QTest::newRow("removed") << "remove" << "was removed";
    }
    void recordingFollowed()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath("T7-3.121626.2359.txt");
        QVERIFY(writeFile(path, kT7Header + t7Records(0, 1000) + "2.000\t5\r\n"));   // a damaged line: time goes back
        test::RecordingInteraction ui;
        QString error;
        std::unique_ptr<RecordingPlot> window(RecordingPlot::open(path, ui, error));
        QVERIFY2(window, qPrintable(error));
        QSignalSpy loaded(window.get(), &RecordingPlot::loaded);
        QSignalSpy grown(window.get(), &RecordingPlot::grown);
        QSignalSpy stopped(window.get(), &RecordingPlot::followStopped);
        QVERIFY(loaded.wait(20000));
        QCOMPARE(window->records(), 1000);
        QCOMPARE(window->damaged(), 1);
        QVERIFY2(window->statusText().contains("the first is line 1003: time goes back"), qPrintable(window->statusText()));
        QCOMPARE(window->progressBar()->value(), 1000);
        QVERIFY(!window->cancelButton()->isEnabled());
        TrendPlot *plot = window->plot();
        QCOMPARE(plot->samples().size(), size_t(1000));
        QCOMPARE(plot->origin(), QDateTime(QDate(2026, 12, 16), QTime(23, 59, 30)));
        QCOMPARE(plot->timeText(99.9), QStringLiteral("00:01:09.900"));

        QVERIFY(writeFile(path, t7Records(1000, 5), QIODevice::Append));
        QVERIFY(grown.wait(20000));
        while (window->records() < 1005 && grown.wait(20000)) {}
        QCOMPARE(window->records(), 1005);
        QCOMPARE(plot->samples().time(1004), 100.4);
        // Live, the view ends at the newest record and shows the date as the span passes midnight.
        QCOMPARE(plot->rangeEnd(), 100.4);
        plot->showRange(0, 100);
        QVERIFY(plot->timeText(10).startsWith("2026-12-16 23:59:40"));

        if (change == "shrink")
            QVERIFY(writeFile(path, kT7Header));
        else
            QVERIFY(QFile::remove(path));
        QVERIFY(stopped.wait(20000));
        QVERIFY2(stopped.front().front().toString().contains(message), qPrintable(stopped.front().front().toString()));
        QVERIFY(window->statusText().contains(message));
        QCOMPARE(window->records(), 1005);   // what was read stays
        QVERIFY(!window->isFollowing());
    }

    // A file opened several times: each part at its header's time; a part
    // whose date cannot be read, or lies before the part above, follows it (said so).
    void recordingOpenedSeveralTimes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("T7-3.txt");
        QVERIFY(writeFile(path, kT7Header + "0.000\t1\r\n1.000\t2\r\n"
                                "T7#3, 12/17/26 00:10:00, Serial#: 4321, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n"
                                "0.500\t3\r\n"
                                "T7#3, someday, Serial#: 4321, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n"
                                "0.250\t4\r\n"
                                "T7#3, 12/16/26 23:00:00, Serial#: 4321, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n"
                                "0.000\t5\r\n"));
        test::RecordingInteraction ui;
        QString error;
        std::unique_ptr<RecordingPlot> window(RecordingPlot::open(path, ui, error));
        QVERIFY2(window, qPrintable(error));
        QSignalSpy loaded(window.get(), &RecordingPlot::loaded);
        QVERIFY(loaded.wait(20000));
        const SampleStore &samples = window->plot()->samples();
        QCOMPARE(samples.size(), size_t(5));
        const QList<double> expected{0, 1, 630.5, 630.75, 630.75};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(samples.time(size_t(i)), expected[i]);
            QCOMPARE(samples.value(0, size_t(i)), double(i + 1));
        }
        QVERIFY2(window->statusText().contains("The opening at line 11 starts before the one above it ends"),
                 qPrintable(window->statusText()));
        QCOMPARE(window->plot()->timeText(630.5), QStringLiteral("00:10:00.500"));
        window->plot()->showRange(0, 700);   // across midnight: with the date
        QCOMPARE(window->plot()->timeText(630.5), QStringLiteral("2026-12-17 00:10:00.500"));
    }

    // Cancel while loading keeps what was read and says so; a file that is
    // not a recording is refused with the reason, in the frame too.
    void recordingCancelledOrRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.txt");
        QVERIFY(writeFile(path, kT7Header + t7Records(0, 200000)));
        test::RecordingInteraction ui;
        QString error;
        std::unique_ptr<RecordingPlot> window(RecordingPlot::open(path, ui, error));
        QVERIFY(window);
        QSignalSpy loaded(window.get(), &RecordingPlot::loaded);
        window->cancel();
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!window->isLoading());
        QVERIFY(window->statusText().contains("reading cancelled"));
        QVERIFY(window->records() < 200000);

        QVERIFY(writeFile(dir.filePath("notes.txt"), "dear diary\n"));
        QVERIFY(!RecordingPlot::open(dir.filePath("notes.txt"), ui, error));
        QVERIFY2(error.contains("is not a recording: line 1 is not a recording header"), qPrintable(error));

        FrameHarness h;
        h.frame->Form_Load();
        QAction *open = h.frame->diagnostics()->menu()->actions().at(3);
        h.ui.fileNames.enqueue(dir.filePath("notes.txt"));
        open->trigger();
        QCOMPARE(h.ui.messages.size(), 1);
        QCOMPARE(h.ui.messages[0].title, QStringLiteral("Open Recording"));
        QVERIFY(h.ui.messages[0].text.contains("is not a recording"));
        h.ui.fileNames.enqueue(path);
        open->trigger();
        auto *plotWindow = qobject_cast<RecordingPlot *>(h.frame->clientArea()->activeSubWindow()->widget());
        QVERIFY(plotWindow);
        QCOMPARE(plotWindow->path(), path);
        QSignalSpy frameLoaded(plotWindow, &RecordingPlot::loaded);
        QVERIFY(frameLoaded.wait(20000));
        QCOMPARE(plotWindow->records(), 200000);
        h.frame->clientArea()->closeAllSubWindows();
    }

    // A file dialog of a view left open does not stop polling: a recording
    // with an interval of 0 writes one record every turn of the loop meanwhile.
    // A plot draws the positions the window read, as numbers: nothing is lost
    // to the recording's text (seven significant digits for a VL3).
    void plottedPositionsAreTheNumbersRead()
    {
        FrameHarness h;
        h.frame->Form_Load();
        frmT7Main *t7 = nullptr;
        frmQC4Main *qc4 = nullptr;
        frmVL3Main *vl3 = nullptr;
        for (DeviceWindow *w : h.frame->deviceWindows()) {
            t7 = t7 ? t7 : qobject_cast<frmT7Main *>(w);
            qc4 = qc4 ? qc4 : qobject_cast<frmQC4Main *>(w);
            vl3 = vl3 ? vl3 : qobject_cast<frmVL3Main *>(w);
        }
        QVERIFY(t7 && qc4 && vl3);
        SharedPositions &positions = h.frame->line().positions;
        t7->MyPosition = 16777217;
        positions.QC4Position = {2147483647, -2147483647 - 1, 16777217, -3};
        positions.VL3Position = {1234567.75f, -0.123456789f};

        const struct {
            DeviceWindow *window;
            QList<double> values;
        } cases[] = {
            {t7, {16777217.0}},
            {qc4, {2147483647.0, -2147483648.0, 16777217.0, -3.0}},
            {vl3, {double(1234567.75f), double(-0.123456789f)}},
        };
        for (const auto &c : cases) {
            const PlotChannels channels = c.window->plotChannels();
            QCOMPARE(channels.values, c.values);
            QCOMPARE(channels.names.size(), c.values.size());
        }
    }

    void recordingRunsOnBehindTheExportDialog_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("trend plot, Export CSV") << QStringLiteral("Export CSV...");
        QTest::newRow("traffic monitor, Save") << QStringLiteral("Save...");
    }

    void recordingRunsOnBehindTheExportDialog()
    {
        QFETCH(QString, button);
        FrameHarness h;
        h.frame->Form_Load();
        frmT7Main *t7 = nullptr;
        for (DeviceWindow *w : h.frame->deviceWindows())
            t7 = t7 ? t7 : qobject_cast<frmT7Main *>(w);
        QVERIFY(t7);
        QTemporaryDir dir;
        Recorder &recorder = t7->recorder();
        recorder.RecordDirectory = dir.path() + u'/';
        recorder.RecordFileName = QStringLiteral("run.txt");
        recorder.setIntervalText(QStringLiteral("0"));
        recorder.setIntervalChecked(true);
        QVERIFY(recorder.FileOpen);

        QtInteraction real(h.frame.get());
        TrendPlot plot("T7", [t7] { return t7->plotChannels(); }, real);
        connect(t7, &DeviceWindow::displayUpdated, &plot, &TrendPlot::sample);
        TrafficMonitor traffic(nullptr, real);  // nothing tapped: Save still asks for a file
        QWidget &view = button == "Save..." ? static_cast<QWidget &>(traffic) : plot;
        view.show();
        // Should the dialog wait (the fault), close it so the test ends and fails.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w))
                    d->reject();
        });
        guard.start(10000);
        QPushButton *opener = nullptr;
        for (QPushButton *b : view.findChildren<QPushButton *>())
            opener = b->text() == button ? b : opener;
        QVERIFY(opener);
        opener->click();
        QFileDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            dialog = dialog ? dialog : qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        guard.stop();

        auto lines = [&] {
            QFile f(dir.filePath("run.txt"));
            return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : -1;
        };
        const qsizetype before = lines();
        for (int i = 0; i < 10; ++i) {
            h.clock.now += 7;
            h.turn();
        }
        QVERIFY(dialog->isVisible());
        QCOMPARE(lines() - before, 10);   // a record every turn: no gap
        if (&view == &plot)
            QVERIFY(plot.samples().size() >= 10);
        dialog->reject();
        recorder.setIntervalChecked(false);
    }

private:
    test::IsolatedSettings m_settings;
};

QTEST_MAIN(TestPlotMeasure)
#include "tst_plotmeasure.moc"
