// The reports of a run: JUnit XML read back with Qt's XML reader, the HTML
// page's facts, the CSV log appended run after run, and report paths that
// cannot be written said before a run.

#include "station/Reports.h"
#include "support/TestFiles.h"

#include "model/DeviceTypes.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace zlt;
using namespace zlt::station;

namespace {

// Builds a step result with a one-based number and a zero-based step index, so step(2, ...) has
// index 1. A skipped step gets no start time, duration, measured text or limits. Any other step
// starts at second `number` past 10:00 UTC, lasts 0.25 s and carries the same measured and limits
// texts.
StepResult step(int number, const QString &name, Outcome outcome, const QString &message = {})
{
    StepResult s;
    s.number = number;
    s.step = number - 1;
    s.name = name;
    s.outcome = outcome;
    s.message = message;
    if (outcome != Outcome::Skipped) {
        s.started = QDateTime(QDate(2026, 5, 4), QTime(10, 0, number), Qt::UTC);
        s.seconds = 0.25;
        s.measured = QStringLiteral("mean 5 (2 reads)");
        s.limits = QStringLiteral("mean <= 4");
    }
    return s;
}

// Three devices: one passed, one failed (a step skipped after it), one erred.
RunResult sampleRun()
{
    RunResult run;
    // The name holds <, >, & and double quotes, so the XML and HTML tests can show that it is
    // escaped and read back unchanged.
    run.planName = QStringLiteral("Line <A> & \"B\"");
    run.planPath = QStringLiteral("/plans/a.json");
    run.planSha256 = QByteArray(64, 'a');
    run.info = RunInfo{QStringLiteral("Ada, L."), QStringLiteral("bench-7"), QStringLiteral("/dev/ttyUSB0")};
    run.started = QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);
    run.finished = run.started.addSecs(30);
    // Adds a device with the run's start, a finish 1.5 s later, and a reason built from its first
    // failed or erred step.
    const auto device = [&](int32_t type, int32_t serial, int32_t address, Verdict verdict, std::vector<StepResult> steps) {
        DeviceResult d;
        // Firmware 0x0105 is printed as "1.05" in the reports.
        d.device = DeviceUnderTest{0, type, serial, 0x0105, address};
        d.verdict = verdict;
        d.steps = std::move(steps);
        d.started = run.started;
        d.finished = run.started.addMSecs(1500);
        // The loop stops at the first Fail or Error, which is why it tests failedStep < 0. For the
        // QC4 this gives failedStep 1 and the reason "step 2 measure position port 1: mean 5 is
        // outside <= 4, \"too far\"".
        for (size_t i = 0; i < d.steps.size() && d.failedStep < 0; ++i) {
            if (d.steps[i].outcome == Outcome::Fail || d.steps[i].outcome == Outcome::Error) {
                d.failedStep = int(i);
                d.reason = QStringLiteral("step %1 %2: %3").arg(d.steps[i].number).arg(d.steps[i].name, d.steps[i].message);
            }
        }
        run.devices.push_back(d);
    };
    // The steps total 2 + 3 + 2 = 7, with 1 failure, 1 error and 2 skipped, which are the counts
    // the JUnit test expects at the top.
    device(TypeT7, 1234, 3, Verdict::Pass, {step(1, "identify", Outcome::Pass), step(2, "measure position", Outcome::Pass)});
    device(TypeQC4, 1235, 0, Verdict::Fail,
           {step(1, "identify", Outcome::Pass), step(2, "measure position port 1", Outcome::Fail, "mean 5 is outside <= 4, \"too far\""),
            step(3, "wait 10 ms", Outcome::Skipped, "not run: step 2 failed")});
    device(TypeW6, 1237, 10, Verdict::Error,
           {step(1, "set output", Outcome::Error, "W6SetOutput: no answer from the device at address 10"),
            step(2, "expect inputs", Outcome::Skipped, "not run: step 1 erred")});
    return run;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unopenable file reads as empty, so a missing report fails the comparison instead of
    // stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// RFC 4180 fields of one CSV record (no line breaks inside fields here).
QStringList csvFields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // Inside quotes, a doubled quote is one literal quote and the index skips the second. For
        // example, "a ""b""",c gives a "b" and c.
        if (quoted && c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
            field += u'"';
            ++i;
        } else if (c == u'"') {
            // A lone quote only switches quoting and is not kept in the field.
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field is added after the loop, so a trailing comma gives an empty last field.
    fields << field;
    return fields;
}

} // namespace

