/*
 * Builds the three reports of a finished run from a RunResult: a JUnit XML document, a printable
 * HTML page, and one CSV row per device added to a running log. checkReportPaths probes each
 * destination and collects a message for every path that could not be written, so it can be
 * checked ahead of writing. writeReports writes the JUnit and HTML reports whole through
 * QSaveFile. For the CSV log it reads the existing file, adds the new rows and replaces the whole
 * file, putting the HTML report's absolute path in each row. Times go out in UTC, with local times
 * beside them where people read them.
 */
#include "Reports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>
#include <numeric>

namespace zlt::station {

namespace {

// The log's header, in the order csvRows writes its fields. checkReportPaths compares an existing
// log's first line with it, so changing a column makes every earlier log be refused.
const QStringList kCsvColumns{
    QStringLiteral("started_utc"), QStringLiteral("started_local"), QStringLiteral("finished_utc"),
    QStringLiteral("plan"),        QStringLiteral("plan_sha256"),   QStringLiteral("operator"),
    QStringLiteral("station"),     QStringLiteral("line"),          QStringLiteral("address"),
    QStringLiteral("model"),       QStringLiteral("serial"),        QStringLiteral("firmware"),
    QStringLiteral("verdict"),     QStringLiteral("failed_step"),   QStringLiteral("reason"),
    QStringLiteral("steps"),       QStringLiteral("passed"),        QStringLiteral("failed"),
    QStringLiteral("errors"),      QStringLiteral("skipped"),       QStringLiteral("seconds"),
    QStringLiteral("report"),
};

// ISO 8601 UTC with milliseconds and a "Z" suffix. An invalid time gives an empty field rather
// than a malformed one.
QString utcText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

// The local time's offset from UTC: "+02:00".
QString offsetText(const QDateTime &local)
{
    // offsetFromUtc is in seconds. For -9000 the sign is "-", 9000 / 3600 = 2 hours and 9000 %
    // 3600 / 60 = 30 minutes, giving "-02:30". Taking the sign apart from the magnitude keeps it
    // for offsets under an hour: -1800 becomes "-00:30".
    const int offset = local.offsetFromUtc();
    return (offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        + QStringLiteral("%1:%2").arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0')).arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
}

// "2026-05-04T12:00:00.000+02:00".
QString localText(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    const QDateTime local = time.toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + offsetText(local);
}

// "2026-05-04 10:00:00 UTC" and "2026-05-04 12:00:00 +02:00" for people.
QString utcWords(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

QString localWords(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + offsetText(local);
}

QString secondsText(double seconds)
{
    // Always three decimals, so 1.5 becomes "1.500" in every report.
    return QString::number(seconds, 'f', 3);
}

QString deviceTitle(const DeviceUnderTest &d)
{
    return QStringLiteral("%1 at address %2").arg(d.name()).arg(d.address);
}

QString failedStepText(const DeviceResult &d)
{
    // A negative failedStep means no step failed, and the CSV field is left empty. Otherwise it
    // indexes this device's own steps.
    if (d.failedStep < 0)
        return {};
    const StepResult &s = d.steps[size_t(d.failedStep)];
    return QStringLiteral("%1 %2").arg(s.number).arg(s.name);
}

// What a report says about a step beside its outcome.
QString stepDetail(const StepResult &s)
{
    // Empty when the step has no message, measurement or limits; otherwise one line for each part
    // present.
    QStringList lines;
    if (!s.message.isEmpty())
        lines << s.message;
    if (!s.measured.isEmpty())
        lines << QStringLiteral("measured: ") + s.measured;
    if (!s.limits.isEmpty())
        lines << QStringLiteral("limits: ") + s.limits;
    return lines.join(u'\n');
}

QString csvField(const QString &field)
{
    // A field holding a comma, quote, CR or LF, or with leading or trailing whitespace, is quoted
    // with its inner quotes doubled: say "hi", ok becomes "say ""hi"", ok". Quoting edge spaces
    // stops readers that trim fields from changing them.
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') && !field.contains(u'\r')
        && field.trimmed() == field)
        return field;
    QString quoted = field;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray csvLine(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &f : fields)
        quoted << csvField(f);
    // Fields are joined with commas, encoded as UTF-8 and ended with CRLF, as RFC 4180 specifies.
    return quoted.join(u',').toUtf8() + "\r\n";
}

// Escapes &, <, > and quotes, so the text is fit for both element content and attribute values.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// An existing file's first line, without its end.
QByteArray firstLine(const QString &path, QString &error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        error = in.errorString();
        return {};
    }
    // Reads only a bounded prefix, so a large file without newlines is not read whole. Both CR and
    // LF are stripped, so a log saved with either line end compares alike.
    QByteArray line = in.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Writes `bytes` whole to `path`: a temporary file beside it, renamed over it.
QString writeWhole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file, and commit renames it over the path. On any failure
    // the old file is left as it was. An empty return means success, and writeReports' note
    // ignores it.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    return {};
}

// Embedded in each HTML report so the page stands alone. @page sets A4 printing, and
// section.device starts each device on a new page. Verdict and outcome texts are used directly as
// class names, which is why the colour rules list both capitalised and lowercase names.
const char *const kStyle = R"(
@page { size: A4; margin: 14mm 12mm; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 9.5pt; color: #000; margin: 0; }
@media screen { body { max-width: 186mm; margin: 1em auto; } }
h1 { font-size: 16pt; margin: 0 0 6pt 0; }
h2 { font-size: 13pt; margin: 10pt 0 4pt 0; }
table { border-collapse: collapse; width: 100%; margin-bottom: 8pt; }
th, td { border: 0.5pt solid #888; padding: 2pt 4pt; text-align: left; vertical-align: top; }
th { background: #eee; }
tr { break-inside: avoid; }
table.facts th { width: 32mm; }
code { font-size: 8.5pt; word-break: break-all; }
.verdict { font-weight: bold; }
p.verdict { font-size: 30pt; margin: 4pt 0; }
.PASS, .pass { color: #05660b; }
.FAIL, .fail { color: #b00000; }
.ERROR, .error { color: #a05000; }
.skipped { color: #666; }
section.device { break-before: page; }
)";

} // namespace

// The first pass totals steps, outcomes and seconds over all devices. A start element's attributes
// must be written before its children, so the totals are needed before any testsuite is written.
QByteArray junitReport(const RunResult &run)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
    for (const DeviceResult &d : run.devices) {
        tests += int(d.steps.size());
        failures += d.count(Outcome::Fail);
        errors += d.count(Outcome::Error);
        skipped += d.count(Outcome::Skipped);
        seconds += d.seconds();
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), run.planName);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), secondsText(seconds));
    // JUnit's timestamps are times without a zone: UTC here.
    xml.writeAttribute(QStringLiteral("timestamp"), run.started.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    // JUnit tools split classname at dots into package levels. Replacing the plan name's dots
    // keeps the plan as one level, giving "<plan>.<model>-<serial>".
    const QString planClass = QString(run.planName).replace(u'.', u'_');
    for (const DeviceResult &d : run.devices) {
        // One testsuite for each device, with one testcase for each of its steps.
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), deviceTitle(d.device));
        xml.writeAttribute(QStringLiteral("tests"), QString::number(d.steps.size()));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(d.count(Outcome::Fail)));
        xml.writeAttribute(QStringLiteral("errors"), QString::number(d.count(Outcome::Error)));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(d.count(Outcome::Skipped)));
        xml.writeAttribute(QStringLiteral("time"), secondsText(d.seconds()));
        xml.writeAttribute(QStringLiteral("timestamp"), d.started.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        xml.writeAttribute(QStringLiteral("hostname"), run.info.station);
        xml.writeStartElement(QStringLiteral("properties"));
        const QList<std::pair<QString, QString>> properties{
            {QStringLiteral("plan"), run.planName},
            {QStringLiteral("plan_sha256"), QString::fromLatin1(run.planSha256)},
            {QStringLiteral("operator"), run.info.operatorName},
            {QStringLiteral("station"), run.info.station},
            {QStringLiteral("line"), run.info.line},
            {QStringLiteral("model"), d.device.model()},
            {QStringLiteral("serial"), QString::number(d.device.serial)},
            {QStringLiteral("firmware"), d.device.firmware()},
            {QStringLiteral("address"), QString::number(d.device.address)},
            {QStringLiteral("verdict"), verdictText(d.verdict)},
        };
        for (const auto &[name, value] : properties) {
            xml.writeEmptyElement(QStringLiteral("property"));
            xml.writeAttribute(QStringLiteral("name"), name);
            xml.writeAttribute(QStringLiteral("value"), value);
        }
        xml.writeEndElement();
        const QString className = QStringLiteral("%1.%2-%3").arg(planClass, d.device.model()).arg(d.device.serial);
        for (const StepResult &s : d.steps) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("name"), QStringLiteral("step %1: %2").arg(s.number).arg(s.name));
            xml.writeAttribute(QStringLiteral("classname"), className);
            xml.writeAttribute(QStringLiteral("time"), secondsText(s.seconds));
            // Fail becomes a failure element of type "limit", and Error becomes an error element.
            // Both carry the message as an attribute and the full step detail as text.
            if (s.outcome == Outcome::Fail || s.outcome == Outcome::Error) {
                xml.writeStartElement(s.outcome == Outcome::Fail ? QStringLiteral("failure") : QStringLiteral("error"));
                xml.writeAttribute(QStringLiteral("message"), s.message);
                xml.writeAttribute(QStringLiteral("type"), s.outcome == Outcome::Fail ? QStringLiteral("limit")
                                                                                      : QStringLiteral("error"));
                xml.writeCharacters(stepDetail(s));
                xml.writeEndElement();
            } else if (s.outcome == Outcome::Skipped) {
                xml.writeEmptyElement(QStringLiteral("skipped"));
                xml.writeAttribute(QStringLiteral("message"), s.message);
            }
            // Every step that ran gets system-out, passes included, so the measured values of
            // passing steps are kept too.
            if (s.outcome != Outcome::Skipped)
                xml.writeTextElement(QStringLiteral("system-out"), stepDetail(s));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

// Built as one QString and encoded to UTF-8. The reserve guesses 4 kB plus 1 kB per device to
// limit reallocation. Plan name, operator, station, line, reason, step name, measured and limits
// all pass through esc.
QByteArray htmlReport(const RunResult &run)
{
    QString h;
    h.reserve(4096 + 1024 * int(run.devices.size()));
    h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Test report: %1</title>\n"
                        "<style>%2</style>\n</head>\n<body>\n")
             .arg(esc(run.planName), QString::fromLatin1(kStyle));
    h += QStringLiteral("<h1>Test report: %1</h1>\n<table class=\"facts\">\n").arg(esc(run.planName));
    // Inserts the value as given, so each caller escapes what needs it, and markup such as code or
    // br tags passes through.
    const auto fact = [&h](const QString &name, const QString &value) {
        h += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(name, value);
    };
    // Shows the plan's file path when it was read from a file, otherwise its name.
    fact(QStringLiteral("Plan"), esc(run.planPath.isEmpty() ? run.planName : run.planPath));
    fact(QStringLiteral("Plan SHA-256"), QStringLiteral("<code>%1</code>").arg(QString::fromLatin1(run.planSha256)));
    fact(QStringLiteral("Operator"), esc(run.info.operatorName));
    fact(QStringLiteral("Station"), esc(run.info.station));
    fact(QStringLiteral("Line"), esc(run.info.line));
    fact(QStringLiteral("Started"), QStringLiteral("%1<br>%2 local").arg(utcWords(run.started), localWords(run.started)));
    fact(QStringLiteral("Finished"), QStringLiteral("%1<br>%2 local").arg(utcWords(run.finished), localWords(run.finished)));
    // Shows the device count and the count of each verdict, with a note added when run.stopped is
    // set.
    fact(QStringLiteral("Result"), QStringLiteral("%1 devices: <span class=\"PASS\">%2 PASS</span>, <span class=\"FAIL\">%3 "
                                                  "FAIL</span>, <span class=\"ERROR\">%4 ERROR</span>%5")
                                       .arg(run.devices.size())
                                       .arg(run.count(Verdict::Pass))
                                       .arg(run.count(Verdict::Fail))
                                       .arg(run.count(Verdict::Error))
                                       .arg(run.stopped ? QStringLiteral("; the run was stopped") : QString()));
    h += QStringLiteral("</table>\n<h2>Devices</h2>\n<table class=\"devices\">\n<tr><th>Address</th><th>Model</th>"
                        "<th>Serial</th><th>Firmware</th><th>Verdict</th><th>First failed step</th></tr>\n");
    for (const DeviceResult &d : run.devices) {
        const QString verdict = verdictText(d.verdict);
        // One summary row per device. The verdict text is both the cell's class and its content,
        // and the last column shows the device's reason.
        h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td class=\"verdict %5\">%5</td><td>%6</td></tr>\n")
                 .arg(d.device.address)
                 .arg(d.device.model())
                 .arg(d.device.serial)
                 .arg(d.device.firmware(), verdict, esc(d.reason));
    }
    h += QStringLiteral("</table>\n");
    for (const DeviceResult &d : run.devices) {
        const QString verdict = verdictText(d.verdict);
        // One section per device; the stylesheet starts each on a new page when printed.
        h += QStringLiteral("<section class=\"device\">\n<h2>%1</h2>\n<p class=\"verdict %2\">%2</p>\n")
                 .arg(esc(deviceTitle(d.device)), verdict);
        if (!d.reason.isEmpty())
            h += QStringLiteral("<p>%1</p>\n").arg(esc(d.reason));
        h += QStringLiteral("<p>Firmware %1. Started %2 (%3 local), %4 s.</p>\n")
                 .arg(d.device.firmware(), utcWords(d.started), localWords(d.started), secondsText(d.seconds()));
        h += QStringLiteral("<table class=\"steps\">\n<tr><th>#</th><th>Step</th><th>Result</th><th>Measured</th>"
                            "<th>Limits</th><th>Started (UTC)</th><th>s</th></tr>\n");
        for (const StepResult &s : d.steps) {
            const QString outcome = outcomeText(s.outcome);
            // The step's message is added in italics, after a line break only when there is a
            // measured value to separate it from.
            QString measured = esc(s.measured);
            if (!s.message.isEmpty())
                measured += (measured.isEmpty() ? QString() : QStringLiteral("<br>")) + QStringLiteral("<em>%1</em>").arg(esc(s.message));
            // A skipped step shows no seconds, and a step without a valid start time shows an
            // empty start.
            h += QStringLiteral("<tr><td>%1</td><td>%2</td><td class=\"%3\">%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td></tr>\n")
                     .arg(s.number)
                     .arg(esc(s.name), outcome, measured, esc(s.limits),
                          s.started.isValid() ? s.started.toUTC().toString(QStringLiteral("HH:mm:ss.zzz")) : QString(),
                          s.outcome == Outcome::Skipped ? QString() : secondsText(s.seconds));
        }
        h += QStringLiteral("</table>\n</section>\n");
    }
    h += QStringLiteral("</body>\n</html>\n");
    return h.toUtf8();
}

