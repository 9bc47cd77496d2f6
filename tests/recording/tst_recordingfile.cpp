// Recordings read back: the parser on good and damaged files, a file followed
// as it grows, shrinks, is replaced or removed; the span statistics against
// figures computed here in two passes; the engineering units and their keeping.

#include "support/TestFiles.h"
#include "plotdata/AxisTicks.h"
#include "plotdata/EngineeringUnits.h"
#include "recording/RecordingFile.h"
#include "plotdata/SpanStatistics.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace zlt;
using test::writeFile;

namespace {

// Checks how recordings are read back, from several sides. RecordingParser is fed bytes, all at
// once or a byte at a time, and passes each record's time, header and channel values to a sink.
// The tests compare what reached the sink with what the parser counted as damaged or refused.
// RecordingFollower drives a parser from a file on each poll and must notice when the file
// shrinks, vanishes or is swapped. Unwrapper, SpanStatistics, the engineering units with their
// settings callbacks, and the tick helpers are checked against numbers worked out in the test
// data.
const QByteArray kT7Header = "T7#3, 12/16/26 20:57:31, Serial#: 1234, Address: 3, Resolution: 3600\r\n"
                             "Time\tPosition\r\n";
// Two position columns after Time, so each VL3 record gives two values; the comma-decimal row and
// the inf row build on this header.
const QByteArray kVL3Header = "VL3#2, 12/16/26 20:57:31, Serial#: 77, Address: 2, Resolution: 1000\r\n"
                              "Time\tPos1\tPos2\r\n";
// A QC4 header names one resolution per port, four in all; header() reads them back as 100 to 400,
// while a QC4 line with a single Resolution is refused.
const QByteArray kQC4Header = "QC4#5, 12/16/26 20:57:31, Serial#: 9, Address: 5, Resolution#1: 100, "
                              "Resolution#2: 200, Resolution#3: 300, Resolution#4: 400\r\n"
                              "Time\tPos1\tPos2\tPos3\tPos4\r\n";

// What the sink received: one time and one list of channel values per record, in the order the
// records were read.
struct Read {
    QList<double> times;
    QList<QList<double>> values;
};

// Parses `bytes` whole and returns what reached the sink.
Read parse(RecordingParser &parser, const QByteArray &bytes, Read &read)
{
    // The sink copies header.channels() values from v at once, so nothing of v is kept after the
    // call returns; a T7 gives one value, a QC4 four.
    parser = RecordingParser([&read](double t, const RecordingHeader &header, const double *v) {
        read.times << t;
        read.values << QList<double>(v, v + header.channels());
    });
    parser.feed(bytes);
    // finish() ends the input, so a last line without a line end still counts: the LF row's 0.500
    // record is read this way.
    parser.finish();
    return read;
}

} // namespace

class TestRecordingFile : public QObject {
    Q_OBJECT

private slots:
    // Good files of each model, and every kind of bad input: refused with the
    // reason, or read with the damaged lines skipped, counted and the first named.
    void parser_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refused");       // part of the reason; empty: not refused
        QTest::addColumn<qint64>("records");
        QTest::addColumn<qint64>("damaged");
        QTest::addColumn<qint64>("firstLine");
        QTest::addColumn<QString>("reason");        // part of the first damaged line's reason
        QTest::addColumn<QList<double>>("lastValues");