class TestStationReports : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // A suite per device and a case per step; the counts are those of the
    // steps; a failure and an error carry their reason, the measured value
    // and the limits; properties name the plan, its hash and who and where.
    void junit()
    {
        // The report bytes are read back with an independent XML reader, so escaping and structure
        // are checked as a consumer sees them.
        QXmlStreamReader xml(junitReport(sampleRun()));
        struct Suite {
            QXmlStreamAttributes attributes;
            QMap<QString, QString> properties;
            // Each case starts as a pass and is rewritten when a failure, error or skipped child
            // follows.
            QStringList cases;  // "name: result[: message]"
        };
        QXmlStreamAttributes top;
        QList<Suite> suites;
        QString detail;
        while (!xml.atEnd()) {
            // Only start elements are used; text and end tags are skipped.
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = xml.name();
            if (name == u"testsuites") {
                top = xml.attributes();
            } else if (name == u"testsuite") {
                // Properties and cases are attached to the most recent suite, which relies on each
                // one sitting inside a testsuite.
                suites.append({xml.attributes(), {}, {}});
            } else if (name == u"property") {
                suites.back().properties.insert(xml.attributes().value("name").toString(),
                                                xml.attributes().value("value").toString());
            } else if (name == u"testcase") {
                suites.back().cases << xml.attributes().value("name").toString() + ": pass";
            } else if (name == u"failure" || name == u"error" || name == u"skipped") {
                QString &last = suites.back().cases.back();
                last.replace(": pass", ": " + name.toString() + ": " + xml.attributes().value("message").toString());
                if (name == u"failure")
                    detail = xml.readElementText();
            }
        }
        // Reaching the end with no error shows the whole document is well-formed.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The reader unescapes the attribute, so equality with the raw name shows the quoting
        // round-trips.
        QCOMPARE(top.value("name").toString(), QString("Line <A> & \"B\""));
        QCOMPARE(top.value("tests").toString(), QString("7"));
        QCOMPARE(top.value("failures").toString(), QString("1"));
        QCOMPARE(top.value("errors").toString(), QString("1"));
        QCOMPARE(top.value("skipped").toString(), QString("2"));
        QCOMPARE(suites.size(), 3);
        // A suite is named by model, serial and address.
        QCOMPARE(suites[1].attributes.value("name").toString(), QString("QC4 #1235 at address 0"));
        QCOMPARE(suites[1].attributes.value("tests").toString(), QString("3"));
        QCOMPARE(suites[1].attributes.value("failures").toString(), QString("1"));
        QCOMPARE(suites[1].attributes.value("skipped").toString(), QString("1"));
        QCOMPARE(suites[1].attributes.value("hostname").toString(), QString("bench-7"));
        // The timestamp is the run's UTC start with no zone suffix.
        QCOMPARE(suites[1].attributes.value("timestamp").toString(), QString("2026-05-04T10:00:00"));
        QCOMPARE(suites[1].cases, (QStringList{"step 1: identify: pass",
                                               "step 2: measure position port 1: failure: mean 5 is outside <= 4, \"too far\"",
                                               "step 3: wait 10 ms: skipped: not run: step 2 failed"}));
        // The text carries the message, then "measured:" and "limits:" lines.
        QCOMPARE(detail, QString("mean 5 is outside <= 4, \"too far\"\nmeasured: mean 5 (2 reads)\nlimits: mean <= 4"));
        QCOMPARE(suites[2].cases.first(),
                 QString("step 1: set output: error: W6SetOutput: no answer from the device at address 10"));
        // The verdict is written in capitals as a property of each suite.
        QCOMPARE(suites[2].properties.value("verdict"), QString("ERROR"));
        QCOMPARE(suites[0].properties.value("plan_sha256"), QString(64, u'a'));
        QCOMPARE(suites[0].properties.value("operator"), QString("Ada, L."));
        QCOMPARE(suites[0].properties.value("line"), QString("/dev/ttyUSB0"));
        QCOMPARE(suites[0].properties.value("serial"), QString("1234"));
        QCOMPARE(suites[0].properties.value("firmware"), QString("1.05"));
    }

    // The page names the plan (escaped), its hash, who, where, when in UTC
    // and local time, and each device's verdict; a page per device on A4.
    void html()
    {
        // The page is decoded as UTF-8 and then searched for plain text.
        const QString page = QString::fromUtf8(htmlReport(sampleRun()));
        const QDateTime started(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);
        for (const QString &text :
             {QString("<title>Test report: Line &lt;A&gt; &amp; &quot;B&quot;</title>"), QString(64, u'a'),
              QString("Ada, L."), QString("bench-7"), QString("/dev/ttyUSB0"), QString("2026-05-04 10:00:00 UTC"),
              started.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"), QString("@page { size: A4;"),
              QString("<p class=\"verdict FAIL\">FAIL</p>"), QString("<p class=\"verdict ERROR\">ERROR</p>"),
              QString("<td class=\"verdict PASS\">PASS</td>"),
              QString("step 2 measure position port 1: mean 5 is outside &lt;= 4, &quot;too far&quot;")}) {
            QVERIFY2(page.contains(text), qPrintable(text));
        }
        // One section per device, three in the sample run.
        QCOMPARE(page.count("<section class=\"device\">"), 3);
        // No raw <A> appears anywhere, so the plan name is escaped in every place it is printed.
        QVERIFY(!page.contains("<A>"));
    }

    // Rows appended run after run under one header, fields quoted where they
    // need it; the report column holds the HTML report's path.
    void csvAppended()
    {
        QVERIFY(m_dir.isValid());
        // The fields are the JUnit, HTML and CSV paths in that order. The empty JUnit path means
        // no JUnit report is written.
        const ReportPaths paths{{}, m_dir.filePath("run.html"), m_dir.filePath("log.csv")};
        QVERIFY(checkReportPaths(paths).isEmpty());
        QVERIFY(writeReports(sampleRun(), paths).isEmpty());
        const QByteArray first = readAll(paths.csv);
        // Once the log exists with its header, checking again still finds no problem, so a second
        // run can append.
        QVERIFY(checkReportPaths(paths).isEmpty());
        RunResult again = sampleRun();
        again.devices.resize(1);
        // The second run has one device with a new serial, so its row can be told apart.
        again.devices[0].device.serial = 4321;
        QVERIFY(writeReports(again, paths).isEmpty());
        const QByteArray both = readAll(paths.csv);
        // The second write appends; the first run's bytes stay unchanged at the start.
        QVERIFY(both.startsWith(first));
        // 1 header, 3 rows from the first run and 1 from the second: the header is written only
        // once.
        QCOMPARE(both.count("\r\n"), 1 + 3 + 1);
        // Every line break is CRLF; there is no bare LF.
        QCOMPARE(both.count('\n'), both.count("\r\n"));
        const QStringList lines = QString::fromUtf8(both).split("\r\n", Qt::SkipEmptyParts);
        const QStringList header = csvFields(lines[0]);
        QCOMPARE(header.size(), 22);
        QCOMPARE(header.mid(8, 7), (QStringList{"address", "model", "serial", "firmware", "verdict", "failed_step", "reason"}));
        // lines[2] is the second device of the first run, the QC4 that failed.
        const QStringList failed = csvFields(lines[2]);
        QCOMPARE(failed.size(), 22);
        // The operator holds a comma, so 22 fields here show it was quoted as one.
        QCOMPARE(failed[header.indexOf("operator")], QString("Ada, L."));
        QCOMPARE(failed[header.indexOf("serial")], QString("1235"));
        QCOMPARE(failed[header.indexOf("verdict")], QString("FAIL"));
        QCOMPARE(failed[header.indexOf("failed_step")], QString("2 measure position port 1"));
        // The reason holds quotes and a comma and reads back whole through RFC 4180 quoting.
        QCOMPARE(failed[header.indexOf("reason")],
                 QString("step 2 measure position port 1: mean 5 is outside <= 4, \"too far\""));
        QCOMPARE(failed[header.indexOf("started_utc")], QString("2026-05-04T10:00:00.000Z"));
        // The local time with its offset, the same moment.
        const QString local = failed[header.indexOf("started_local")];
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.000[+-]\\d\\d:\\d\\d$").match(local).hasMatch(),
                 qPrintable(local));
        QCOMPARE(QDateTime::fromString(local, Qt::ISODateWithMs).toUTC(), QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC));
        // The QC4 had 3 steps, 1 passed and 1 skipped, joined here as "311".
        QCOMPARE(failed[header.indexOf("steps")] + failed[header.indexOf("passed")] + failed[header.indexOf("skipped")],
                 QString("311"));
        // The report column holds the HTML path made absolute.
        QCOMPARE(failed[header.indexOf("report")], QFileInfo(paths.html).absoluteFilePath());
        // lines[4] is the second run's row, after the three from the first.
        QCOMPARE(csvFields(lines[4])[header.indexOf("serial")], QString("4321"));
    }

    // Every path that cannot take its report is said at once, before a run.
    void unwritablePaths()
    {
        // A folder of its own, so the file count at the end sees only the two files written here.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(test::writeFile(dir.filePath("plain"), "x"));
        QVERIFY(test::writeFile(dir.filePath("other.csv"), "name,value\r\n1,2\r\n"));
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        const struct {
            ReportPaths paths;
            QString problem;
        } cases[] = {
            {{dir.filePath("none/r.xml"), {}, {}},
             "cannot write the JUnit report %1/none/r.xml: the folder %1/none does not exist"},
            {{{}, dir.filePath("plain/r.html"), {}},
             "cannot write the HTML report %1/plain/r.html: %1/plain is not a folder"},
            {{{}, {}, dir.filePath("folder")}, "cannot write the CSV log %1/folder: it is a folder"},
            {{dir.filePath("same"), dir.filePath("same"), {}},
             "cannot write the HTML report %1/same: another report goes to the same file"},
            {{{}, {}, dir.filePath("other.csv")},
             "cannot write the CSV log %1/other.csv: it is not a test log (its first line is not the header of one)"},
        };
        // Each case yields exactly one problem; %1 is filled with the folder's path.
        for (const auto &c : cases)
            QCOMPARE(checkReportPaths(c.paths), QStringList{c.problem.arg(dir.path())});
        // Nothing was made or changed by looking.
        QVERIFY(!QFile::exists(dir.filePath("same")));
        QCOMPARE(readAll(dir.filePath("other.csv")), QByteArray("name,value\r\n1,2\r\n"));
        // Only plain and other.csv exist, so checking created no report file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // A report that cannot be written at the end is said, and the others are still written whole.
    void writeFailureIsSaid()
    {
        QVERIFY(m_dir.isValid());
        const QString gone = m_dir.filePath("gone");
        // The folder exists when the paths are checked and is removed before writing, so only the
        // write fails.
        QVERIFY(QDir(m_dir.path()).mkdir("gone"));
        const ReportPaths paths{gone + "/r.xml", m_dir.filePath("w.html"), {}};
        QVERIFY(checkReportPaths(paths).isEmpty());
        QVERIFY(QDir(gone).removeRecursively());
        const QStringList errors = writeReports(sampleRun(), paths);
        // One error, for the JUnit file only. The HTML report is still written to its end.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("cannot write " + gone + "/r.xml: "), qPrintable(errors[0]));
        QVERIFY(readAll(paths.html).endsWith("</html>\n"));
    }
};

// Runs the slots with a core application and no GUI.
QTEST_GUILESS_MAIN(TestStationReports)
#include "tst_station_reports.moc"