// Used both to start a new log and to recognise an existing one.
QByteArray csvHeader()
{
    return csvLine(kCsvColumns);
}

// One row per device, with fields in kCsvColumns order. Every row of the run gets the same
// htmlPath in its report column.
QByteArray csvRows(const RunResult &run, const QString &htmlPath)
{
    QByteArray rows;
    for (const DeviceResult &d : run.devices) {
        rows += csvLine({utcText(d.started), localText(d.started), utcText(d.finished), run.planName,
                         QString::fromLatin1(run.planSha256), run.info.operatorName, run.info.station, run.info.line,
                         QString::number(d.device.address), d.device.model(), QString::number(d.device.serial),
                         d.device.firmware(), verdictText(d.verdict), failedStepText(d), d.reason,
                         QString::number(d.steps.size()), QString::number(d.count(Outcome::Pass)),
                         QString::number(d.count(Outcome::Fail)), QString::number(d.count(Outcome::Error)),
                         QString::number(d.count(Outcome::Skipped)), secondsText(d.seconds()), htmlPath});
    }
    return rows;
}

// Returns one message per refused path; an empty path means that report is not wanted and is
// skipped. The list's order matters, because the last entry is taken as the CSV log below.
QStringList checkReportPaths(const ReportPaths &paths)
{
    QStringList problems;
    const QList<std::pair<QString, QString>> reports{
        {QStringLiteral("JUnit report"), paths.junit},
        {QStringLiteral("HTML report"), paths.html},
        {QStringLiteral("CSV log"), paths.csv},
    };
    QStringList seen;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const QString &what = reports[i].first;
        const QString &path = reports[i].second;
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        const QString absolute = info.absoluteFilePath();
        const auto refuse = [&](const QString &why) {
            problems << QStringLiteral("cannot write the %1 %2: %3").arg(what, path, why);
        };
        // Absolute paths are compared, so "a.html" and "./a.html" collide. The first report to
        // claim a file keeps it, and later ones are refused.
        if (seen.contains(absolute)) {
            refuse(QStringLiteral("another report goes to the same file"));
            continue;
        }
        seen << absolute;
        if (info.isDir()) {
            refuse(QStringLiteral("it is a folder"));
            continue;
        }
        // The parent must be an existing folder, because QSaveFile creates its temporary file
        // there.
        const QFileInfo folder(info.absolutePath());
        if (!folder.isDir()) {
            refuse(folder.exists() ? QStringLiteral("%1 is not a folder").arg(folder.filePath())
                                   : QStringLiteral("the folder %1 does not exist").arg(folder.filePath()));
            continue;
        }
        if (info.exists() && !info.isWritable()) {
            refuse(QStringLiteral("the file is read-only"));
            continue;
        }
        // A new file beside it, as the report will be written.
        QSaveFile probe(path);
        if (!probe.open(QIODevice::WriteOnly)) {
            refuse(probe.errorString());
            continue;
        }
        // Discarding the temporary file leaves nothing new on disk and any existing file
        // unchanged.
        probe.cancelWriting();
        // Only for the CSV log, and only when it already has content, since rows will be added
        // under its existing header. Its first line must then match csvHeader exactly, so a log
        // written with different columns is refused. A new or empty file is accepted and gets the
        // header when written.
        if (i == reports.size() - 1 && info.exists() && info.size() > 0) {
            QString error;
            const QByteArray line = firstLine(path, error);
            if (!error.isEmpty())
                refuse(error);
            else if (line + "\r\n" != csvHeader())
                refuse(QStringLiteral("it is not a test log (its first line is not the header of one)"));
        }
    }
    return problems;
}

