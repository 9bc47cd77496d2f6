// The diagnostics views in the frame: where they are reached, what they show,
// that they never call the driver, and the trend plot's store and export.

#include "support/FrameHarness.h"

#include "devices/t7/frmT7Main.h"
#include "shell/FrameDiagnostics.h"
#include "plotdata/SampleStore.h"
#include "views/StatisticsView.h"
#include "views/ElidedLabel.h"
#include "views/TrafficMonitor.h"
#include "bus/capture/Capture.h"
#include "bus/capture/TapAdapter.h"
#include "views/TrendPlot.h"

#include <QChartView>
#include <QAbstractButton>
#include <QTextBrowser>
#include <QLabel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace zlt;
using test::FrameHarness;

namespace {

QStringList menuTitles(QMainWindow &frame)
{
    QStringList titles;
    for (QAction *a : frame.menuBar()->actions())
        titles << a->text();
    return titles;
}

// What keeps `menu`'s items (and its submenus') from each being reached by a
// key of its own: "no key: TEXT" or "KEY: TEXT, TEXT"; empty when every item has one.
QStringList mnemonicProblems(QMenu *menu)
{
    QStringList problems;
    QMap<QChar, QStringList> byKey;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        const QString text = a->text();
        qsizetype at = 0;
        QChar key;
        while ((at = text.indexOf(u'&', at)) >= 0 && at + 1 < text.size()) {
            if (text[at + 1] != u'&') {
                key = text[at + 1].toLower();
                break;
            }
            at += 2;
        }
        if (key.isNull())
            problems << QStringLiteral("no key: ") + text;
        else
            byKey[key] << text;
        if (a->menu())
            problems << mnemonicProblems(a->menu());
    }
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        if (it.value().size() > 1)
            problems << QString(it.key()) + QStringLiteral(": ") + it.value().join(QStringLiteral(", "));
    return problems;
}

// F1 pressed where the keyboard is; the guide once it shows, or null.
QTextBrowser *openGuide(FrameHarness &h)
{
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : h.frame.get();
    QTest::keyClick(focus, Qt::Key_F1);
    auto *guide = h.frame->findChild<QTextBrowser *>("userGuide");
    if (!guide || !QTest::qWaitFor([guide] { return guide->isVisible(); }))
        return nullptr;
    return guide;
}

// A driver's diagnostics whose frame taps can be switched, as a bus switched
// between a wire driver and a driver library's counters.
class SwitchingTaps : public diag::Diagnostics {
public:
    bool taps = false;
    diag::LinkMonitor link;
    diag::LinkInfo linkInfo() const override
    {
        diag::LinkInfo info;
        info.tapsFrames = taps;
        return info;
    }
    diag::LinkMonitor &monitor() override { return link; }
};

// For each time in `times`, whether the column of the plot's first line there
// shows the line (in its colour) anywhere in the plot area.
QList<bool> lineColumns(TrendPlot &plot, const QList<double> &times)
{
    const QImage image = plot.chartView()->grab().toImage();
    const QRectF area = plot.chartView()->chart()->plotArea();
    const qreal ratio = plot.chartView()->devicePixelRatio();
    const QColor line(0x1F, 0x77, 0xB4);
    QList<bool> shown;
    for (double t : times) {
        const double span = plot.rangeEnd() - plot.rangeStart();
        const int x = int((area.left() + (t - plot.rangeStart()) / span * area.width()) * ratio);
        bool found = false;
        for (int y = int(area.top() * ratio); y < int(area.bottom() * ratio) && !found; ++y) {
            const QColor c = image.pixelColor(x, y);
            found = std::abs(c.red() - line.red()) + std::abs(c.green() - line.green())
                    + std::abs(c.blue() - line.blue()) < 60;
        }
        shown << found;
    }
    return shown;
}

} // namespace

