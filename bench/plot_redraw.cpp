// A trend plot's redraw with 1e4, 1e5 and 1e6 samples in one series, all in
// the shown span, with both markers set and the statistics of their span shown:
// the decimation to the pixel columns, the series update, the statistics and
// the chart painted into an image, at 800 x 500.
//
// Then a recording of 1e6 records opened as "Open Recording..." opens it: read
// by the worker, taken into the plot and drawn once (recording_open_s_1e6).

#include "BenchRow.h"

#include "bus/Interaction.h"
#include "views/RecordingPlot.h"
#include "views/TrendPlot.h"

#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace zlt;

namespace {

// Answers nothing: the benchmark opens no dialog.
class SilentInteraction : public Interaction {
public:
    MsgResult message(const QString &, const QString &, MsgIcon, MsgButtons, MsgResult answer) override
    {
        return answer;
    }
    QString inputText(const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &, const QString &, const QStringList &) override
    {
        return {};
    }
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SilentInteraction ui;
    bool written = true;
    for (int exponent : {4, 5, 6}) {
        const int samples = int(std::pow(10, exponent));
        TrendPlot plot(QStringLiteral("bench"), [] { return plotChannels({QStringLiteral("Position")}, {0}); },
                       ui);
        plot.resize(800, 500);
        plot.show();
        QApplication::processEvents();
        const double span = 3600;
        for (int i = 0; i < samples; ++i)
            plot.addSample(span * i / samples, {1000 * std::sin(i * 0.001) + (i % 97)});
        plot.showRange(0, span);
        plot.setMarker(0, span * 0.1);
        plot.setMarker(1, span * 0.9);
        QImage image(plot.chartView()->size(), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> rounds;
        for (int round = 0; round < 9; ++round) {
            QElapsedTimer clock;
            clock.start();
            plot.redraw();
            QPainter painter(&image);
            plot.chartView()->render(&painter);
            painter.end();
            rounds.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("%d samples: median %.2f ms\n", samples, bench::quantile(rounds, 0.5));
        written = bench::addRow("plot_redraw_ms_1e" + std::to_string(exponent), "ms", rounds, "< 16") && written;
    }

    // A T7 recording of 1e6 records, 10 a second.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("T7-3.121626.2057.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray bytes = "T7#3, 12/16/26 20:57:31, Serial#: 1234, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n";
        for (int i = 0; i < 1000000; ++i)
            bytes += QByteArray::number(i / 10) + '.' + QByteArray::number((i % 10) * 100).rightJustified(3, '0') + '\t'
                + QByteArray::number(int(1000 * std::sin(i * 0.001)) + i % 97) + "\r\n";
        file.write(bytes);
    }
    std::vector<double> opens;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        QString error;
        std::unique_ptr<RecordingPlot> window(RecordingPlot::open(path, ui, error));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        window->setFollowing(false);
        window->resize(800, 560);
        window->show();
        QEventLoop wait;
        QObject::connect(window.get(), &RecordingPlot::loaded, &wait, &QEventLoop::quit);
        if (window->isLoading())
            wait.exec();
        window->plot()->redraw();
        QImage image(window->plot()->chartView()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        window->plot()->chartView()->render(&painter);
        painter.end();
        opens.push_back(double(clock.nsecsElapsed()) / 1e9);
        if (window->records() != 1000000) {
            std::fprintf(stderr, "read %lld records of 1000000\n", qlonglong(window->records()));
            return 1;
        }
    }
    std::printf("1e6 records: open and draw median %.3f s\n", bench::quantile(opens, 0.5));
    written = bench::addRow("recording_open_s_1e6", "s", opens, "< 1") && written;
    return written ? 0 : 1;
}