        // -5 after 900 is taken, so a T7 position may be negative.
        QTest::newRow("T7") << kT7Header + "0.000\t900\r\n1.001\t-5\r\n" << "" << 2LL << 0LL << 0LL << "" << QList<double>{-5};
        // Comma and point decimals both read; -1.234568E+07 is taken as the float it writes,
        // -12345680, in the second channel.
        QTest::newRow("VL3 floats, comma decimals") << kVL3Header + "0,000\t2,5\t-1.234568E+07\r\n" << "" << 1LL << 0LL
                                                    << 0LL << "" << QList<double>{2.5, -12345680};
        // Header and records end in LF only, and the last record has no line end at all yet still
        // counts: 2 records, the last with 5, 6, 7, 8.
        QTest::newRow("QC4, LF line ends, no last line end")
            << QByteArray(kQC4Header).replace("\r\n", "\n") + "0.000\t1\t2\t3\t4\n0.500\t5\t6\t7\t8" << "" << 2LL << 0LL
            << 0LL << "" << QList<double>{5, 6, 7, 8};
        // A second T7 header starts a new run, so 9.000 followed by 0.000 is not time going back,
        // and all 3 records count.
        QTest::newRow("appended: second header restarts the time")
            << kT7Header + "0.000\t1\r\n9.000\t2\r\n" + kT7Header + "0.000\t3\r\n" << "" << 3LL << 0LL << 0LL << ""
            << QList<double>{3};
        // A header alone is a recording with no records, not a refusal.
        QTest::newRow("header without records") << kT7Header << "" << 0LL << 0LL << 0LL << "" << QList<double>{};
        QTest::newRow("empty file") << QByteArray() << "the file is empty" << 0LL << 0LL << 0LL << "" << QList<double>{};
        // Eleven bytes with zeros among them; the size is given so QByteArray keeps the bytes
        // after the first zero.
        QTest::newRow("binary data") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11) << "binary data" << 0LL << 0LL << 0LL
                                     << "" << QList<double>{};
        QTest::newRow("other text") << QByteArray("time_s,Position\n0.0,1\n") << "line 1 is not a recording header"
                                    << 0LL << 0LL << 0LL << "" << QList<double>{};
        // The refusal quotes the start of the header line it could not read.
        QTest::newRow("QC4 header with one resolution")
            << QByteArray("QC4#5, 1/1/26 0:00:00, Serial#: 9, Address: 5, Resolution: 100\r\n")
            << "line 1 is a recording header that cannot be read: a QC4 header with 1 resolution: \"QC4#5"
            << 0LL << 0LL << 0LL << "" << QList<double>{};
        // A serial number too large for the header's field is refused, and the number is named.
        QTest::newRow("header number out of range")
            << QByteArray("T7#3, 1/1/26 0:00:00, Serial#: 99999999999, Address: 3, Resolution: 3600\r\n")
            << "line 1 is a recording header that cannot be read: the serial number 99999999999 is out of range"
            << 0LL << 0LL << 0LL << "" << QList<double>{};
        // 10 << 20 is 10485760 bytes of 'x' before the first line end, so the header after it is
        // never reached.
        QTest::newRow("10 MB first line") << QByteArray(10 << 20, 'x') + "\r\n" + kT7Header
                                          << "line 1 is longer than 4096 bytes" << 0LL << 0LL << 0LL << ""
                                          << QList<double>{};
        QTest::newRow("wrong column count") << kT7Header + "0.000\t1\r\n1.000\t2\t3\r\n2.000\t4\r\n" << "" << 2LL << 1LL
                                            << 4LL << "3 columns, a T7 record has 2" << QList<double>{4};
        QTest::newRow("time goes backwards") << kT7Header + "0.000\t1\r\n3.000\t2\r\n2.000\t3\r\n4.000\t4\r\n" << ""
                                             << 3LL << 1LL << 5LL << "time goes back from 3.000 to 2.000"
                                             << QList<double>{4};
        QTest::newRow("position out of range") << kT7Header + "0.000\t2147483648\r\n1.000\t-2147483648\r\n" << "" << 1LL
                                               << 1LL << 3LL << "out of range" << QList<double>{-2147483648.0};
        // A time of 5000000 seconds is refused, so no record is left.
        QTest::newRow("time out of range") << kT7Header + "5000000.000\t1\r\n" << "" << 0LL << 1LL << 3LL
                                           << "out of range" << QList<double>{};
        QTest::newRow("not a number, negative time, empty line")
            << kT7Header + "0.000\tabc\r\n-1.000\t1\r\n\r\n1.000\t1.5\r\n2.000\t7\r\n" << "" << 1LL << 4LL << 3LL
            << "not a whole number" << QList<double>{7};
        QTest::newRow("binary garbage inside") << kT7Header + QByteArray("0.000\t1\r\n\0\x01\x02\r\n1.000\t2\r\n", 23)
                                               << "" << 2LL << 1LL << 4LL << "binary data" << QList<double>{2};
        QTest::newRow("VL3 inf and huge")
            << kVL3Header + "0.000\tinf\t1\r\n1.000\t1e300\t1\r\n2.000\t1\t1\r\n" << "" << 1LL << 2LL << 3LL
            << "not a number" << QList<double>{1, 1};
        QTest::newRow("header of another model inside")
            << kT7Header + "0.000\t1\r\n" + kVL3Header + "0.000\t1\t2\r\n" << "" << 1LL << 3LL << 4LL
            << "a VL3 header in a T7 recording" << QList<double>{1};
        QTest::newRow("overlong line") << kT7Header + QByteArray(10000, '1') + "\r\n1.000\t2\r\n" << "" << 1LL << 1LL
                                       << 3LL << "longer than" << QList<double>{2};
    }
    void parser()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refused);
        QFETCH(qint64, records);
        QFETCH(qint64, damaged);
        QFETCH(qint64, firstLine);
        QFETCH(QString, reason);
        QFETCH(QList<double>, lastValues);

        RecordingParser whole;
        Read read;
        // parse() replaces whole with a parser whose sink fills read.
        parse(whole, bytes, read);
        // Refused input hands no record at all to the sink.
        if (!refused.isEmpty()) {
            QVERIFY2(whole.refused().contains(refused), qPrintable(whole.refused()));
            QVERIFY(read.times.isEmpty());
            return;
        }
        QVERIFY2(whole.refused().isEmpty(), qPrintable(whole.refused()));
        // The parser's own count must match the number of records the sink saw.
        QCOMPARE(whole.records(), records);
        QCOMPARE(read.times.size(), records);
        QCOMPARE(whole.damaged(), damaged);
        QCOMPARE(whole.firstDamagedLine(), firstLine);
        QVERIFY2(whole.firstDamagedReason().contains(reason), qPrintable(whole.firstDamagedReason()));
        // The text shown to a user names the first damaged line by its number.
        if (damaged)
            QVERIFY(whole.damageText().contains(QStringLiteral("line %1").arg(firstLine)));
        // lastValues are the channel values of the last record that reached the sink.
        if (records)
            QCOMPARE(read.values.last(), lastValues);

        // Fed a byte at a time (a file followed while written), the result is the same.
        Read bytewise;
        RecordingParser pieces([&bytewise](double t, const RecordingHeader &h, const double *v) {
            bytewise.times << t;
            bytewise.values << QList<double>(v, v + h.channels());
        });
        // One byte per feed splits every line and every CR LF pair, so the results must not depend
        // on where a feed ends.
        for (char c : bytes)
            pieces.feed(&c, 1);
        pieces.finish();
        QCOMPARE(bytewise.times, read.times);
        QCOMPARE(bytewise.values, read.values);
        // The byte-wise parser counts the same damaged lines as the whole one.
        QCOMPARE(pieces.damaged(), damaged);
    }

    // A first line that cannot be a header is refused within its first few kB,
    // before any end of line: a device such as /dev/zero has none.
    void refusedWithinTheFirstLine_data()
    {
        // The byte repeated to fill each 8192-byte piece.
        QTest::addColumn<char>("fill");
        QTest::addColumn<QString>("refused");
        QTest::newRow("zeros") << '\0' << "line 1 holds binary data, not text";
        QTest::newRow("one long text line") << 'x' << "line 1 is longer than 4096 bytes";
    }
    void refusedWithinTheFirstLine()
    {
        QFETCH(char, fill);
        QFETCH(QString, refused);
        RecordingParser parser;
        const QByteArray piece(8192, fill);
        // Feeds at most 128 pieces (1 MB) and stops once refused, so the loop ends even if the
        // parser never refuses.
        for (int i = 0; i < 128 && parser.refused().isEmpty(); ++i)
            parser.feed(piece);
        // bytesRead equal to one piece shows the refusal came during the first feed, within 8192
        // bytes and with no line end seen.
        QCOMPARE(parser.bytesRead(), qint64(piece.size()));
        QVERIFY2(parser.refused().startsWith(refused), qPrintable(parser.refused()));
    }

    // The header's fields, and its date and time read back in the formats a recorder may have used.
    void header()
    {
        RecordingParser parser;
        Read read;
        // One QC4 record at time 1.250 after the header.
        parse(parser, kQC4Header + "1.250\t1\t2\t3\t4\r\n", read);
        QCOMPARE(parser.headers().size(), 1);
        // headers() holds one entry per header met; this input has one.
        const RecordingHeader h = parser.headers().front();
        QCOMPARE(h.model, QStringLiteral("QC4"));
        QCOMPARE(h.serial, 9);
        QCOMPARE(h.address, 5);
        // The four Resolution#n fields, in order.
        QCOMPARE(h.resolutions, QList<int32_t>({100, 200, 300, 400}));
        // resolution(i) counts from 0: index 2 is the third field, 300.
        QCOMPARE(h.resolution(2), 300);
        QCOMPARE(parser.channelNames(), QStringList({"Pos1", "Pos2", "Pos3", "Pos4"}));
        // The header's slash-separated date is read month first, then day, then a two-digit year.
        QCOMPARE(h.start, QDateTime(QDate(2026, 12, 16), QTime(20, 57, 31)));
        QCOMPARE(read.times, QList<double>{1.25});

        // A dot-separated date is read day first; a dashed date is read year first.
        QCOMPARE(parseHeaderDateTime(QStringLiteral("16.12.26 08:05:09")), QDateTime(QDate(2026, 12, 16), QTime(8, 5, 9)));
        QCOMPARE(parseHeaderDateTime(QStringLiteral("2026-12-16 23:59:59")),
                 QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59)));
        // Free text gives an invalid QDateTime rather than a guess.
        QVERIFY(!parseHeaderDateTime(QStringLiteral("yesterday at noon")).isValid());
    }

    // A file followed while a writer appends to it, then cut, replaced or removed.
    void follow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("shrinks") << "shrink" << "got shorter";
        QTest::newRow("removed") << "remove" << "was removed";
        QTest::newRow("replaced") << "replace" << "was replaced";
    }
    void follow()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("T7-3.121626.2057.txt"));
        QVERIFY(writeFile(path, kT7Header + "0.000\t1\r\n1.000\t2"));  // the writer is in the middle of a line

        QList<double> values;
        // Collects the first channel of each record.
        RecordingParser parser([&values](double, const RecordingHeader &, const double *v) { values << v[0]; });
        RecordingFollower follower(path, parser);
        // poll() returns true while the file can still be followed.
        QVERIFY(follower.poll());
        QCOMPARE(values, QList<double>{1});  // the unfinished line waits

        // The append completes the waiting line, so "1.000 2" becomes "1.000 20", and adds a full
        // 2.000 record with 3.
        QVERIFY(writeFile(path, "0\r\n2.000\t3\r\n", QIODevice::Append));
        QVERIFY(follower.poll());
        // So the values read are 1, 20 and 3.
        QCOMPARE(values, QList<double>({1, 20, 3}));
        QVERIFY(follower.poll());  // nothing new
        QCOMPARE(values.size(), 3);

        // shrink rewrites the file shorter than what was read; remove deletes it; replace renames
        // a new, longer file onto the path, so comparing sizes alone would not catch it.
        if (change == QLatin1String("shrink")) {
            QVERIFY(writeFile(path, kT7Header));
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(path));
        } else {
            QVERIFY(writeFile(path + QStringLiteral(".new"), kT7Header + "0.000\t1\r\n1.000\t2\r\n2.000\t3\r\n3.000\t4\r\n"));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(path + QStringLiteral(".new"), path));
        }
        // Each change ends the following: poll returns false, and the error names what happened.
        QVERIFY(!follower.poll());
        QVERIFY2(follower.error().contains(message), qPrintable(follower.error()));
        QCOMPARE(values, QList<double>({1, 20, 3}));  // what was read is kept, nothing more
        // The follower stays stopped on later polls.
        QVERIFY(!follower.poll());
    }

    void followRefusesOtherFiles()
    {
        QTemporaryDir dir;
        // A text file with no recording header.
        const QString path = dir.filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(path, "shopping list\n"));
        RecordingParser parser;
        RecordingFollower follower(path, parser);
        QVERIFY(!follower.poll());
        QVERIFY2(follower.error().contains(QStringLiteral("is not a recording: line 1 is not a recording header")),
                 qPrintable(follower.error()));
        // The same parser, handed to a follower of a path that does not exist, fails on the first
        // poll because the file cannot be opened.
        RecordingFollower missing(dir.filePath(QStringLiteral("none.txt")), parser);
        QVERIFY(!missing.poll());
        QVERIFY(missing.error().contains(QStringLiteral("cannot be opened")));
    }

    // Positions that wrap at the resolution followed across it, the short way
    // round; only the T7 keeps its positions within a turn.
    void unwrap_data()
    {
        // period is the count at which positions wrap; 0 turns unwrapping off.
        QTest::addColumn<double>("period");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<double>>("unwrapped");
        QTest::addColumn<qint64>("wraps");
        // 3420 to 0 is a step of -3420 or +180 across the wrap; the shorter +180 gives 3600, then
        // 3780 and 3960, with one wrap.
        QTest::newRow("turning up across the wrap") << 3600.0 << QList<double>{3240, 3420, 0, 180, 360}
                                                   << QList<double>{3240, 3420, 3600, 3780, 3960} << 1LL;
        // 0 to 3500 is +3500 or -100; -100 is shorter, so the values go on below 0.
        QTest::newRow("turning down across it") << 3600.0 << QList<double>{100, 0, 3500, 3400}
                                               << QList<double>{100, 0, -100, -200} << 1LL;
        // 3000 to 900 is -2100 or +1500 and is taken as +1500, giving 4500; the same happens at
        // 2400 to 300, so there are two wraps.
        QTest::newRow("two turns in big steps") << 3600.0 << QList<double>{0, 1500, 3000, 900, 2400, 300}
                                               << QList<double>{0, 1500, 3000, 4500, 6000, 7500} << 2LL;
        // Every crossing counts, in either direction: 990 to 10 is +20 (1010), 10 to 995 is -15
        // (995), and 995 to 5 is +10 (1005), so three wraps.
        QTest::newRow("back and forth over it") << 1000.0 << QList<double>{990, 10, 995, 5}
                                               << QList<double>{990, 1010, 995, 1005} << 3LL;
        // No step, the largest being 920, reaches half of 3600, so nothing wraps.
        QTest::newRow("within a turn") << 3600.0 << QList<double>{900, 905, 880, 1800}
                                      << QList<double>{900, 905, 880, 1800} << 0LL;
        QTest::newRow("no period: as they are") << 0.0 << QList<double>{3240, 0, 3500}
                                               << QList<double>{3240, 0, 3500} << 0LL;
    }
    void unwrap()
    {
        QFETCH(double, period);
        QFETCH(QList<double>, values);
        QFETCH(QList<double>, unwrapped);
        QFETCH(qint64, wraps);
        Unwrapper unwrapper(period);
        QList<double> got;
        for (double v : values)
            got << unwrapper(v);
        QCOMPARE(got, unwrapped);
        QCOMPARE(unwrapper.wraps(), wraps);
        // Started again (a new opening of the file): the next value is taken as it is.
        unwrapper.restart(period);
        QCOMPARE(unwrapper(values.front()), values.front());
        // restart does not reset the wrap count.
        QCOMPARE(unwrapper.wraps(), wraps);
        // Of the three models, only the T7 is named as wrapping.
        QVERIFY(positionsWrap(QStringLiteral("T7")));
        QVERIFY(!positionsWrap(QStringLiteral("QC4")) && !positionsWrap(QStringLiteral("VL3")));
    }

    // Against the figures computed here in two passes.
    void statistics_data()
    {
        // Each row is added one value at a time and compared with a mean and a sample deviation
        // computed here in long double.
        QTest::addColumn<QList<double>>("values");
        QTest::newRow("few") << QList<double>{900, 905, 910, 880};
        QTest::newRow("negative and fractions") << QList<double>{-2.5, 0.125, 7.75, -100, 3};
        // Large values close together, where the spread is tiny next to the values themselves.
        QTest::newRow("near 2^31") << QList<double>{2147483600, 2147483601, 2147483602, 2147483647, 2147483599};
        // All values equal, so the deviation is 0.
        QTest::newRow("constant") << QList<double>{42, 42, 42};
        QList<double> many;
        // 10000 values: a sine of amplitude 1000 plus i mod 7.
        for (int i = 0; i < 10000; ++i)
            many << 1000 * std::sin(i * 0.01) + (i % 7);
        QTest::newRow("ten thousand") << many;
    }
    void statistics()
    {
        QFETCH(QList<double>, values);
        SpanStatistics s;
        for (double v : values)
            s.add(v);
        // Two passes: the mean first, then the squared distances from it, both in long double.
        long double sum = 0;
        for (double v : values)
            sum += v;
        const long double mean = sum / values.size();
        long double squares = 0;
        for (double v : values)
            squares += (v - mean) * (v - mean);
        // Dividing by n - 1 gives the sample standard deviation.
        const double sd = double(std::sqrt(squares / (values.size() - 1)));
        const double lo = *std::min_element(values.begin(), values.end());
        const double hi = *std::max_element(values.begin(), values.end());
        // The same figures from values added all at once, in two parts, and scaled.
        SpanStatistics batch;
        const qsizetype half = values.size() / 2;
        // addAll in two halves must match add() one value at a time; for 5 values the halves are 2
        // and 3.
        batch.addAll(values.constData(), size_t(half));
        batch.addAll(values.constData() + half, size_t(values.size() - half));
        QCOMPARE(batch.count(), s.count());
        QCOMPARE(batch.minimum(), s.minimum());
        QCOMPARE(batch.maximum(), s.maximum());
        // The mean must agree within 1e-9 relative to its size, or absolutely when its size is
        // below 1; the deviation must agree within 1e-7.
        QVERIFY(std::abs(batch.mean() - double(mean)) <= 1e-9 * std::max(1.0, std::abs(double(mean))));
        QVERIFY(std::abs(batch.standardDeviation() - sd) <= 1e-7 * std::max(1.0, sd));
        // scaled(a, b) maps v to v*a + b. A negative a swaps the ends: for 880..910, minimum
        // 910*-0.5+10 = -445 and maximum -430. The deviation scales by 0.5.
        const SpanStatistics negated = batch.scaled(-0.5, 10);
        QCOMPARE(negated.minimum(), hi * -0.5 + 10);
        QCOMPARE(negated.maximum(), lo * -0.5 + 10);
        QVERIFY(std::abs(negated.standardDeviation() - sd * 0.5) <= 1e-7 * std::max(1.0, sd));

        QCOMPARE(s.count(), values.size());
        QCOMPARE(s.minimum(), lo);
        QCOMPARE(s.maximum(), hi);
        // Peak-to-peak is the maximum less the minimum.
        QCOMPARE(s.peakToPeak(), hi - lo);
        QVERIFY2(std::abs(s.mean() - double(mean)) <= 1e-9 * std::max(1.0, std::abs(double(mean))),
                 qPrintable(QString::number(s.mean(), 'g', 17)));
        QVERIFY2(std::abs(s.standardDeviation() - sd) <= 1e-7 * std::max(1.0, sd),
                 qPrintable(QStringLiteral("%1 vs %2").arg(s.standardDeviation(), 0, 'g', 17).arg(sd, 0, 'g', 17)));
    }

    // No values, or one: no figure that looks right but is not.
    void statisticsOfTooFew()
    {
        // With no values, the mean and the minimum are values that figureText shows as "-".
        SpanStatistics s;
        QCOMPARE(figureText(s.mean(), 3), QStringLiteral("-"));
        QCOMPARE(figureText(s.minimum(), 0), QStringLiteral("-"));
        s.add(5);
        // With one value, mean and peak-to-peak are exact; the deviation needs n - 1 > 0, so it is
        // shown as "-".
        QCOMPARE(s.mean(), 5.0);
        QCOMPARE(s.peakToPeak(), 0.0);
        QCOMPARE(figureText(s.standardDeviation(), 3), QStringLiteral("-"));
    }

    void units_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<double>("raw");
        QTest::addColumn<QString>("shown");   // empty: refused
        // 900 counts at 3600 per turn are 900 × 360 / 3600 = 90 degrees, shown with one decimal.
        QTest::newRow("T7 degrees") << "degrees" << 3600 << 900.0 << "90.0 °";
        // 900 / 3600 = 0.25 turns, shown with four decimals.
        QTest::newRow("T7 revolutions") << "revolutions" << 3600 << 900.0 << "0.2500 rev";
        QTest::newRow("counts") << "counts" << 3600 << 900.0 << "900";
        // 16384 × 360 / 65536 = 90; this finer resolution shows three decimals.
        QTest::newRow("degrees at 65536") << "degrees" << 65536 << 16384.0 << "90.000 °";
        // -2500 × 360 / 1000 = -900; the angle is not folded into one turn.
        QTest::newRow("degrees, several turns") << "degrees" << 1000 << -2500.0 << "-900.0 °";
        // Degrees need a resolution, so a resolution of 0 is refused.
        QTest::newRow("degrees without resolution") << "degrees" << 0 << 1.0 << "";
        QTest::newRow("unknown kind") << "furlongs" << 3600 << 1.0 << "";
    }
    void units()
    {
        QFETCH(QString, kind);
        QFETCH(int, resolution);
        QFETCH(double, raw);
        QFETCH(QString, shown);
        EngineeringUnit unit;
        QString error;
        // made is false exactly when shown is empty, and then error must be set.
        const bool made = readyMadeUnit(kind, resolution, unit, error);
        QCOMPARE(made, !shown.isEmpty());
        if (made)
            QCOMPARE(unit.withUnit(unit.apply(raw)), shown);
        else
            QVERIFY(!error.isEmpty());
    }

    // A unit of one's own, and the choices kept and read back, across a changed resolution.
    void unitsKept()
    {
        EngineeringUnit mm, degrees;
        QString error;
        // customUnit(scale, offset, unit): 1000 × 0.01 - 5 = 5 mm.
        QVERIFY(customUnit(0.01, -5, QStringLiteral("mm"), mm, error));
        QCOMPARE(mm.withUnit(mm.apply(1000)), QStringLiteral("5 mm"));
        // A scale of 0 is refused with an error.
        QVERIFY(!customUnit(0, 1, QStringLiteral("mm"), mm, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(readyMadeUnit(QStringLiteral("degrees"), 3600, degrees, error));

        QMap<QString, QVariant> kept;
        // UnitSettings is a getter and a setter; setting an invalid QVariant removes the key, and
        // the map does the same.
        const UnitSettings settings{[&kept](const QString &key) { return kept.value(key); },
                                    [&kept](const QString &key, const QVariant &value) {
                                        if (value.isValid())
                                            kept.insert(key, value);
                                        else
                                            kept.remove(key);
                                    }};
        // Keys have the form units/channelN/..., with N counted from 1.
        saveUnits(settings, {degrees, mm});
        QCOMPARE(kept.value("units/channel1/kind").toString(), QStringLiteral("degrees"));
        QCOMPARE(kept.value("units/channel2/unit").toString(), QStringLiteral("mm"));
        // Loaded with the same resolutions, the units compare equal to those saved.
        QCOMPARE(loadUnits(settings, {3600}, 2), QList<EngineeringUnit>({degrees, mm}));
        // Degrees kept at 3600 follow a changed resolution.
        QCOMPARE(loadUnits(settings, {1000}, 2).front().apply(250), 90.0);
        // Degrees cannot be made without a resolution: counts instead.
        QCOMPARE(loadUnits(settings, {0}, 2).front(), EngineeringUnit{});
        // Back to counts: the custom values go.
        saveUnits(settings, {degrees, EngineeringUnit{}});
        // Saving counts for channel 2 removes its scale key.
        QVERIFY(!kept.contains("units/channel2/scale"));
        QCOMPARE(loadUnits(settings, {3600}, 2), QList<EngineeringUnit>({degrees, EngineeringUnit{}}));
        // Nowhere to keep them: counts.
        QCOMPARE(loadUnits(UnitSettings{}, {3600}, 1), QList<EngineeringUnit>(1));
    }

    // Ticks on round values: 1, 2, 5 steps for values, clock steps for times.
    void ticks()
    {
        // Each rough step rises to the next 1, 2 or 5 times a power of ten: 1.3 to 2, 3 to 5, 7.2
        // to 10, 104.4 to 200, 0.00031 to 0.0005. A negative rough step gives 0.
        const QList<QPair<double, double>> steps{{0.7, 1}, {1.0, 1}, {1.3, 2}, {3, 5}, {7.2, 10}, {104.4, 200},
                                                 {0.00031, 0.0005}, {-1, 0}};
        for (const auto &[rough, step] : steps)
            QVERIFY2(std::abs(niceStep(rough) - step) < 1e-12 * std::max(1.0, step), qPrintable(QString::number(rough)));
        // timeStep(span, n): 60 s in about 6 ticks gives 10 s, 3600 gives 600 s, 0.6 gives 0.1 s,
        // and 50 hours (30000 s a tick) gives 43200 s, which is 12 hours.
        QCOMPARE(timeStep(60, 6), 10.0);
        QCOMPARE(timeStep(3600, 6), 600.0);
        QCOMPARE(timeStep(0.6, 6), 0.1);
        QCOMPARE(timeStep(50 * 3600, 6), 43200.0);
        // Ticks are the multiples of the step that lie inside the range.
        QCOMPARE(ticksIn(1043.1, 1046.9, 1), QList<double>({1044, 1045, 1046}));
        QCOMPARE(ticksIn(-0.3, 0.3, 0.2), QList<double>({-0.2, 0, 0.2}));
        // A fourth argument offsets the ticks: 5 + 30k within 10..70 gives 35 and 65.
        QCOMPARE(ticksIn(10, 70, 30, 5), QList<double>({35, 65}));
        // A step far too small for the range still gives at most 1000 ticks.
        QVERIFY(ticksIn(0, 1e12, 1).size() <= 1000);
    }

};

QTEST_GUILESS_MAIN(TestRecordingFile)
#include "tst_recordingfile.moc"