// Each report is written independently, and a failure is collected without stopping the others.
// The one exception is an unreadable existing CSV log, which returns at once after the JUnit and
// HTML reports are already written.
QStringList writeReports(const RunResult &run, const ReportPaths &paths)
{
    QStringList errors;
    const auto note = [&errors](const QString &error) {
        if (!error.isEmpty())
            errors << error;
    };
    if (!paths.junit.isEmpty())
        note(writeWhole(paths.junit, junitReport(run)));
    if (!paths.html.isEmpty())
        note(writeWhole(paths.html, htmlReport(run)));
    if (!paths.csv.isEmpty()) {
        QByteArray log;
        QFile existing(paths.csv);
        // The log is read whole and replaced through writeWhole rather than appended in place, so
        // a failed write leaves the old log intact. The cost is memory that grows with the log.
        if (existing.exists()) {
            if (!existing.open(QIODevice::ReadOnly)) {
                errors << QStringLiteral("cannot read %1: %2").arg(paths.csv, existing.errorString());
                return errors;
            }
            log = existing.readAll();
        }
        // An empty or new log starts with the header. An existing log without a final newline gets
        // CRLF, so the first new row does not join its last line.
        if (log.isEmpty())
            log = csvHeader();
        else if (!log.endsWith('\n'))
            log += "\r\n";
        // The absolute path lets the log's report column locate the HTML file from any working
        // folder; it is empty when no HTML report is written.
        const QString html = paths.html.isEmpty() ? QString() : QFileInfo(paths.html).absoluteFilePath();
        note(writeWhole(paths.csv, log + csvRows(run, html)));
    }
    return errors;
}

} // namespace zlt::station
