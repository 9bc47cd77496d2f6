// zltctl stats: the figures of a recording file against the ones computed
// here, the span and units chosen, damaged lines named, other files refused.

#include "CtlCommands.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace zlt;

namespace {

struct Run {
    // Exit code and all text written to the two streams in one run.
    int code;
    QString out, err;
};

Run zltctl(const QStringList &arguments)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    // --simulate goes before every argument list; the flushes make the strings hold all text
    // before they are returned.
    const int code = ctl::runProgram(QStringList{QStringLiteral("--simulate")} + arguments, o, e);
    o.flush();
    e.flush();
    return {code, out, err};
}

// Sample standard deviation by the textbook's two passes.
double sd(const QList<double> &v)
{
    // The mean is summed as x/n term by term, and the squares about it are divided by n − 1, so a
    // single value would divide by zero; figures calls this only for two or more values.
    double mean = 0;
    for (double x : v)
        mean += x / v.size();
    double squares = 0;
    for (double x : v)
        squares += (x - mean) * (x - mean);
    return std::sqrt(squares / (v.size() - 1));
}

} // namespace

class TestZltctlStats : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, so every test reads the same file written afresh.
    void init()
    {
        // A T7 at 3600 counts, opened twice (the second part appended), with one damaged line.
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("T7-3.121626.2057.txt"));
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("T7#3, 12/16/26 20:57:31, Serial#: 1234, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n"
                "0.000\t900\r\n1.000\t905\r\n2.000\t880\r\n3.000\t1800\r\n"
                "2.500\t7\r\n"
                "T7#3, 12/16/26 21:10:00, Serial#: 1234, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n"
                "0.500\t-900\r\n");
    }

    // Text and JSON, the whole file and a span, in counts and degrees.
    void figures_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QList<double>>("values");  // what the figures are made of
        QTest::addColumn<QString>("unit");
        QTest::newRow("whole file") << QStringList{} << QList<double>{900, 905, 880, 1800, -900} << "counts";
        // Times 0.5 to 2, both ends included, take 1.000, 2.000 and the appended 0.500, but not
        // 0.000 or 3.000.
        QTest::newRow("span") << QStringList{"--from", "0.5", "--to", "2"} << QList<double>{905, 880, -900} << "counts";
        // At 3600 counts a turn one count is 0.1°, so 900, 905 and −900, the records up to 1 s,
        // become 90, 90.5 and −90.
        QTest::newRow("degrees") << QStringList{"--units", "degrees", "--to=1"}
                                 << QList<double>{90, 90.5, -90} << "°";
        // Only 3.000 is at or after 3 s: 1800 of 3600 counts is half a turn.
        QTest::newRow("revolutions") << QStringList{"--units", "revolutions", "--from", "3"}
                                     << QList<double>{0.5} << "rev";
    }
    void figures()
    {
        QFETCH(QStringList, options);
        QFETCH(QList<double>, values);
        QFETCH(QString, unit);
        // Expected figures worked out here from the values, to compare with what zltctl prints.
        const double lo = *std::min_element(values.begin(), values.end());
        const double hi = *std::max_element(values.begin(), values.end());
        double mean = 0;
        for (double v : values)
            mean += v / values.size();

        const Run text = zltctl(QStringList{"stats", m_file} + options);
        QCOMPARE(text.code, 0);
        const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
        // A column line, one Position row and the damaged-line note.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("channel\tcount\tminimum\tmaximum\tmean\tsd\tpeak_to_peak\tunit"));
        const QStringList f = lines[1].split(u'\t');
        QCOMPARE(f.size(), 8);
        QCOMPARE(f[0], QStringLiteral("Position"));
        QCOMPARE(f[1].toLongLong(), values.size());
        QCOMPARE(f[2].toDouble(), lo);
        QCOMPARE(f[3].toDouble(), hi);
        QVERIFY(std::abs(f[4].toDouble() - mean) < 1e-6 * std::max(1.0, std::abs(mean)));
        // The sd of a single value is printed as "-"; in JSON it is null, checked below.
        if (values.size() > 1)
            QVERIFY(std::abs(f[5].toDouble() - sd(values)) < 1e-6 * sd(values));
        else
            QCOMPARE(f[5], QStringLiteral("-"));
        QCOMPARE(f[6].toDouble(), hi - lo);
        QCOMPARE(f[7], unit);
        QCOMPARE(lines[2], QStringLiteral("1 damaged line skipped, the first is line 7: time goes back from 3.000 to 2.500"));

        const Run json = zltctl(QStringList{"--json", "stats", m_file} + options);
        QCOMPARE(json.code, 0);
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(o.value("model").toString(), QStringLiteral("T7"));
        QCOMPARE(o.value("serial").toInt(), 1234);
        // Five in every row, whatever the span: it counts the file's records, not the span's.
        QCOMPARE(o.value("records").toInt(), 5);
        QCOMPARE(o.value("damaged").toObject().value("first_line").toInt(), 7);
        const QJsonObject c = o.value("channels").toArray().at(0).toObject();
        QCOMPARE(c.value("count").toInt(), values.size());
        QCOMPARE(c.value("minimum").toDouble(), lo);
        QCOMPARE(c.value("peak_to_peak").toDouble(), hi - lo);
        QCOMPARE(c.value("sd").isNull(), values.size() < 2);
    }

    // A T7 shaft turning at 360 counts/s across the wrap at 3600: its figures
    // are those of the positions followed across it, and a line says so. QC4
    // counts go on past the resolution and are taken as they are.
    void acrossTheWrap_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QList<double>>("figures");  // minimum, maximum, mean, peak-to-peak
        QTest::addColumn<QString>("note");           // the line after the figures; empty: none
        const QString t7 = "T7#3, 12/16/26 20:57:31, Serial#: 1234, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n";
        QTest::newRow("T7 in counts") << t7 << "counts" << QList<double>{3240, 3960, 3600, 720}
                                      << "Position: unwrapped across 1 wrap (3600 counts a turn)";
        QTest::newRow("T7 in degrees") << t7 << "degrees" << QList<double>{324, 396, 360, 72}
                                       << "Position: unwrapped across 1 wrap (3600 counts a turn)";
        QTest::newRow("QC4") << "QC4#5, 12/16/26 20:57:31, Serial#: 9, Address: 5, Resolution#1: 3600, "
                                "Resolution#2: 3600, Resolution#3: 3600, Resolution#4: 3600\r\nTime\tPos1\tPos2\tPos3\tPos4\r\n"
                             << "counts" << QList<double>{0, 3420, 1440, 3420} << "";
    }
    void acrossTheWrap()
    {
        QFETCH(QString, header);
        QFETCH(QString, units);
        QFETCH(QList<double>, figures);
        QFETCH(QString, note);
        // QC4 rows repeat each position across all four channels.
        const int columns = header.startsWith("QC4") ? 4 : 1;
        QByteArray text = header.toUtf8();
        // The shaft moves 180 counts each 0.5 s; followed across the wrap these become 3240, 3420,
        // 3600, 3780, 3960, giving minimum 3240, maximum 3960, mean 18000/5 = 3600 and
        // peak-to-peak 720, a tenth of each in degrees. The QC4 takes them raw: 0 to 3420, mean
        // 7200/5 = 1440.
        const QList<int> positions{3240, 3420, 0, 180, 360};
        for (int i = 0; i < positions.size(); ++i)
            text += QByteArray::number(i * 0.5, 'f', 3) + QByteArray("\t" + QByteArray::number(positions[i])).repeated(columns) + "\r\n";
        const QString path = m_dir.filePath(QStringLiteral("turning.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        f.close();

        const Run run = zltctl({"stats", path, "--units", units});
        QCOMPARE(run.code, 0);
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        // Column line, one row per channel, and the note line when one is expected.
        QCOMPARE(lines.size(), 1 + columns + (note.isEmpty() ? 0 : 1));
        const QStringList f1 = lines[1].split(u'\t');
        // Minimum, maximum, mean and peak-to-peak from the first channel's row; the sd at index 5
        // is not compared.
        QList<double> got{f1[2].toDouble(), f1[3].toDouble(), f1[4].toDouble(), f1[6].toDouble()};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(std::abs(got[i] - figures[i]) < 1e-9, qPrintable(lines[1]));
        if (!note.isEmpty())
            QCOMPARE(lines.last(), note);

        const QJsonObject channel = QJsonDocument::fromJson(zltctl({"--json", "stats", path, "--units", units}).out.toUtf8())
                                        .object().value("channels").toArray().at(0).toObject();
        QCOMPARE(channel.value("maximum").toDouble(), figures[1]);
        // toInt(-1) turns an absent key into −1.
        QCOMPARE(channel.value("wraps").toInt(-1), note.isEmpty() ? -1 : 1);  // absent where nothing wraps
    }

    // A span with no records: counts of 0 and no figures.
    void emptySpan()
    {
        // 100 s lies after every record in the file.
        const Run run = zltctl({"--json", "stats", m_file, "--from", "100"});
        QCOMPARE(run.code, 0);
        const QJsonObject c = QJsonDocument::fromJson(run.out.toUtf8()).object().value("channels").toArray().at(0).toObject();
        QCOMPARE(c.value("count").toInt(), 0);
        QVERIFY(c.value("mean").isNull());
        QVERIFY(c.value("minimum").isNull());
    }

    void refused_data()
    {
        // A null QByteArray() means m_file is used; the empty row uses QByteArray(""), which is
        // not null, so it writes an empty other.txt.
        QTest::addColumn<QByteArray>("content");   // the file; empty: m_file
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a recording") << QByteArray("a,b\n1,2\n") << QStringList{} << 1 << "is not a recording: line 1";
        QTest::newRow("empty") << QByteArray("") << QStringList{} << 1 << "the file is empty";
        QTest::newRow("degrees without resolution")
            << QByteArray("T7#3, x, Serial#: 1, Address: 3, Resolution: 0\r\nTime\tPosition\r\n0.000\t1\r\n")
            << QStringList{"--units", "degrees"} << 1 << "degrees need the resolution";
        // Faults in the options give exit code 2, faults in the file give 1.
        QTest::newRow("unknown unit") << QByteArray() << QStringList{"--units", "furlongs"} << 2 << "--units wants";
        QTest::newRow("from after to") << QByteArray() << QStringList{"--from", "5", "--to", "1"} << 2 << "is after";
        QTest::newRow("from not a number") << QByteArray() << QStringList{"--from", "soon"} << 2 << "wants seconds";
    }
    void refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, options);
        QFETCH(int, code);
        QFETCH(QString, message);
        QString path = m_file;
        if (!content.isNull()) {
            path = m_dir.filePath(QStringLiteral("other.txt"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const Run run = zltctl(QStringList{"stats", path} + options);
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // A refused run writes nothing to stdout.
        QVERIFY(run.out.isEmpty());
    }

    void missingFile()
    {
        const Run run = zltctl({"stats", m_dir.filePath(QStringLiteral("none.txt"))});
        QCOMPARE(run.code, 1);
        // Exit code 1, and the message names the file that was asked for.
        QVERIFY2(run.err.contains(QStringLiteral("none.txt")), qPrintable(run.err));
    }

private:
    // One directory for the whole object: init rewrites m_file in it, and later rows overwrite
    // other.txt and turning.txt.
    QTemporaryDir m_dir;
    QString m_file;
};

QTEST_GUILESS_MAIN(TestZltctlStats)
#include "tst_zltctl_stats.moc"
