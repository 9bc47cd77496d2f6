// zltctl test over zlt-busd: a T7, a QC4, a VL3 and a W6 whose outputs are
// wired back to its inputs, reached through the serial driver as on a real
// line. A passing plan, a plan failing one limit, a device silenced in the
// middle, the CSV log appended across runs; the JUnit report read back with
// Debian's junitparser and the HTML report opened in headless Chromium. Plans
// that are refused write nothing: those run in process on simulated devices
// whose calls are all recorded.

#include "CtlCommands.h"
#include "support/BusdProcess.h"
#include "support/SerialOnBusd.h"
#include "support/CtlRun.h"
#include "support/TestFiles.h"

#include "bus/drivers/SerialBus.h"
#include "bus/drivers/SwitchableBus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace zlt;
using test::Result;

namespace {

const char *const kFixture = "T7 1234 3 fw=0x0105 res=3600 mode=4 step=3600;"
                             "QC4 1235 0 fw=0x0102 res=1000 step1=5;"
                             "VL3 1236 13 fw=0x0201 res=3600 in=0x05;"
                             "W6 1237 10 fw=0x0100 loop=yes loopdelay=20";

// The fixture's plan; the QC4's count after five reads (20) must lie in `qc4Last`.
QByteArray fixturePlan(const char *qc4Last = R"({"min": 20, "max": 20})")
{
    return QByteArray(R"({"format_version": 1, "name": "Fixture B", "models": ["T7", "QC4", "VL3", "W6"], "steps": [
        {"kind": "identify", "firmware_min": "1.00", "serial_min": 1000, "serial_max": 1999},
        {"kind": "settings", "models": ["T7", "VL3"], "settings": {"mode": 4, "resolution": 3600}},
        {"kind": "set", "models": ["QC4"], "item": "origin", "port": 1},
        {"kind": "measure", "name": "port 1 counts", "models": ["QC4"], "item": "position", "port": 1, "reads": 5,
         "limits": {"last": )") + qc4Last + R"(, "spread": {"max": 20}}},
        {"kind": "wait", "models": ["QC4"], "ms": 10},
        {"kind": "measure", "models": ["VL3"], "item": "inputs", "reads": 2, "limits": {"min": {"min": 5, "max": 5}}},
        {"kind": "set", "models": ["W6"], "item": "output", "value": 85},
        {"kind": "expect", "models": ["W6"], "item": "inputs", "value": 85, "within_ms": 5000},
        {"kind": "set", "models": ["W6"], "item": "output", "value": 170},
        {"kind": "expect", "models": ["W6"], "item": "inputs", "value": 170, "within_ms": 5000},
        {"kind": "prompt", "models": ["T7"], "text": "Turn the shaft one full turn clockwise",
         "measure": {"item": "position", "units": "revolutions", "limits": {"change": {"min": 0.95, "max": 1.05}}}}
    ]})";
}

// zlt-busd serving the fixture on a pseudo-terminal, with its control line.
struct Busd : test::BusdServer {
    Busd() : BusdServer(kFixture, {QStringLiteral("--control")}) {}
};

using test::serialOn;

// The serial driver that has zlt-busd silence the QC4 at address 0 once the
// QC4's position has been read `reads` times.
class SilencedAfter : public SwitchableBus {
public:
    SilencedAfter(Busd &busd, int reads)
        : SwitchableBus(serialOn(busd), busd.path.toStdString()), m_busd(busd), m_left(reads)
    {
    }
    QString answer;

protected:
    void carry(Transaction &transaction) override
    {
        SwitchableBus::carry(transaction);
        if (transaction.op == Op::QC4GetPosition && --m_left == 0)
            answer = test::controlAnswer(m_busd.process, "silent 0 on");
    }

private:
    Busd &m_busd;
    int m_left;
};

// zltctl in process on `driver`, the line named as zlt-busd's; prompts are
// answered at once and counted.
Result runTest(BusDriver &driver, const QString &line, const QStringList &words, int *prompts = nullptr)
{
    Result r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    ctl::Settings settings{false, {}, {}, line, 9600, {}};
    settings.prompt = [prompts](const QString &) {
        if (prompts)
            ++*prompts;
        return true;
    };
    r.code = ctl::runCommand(driver, words, out, err, settings);
    return r;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The verdict lines of zltctl test's output: "ADDRESS MODEL VERDICT".
QStringList verdicts(const QString &out)
{
    QStringList list;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() >= 6 && fields[4] == QLatin1String("verdict"))
            list << QStringLiteral("%1 %2 %3").arg(fields[0], fields[1], fields[5]);
    }
    return list;
}

