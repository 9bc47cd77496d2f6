// stats: the figures of a recording file, read as the plot window reads it.

#include "CtlSession.h"

#include "util/FileReading.h"
#include "plotdata/EngineeringUnits.h"
#include "recording/RecordingFile.h"
#include "plotdata/SpanStatistics.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <limits>

namespace zlt::ctl {

namespace {

// Returns `fallback` when the option is absent. Otherwise the text must parse as a finite number
// of seconds, or the command ends with a usage error (exit 2). A word, an infinity or a NaN is
// refused; a value such as "2.5" gives 2.5.
double secondsOption(Session &s, const QString &name, double fallback)
{
    if (!s.isSet(name))
        return fallback;
    bool ok = false;
    const double value = s.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        usage(QStringLiteral("stats: --%1 wants seconds, not '%2'").arg(name, s.value(name)));
    return value;
}

// JSON has no NaN literal, so a NaN figure is written as null.
QJsonValue jsonFigure(double value)
{
    return std::isnan(value) ? QJsonValue() : QJsonValue(value);
}

QString textFigure(double value)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'g', 10);
}

} // namespace

void runStats(Session &s)
{
    const QString path = s.argument(1, QStringLiteral("FILE"));
    s.noMoreThan(2);
    // Unset bounds are minus and plus infinity, so every record is kept. Equal bounds keep only
    // records at exactly that second.
    const double from = secondsOption(s, QStringLiteral("from"), -std::numeric_limits<double>::infinity());
    const double to = secondsOption(s, QStringLiteral("to"), std::numeric_limits<double>::infinity());
    if (from > to)
        usage(QStringLiteral("stats: --from %1 is after --to %2").arg(from).arg(to));
    // Without --units, figures are in counts. Any other kind must be one that unitKinds() lists.
    const QString kind = s.isSet(QStringLiteral("units")) ? s.value(QStringLiteral("units")) : QStringLiteral("counts");
    if (!unitKinds().contains(kind))
        usage(QStringLiteral("stats: --units wants degrees, revolutions or counts, not '%1'").arg(kind));

    // The unit of each channel follows the resolution of each opening's header;
    // positions that wrap at it are followed across the wrap within each opening.
    QList<SpanStatistics> figures;
    // All four lists are indexed by channel and sized again whenever a new header line is met.
    QList<EngineeringUnit> units;
    std::vector<Unwrapper> unwrappers;
    QList<int32_t> turn;  // the resolution each channel was last unwrapped at; 0: not unwrapped
    // -1 means no header has been seen yet, so the first kept record sets up the per-channel
    // state.
    qint64 unitsOfLine = -1;
    QString unitError;
    // Called for each record with its time, its header and one value per channel. Records outside
    // --from..--to return before the header check, so a header whose records all fall outside the
    // window never touches the state.
    RecordingParser parser([&](double seconds, const RecordingHeader &header, const double *values) {
        if (seconds < from || seconds > to)
            return;
        // A new header line restarts each channel's unit and unwrapper. The figures are only
        // resized, not cleared, so statistics go on across openings while unwrapping starts again
        // in each one.
        if (header.line != unitsOfLine) {
            unitsOfLine = header.line;
            units.resize(header.channels());
            figures.resize(header.channels());
            unwrappers.resize(size_t(header.channels()));
            turn.resize(header.channels());
            for (int c = 0; c < header.channels(); ++c) {
                QString error;
                // Only the first unit error is kept, tagged with the header's line. The reading
                // callback then sees it and stops feeding.
                if (!readyMadeUnit(kind, header.resolution(c), units[c], error) && unitError.isEmpty())
                    unitError = QStringLiteral("%1 at line %2").arg(error).arg(header.line);
                // 0 makes the unwrapper leave values as they are for models whose positions do not
                // wrap.
                turn[c] = positionsWrap(header.model) ? header.resolution(c) : 0;
                unwrappers[size_t(c)].restart(turn[c]);
            }
        }
        // Each raw value is unwrapped first and then converted to the chosen unit, so wraps are
        // followed in counts.
        for (int c = 0; c < header.channels(); ++c)
            figures[c].add(units[c].apply(unwrappers[size_t(c)](values[c])));
    });

    // A FIFO is read as far as its writer goes; SIGINT or SIGTERM ends the wait for more.
    const FileReadEnd read = readFileUntil(QFile::encodeName(path).toStdString(), 1 << 20,
                                           [&](const char *bytes, size_t size) {
                                               // Returning false ends the read as soon as the
                                               // parser refuses the input or a unit cannot be made.
                                               parser.feed(bytes, qint64(size));
                                               return parser.refused().isEmpty() && unitError.isEmpty();
                                           },
                                           stopRequested);
    // Being stopped by a signal is reported with the default "port" band. A read error is put in
    // the "argument" band because the path came from the command line.
    if (read.stopped)
        failure(QStringLiteral("stats: stopped while reading %1").arg(path));
    if (read.error != 0)
        failure(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(read.error))),
                QStringLiteral("argument"));
    // finish() runs before the final refusal check, so the end of the input is judged too.
    parser.finish();
    if (!parser.refused().isEmpty())
        failure(QStringLiteral("%1 is not a recording: %2").arg(path, parser.refused()), QStringLiteral("argument"));
    if (!unitError.isEmpty())
        failure(QStringLiteral("%1: %2").arg(path, unitError), QStringLiteral("argument"));

    // The lists are sized to the channel names. A file whose records all fell outside the window
    // then still gets one row per channel, with a count of 0 and empty figures.
    const QStringList names = parser.channelNames();
    figures.resize(names.size());
    units.resize(names.size());
    unwrappers.resize(size_t(names.size()));
    turn.resize(names.size());
    // Only the first header's model decides whether "wraps" appears in the JSON.
    const bool wrapping = positionsWrap(parser.headers().front().model);
    // For units other than counts, the name comes from channel 0. value(0) gives a default unit
    // when the list is empty.
    const QString unitName = kind == QLatin1String("counts") ? kind : units.value(0).unit;
    if (s.json()) {
        QJsonArray channels;
        for (qsizetype c = 0; c < names.size(); ++c) {
            const SpanStatistics &f = figures[c];
            QJsonObject channel{{QStringLiteral("channel"), names[c]},
                                {QStringLiteral("count"), qint64(f.count())},
                                {QStringLiteral("minimum"), jsonFigure(f.minimum())},
                                {QStringLiteral("maximum"), jsonFigure(f.maximum())},
                                {QStringLiteral("mean"), jsonFigure(f.mean())},
                                {QStringLiteral("sd"), jsonFigure(f.standardDeviation())},
                                {QStringLiteral("peak_to_peak"), jsonFigure(f.peakToPeak())}};
            if (wrapping)
                channel.insert(QStringLiteral("wraps"), qint64(unwrappers[size_t(c)].wraps()));
            channels.append(channel);
        }
        const RecordingHeader &header = parser.headers().front();
        // The first damaged line and its reason are added only when at least one record was
        // damaged.
        QJsonObject damaged{{QStringLiteral("count"), parser.damaged()}};
        if (parser.damaged()) {
            damaged.insert(QStringLiteral("first_line"), parser.firstDamagedLine());
            damaged.insert(QStringLiteral("reason"), parser.firstDamagedReason());
        }
        s.object(QJsonObject{{QStringLiteral("file"), path},
                             {QStringLiteral("model"), header.model},
                             {QStringLiteral("serial"), header.serial},
                             {QStringLiteral("address"), header.address},
                             {QStringLiteral("records"), parser.records()},
                             {QStringLiteral("units"), kind},
                             {QStringLiteral("channels"), channels},
                             {QStringLiteral("damaged"), damaged}});
        return;
    }
    // The text form is a header row, then one tab-separated row per channel.
    s.line({QStringLiteral("channel"), QStringLiteral("count"), QStringLiteral("minimum"), QStringLiteral("maximum"),
            QStringLiteral("mean"), QStringLiteral("sd"), QStringLiteral("peak_to_peak"), QStringLiteral("unit")});
    for (qsizetype c = 0; c < names.size(); ++c) {
        const SpanStatistics &f = figures[c];
        s.line({names[c], QString::number(f.count()), textFigure(f.minimum()), textFigure(f.maximum()),
                textFigure(f.mean()), textFigure(f.standardDeviation()), textFigure(f.peakToPeak()),
                units[c].unit.isEmpty() ? unitName : units[c].unit});
    }
    // A note is written only for channels that wrapped at least once. turn[c] is the resolution of
    // the last opening in which that channel was unwrapped.
    for (qsizetype c = 0; c < names.size(); ++c) {
        if (const int64_t wraps = unwrappers[size_t(c)].wraps(); wraps > 0)
            s.write(unwrapNote(names[c], wraps, turn[c]) + u'\n');
    }
    if (parser.damaged())
        s.write(parser.damageText() + u'\n');
}

} // namespace zlt::ctl