class TestViews : public QObject {
    Q_OBJECT

private slots:
    // "&Bus" and "&Diagnostics" sit just before "&Help" in the frame's menus
    // and in each device window's; the other menus keep their order.
    void diagnosticsMenuBeforeHelp()
    {
        FrameHarness h;
        h.frame->Form_Load();
        h.frame->clientArea()->setActiveSubWindow(nullptr);
        QCOMPARE(menuTitles(*h.frame), QStringList({"&Window", "&Bus", "&Diagnostics", "&Help"}));
        QMenu *menu = h.frame->diagnostics()->menu();
        QStringList items;
        for (QAction *a : menu->actions())
            items << a->text();
        QCOMPARE(items, QStringList({"&Statistics", "&Traffic Monitor", "T&rend Plot", "&Open Recording...", "",
                                     "T&est Station..."}));
        QVERIFY(!menu->actions().at(2)->isEnabled());   // no device window active
        QVERIFY(menu->actions().at(3)->isEnabled());

        for (DeviceWindow *window : h.frame->deviceWindows()) {
            h.frame->clientArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(window->parentWidget()));
            QStringList expected;
            for (QMenu *m : window->menuBarMenus()) {
                if (m->title() == QLatin1String("&Help"))
                    expected << "&Bus" << "&Diagnostics";
                expected << m->title();
            }
            QCOMPARE(menuTitles(*h.frame), expected);
            QVERIFY(expected.indexOf("&Diagnostics") == expected.indexOf("&Help") - 1);
            QVERIFY(menu->actions().at(2)->isEnabled());
        }
    }

    // With every view open, their timers running, and polling going on: the
    // driver (the simulated bus records every call) sees exactly the calls of
    // the device windows, and nothing while the loop does not turn.
    void viewsNeverCallTheDriver()
    {
        FrameHarness plain;
        plain.frame->Form_Load();
        plain.bus->clearCalls();
        plain.turn();
        plain.turn();
        const QStringList pollingCalls = plain.calls();
        QVERIFY(!pollingCalls.isEmpty());

        FrameHarness h;
        h.frame->Form_Load();
        FrameDiagnostics *d = h.frame->diagnostics();
        StatisticsView *statistics = d->openStatistics();
        TrafficMonitor *traffic = d->openTrafficMonitor();
        QList<TrendPlot *> plots;
        for (DeviceWindow *window : h.frame->deviceWindows())
            plots << d->openTrendPlot(window);
        QCOMPARE(d->openTrendPlot(h.frame->deviceWindows().first()), plots.first());   // one plot per window
        h.bus->clearCalls();
        QTest::qWait(1300);   // every view's timer fires at least once
        statistics->refresh();
        traffic->poll();
        d->refreshStatus();
        for (TrendPlot *plot : plots)
            plot->redraw();
        QCOMPARE(h.calls(), QStringList());

        h.turn();
        h.turn();
        QCOMPARE(h.calls(), pollingCalls);
        for (TrendPlot *plot : plots)
            QCOMPARE(plot->samples().size(), size_t(2));   // one sample per update of its window
        traffic->poll();
        QVERIFY(traffic->lines().join('\n').contains("T7 get position"));
    }

    void statusBarAndStatistics()
    {
        FrameHarness h;
        h.frame->Form_Load();
        h.bus->injectFault({"T7GetPosition", ZLT_ERR_NO_ANSWER, 3, 1, {}});
        h.turn();
        FrameDiagnostics *d = h.frame->diagnostics();
        d->refreshStatus();
        QCOMPARE(d->portLabel()->text(), QString("Simulated bus"));
        QCOMPARE(d->devicesLabel()->text(), QString("Devices: 4"));
        QVERIFY(d->turnsLabel()->text().startsWith("Turns/s: "));
        QCOMPARE(d->errorsButton()->text(), QString("Errors: 1"));
        QVERIFY(h.frame->statusBar()->geometry().top() > h.frame->centralWidget()->geometry().bottom());

        d->errorsButton()->click();   // opens the statistics
        auto *view = qobject_cast<StatisticsView *>(h.frame->clientArea()->activeSubWindow()->widget());
        QVERIFY(view);
        view->refresh();
        const QString text = view->text();
        QVERIFY2(text.contains(QRegularExpression("\n3\t\\d+\t\\d+\t1\t0\t0\t0\t0\t1\t")), qPrintable(text));
        QVERIFY2(text.contains("\nBus\t"), qPrintable(text));
        view->resetCounters();
        QVERIFY2(view->text().contains(QRegularExpression("\nBus\t0\t0\t0\t")), qPrintable(view->text()));
        d->refreshStatus();
        QCOMPARE(d->errorsButton()->text(), QString("Errors: 1"));   // since start

        // The demonstration names no port.
        test::FrameHarness demo;
        demo.frame->Form_Load(true);
        demo.frame->diagnostics()->refreshStatus();
        QCOMPARE(demo.frame->diagnostics()->portLabel()->text(), QString("Demo"));
    }

    // A driver that keeps counters only gets the monitor's note instead of an
    // empty list; once the bus taps frames again, they are listed.
    void trafficMonitorHonoursTapsFrames()
    {
        SwitchingTaps diagnostics;
        test::RecordingInteraction ui;
        TrafficMonitor traffic(&diagnostics, ui);
        QCOMPARE(traffic.statusLabel()->text(), QString("This driver taps no frames."));
        const uint8_t request[] = {0xA5, 0x03, 0x01, 0x00, 0x00};
        Transaction call(Op::T7GetPosition);
        call.line.begin(3);
        call.line.sent(request, sizeof request);
        call.line.end(ZLT_OK);
        diagnostics.link.record(call);
        traffic.poll();
        QCOMPARE(traffic.statusLabel()->text(), QString("This driver taps no frames."));

        diagnostics.taps = true;
        traffic.poll();
        QCOMPARE(traffic.statusLabel()->text(), QString());
        QCOMPARE(traffic.lines().size(), 1);
        diagnostics.taps = false;
        traffic.poll();
        QCOMPARE(traffic.statusLabel()->text(), QString("This driver taps no frames."));
    }

    void trafficMonitorFiltersAndSaves()
    {
        FrameHarness h;
        h.frame->Form_Load();
        TrafficMonitor *traffic = h.frame->diagnostics()->openTrafficMonitor();
        h.bus->injectFault({"W6GetInput", ZLT_ERR_NO_ANSWER, 10, 1, {}});
        h.turn();
        traffic->poll();
        const QStringList all = traffic->lines();
        QVERIFY(all.size() >= 10);
        traffic->setAddressFilter(3);
        for (const QString &line : traffic->lines())
            QVERIFY2(line.contains("  addr 3  "), qPrintable(line));
        QCOMPARE(traffic->lines().size(), 2);
        traffic->setAddressFilter(-1);
        traffic->setVerdictFilter(1 << int(diag::Verdict::Good));
        QCOMPARE(traffic->lines().size(), all.size() - 1);
        // Errors only: the one request the W6 left unanswered, which the
        // filter's own entry shows too.
        traffic->setVerdictFilter(~(1 << int(diag::Verdict::Good)));
        QCOMPARE(traffic->lines().size(), 1);
        QVERIFY2(traffic->lines().first().contains("  addr 10  ") && traffic->lines().first().contains("no answer to W6 get inputs (attempt 1 of 1, waited "),
                 qPrintable(traffic->lines().first()));
        QComboBox *verdicts = nullptr;
        for (QComboBox *box : traffic->findChildren<QComboBox *>())
            verdicts = box->findText("All verdicts") >= 0 ? box : verdicts;
        QVERIFY(verdicts);
        const int entry = verdicts->findText("no answer");
        QVERIFY(entry >= 0);
        QCOMPARE(verdicts->itemData(entry).toInt(), 1 << int(diag::Verdict::NoAnswer));
        traffic->setVerdictFilter(1 << int(diag::Verdict::NoAnswer));
        QCOMPARE(traffic->lines().size(), 1);
        traffic->setVerdictFilter(-1);
        traffic->setShowHex(true);
        QVERIFY(traffic->lines().first().contains(" | A5 "));

        traffic->setPaused(true);
        h.turn();
        traffic->poll();
        QCOMPARE(traffic->lines().size(), all.size());
        traffic->setPaused(false);
        traffic->poll();
        QVERIFY(traffic->lines().size() > all.size());

        QTemporaryDir dir;
        QString error;
        const QString path = dir.filePath("traffic.txt");
        int written = -1;
        QVERIFY(traffic->saveTo(path, TrafficMonitor::Rows::Shown, written, error));
        QCOMPARE(written, traffic->lines().size());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList saved = QString::fromUtf8(file.readAll()).split('\n');
        QVERIFY2(saved.first().startsWith(QString("# ZLT traffic, all frames: %1 rows, saved ").arg(written)),
                 qPrintable(saved.first()));
        QCOMPARE(saved.mid(1), traffic->lines() + QStringList{""});
        QVERIFY(!traffic->saveTo(dir.filePath("no/such/dir/x.txt"), TrafficMonitor::Rows::All, written, error));
        QVERIFY(error.contains("no/such/dir"));
    }

    // Save asks, when a filter hides rows, whether all frames or the rows shown
    // go; the file starts with a header line, and the monitor says how many
    // rows it wrote. The question leaves the polling loop running.
    void trafficMonitorSaveAsksWhichRows_data()
    {
        QTest::addColumn<int>("verdicts");  // the filter; -1: none
        QTest::addColumn<QString>("button"); // in the question; empty: none is asked
        QTest::addColumn<bool>("allRows");   // all frames are written (else the rows shown)
        QTest::newRow("no filter: not asked") << -1 << "" << true;
        QTest::newRow("errors only: all frames") << ~(1 << int(diag::Verdict::Good)) << "&All Frames" << true;
        QTest::newRow("errors only: rows shown, none") << ~(1 << int(diag::Verdict::Good)) << "&Rows Shown" << false;
        QTest::newRow("errors only: cancelled") << ~(1 << int(diag::Verdict::Good)) << "Cancel" << false;
    }

    void trafficMonitorSaveAsksWhichRows()
    {
        QFETCH(int, verdicts);
        QFETCH(QString, button);
        QFETCH(bool, allRows);
        FrameHarness h;
        h.frame->Form_Load();
        TrafficMonitor *traffic = h.frame->diagnostics()->openTrafficMonitor();
        h.turn();
        traffic->poll();
        const QStringList all = traffic->lines(TrafficMonitor::Rows::All);
        QVERIFY(all.size() >= 10);
        traffic->setVerdictFilter(verdicts);
        QTemporaryDir dir;
        const QString path = dir.filePath("traffic.txt");
        h.ui.fileNames.enqueue(path);
        traffic->findChild<QPushButton *>("save")->click();
        auto *box = traffic->findChild<QMessageBox *>("saveWhich");
        QCOMPARE(box != nullptr, !button.isEmpty());
        if (box) {
            QVERIFY(box->isVisible());
            QCOMPARE(box->text(), QString("Save all %1 frames, or only the 0 rows the filter shows?").arg(all.size()));
            // Polling goes on while the question waits for an answer.
            h.turn();
            traffic->poll();
            QVERIFY(traffic->lines(TrafficMonitor::Rows::All).size() > all.size());
            QAbstractButton *choice = nullptr;
            for (QAbstractButton *b : box->buttons())
                if (b->text() == button)
                    choice = b;
            QVERIFY(choice);
            choice->click();
        }
        const bool saved = button != "Cancel";
        QCOMPARE(h.ui.fileDialogs.size(), saved ? 1 : 0);
        QCOMPARE(QFile::exists(path), saved);
        if (!saved)
            return;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        const QStringList expected = traffic->lines(allRows ? TrafficMonitor::Rows::All : TrafficMonitor::Rows::Shown);
        QCOMPARE(lines.mid(1), expected);
        QVERIFY2(lines.first().startsWith(allRows ? QString("# ZLT traffic, all frames: %1 rows").arg(expected.size())
                                                  : QString("# ZLT traffic, the rows shown (All addresses, Errors only): 0 rows")),
                 qPrintable(lines.first()));
        QCOMPARE(traffic->statusLabel()->text(),
                 QString("Saved %1 rows (%2) to %3").arg(expected.size()).arg(QString(allRows ? "all frames" : "the rows shown"), path));
    }

    // The monitor at the width a tiled window gets on a 1280x800 screen: the
    // command column fits the longest name a frame can carry, a cell holds its
    // whole text as its tooltip, and the "Saved ..." message keeps its start and
    // the file's name, losing its middle.
    void trafficMonitorShowsWholeTexts()
    {
        FrameHarness h;
        h.frame->Form_Load();
        TrafficMonitor *traffic = h.frame->diagnostics()->openTrafficMonitor();
        traffic->parentWidget()->resize(620, 400);
        QCoreApplication::sendPostedEvents();
        h.turn();
        traffic->poll();
        auto *table = traffic->findChild<QTableView *>();
        QVERIFY(table);
        const QFontMetrics metrics = table->fontMetrics();
        for (const char *name : {"CRC error, unverified: W6 set initial motors", "wrong address, unverified: QC4 get all positions"})
            QVERIFY2(table->columnWidth(TrafficModel::Name) > metrics.horizontalAdvance(QString(name)), name);
        const QModelIndex cell = table->model()->index(0, TrafficModel::Name);
        QVERIFY(!cell.data().toString().isEmpty());
        QCOMPARE(cell.data(Qt::ToolTipRole), cell.data());

        QTemporaryDir dir;
        const QString path = dir.filePath("a folder with a rather long name/and another one below it/traffic.pcapng");
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        h.ui.fileNames.enqueue(path);
        traffic->findChild<QPushButton *>("savePcapng")->click();
        if (auto *box = traffic->findChild<QMessageBox *>("saveWhich"))
            for (QAbstractButton *b : box->buttons())
                if (b->text() == "&All Frames")
                    b->click();
        QCoreApplication::sendPostedEvents();
        auto *status = qobject_cast<ElidedLabel *>(traffic->statusLabel());
        QVERIFY(status);
        QVERIFY(status->width() > 400);
        QVERIFY2(status->text().startsWith("Saved ") && status->text().endsWith(" to " + path), qPrintable(status->text()));
        const QString shown = status->shownText();
        QVERIFY2(shown.size() < status->text().size() && shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.startsWith("Saved ") && shown.endsWith("traffic.pcapng"), qPrintable(shown));
        QVERIFY(metrics.horizontalAdvance(shown) <= status->contentsRect().width());
    }

    // Save as pcapng writes what the monitor holds (here the rows a filter
    // shows) as a capture: read back and decoded, it gives the same lines.
    void trafficMonitorSavesPcapng()
    {
        FrameHarness h;
        h.frame->Form_Load();
        TrafficMonitor *traffic = h.frame->diagnostics()->openTrafficMonitor();
        h.turn();
        traffic->poll();
        traffic->setAddressFilter(3);
        const QStringList shown = traffic->lines();
        QCOMPARE(shown.size(), 2);
        QTemporaryDir dir;
        const QString path = dir.filePath("traffic.pcapng");
        h.ui.fileNames.enqueue(path);
        traffic->findChild<QPushButton *>("savePcapng")->click();
        auto *box = traffic->findChild<QMessageBox *>("saveWhich");
        QVERIFY(box);
        for (QAbstractButton *b : box->buttons())
            if (b->text() == "&Rows Shown")
                b->click();
        QCOMPARE(traffic->statusLabel()->text(), QString("Saved 2 frames (the rows shown) as pcapng to %1").arg(path));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        capture::MemorySource source(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        capture::CaptureReader reader(source);
        capture::CaptureFrame frame;
        diag::FrameDecoder decoder;
        QStringList read;
        while (reader.next(frame) == capture::CaptureReader::Item::Frame) {
            read << QString::fromStdString(diag::FrameDecoder::line(decoder.decode(capture::toTapped(frame)), 0, false));
            QCOMPARE(reader.line().port, h.bus->linkInfo().port);
        }
        QCOMPARE(reader.error(), std::string());
        QCOMPARE(read, shown);
    }

    // The list keeps the newest frame in view after a filter change; it stops
    // only while the user has scrolled up.
    void trafficMonitorKeepsFollowing()
    {
        FrameHarness h;
        h.frame->Form_Load();
        h.frame->show();
        TrafficMonitor *traffic = h.frame->diagnostics()->openTrafficMonitor();
        QScrollBar *scroll = traffic->findChild<QTableView *>()->verticalScrollBar();
        auto newFrames = [&] {
            h.turn();
            traffic->poll();
            QCoreApplication::processEvents();
        };
        for (int i = 0; i < 8; ++i)
            newFrames();
        QVERIFY(scroll->maximum() > 0);
        QCOMPARE(scroll->value(), scroll->maximum());

        traffic->setVerdictFilter(~(1 << int(diag::Verdict::Good)));
        QCoreApplication::processEvents();
        traffic->setVerdictFilter(-1);
        QCoreApplication::processEvents();
        newFrames();
        QVERIFY(traffic->isFollowing());
        QCOMPARE(scroll->value(), scroll->maximum());

        traffic->setAddressFilter(3);
        QCoreApplication::processEvents();
        traffic->setAddressFilter(-1);
        newFrames();
        QCOMPARE(scroll->value(), scroll->maximum());

        // Scrolled up by the user: the list stays where they put it.
        scroll->triggerAction(QAbstractSlider::SliderToMinimum);
        newFrames();
        QVERIFY(!traffic->isFollowing());
        QCOMPARE(scroll->value(), 0);
        scroll->triggerAction(QAbstractSlider::SliderToMaximum);
        newFrames();
        QVERIFY(traffic->isFollowing());
        QCOMPARE(scroll->value(), scroll->maximum());
    }

    // Every control of the statistics, the traffic monitor and the status bar,
    // and every column heading there, says what it is when hovered.
    void everyControlExplainsItself()
    {
        FrameHarness h;
        h.frame->Form_Load();
        FrameDiagnostics *d = h.frame->diagnostics();
        QList<QWidget *> views{d->openStatistics(), d->openTrafficMonitor(), h.frame->statusBar()};
        for (QWidget *view : views) {
            QList<QWidget *> controls;
            for (QWidget *w : view->findChildren<QWidget *>())
                if ((qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w)
                     || (view == h.frame->statusBar() && qobject_cast<QLabel *>(w)))
                    && !qobject_cast<QAbstractItemView *>(w->parentWidget()))  // a table's own corner button
                    controls << w;
            QVERIFY2(controls.size() >= 2, qPrintable(view->objectName()));
            for (QWidget *w : controls)
                QVERIFY2(!w->toolTip().isEmpty(),
                         qPrintable(view->objectName() + ": " + w->metaObject()->className() + " " + w->objectName()));
            for (QTableView *table : view->findChildren<QTableView *>()) {
                QAbstractItemModel *model = table->model();
                for (int c = 0; c < model->columnCount(); ++c)
                    QVERIFY2(!model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty(),
                             qPrintable(model->headerData(c, Qt::Horizontal).toString()));
            }
        }
    }

    // Each item of the menus the program adds has a key of its own, the menus
    // it opens with as given and the plot's units menu too.
    void ownMenusGiveEachItemItsKey_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::newRow("Bus") << "Bus";
        QTest::newRow("Diagnostics") << "Diagnostics";
        QTest::newRow("Units of one channel") << "Units 1";
        QTest::newRow("Units of four channels") << "Units 4";
    }

    void ownMenusGiveEachItemItsKey()
    {
        QFETCH(QString, menu);
        FrameHarness h;
        h.frame->Form_Load();
        QMenu *tested = nullptr;
        std::unique_ptr<TrendPlot> plot;
        if (menu == "Bus") {
            tested = h.frame->busMenu();
            emit tested->aboutToShow();
        } else if (menu == "Diagnostics") {
            tested = h.frame->diagnostics()->menu();
        } else {
            const int count = menu.back().digitValue();
            PlotChannels channels;
            for (int c = 1; c <= count; ++c)
                channels.names << (count == 1 ? QStringLiteral("Position") : QStringLiteral("Position %1").arg(c));
            channels.values = QList<double>(count, 0);
            channels.resolutions = {3600};
            plot = std::make_unique<TrendPlot>("T7", std::function<PlotChannels()>(), h.ui, nullptr, channels);
            tested = plot->unitsButton()->findChild<QMenu *>();
        }
        QVERIFY(tested && !tested->actions().isEmpty());
        QCOMPARE(mnemonicProblems(tested), QStringList());
    }

    // F1 opens the short user guide from docs/ in a window beside the frame;
    // the Help menu keeps its items. The guide tells how to use the trend plot.
    void f1OpensTheUserGuide()
    {
        FrameHarness h;
        h.frame->Form_Load();
        h.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.frame.get()));
        QMenu *help = nullptr;
        for (QAction *a : h.frame->menuBar()->actions())
            if (a->text() == "&Help")
                help = a->menu();
        QVERIFY(help);
        QStringList items;
        for (QAction *a : help->actions())
            items << a->text();
        QCOMPARE(items, QStringList({"Play Demo", "About"}));
        QTextBrowser *guide = openGuide(h);
        QVERIFY(guide);
        QCOMPARE(guide->windowTitle(), QString("ZLT Explorer User Guide"));
        QFile source(ZLT_USER_GUIDE);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString text = guide->toPlainText();
        QVERIFY2(text.contains("Shift+F10") && text.contains("ZLT Explorer: a short guide"), qPrintable(text.left(200)));
        QVERIFY(QString::fromUtf8(source.readAll()).contains("Shift+F10"));
        // The trend plot's mouse and buttons, in a section of their own.
        const QString section = text.mid(std::max<qsizetype>(0, text.indexOf("The trend plot")));
        QStringList missing;
        for (const char *topic : {"The trend plot", "Zooming", "wheel", "Panning", "right button", "Markers", "Live",
                                  "double click", "Units", "Export PNG"})
            if (!section.contains(QLatin1String(topic)))
                missing << QLatin1String(topic);
        QCOMPARE(missing, QStringList());
        guide->close();
        QStringList after;
        for (QAction *a : help->actions())
            after << a->text();
        QCOMPARE(after, items);
    }

    // The guide, a window of its own, closes from the keyboard.
    void guideClosesFromTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("closeKeys");
        QTest::newRow("Esc") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }

    void guideClosesFromTheKeyboard()
    {
        QFETCH(QKeySequence, closeKeys);
        FrameHarness h;
        h.frame->Form_Load();
        h.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.frame.get()));
        QTextBrowser *guide = openGuide(h);
        QVERIFY(guide);
        QTRY_VERIFY(guide->isActiveWindow());
        QTest::keySequence(guide, closeKeys);
        QTRY_VERIFY(!guide->isVisible());
    }

    // The model keeps at most kMaxRows rows, dropping the oldest.
    void trafficModelIsBounded()
    {
        TrafficModel model(0);
        std::vector<diag::DecodedFrame> frames(TrafficModel::kMaxRows + 10);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i].timeUs = int64_t(i);
        model.append(frames);
        model.append(std::vector<diag::DecodedFrame>(5));
        QCOMPARE(size_t(model.rowCount()), TrafficModel::kMaxRows);
        QCOMPARE(model.frame(0).timeUs, int64_t(15));
    }

    void sampleStoreKeepsTheNewestWithinItsCap()
    {
        SampleStore store(2, 10);
        for (int i = 0; i < 25; ++i)
            store.append(i, {double(i), double(-i)});
        QCOMPARE(store.size(), size_t(10));
        QCOMPARE(store.dropped(), size_t(15));
        QCOMPARE(store.time(0), 15.0);
        QCOMPARE(store.value(1, 9), -24.0);
        QCOMPARE(store.lowerBound(17.5), size_t(3));
        QCOMPARE(store.upperBound(17.0), size_t(3));
    }

    // Decimation keeps each column's extremes: the drawn lines reach the true
    // minimum and maximum, with at most four points a column.
    void decimationKeepsExtremes()
    {
        SampleStore store(1);
        for (int i = 0; i < 100000; ++i)
            store.append(i * 0.001, {i == 54321 ? 1e6 : i == 7777 ? -1e6 : std::sin(i * 0.01)});
        const QList<QPointF> points = store.decimate(0, 0, 100, 200, false);
        QVERIFY(points.size() <= 4 * 200 + 4);
        double low = 0, high = 0;
        for (const QPointF &p : points) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
        QCOMPARE(low, -1e6);
        QCOMPARE(high, 1e6);
        for (qsizetype i = 1; i < points.size(); ++i)
            QVERIFY(points[i].x() >= points[i - 1].x());
    }

    // While a device has failed its plot draws nothing, not a line from its
    // last reading to its next: the flat value below (1500) runs on both sides
    // of each gap, and the columns inside a gap show no trace of the line.
    void plotLeavesAGapWhileTheDeviceHasFailed_data()
    {
        QTest::addColumn<QList<double>>("failures");   // pairs: failed at, read again at (0: never)
        QTest::addColumn<QList<double>>("drawnAt");
        QTest::addColumn<QList<double>>("blankAt");

        QTest::newRow("no failure") << QList<double>{} << QList<double>{5, 15, 25} << QList<double>{};
        QTest::newRow("failed and restarted") << QList<double>{10, 20} << QList<double>{5, 25}
                                              << QList<double>{12, 15, 18};
        QTest::newRow("two failures") << QList<double>{8, 12, 20, 24} << QList<double>{5, 16, 27}
                                      << QList<double>{10, 22};
        QTest::newRow("still failed") << QList<double>{10, 0} << QList<double>{5} << QList<double>{15, 25};
    }

    void plotLeavesAGapWhileTheDeviceHasFailed()
    {
        QFETCH(QList<double>, failures);
        QFETCH(QList<double>, drawnAt);
        QFETCH(QList<double>, blankAt);

        test::RecordingInteraction ui;
        TrendPlot plot("T7 plot", {}, ui, nullptr, plotChannels({"Position"}, {0}));
        plot.setFollowsClock(false);
        plot.resize(800, 500);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        const auto failedAt = [&failures](double t) {
            for (qsizetype i = 0; i + 1 < failures.size(); i += 2)
                if (t >= failures[i] && (failures[i + 1] == 0 || t < failures[i + 1]))
                    return true;
            return false;
        };
        for (int i = 0; i <= 300; ++i) {
            const double t = i * 0.1;
            plot.addSample(t, {failedAt(t) ? qQNaN() : 1500.0});
        }
        plot.showRange(0, 30);
        plot.redraw();

        QCOMPARE(lineColumns(plot, drawnAt), QList<bool>(drawnAt.size(), true));
        QCOMPARE(lineColumns(plot, blankAt), QList<bool>(blankAt.size(), false));
    }

    // A T7 that fails puts a gap into its plot at once and no sample while it
    // stays failed; "Restart Device" and the next reading end the gap. Drawn
    // from its last reading before the failure to its first after, the plot
    // shows no line where the device gave none.
    void failedDeviceWindowOpensAPlotGap()
    {
        FrameHarness h;
        h.frame->Form_Load();
        frmT7Main *t7 = nullptr;
        for (DeviceWindow *w : h.frame->deviceWindows())
            t7 = t7 ? t7 : qobject_cast<frmT7Main *>(w);
        QVERIFY(t7);
        TrendPlot *plot = h.frame->diagnostics()->openTrendPlot(t7);
        plot->parentWidget()->resize(800, 500);
        h.turn();
        h.turn();
        QCOMPARE(plot->samples().size(), size_t(2));
        QVERIFY(plot->gaps().isEmpty());

        h.bus->injectFault({"T7GetPosition", ZLT_ERR_NO_ANSWER, t7->MyAddress, 0, {}});
        h.turn();
        QVERIFY(t7->DeviceFailed);
        h.turn();
        QCOMPARE(plot->samples().size(), size_t(2));
        QCOMPARE(plot->gaps().size(), 1);
        QVERIFY(std::isinf(plot->gaps().front().end));

        h.bus->clearFaults();
        t7->mnuLocalRestartDevice->trigger();
        QVERIFY(!t7->DeviceFailed);
        h.turn();
        QCOMPARE(plot->samples().size(), size_t(3));
        QCOMPARE(plot->gaps().size(), 1);
        const double first = plot->samples().time(0), before = plot->samples().time(1);
        const double after = plot->samples().time(2);
        const TrendPlot::Gap gap = plot->gaps().front();
        QCOMPARE(gap.end, after);
        QVERIFY(gap.start >= before && gap.start < after);

        // Between the two readings before the failure the line is drawn; between
        // the failure and the reading after the restart it is not.
        plot->showRange(first, after);
        plot->redraw();
        QCOMPARE(lineColumns(*plot, {(first + before) / 2, (gap.start + after) / 2}), (QList<bool>{true, false}));
    }

    // Export: the CSV has one row per sample in the shown span, the PNG the plot's size.
    void plotExport()
    {
        test::RecordingInteraction ui;
        TrendPlot plot("T7 plot", [] { return plotChannels({"Position"}, {0}); }, ui);
        plot.resize(700, 450);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        for (int i = 0; i < 100; ++i)
            plot.addSample(i * 0.1, {double(i * i)});
        plot.showRange(2.0, 5.0);
        QVERIFY(plot.isPaused());

        QTemporaryDir dir;
        QString error;
        QVERIFY(plot.exportCsv(dir.filePath("plot.csv"), error));
        QFile csv(dir.filePath("plot.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList rows = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.first(), QString("time_s,time_utc,Position"));
        QCOMPARE(rows.size() - 1, 31);   // t = 2.0 .. 5.0
        const QString utc = plot.origin().toUTC().addMSecs(2000).toString("yyyy-MM-ddTHH:mm:ss.zzzZ");
        QCOMPARE(rows[1], QString("2.000000,%1,400").arg(utc));
        QVERIFY(QDateTime::fromString(rows[1].section(',', 1, 1), Qt::ISODateWithMs).isValid());

        QVERIFY(plot.exportPng(dir.filePath("plot.png"), error));
        QImage image(dir.filePath("plot.png"));
        QVERIFY(!image.isNull());
        // The plot as shown, under its title band.
        const QSize shown = plot.chartView()->size() * plot.chartView()->devicePixelRatio();
        QCOMPARE(image.width(), shown.width());
        QVERIFY(image.height() > shown.height());

        QCOMPARE(plot.moveCursor(3.05), 3.0);   // the cursor line goes to the sample it reads
        QCOMPARE(plot.cursorText(), QString("t = %1 (3.000 s)   Position: 900").arg(plot.timeText(3.0)));

        plot.setSpan(10);
        QVERIFY(!plot.isPaused());
        QCOMPARE(plot.rangeEnd() - plot.rangeStart(), 10.0);
        QVERIFY(!plot.exportCsv(dir.filePath("missing/plot.csv"), error));
    }
};

QTEST_MAIN(TestViews)
#include "tst_views.moc"
