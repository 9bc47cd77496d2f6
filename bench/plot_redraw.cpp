// A trend plot's redraw with 1e4, 1e5 and 1e6 samples in one series, all in
// the shown span: the decimation to the pixel columns, the series update and
// the chart painted into an image, at 800 x 500.

#include "BenchRow.h"

#include "bus/Interaction.h"
#include "views/TrendPlot.h"

#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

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
        TrendPlot plot(QStringLiteral("bench"), [] { return PlotChannels{{QStringLiteral("Position")}, {0}, false}; },
                       ui);
        plot.resize(800, 500);
        plot.show();
        QApplication::processEvents();
        const double span = 3600;
        for (int i = 0; i < samples; ++i)
            plot.addSample(span * i / samples, {1000 * std::sin(i * 0.001) + (i % 97)});
        plot.showRange(0, span);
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
    return written ? 0 : 1;
}