// A JUnit report as Debian's junitparser reads it (tests/station/junit_counts.py).
QJsonObject junitRead(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ZLT_SOURCE_DIR "/tests/station/junit_counts.py"), path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning("junit_counts.py: %s", python.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Headless Chromium on an HTML file with a profile of its own: `what` is
// "--print-to-pdf=FILE" or "--dump-dom"; returns its standard output.
QByteArray chromium(const QString &html, const QString &what)
{
    QTemporaryDir profile;
    QProcess browser;
    browser.start(QStringLiteral("chromium"),
                  {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                   QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                   QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                   QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile.path(),
                   QStringLiteral("--no-pdf-header-footer"), what, QUrl::fromLocalFile(html).toString()});
    if (!browser.waitForFinished(120000) || browser.exitCode() != 0) {
        qWarning("chromium: %s", browser.readAllStandardError().right(2000).constData());
        browser.kill();
        browser.waitForFinished(10000);
        return {};
    }
    return browser.readAllStandardOutput();
}

// The pages of a PDF that Chromium printed, and the size of each (points).
struct Pages {
    int count = -1;
    QStringList sizes;
};

Pages pdfPages(const QByteArray &pdf)
{
    Pages pages;
    const QRegularExpressionMatch count = QRegularExpression(R"(/Type\s*/Pages\b[^>]*?/Count\s+(\d+))").match(QString::fromLatin1(pdf));
    if (count.hasMatch())
        pages.count = count.captured(1).toInt();
    auto boxes = QRegularExpression(R"(/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\])").globalMatch(QString::fromLatin1(pdf));
    while (boxes.hasNext()) {
        const QRegularExpressionMatch box = boxes.next();
        pages.sizes << QStringLiteral("%1x%2").arg(qRound(box.captured(1).toDouble())).arg(qRound(box.captured(2).toDouble()));
    }
    return pages;
}

} // namespace

