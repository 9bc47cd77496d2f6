// zltctl with --port more than once: the built program over several zlt-busd
// lines, each line in its own thread, its name in every row.

#include "support/BusdProcess.h"
#include "support/NetServers.h"
#include "support/SerialOnBusd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace zlt;

namespace {

// One device of its own on each line, so every row tells which line gave it.
const char *const kBuses[] = {"T7 101 3 res=3600 pos=1234", "T7 102 3 res=3600 pos=55",
                              "T7 103 3 res=3600 pos=7; QC4 200 0"};

struct Run {
    int code = -1;
    QStringList out;  // lines
    QStringList err;
};

Run zltctl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZLTCTL_PATH), arguments);
    Run run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// The rows of `out` that start with the line's name, without it.
QStringList rowsOf(const QStringList &out, const QString &line)
{
    QStringList rows;
    for (const QString &row : out)
        if (row.startsWith(line + u'\t'))
            rows << row.mid(line.size() + 1);
    return rows;
}

} // namespace

class TestZltctlLines : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_lines.clear(); }
    void scanNamesEachRow();
    void watchGoesOnBesideASilentLine();
    void recordWritesAFilePerLine();
    void publishUnderEachLinesName();

private:
    QStringList portArguments() const;
    // The pseudo-terminal's name as zltctl gives it (the last part of its path).
    QString nameOf(size_t line) const { return QFileInfo(m_lines[line]->path).fileName(); }

    std::vector<std::unique_ptr<test::BusdServer>> m_lines;
};

void TestZltctlLines::init()
{
    for (const char *bus : kBuses) {
        m_lines.push_back(std::make_unique<test::BusdServer>(bus, QStringList{QStringLiteral("--control")}));
        QVERIFY(!m_lines.back()->path.isEmpty());
    }
}

QStringList TestZltctlLines::portArguments() const
{
    QStringList arguments;
    for (const auto &line : m_lines)
        arguments << QStringLiteral("--port") << line->path;
    return arguments;
}

// The column line once, then each line's devices under its name; as JSON,
// one object per line with its "line".
void TestZltctlLines::scanNamesEachRow()
{
    Run run = zltctl(portArguments() + QStringList{QStringLiteral("scan")});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QStringList());
    QCOMPARE(run.out.count(QStringLiteral("line\tindex\tmodel\tserial\tversion\taddress")), 1);
    QCOMPARE(run.out.first(), QStringLiteral("line\tindex\tmodel\tserial\tversion\taddress"));
    QCOMPARE(rowsOf(run.out, nameOf(0)).join(u'|').section(u'\t', 0, 2), QStringLiteral("0\tT7\t101"));
    QCOMPARE(rowsOf(run.out, nameOf(1)).join(u'|').section(u'\t', 0, 2), QStringLiteral("0\tT7\t102"));
    const QStringList third = rowsOf(run.out, nameOf(2));
    QCOMPARE(third.size(), 2);
    QCOMPARE(run.out.size(), 1 + 1 + 1 + 2);

    run = zltctl(QStringList{QStringLiteral("--json")} + portArguments() + QStringList{QStringLiteral("scan")});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out.size(), 3);
    QStringList seen;
    for (const QString &text : run.out) {
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        seen << object.value(QStringLiteral("line")).toString();
        const int devices = int(object.value(QStringLiteral("devices")).toArray().size());
        QCOMPARE(devices, seen.last() == nameOf(2) ? 2 : 1);
    }
    seen.sort();
    QStringList names{nameOf(0), nameOf(1), nameOf(2)};
    names.sort();
    QCOMPARE(seen, names);
}

