// Reading a bus settings file that holds one device many times over, as a
// damaged or hand-made file may: the time of a 600 kB file of 3000 copies, and
// how the time grows with the file (ten times the copies over ten times the
// time of the smaller one; 1 is linear).

#include "BenchRow.h"

#include "session/DeviceSettings.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>

using namespace zlt;

namespace {

QByteArray copies(int count)
{
    const QByteArray device = R"({"model": "T7", "serial": 100, "firmware": "2.10", "address": 3, "baud_rate": 9600, )"
                              R"("saved": "2026-12-17T09:30:00Z", "settings": {"mode": 4, "resolution": 1000}})";
    QByteArray text = R"({"format_version": 1, "devices": [)";
    for (int i = 0; i < count; ++i)
        text += (i ? ", " : "") + device;
    return text + "]}";
}

double parseMs(const QByteArray &text)
{
    const auto start = std::chrono::steady_clock::now();
    const settings::SettingsFile file = settings::parseFile(text);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (file.ok())
        std::fprintf(stderr, "a file of copies was taken\n");
    return ms;
}

} // namespace

int main()
{
    const QByteArray large = copies(3000);
    const QByteArray small = copies(300);
    std::vector<double> largeMs, growth;
    for (int round = 0; round < 5; ++round) {
        const double smallMs = parseMs(small);
        largeMs.push_back(parseMs(large));
        growth.push_back(largeMs.back() / (10 * smallMs));
    }
    std::printf("%lld bytes, 3000 copies: %.1f ms\n", static_cast<long long>(large.size()),
                bench::quantile(largeMs, 0.5));
    const bool written = bench::addRow("settings_3000_copies", "ms", largeMs, "< 1000")
        && bench::addRow("settings_growth_10x", "ratio", growth, "< 2");
    return written ? 0 : 1;
}