class TestStationBusd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writePlan(const QString &name, const QByteArray &plan)
    {
        const QString path = m_dir.filePath(name);
        return test::writeFile(path, plan) ? path : QString();
    }

    QStringList reportOptions(const QString &stem)
    {
        return {QStringLiteral("--junit"), m_dir.filePath(stem + ".xml"), QStringLiteral("--html"),
                m_dir.filePath(stem + ".html"), QStringLiteral("--csv"), m_dir.filePath("station.csv"),
                QStringLiteral("--operator"), QStringLiteral("A. Tester")};
    }

    // The JUnit report `stem`.xml read back: the counts it states are those
    // its cases give and those expected, suite by suite (T7, QC4, VL3, W6).
    void checkJunit(const QString &stem, const QList<QStringList> &results)
    {
        const QJsonObject junit = junitRead(m_dir.filePath(stem + ".xml"));
        const QJsonArray suites = junit.value("suites").toArray();
        QCOMPARE(suites.size(), results.size());
        int tests = 0, failures = 0, errors = 0, skipped = 0;
        for (qsizetype i = 0; i < suites.size(); ++i) {
            const QJsonObject suite = suites[i].toObject();
            QStringList cases;
            for (const QJsonValue &c : suite.value("cases").toArray())
                cases << c.toObject().value("result").toString();
            QCOMPARE(cases, results[i]);
            QCOMPARE(suite.value("tests").toInt(), int(cases.size()));
            QCOMPARE(suite.value("failures").toInt(), int(cases.count("failure")));
            QCOMPARE(suite.value("errors").toInt(), int(cases.count("error")));
            QCOMPARE(suite.value("skipped").toInt(), int(cases.count("skipped")));
            QCOMPARE(suite.value("properties").toObject().value("operator").toString(), QString("A. Tester"));
            tests += int(cases.size());
            failures += int(cases.count("failure"));
            errors += int(cases.count("error"));
            skipped += int(cases.count("skipped"));
        }
        QCOMPARE(junit.value("name").toString(), QString("Fixture B"));
        QCOMPARE(junit.value("tests").toInt(), tests);
        QCOMPARE(junit.value("failures").toInt(), failures);
        QCOMPARE(junit.value("errors").toInt(), errors);
        QCOMPARE(junit.value("skipped").toInt(), skipped);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    // Every device passes; the reports say so; a second run adds its rows to
    // the CSV log after the first run's, and both are kept.
    void passingPlanAndLogAcrossRuns()
    {
        Busd busd;
        QVERIFY(!busd.path.isEmpty());
        const QString plan = writePlan("pass.json", fixturePlan());
        int prompts = 0;
        Result r = runTest(*serialOn(busd), busd.path, QStringList{"test", plan, "--all"} + reportOptions("pass"), &prompts);
        QVERIFY2(r.code == 0, qPrintable(r.err + r.out));
        QCOMPARE(r.err, QString());
        QCOMPARE(verdicts(r.out), (QStringList{"0 QC4 PASS", "3 T7 PASS", "10 W6 PASS", "13 VL3 PASS"}));
        QCOMPARE(prompts, 1);
        // A line per step as it ran, then the device's verdict.
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 15 + 4);
        QCOMPARE(lines[0], QString("address\tmodel\tserial\tstep\tname\tresult\tmeasured\tlimits\tseconds\tnote"));
        QVERIFY2(lines.contains(QRegularExpression("^0\tQC4\t1235\t3/4\tport 1 counts\tpass\tlast 20, spread 20 \\(5 reads\\)\t"
                                                   "last = 20; spread <= 20\t[0-9.]+\t$")),
                 qPrintable(r.out));
        QVERIFY2(lines.contains(QRegularExpression("^3\tT7\t1234\t3/3\tprompt\tpass\tchange 1 rev \\(1 read\\)\t.*")),
                 qPrintable(r.out));
        checkJunit("pass", {{"pass", "pass", "pass", "pass"}, {"pass", "pass", "pass"},
                            {"pass", "pass", "pass", "pass", "pass"}, {"pass", "pass", "pass"}});

        const QByteArray first = readAll(m_dir.filePath("station.csv"));
        QCOMPARE(first.count("\r\n"), 1 + 4);
        r = runTest(*serialOn(busd), busd.path, QStringList{"test", plan, "3", "10"} + reportOptions("again"));
        QVERIFY2(r.code == 0, qPrintable(r.err + r.out));
        QCOMPARE(verdicts(r.out), (QStringList{"3 T7 PASS", "10 W6 PASS"}));
        const QByteArray both = readAll(m_dir.filePath("station.csv"));
        QVERIFY(both.startsWith(first));
        const QStringList rows = QString::fromUtf8(both).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1 + 4 + 2);
        QVERIFY(rows[0].startsWith("started_utc,started_local,finished_utc,plan,plan_sha256,operator,"));
        QCOMPARE(rows.filter(",T7,1234,1.05,PASS,").size(), 2);
        QCOMPARE(rows.filter(",A. Tester,").size(), 6);
        QVERIFY(rows[4].endsWith(m_dir.filePath("pass.html")));
        QVERIFY(rows[6].endsWith(m_dir.filePath("again.html")));
    }

    // One limit fails: that device FAILs at that step, its later step is not
    // run, and the others pass. The reports tell it to a JUnit reader and, on
    // an A4 page per device after the summary, to a browser.
    void planFailingOneLimit()
    {
        Busd busd;
        QVERIFY(!busd.path.isEmpty());
        const QString plan = writePlan("fail.json", fixturePlan(R"({"max": 15})"));
        const Result r = runTest(*serialOn(busd), busd.path, QStringList{"test", plan, "--all"} + reportOptions("fail"));
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QString("zltctl: 1 of 4 devices did not pass (1 FAIL, 0 ERROR)\n"));
        QCOMPARE(verdicts(r.out), (QStringList{"0 QC4 FAIL", "3 T7 PASS", "10 W6 PASS", "13 VL3 PASS"}));
        QVERIFY2(r.out.contains("0\tQC4\t1235\t-\tverdict\tFAIL\t\t\t") &&
                     r.out.contains("\tstep 3 port 1 counts: last 20 is outside <= 15\n"),
                 qPrintable(r.out));
        QVERIFY(r.out.contains("0\tQC4\t1235\t4/4\twait 10 ms\tskipped\t\t\t\tnot run: step 3 failed\n"));
        checkJunit("fail", {{"pass", "pass", "failure", "skipped"}, {"pass", "pass", "pass"},
                            {"pass", "pass", "pass", "pass", "pass"}, {"pass", "pass", "pass"}});
        const QJsonObject junit = junitRead(m_dir.filePath("fail.xml"));
        const QJsonObject failed = junit["suites"].toArray()[0].toObject()["cases"].toArray()[2].toObject();
        QCOMPARE(failed["message"].toString(), QString("last 20 is outside <= 15"));
        QVERIFY(failed["text"].toString().contains("measured: last 20, spread 20 (5 reads)\nlimits: last <= 15; spread <= 20"));

        const QString html = m_dir.filePath("fail.html");
        const QString dom = QString::fromUtf8(chromium(html, QStringLiteral("--dump-dom")));
        QVERIFY2(dom.contains("<p class=\"verdict FAIL\">FAIL</p>"), qPrintable(dom.left(2000)));
        QCOMPARE(dom.count("<p class=\"verdict PASS\">PASS</p>"), 3);
        QVERIFY(dom.contains("Fixture B") && dom.contains("A. Tester") && dom.contains(busd.path));
        const QString pdf = m_dir.filePath("fail.pdf");
        chromium(html, QStringLiteral("--print-to-pdf=") + pdf);
        const Pages pages = pdfPages(readAll(pdf));
        QCOMPARE(pages.count, 5);
        QCOMPARE(pages.sizes, QStringList(5, QStringLiteral("595x842")));  // A4 in points
    }

    // The QC4 stops answering in the middle of its measure: ERROR for it,
    // the devices after it go on, and the reports are written whole.
    void deviceSilencedMidRun()
    {
        Busd busd;
        QVERIFY(!busd.path.isEmpty());
        SilencedAfter driver(busd, 2);
        const QString plan = writePlan("silenced.json", fixturePlan());
        const Result r = runTest(driver, busd.path, QStringList{"test", plan, "--all"} + reportOptions("silenced"));
        QCOMPARE(driver.answer, QString("ok"));
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QString("zltctl: 1 of 4 devices did not pass (0 FAIL, 1 ERROR)\n"));
        QCOMPARE(verdicts(r.out), (QStringList{"0 QC4 ERROR", "3 T7 PASS", "10 W6 PASS", "13 VL3 PASS"}));
        QVERIFY2(r.out.contains(QRegularExpression("\n0\tQC4\t1235\t3/4\tport 1 counts\terror\t\t\t[0-9.]+\t.+\n")),
                 qPrintable(r.out));
        checkJunit("silenced", {{"pass", "pass", "error", "skipped"}, {"pass", "pass", "pass"},
                                {"pass", "pass", "pass", "pass", "pass"}, {"pass", "pass", "pass"}});
        QVERIFY(readAll(m_dir.filePath("silenced.html")).endsWith("</html>\n"));
        QVERIFY(readAll(m_dir.filePath("station.csv")).contains(",QC4,1235,1.02,ERROR,3 port 1 counts,"));
    }

    // Refused before anything is written: a plan that cannot be run names
    // its path and reason and opens no bus; a device the plan is not for,
    // or a report path that cannot be written, is said before any write.
    void refusedPlans_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("scanned");
        const QByteArray good = fixturePlan();
        QTest::newRow("not JSON") << QByteArray("{\"format_version\": 1, \"steps\": [") << "--all" << 2
                                  << "PLAN: not JSON: unterminated array at byte 32" << false;
        QTest::newRow("unknown model") << QByteArray(good).replace("\"VL3\", \"W6\"]", "\"VL3\", \"W6\", \"W7\"]") << "--all"
                                       << 2 << "PLAN: models[4]: unknown model 'W7' (T7, QC4, VL3 or W6)" << false;
        QTest::newRow("setting out of range") << QByteArray(good).replace("\"mode\": 4", "\"mode\": 256") << "--all" << 2
                                              << "PLAN: steps[1].settings.mode: 256 is outside 0..255" << false;
        QTest::newRow("unknown step kind") << QByteArray(good).replace("\"kind\": \"wait\"", "\"kind\": \"sleep\"")
                                           << "--all" << 2
                                           << "PLAN: steps[4].kind: unknown step kind 'sleep' (identify, settings, "
                                              "measure, set, expect, prompt or wait)"
                                           << false;
        QTest::newRow("two problems") << QByteArray(good).replace("\"value\": 85", "\"value\": 300").replace("\"ms\": 10", "\"s\": 1")
                                      << "--all" << 2
                                      << "PLAN: steps[4].s: unknown key; steps[4].ms: missing key; "
                                         "steps[6].value: 300 is outside 0..255; steps[7].value: 300 is outside 0..255"
                                      << false;
        QTest::newRow("prompt refused") << good << "--all --no-prompts" << 2
                                        << "PLAN: steps[10]: the plan asks the operator, and --no-prompts was given" << false;
        QTest::newRow("report path") << good << "--all --junit DIR/none/r.xml" << 2
                                     << "cannot write the JUnit report DIR/none/r.xml: the folder DIR/none does not exist"
                                     << false;
        QTest::newRow("no devices named") << good << "" << 2
                                          << "test: missing address (or --all for every device of the plan's models)"
                                          << false;
        QTest::newRow("addresses and --all") << good << "3 --all" << 2 << "test: give addresses or --all, not both" << false;
        QTest::newRow("address twice") << good << "3 3" << 2 << "test: address 3 given twice" << false;
        QTest::newRow("another model")
            << QByteArray(R"({"format_version": 1, "name": "n", "models": ["T7", "W6"], "steps": [{"kind": "identify"}]})")
            << "3 0" << 2 << "PLAN: the device at address 0 is a QC4; the plan is for T7, W6" << true;
        QTest::newRow("no device there") << good << "3 5" << 1 << "no device at address 5" << true;
    }

    void refusedPlans()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, arguments);
        QFETCH(int, code);
        QFETCH(QString, error);
        QFETCH(bool, scanned);
        const QString path = writePlan("refused.json", plan);
        auto bus = test::makeBus(kFixture);
        QStringList words{"test", path};
        for (const QString &word : arguments.split(u' ', Qt::SkipEmptyParts))
            words << QString(word).replace("DIR", m_dir.path());
        const Result r = runTest(*bus, "simulate", words);
        QCOMPARE(r.code, code);
        QCOMPARE(r.err, "zltctl: " + QString(error).replace("PLAN", path).replace("DIR", m_dir.path()) + "\n");
        QCOMPARE(r.out, QString());
        // Nothing was written to any device; a plan refused opened no bus.
        QCOMPARE(test::settingCalls(*bus), QStringList());
        QCOMPARE(bus->callCount("InitializeZLT"), scanned ? 1 : 0);
        for (const sim::CallRecord &call : bus->calls())
            QVERIFY2(call.operation == "InitializeZLT" || call.operation == "GetNumberOfDevices"
                         || call.operation == "GetDeviceInfo" || call.operation == "IsAnalog"
                         || call.operation == "IsInitialized" || call.operation == "CloseZLT",
                     call.operation.c_str());
    }

    // The program itself, on the fixture simulated in process: a prompt
    // answered with Enter on standard input, results as JSON lines; standard
    // input at its end leaves the prompt unanswered, which errs.
    void programWithPrompt()
    {
        const QString plan = writePlan("program.json", fixturePlan());
        const QString bus = writePlan("fixture.txt", QByteArray(kFixture).replace(';', '\n'));
        for (const bool answer : {true, false}) {
            QProcess zltctl;
            zltctl.start(QStringLiteral(ZLTCTL_PATH), {"--simulate", bus, "--json", "test", plan, "3"});
            QVERIFY(zltctl.waitForStarted(30000));
            if (answer)
                zltctl.write("\n");
            zltctl.closeWriteChannel();
            QVERIFY(zltctl.waitForFinished(60000));
            const QString err = QString::fromUtf8(zltctl.readAllStandardError());
            QVERIFY2(err.startsWith("T7 #1234 at address 3: Turn the shaft one full turn clockwise [Enter when done] "),
                     qPrintable(err));
            QCOMPARE(zltctl.exitCode(), answer ? 0 : 1);
            const QStringList lines = QString::fromUtf8(zltctl.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 3 + 1 + 1);
            const QJsonObject prompt = QJsonDocument::fromJson(lines[2].toUtf8()).object();
            QCOMPARE(prompt["event"].toString(), QString("step"));
            QCOMPARE(prompt["kind"].toString(), QString("prompt"));
            QCOMPARE(prompt["result"].toString(), answer ? QString("pass") : QString("error"));
            if (answer)
                QCOMPARE(prompt["checks"].toArray()[0].toObject()["value"].toDouble(), 1.0);
            else
                QCOMPARE(prompt["message"].toString(), QString("the operator did not answer the prompt"));
            const QJsonObject device = QJsonDocument::fromJson(lines[3].toUtf8()).object();
            QCOMPARE(device["verdict"].toString(), answer ? QString("PASS") : QString("ERROR"));
            const QJsonObject run = QJsonDocument::fromJson(lines[4].toUtf8()).object();
            QCOMPARE(run["event"].toString(), QString("run"));
            QCOMPARE(run["passed"].toInt(), answer ? 1 : 0);
            QCOMPARE(run["sha256"].toString().size(), 64);
        }
    }
};

QTEST_GUILESS_MAIN(TestStationBusd)
#include "tst_station_busd.moc"