// A line whose device has gone silent fails with its name on stderr; the
// other lines give every row they were asked for.
void TestZltctlLines::watchGoesOnBesideASilentLine()
{
    QCOMPARE(test::controlAnswer(m_lines[1]->process, "silent 3 on").left(2), QStringLiteral("ok"));
    const Run run = zltctl(portArguments()
                           + QStringList{QStringLiteral("watch"), QStringLiteral("3"), QStringLiteral("--interval"),
                                         QStringLiteral("0"), QStringLiteral("--count"), QStringLiteral("4")});
    QCOMPARE(run.code, 1);
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err.first().startsWith(QStringLiteral("zltctl: ") + nameOf(1) + QStringLiteral(": ")),
             qPrintable(run.err.first()));
    const struct {
        size_t line;
        const char *position;
    } healthy[] = {{0, "1234"}, {2, "7"}};
    for (const auto &h : healthy) {
        const QStringList rows = rowsOf(run.out, nameOf(h.line));
        QCOMPARE(rows.size(), 4);
        for (const QString &row : rows)
            QCOMPARE(row.section(u'\t', 1), QString::fromLatin1(h.position));
    }
    QCOMPARE(rowsOf(run.out, nameOf(1)), QStringList());
    QCOMPARE(run.out.size(), 8);
}

// record: one file per line, the line's name before the suffix, each with
// its own device's header and only its positions.
void TestZltctlLines::recordWritesAFilePerLine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run run = zltctl(portArguments()
                           + QStringList{QStringLiteral("record"), QStringLiteral("3"), dir.filePath("run.txt"),
                                         QStringLiteral("--on-change"), QStringLiteral("--duration"),
                                         QStringLiteral("0.2")});
    QCOMPARE(run.code, 0);
    QVERIFY(!QFileInfo::exists(dir.filePath("run.txt")));
    const struct {
        const char *serial;
        const char *position;
    } expected[] = {{"101", "1234"}, {"102", "55"}, {"103", "7"}};
    for (size_t i = 0; i < m_lines.size(); ++i) {
        QFile file(dir.filePath(QStringLiteral("run-%1.txt").arg(nameOf(i))));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QStringList lines = QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 3);  // the header, the columns, the first record of a change from 0
        QVERIFY2(lines[0].contains(QLatin1String(expected[i].serial)), qPrintable(lines[0]));
        for (qsizetype r = 2; r < lines.size(); ++r)
            QCOMPARE(lines[r].section(u'\t', 1), QString::fromLatin1(expected[i].position));
    }
}

// publish: each line under its own zlt/BUS/, the BUS naming the line's
// port, online and then offline, with its own device's position.
void TestZltctlLines::publishUnderEachLinesName()
{
    test::Mosquitto broker;
    std::string error;
    QVERIFY2(broker.start(error), error.c_str());
    test::MqttWatch watch;
    QVERIFY2(watch.start(broker.port(), QStringLiteral("zlt/#"), error), error.c_str());
    const Run run = zltctl(portArguments()
                           + QStringList{QStringLiteral("publish"), QStringLiteral("--broker"),
                                         QString::fromStdString(broker.url()), QStringLiteral("--count"),
                                         QStringLiteral("1")});
    QCOMPARE(run.code, 0);
    const char *const positions[] = {"1234", "55", "7"};
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const QString bus = QStringLiteral("zlt/[^/]*:%1/").arg(QRegularExpression::escape(nameOf(i)));
        const QRegularExpression offline(QStringLiteral("^%1status offline$").arg(bus));
        QVERIFY2(watch.waitFor([&](const QString &line) { return offline.match(line).hasMatch(); }, 10000),
                 qPrintable(watch.lines().join(u'\n')));
        const QRegularExpression position(u'^' + bus + QStringLiteral("3/position (.*)$"));
        int found = 0;
        for (const QString &line : watch.lines()) {
            const QRegularExpressionMatch match = position.match(line);
            if (!match.hasMatch())
                continue;
            ++found;
            const QJsonObject payload = QJsonDocument::fromJson(match.captured(1).toUtf8()).object();
            QCOMPARE(payload.value(QStringLiteral("value")).toInt(), QString::fromLatin1(positions[i]).toInt());
        }
        QCOMPARE(found, 1);
    }
}

QTEST_GUILESS_MAIN(TestZltctlLines)
#include "tst_zltctl_lines.moc"
