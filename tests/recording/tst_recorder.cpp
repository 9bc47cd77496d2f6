#include "util/MillisecondClock.h"
#include "state/AppContext.h"
#include "devices/common/FrameServices.h"
#include "devices/common/RecordingPanel.h"
#include "devices/common/Twips.h"
#include "poll/Line.h"
#include "recording/Recorder.h"
#include "sim/SimulatedBus.h"
#include "support/RecordingInteraction.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace zlt;
using test::RecordingInteraction;

namespace {

// A fixed moment, 14 March 1999 at 14:30:05. Every Rig recorder takes it as its date and time, so
// headers and default file names come out the same on every run.
const QDateTime kWhen(QDate(1999, 3, 14), QTime(14, 30, 5));

// A clock the test sets by hand; `perRead` moves it on after every reading.
class ManualClock : public MillisecondClock {
public:
    // The clock reading in milliseconds; it wraps at 2^32 like the real clock.
    uint32_t now = 0;
    uint32_t perRead = 0;
    // Returns the current value and then adds perRead. With now at 6001 and perRead at 3, the
    // first reading gives 6001 and the second gives 6004.
    uint32_t timeGetTime() override
    {
        const uint32_t t = now;
        now += perRead;
        return t;
    }
    uint32_t timeBeginPeriod(uint32_t) override { return 0; }
    // Moves the clock forward without waiting, so a sleeping recorder costs the test no time.
    void Sleep(uint32_t milliseconds) override { now += milliseconds; }
};

// The T7 keeps its own position and previous position.
struct T7Source : RecordingSource {
    // Defaults that t7Opening writes into the expected header: address 3, serial 1234, resolution
    // 3600.
    int32_t address = 3, serial = 1234, resolution = 3600;
    // The position starts equal to the previous position, so a new recording sees no change until
    // the test sets MyPosition.
    int32_t MyPosition = 0, MyPreviousPos = 0;
    QString recordingPrefix() const override { return QStringLiteral("T7"); }
    int32_t recordingAddress() const override { return address; }
    int32_t recordingSerial() const override { return serial; }
    QList<int32_t> recordingResolutions() const override { return {resolution}; }
    QStringList recordingPositions(const QLocale &) const override { return {integerField(MyPosition)}; }
    // RecordStep asks this to decide whether to write a record on change; rememberPositions then
    // makes the two equal again.
    bool positionsDiffer() const override { return MyPosition != MyPreviousPos; }
    void rememberPositions() override { MyPreviousPos = MyPosition; }
};

// QC4 and VL3 windows share one position set per model.
struct QC4Source : RecordingSource {
    // A reference and not a copy: sources built over the same SharedPositions read and update one
    // current set and one previous set.
    SharedPositions &shared;
    int32_t address = 12, serial = 1235;
    explicit QC4Source(SharedPositions &s) : shared(s) {}
    QString recordingPrefix() const override { return QStringLiteral("QC4"); }
    int32_t recordingAddress() const override { return address; }
    int32_t recordingSerial() const override { return serial; }
    QList<int32_t> recordingResolutions() const override { return {100, 200, 300, 400}; }
    QStringList recordingPositions(const QLocale &) const override
    {
        QStringList fields;
        for (int32_t p : shared.QC4Position)
            fields << integerField(p);
        return fields;
    }
    // Compares all four channels as arrays, so a change in any single channel counts.
    bool positionsDiffer() const override { return shared.QC4Position != shared.QC4PreviousPosition; }
    void rememberPositions() override { shared.QC4PreviousPosition = shared.QC4Position; }
};

struct VL3Source : RecordingSource {
    SharedPositions &shared;
    explicit VL3Source(SharedPositions &s) : shared(s) {}
    QString recordingPrefix() const override { return QStringLiteral("VL3"); }
    int32_t address = 5;
    int32_t recordingAddress() const override { return address; }
    int32_t recordingSerial() const override { return 77; }
    QList<int32_t> recordingResolutions() const override { return {1000}; }
    QStringList recordingPositions(const QLocale &locale) const override
    {
        // VL3 positions are floats and are written through singleField in the recorder's locale.
        // modelFormats expects 2.5 and -0.125 here.
        return {singleField(shared.VL3Position[0], locale), singleField(shared.VL3Position[1], locale)};
    }
    bool positionsDiffer() const override { return shared.VL3Position != shared.VL3PreviousPosition; }
    void rememberPositions() override { shared.VL3PreviousPosition = shared.VL3Position; }
};

// What the recorder works with, and a file place in a fresh temporary directory.
struct Rig {
    // The state each recorder is built over. The recorder keeps factor in a way that lets it
    // change it: sizePrompt sees rig.factor go from 1 to 2 after a Yes.
    RecordingInteraction ui;
    ManualClock clock;
    int16_t factor = 1;
    QTemporaryDir dir;

    std::unique_ptr<Recorder> make(RecordingSource &source, const QString &name = QStringLiteral("rec.txt"))
    {
        // Each call builds a separate recorder over the same interaction, clock and factor. This
        // lets two recorders in one test share prompts and time.
        auto r = std::make_unique<Recorder>(source, ui, clock, factor);
        r->setDateTimeSource([] { return kWhen; });
        // The directory ends with a slash, and path() joins it to the name the same way.
        r->RecordDirectory = dir.path() + u'/';
        r->RecordFileName = name;
        return r;
    }
    QString path(const QString &name = QStringLiteral("rec.txt")) const { return dir.path() + u'/' + name; }
};

// Gives an empty array when the file can't be opened, so a file that was never created compares
// equal to an empty expectation.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The header's date and time as the user's locale writes them: the short date,
// and the long time format (the one with seconds) without its time zone.
QString localDateTime(const QDateTime &when)
{
    const QLocale l = QLocale::system();
    QString timeFormat = l.timeFormat(QLocale::LongFormat);
    // Removes a run of one or more t letters that stands as a whole word, together with any blanks
    // in front of it. In Qt formats that run is the time zone, so a format like "h:mm:ss AP t"
    // becomes "h:mm:ss AP".
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return l.toString(when.date(), QLocale::ShortFormat) + u' ' + l.toString(when.time(), timeFormat.trimmed());
}

QByteArray t7Opening()
{
    // What opening a file for T7Source with its defaults writes at kWhen: the header line, then
    // the column line, each ending in CRLF.
    return (QStringLiteral("T7#3, ") + localDateTime(kWhen)
            + QStringLiteral(", Serial#: 1234, Address: 3, Resolution: 3600\r\nTime\tPosition\r\n"))
        .toUtf8();
}

QByteArray lines(const QStringList &records)
{
    QByteArray out;
    for (const QString &r : records)
        out += r.toUtf8() + "\r\n";
    return out;
}

// A prompt of the recorder: no icon, Yes the default button.
void verifyPrompt(const RecordingInteraction::Message &m, const QString &text, const QString &title,
                  MsgButtons buttons)
{
    QCOMPARE(m.text, text);
    QCOMPARE(m.title, title);
    QCOMPARE(m.icon, MsgIcon::None);
    QCOMPARE(m.buttons, buttons);
    QCOMPARE(m.defaultButton, MsgResult::Yes);
}

// One call of RecordStep: the clock value and the T7 position to set before it.
struct Step {
    uint32_t time;
    int32_t position;
};

} // namespace

// QFETCH can only take these types as test data once they are declared as metatypes.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(zlt::MsgResult)
Q_DECLARE_METATYPE(QList<Step>)

class TestRecorder : public QObject {
    Q_OBJECT

private slots:
    void recordings_data();
    void recordings();
    void modelFormats_data();
    void modelFormats();
    void resolutionChangeStartsNewHeader_data();
    void resolutionChangeStartsNewHeader();
    void timeAndSingleFields_data();
    void timeAndSingleFields();
    void headerInOtherLocales_data();
    void headerInOtherLocales();
    void defaultFileName_data();
    void defaultFileName();
    void checkBoxRule_data();
    void checkBoxRule();
    void existingFile_data();
    void existingFile();
    void missingDirectory_data();
    void missingDirectory();
    void sizePrompt_data();
    void sizePrompt();
    void qc4WindowsSharePreviousPositions();
    void intervalText_data();
    void intervalText();
    void failedWrite_data();
    void failedWrite();
    void killedWhileRecording();
    void panelShowChangeHide();
    void panelBoxesFollowTheRecorder();
};

// T7 recordings byte for byte: the file is opened at `start` by checking the
// boxes, then each step sets the clock and the position and runs the step.
void TestRecorder::recordings_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("onInterval");
    QTest::addColumn<bool>("onChange");
    // start is the clock value when the boxes are checked, so it becomes MyStartTime, and record
    // times count from it.
    QTest::addColumn<uint32_t>("start");
    QTest::addColumn<uint32_t>("perRead");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("records");
    // The expected MyInterval after the last step: the next due time in clock milliseconds.
    QTest::addColumn<int32_t>("nextDue");

    // Due when the due time has been passed; the next one counts from the last due time.
    QTest::newRow("interval only")
        << "1000" << true << false << 5000u << 0u
        << QList<Step>{{5000, 0}, {5001, 0}, {5500, 1}, {6001, 1}, {6800, 2}, {7300, 2}, {7999, 3}, {8001, 3}}
        << QStringList{"0.001\t0", "1.001\t1", "2.300\t2", "3.001\t3"} << 9000;
    // Only changes are written, at 5200 (0 to 7) and at 9100 (7 to -3). Each written record moves
    // the due time on by 1000, from 5000 to 6000 and then to 7000, even though the interval box is
    // clear.
    QTest::newRow("change only, schedule still advances")
        << "1000" << false << true << 5000u << 0u
        << QList<Step>{{5100, 0}, {5200, 7}, {5300, 7}, {9000, 7}, {9100, -3}}
        << QStringList{"0.200\t7", "4.100\t-3"} << 7000;
    // 5300 records a change and moves the due time to 6000. 6001 is due and moves it to 7000. The
    // change at 6500 moves it to 8000, so 7500 writes nothing, and 8001 moves it to 9000.
    QTest::newRow("both, a change record moves the interval schedule")
        << "1000" << true << true << 5000u << 0u
        << QList<Step>{{5300, 1}, {5800, 1}, {6001, 1}, {6500, 2}, {7500, 2}, {8001, 2}}
        << QStringList{"0.300\t1", "1.001\t1", "1.500\t2", "3.001\t2"} << 9000;
    // With interval 100, each step from 5350 finds the due time passed and moves it on by only
    // 100: 5100, 5200, 5300, 5400. 5354 does not pass 5400, and 5401 does, ending at 5500.
    QTest::newRow("a long turn is caught up on the next turns")
        << "100" << true << false << 5000u << 0u
        << QList<Step>{{5350, 1}, {5351, 1}, {5352, 1}, {5353, 1}, {5354, 1}, {5401, 2}}
        << QStringList{"0.350\t1", "0.351\t1", "0.352\t1", "0.353\t1", "0.401\t2"} << 5500;
    // A zero interval leaves the due time at 5000, so every later reading has passed it. A
    // repeated clock value writes a second record with the same stamp.
    QTest::newRow("interval 0 records every step")
        << "0" << true << false << 5000u << 0u << QList<Step>{{5001, 0}, {5001, 0}, {5002, 0}}
        << QStringList{"0.001\t0", "0.001\t0", "0.002\t0"} << 5000;
    // Each record lowers the due time by 250: 4750, 4500, 4250. Every step stays due.
    QTest::newRow("negative interval records every step")
        << "-250" << true << false << 5000u << 0u << QList<Step>{{5001, 0}, {5002, 0}, {5003, 0}}
        << QStringList{"0.001\t0", "0.002\t0", "0.003\t0"} << 4250;
    // Left 2^30 ms behind, the due time is pulled up so that the wrapping
    // comparison keeps seeing it as passed.
    QTest::newRow("a schedule far behind is pulled up")
        << "-1" << true << false << 5000u << 0u << QList<Step>{{5001, 0}, {5010u + (1u << 30), 0}}
        << QStringList{"0.001\t0", "1073741.834\t0"} << 5010;
    // The due time of 4294967200 + 100 wraps to 4. The step at 4294967290 comes before 4 in
    // wrapping terms and writes nothing. At 10 the stamp is 10 + 96 = 106 ms, and the due time
    // becomes 104.
    QTest::newRow("the clock wraps") << "100" << true << false << 4294967200u << 0u
                                     << QList<Step>{{4294967250u, 1}, {4294967290u, 1}, {10, 2}}
                                     << QStringList{"0.050\t1", "0.106\t2"} << 104;
    // The stamp comes from a second reading of the clock, after the check.
    QTest::newRow("stamp read after the check")
        << "1000" << true << false << 5000u << 3u << QList<Step>{{6001, 4}} << QStringList{"1.004\t4"} << 6000;
}

void TestRecorder::recordings()
{
    QFETCH(QString, interval);
    QFETCH(bool, onInterval);
    QFETCH(bool, onChange);
    QFETCH(uint32_t, start);
    QFETCH(uint32_t, perRead);
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, records);
    QFETCH(int32_t, nextDue);

    Rig rig;
    T7Source t7;
    auto rec = rig.make(t7);
    // The interval text is set before the boxes, so the due time schedule starts from it when the
    // file opens.
    rec->setIntervalText(interval);
    rig.clock.now = start;
    rig.clock.perRead = perRead;
    rec->setIntervalChecked(onInterval);
    rec->setPositionChangeChecked(onChange);
    // Checking either box alone is enough to open the file. Each row checks at least one box at
    // start.
    QVERIFY(rec->FileOpen);
    QCOMPARE(uint32_t(rec->MyStartTime), start);
    for (const Step &s : steps) {
        rig.clock.now = s.time;
        t7.MyPosition = s.position;
        rec->RecordStep();
    }
    // The whole file byte for byte: the header written at opening, then exactly the expected
    // records.
    QCOMPARE(contents(rig.path()), t7Opening() + lines(records));
    QCOMPARE(rec->MyInterval, nextDue);
    QVERIFY(rig.ui.messages.isEmpty());
}

void TestRecorder::modelFormats_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("record");

    const QString when = localDateTime(kWhen);
    QTest::newRow("T7") << "T7" << "T7#3, " + when + ", Serial#: 1234, Address: 3, Resolution: 3600\r\nTime\tPosition"
                        << "0.250\t-17";
    QTest::newRow("QC4") << "QC4"
                         << "QC4#12, " + when
            + ", Serial#: 1235, Address: 12, Resolution#1: 100, Resolution#2: 200, Resolution#3: 300, "
              "Resolution#4: 400\r\nTime\tPos1\tPos2\tPos3\tPos4"
                         << "0.250\t1\t-2\t2147483647\t-2147483648";
    QTest::newRow("VL3") << "VL3" << "VL3#5, " + when + ", Serial#: 77, Address: 5, Resolution: 1000\r\nTime\tPos1\tPos2"
                         << "0.250\t2.5\t-0.125";
}

void TestRecorder::modelFormats()
{
    QFETCH(QString, model);
    QFETCH(QString, header);
    QFETCH(QString, record);

    Rig rig;
    SharedPositions shared;
    T7Source t7;
    QC4Source qc4(shared);
    VL3Source vl3(shared);
    RecordingSource &source = model == "T7" ? static_cast<RecordingSource &>(t7)
        : model == "QC4"                    ? static_cast<RecordingSource &>(qc4)
                                            : static_cast<RecordingSource &>(vl3);
    auto rec = rig.make(source);
    // The file opens at 100 and the record is stamped at 350, so every model's record starts with
    // 0.250.
    rig.clock.now = 100;
    rec->setPositionChangeChecked(true);
    t7.MyPosition = -17;
    // The int32 extremes show that integer fields are written in full, without grouping or
    // clipping.
    shared.QC4Position = {1, -2, 2147483647, -2147483647 - 1};
    shared.VL3Position = {2.5f, -0.125f};
    rig.clock.now = 350;
    rec->RecordStep();
    // Only one record follows the header, because the change box compares the positions set here
    // with the source's initial zeros.
    QCOMPARE(QString::fromUtf8(contents(rig.path())), header + "\r\n" + record + "\r\n");
}

// A resolution that changes while the file is open (set by the user or found
// on a re-read) is written in a new header before the next record, whose time
// counts from that header.
void TestRecorder::resolutionChangeStartsNewHeader_data()
{
    // The T7 was 3600 when the file opened, so the first value that differs from 3600 already
    // brings a new header.
    QTest::addColumn<QList<int32_t>>("resolutions");  // the T7's resolution at each step
    QTest::addColumn<QString>("expected");            // the file after the opening lines

    const QString header = "T7#3, " + localDateTime(kWhen) + ", Serial#: 1234, Address: 3, Resolution: %1\r\n"
                           "Time\tPosition\r\n";
    QTest::newRow("unchanged") << QList<int32_t>{3600, 3600, 3600}
                               << "0.100\t1\r\n0.200\t2\r\n0.300\t3\r\n";
    // The new header comes before the step at 1200, and time restarts from it: 0.000 there and
    // 0.100 at 1300.
    QTest::newRow("3600 to 4096") << QList<int32_t>{3600, 4096, 4096}
                                  << "0.100\t1\r\n" + header.arg(4096) + "0.000\t2\r\n0.100\t3\r\n";
    // The first step already differs from the 3600 written at opening, so a header comes before
    // the first record. Going back to 3600 at the third step writes a third header.
    QTest::newRow("changed and changed back")
        << QList<int32_t>{4096, 4096, 3600}
        << header.arg(4096) + "0.000\t1\r\n0.100\t2\r\n" + header.arg(3600) + "0.000\t3\r\n";
}

void TestRecorder::resolutionChangeStartsNewHeader()
{
    QFETCH(QList<int32_t>, resolutions);
    QFETCH(QString, expected);

    Rig rig;
    T7Source t7;
    auto rec = rig.make(t7);
    // Interval 0 makes every step write, so only the resolution decides where the headers go.
    rec->setIntervalText(QStringLiteral("0"));
    rig.clock.now = 1000;
    rec->setIntervalChecked(true);
    for (int i = 0; i < resolutions.size(); ++i) {
        rig.clock.now = 1100 + uint32_t(i) * 100;
        t7.resolution = resolutions[i];
        t7.MyPosition = i + 1;
        rec->RecordStep();
    }
    QCOMPARE(QString::fromUtf8(contents(rig.path())), QString::fromUtf8(t7Opening()) + expected);
    QVERIFY(rig.ui.messages.isEmpty());
}

void TestRecorder::timeAndSingleFields_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<uint32_t>("milliseconds");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("single");

    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("zero") << us << 0u << "0.000" << 0.0f << "0";
    QTest::newRow("negative zero") << us << 1u << "0.001" << -0.0f << "0";
    QTest::newRow("half") << us << 999u << "0.999" << 2.5f << "2.5";
    QTest::newRow("eighth") << us << 1000u << "1.000" << -0.125f << "-0.125";
    QTest::newRow("no group separator") << us << 1234567u << "1234.567" << 1234567.0f << "1234567";
    QTest::newRow("eight digits go to E form") << us << 4294967295u << "4294967.295" << 12345678.0f
                                               << "1.234568E+07";
    QTest::newRow("a float's own digits") << us << 10u << "0.010" << 0.1f << "0.1";
    // Seven significant digits: 1/3 gives 0.3333333.
    QTest::newRow("seven significant") << us << 10u << "0.010" << 1.0f / 3.0f << "0.3333333";
    QTest::newRow("small stays plain") << us << 10u << "0.010" << 0.0001f << "0.0001";
    QTest::newRow("smaller goes to E form") << us << 10u << "0.010" << 0.00001f << "1E-05";
    // 2^24 has eight digits, so it takes the E form rounded to seven significant digits.
    QTest::newRow("2^24") << us << 10u << "0.010" << 16777216.0f << "1.677722E+07";
    QTest::newRow("German decimal comma") << de << 1234567u << "1234,567" << 2.5f << "2,5";
    // The E form keeps the locale's decimal comma and the sign.
    QTest::newRow("German E form") << de << 5u << "0,005" << -12345678.0f << "-1,234568E+07";
}

void TestRecorder::timeAndSingleFields()
{
    QFETCH(QLocale, locale);
    QFETCH(uint32_t, milliseconds);
    QFETCH(QString, seconds);
    QFETCH(float, value);
    QFETCH(QString, single);
    QCOMPARE(secondsField(milliseconds, locale), seconds);
    QCOMPARE(singleField(value, locale), single);
}

// Date and time in the locale's forms, the time with its seconds and no zone;
// the record's decimal separator follows the locale too.
void TestRecorder::headerInOtherLocales_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("record");

    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates)
                           << "T7#3, 3/14/99 2:30:05\u202FPM, Serial#: 1234, Address: 3, Resolution: 3600"
                           << "1.500\t9";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany)
                           << "T7#3, 14.03.99 14:30:05, Serial#: 1234, Address: 3, Resolution: 3600" << "1,500\t9";
}

void TestRecorder::headerInOtherLocales()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, header);
    QFETCH(QString, record);

    Rig rig;
    T7Source t7;
    auto rec = rig.make(t7);
    // The locale is set on the recorder explicitly, so the record follows it while the rest of the
    // test runs in the system locale.
    rec->setLocale(locale);
    rig.clock.now = 1000;
    rec->setIntervalChecked(true);
    // The file opened at 1000, so the record at 2500 says 1.5 seconds, written in the locale's
    // form.
    rig.clock.now = 2500;
    t7.MyPosition = 9;
    rec->RecordStep();
    const QStringList got = QString::fromUtf8(contents(rig.path())).split(QStringLiteral("\r\n"));
    // Splitting at CRLF gives the header, the column line, the record, and an empty piece after
    // the final CRLF.
    QCOMPARE(got.size(), 4);
    // Some CLDR versions put a narrow no-break space before AM/PM, others a plain one.
    QCOMPARE(QString(got.at(0)).replace(u'\u202F', u' '), QString(header).replace(u'\u202F', u' '));
    QCOMPARE(got.at(2), record);
}

void TestRecorder::defaultFileName_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int32_t>("address");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("name");

    QTest::newRow("T7") << "T7" << 3 << kWhen << "T7-3.031499.1430.txt";
    QTest::newRow("QC4") << "QC4" << 12 << QDateTime(QDate(2005, 1, 2), QTime(9, 5, 59)) << "QC4-12.010205.0905.txt";
    // The name is model-address.MMDDYY.HHMM.txt. kWhen gives 031499.1430, and 2 January 2005 at
    // 09:05:59 gives 010205.0905, so seconds are dropped.
    QTest::newRow("VL3") << "VL3" << 0 << QDateTime(QDate(2000, 12, 31), QTime(23, 59)) << "VL3-0.123100.2359.txt";
}

void TestRecorder::defaultFileName()
{
    QFETCH(QString, model);
    QFETCH(int32_t, address);
    QFETCH(QDateTime, when);
    QFETCH(QString, name);

    Rig rig;
    SharedPositions shared;
    T7Source t7;
    QC4Source qc4(shared);
    VL3Source vl3(shared);
    t7.address = address;
    qc4.address = address;
    vl3.address = address;
    RecordingSource &source = model == "T7" ? static_cast<RecordingSource &>(t7)
        : model == "QC4"                    ? static_cast<RecordingSource &>(qc4)
                                            : static_cast<RecordingSource &>(vl3);
    Recorder rec(source, rig.ui, rig.clock, rig.factor);
    rec.setDateTimeSource([when] { return when; });
    QCOMPARE(rec.defaultFileName(), name);
    // Both the name and the directory are taken from the default, the directory being the current
    // one with a slash added.
    rec.useDefaultLocation();
    QCOMPARE(rec.RecordFileName, name);
    QCOMPARE(rec.RecordDirectory, QDir::currentPath() + u'/');
}

// Clicks on the two boxes: "I+" checks the interval box, "C-" clears the change
// box; `open` is FileOpen after each click.
void TestRecorder::checkBoxRule_data()
{
    QTest::addColumn<bool>("directoryMissing");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("open");
    QTest::addColumn<int>("prompts");

    // Reopening the file asks about the existing file once (answered No: add to it).
    QTest::newRow("one box") << false << QStringList{"I+", "I-", "C+", "C-"} << "1010" << 1;
    QTest::newRow("the last box cleared closes")
        << false << QStringList{"I+", "C+", "I-", "C-", "C+", "I+", "C-", "I-"} << "11101110" << 1;
    // A declined directory leaves the box checked without a file; checking the
    // other box then opens nothing, as the first one is checked.
    QTest::newRow("declined directory") << true << QStringList{"I+", "C+", "I-", "C-", "C+"} << "00000" << 2;
}

void TestRecorder::checkBoxRule()
{
    QFETCH(bool, directoryMissing);
    QFETCH(QStringList, clicks);
    QFETCH(QString, open);
    QFETCH(int, prompts);

    Rig rig;
    T7Source t7;
    auto rec = rig.make(t7);
    if (directoryMissing)
        rec->RecordDirectory = rig.dir.path() + QStringLiteral("/missing/");
    // More No answers than any row can use, so a prompt never finds the queue empty.
    for (int i = 0; i < 8; ++i)
        rig.ui.answers.enqueue(MsgResult::No);
    QString got;
    for (const QString &click : clicks) {
        const bool on = click.at(1) == u'+';
        if (click.at(0) == u'I')
            rec->setIntervalChecked(on);
        else
            rec->setPositionChangeChecked(on);
        got += rec->FileOpen ? u'1' : u'0';
        // The file number is nonzero exactly while the file is open, after every click.
        QCOMPARE(rec->MyFileNumber != 0, rec->FileOpen);
    }
    QCOMPARE(got, open);
    QCOMPARE(rig.ui.messages.size(), prompts);
    // Declining never creates the directory.
    QVERIFY(!QFileInfo::exists(rig.dir.path() + QStringLiteral("/missing")));
}

void TestRecorder::existingFile_data()
{
    QTest::addColumn<MsgResult>("answer");
    QTest::addColumn<bool>("openAfter");
    QTest::addColumn<bool>("keepsOld");
    QTest::addColumn<bool>("newHeader");

    QTest::newRow("Yes overwrites") << MsgResult::Yes << true << false << true;
    QTest::newRow("No adds a second header") << MsgResult::No << true << true << true;
    QTest::newRow("Cancel chooses another name") << MsgResult::Cancel << false << true << false;
}

void TestRecorder::existingFile()
{
    QFETCH(MsgResult, answer);
    QFETCH(bool, openAfter);
    QFETCH(bool, keepsOld);
    QFETCH(bool, newHeader);

    Rig rig;
    T7Source t7;
    auto rec = rig.make(t7);
    // A first recording, closed by clearing its box.
    rig.clock.now = 1000;
    rec->setPositionChangeChecked(true);
    t7.MyPosition = 5;
    rig.clock.now = 1250;
    rec->RecordStep();
    rec->setPositionChangeChecked(false);
    QVERIFY(!rec->FileOpen);
    const QByteArray first = contents(rig.path());
    QCOMPARE(first, t7Opening() + lines({"0.250\t5"}));

    rig.ui.answers.enqueue(answer);
    // Queued for the Cancel row, where the recorder asks for another name; the other rows leave it
    // unused.
    rig.ui.fileNames.enqueue(rig.path(QStringLiteral("other.txt")));
    rec->setIntervalChecked(true);
    QCOMPARE(rig.ui.messages.size(), 1);
    verifyPrompt(rig.ui.messages.at(0),
                 QStringLiteral("The file (rec.txt) already exists, do you want to overwrite it?\r\n"
                                "Press Yes to Overwrite.\r\nPress No to Add to it.\r\n"
                                "Press Cancel to choose a different filename."),
                 QStringLiteral("Overwrite existing file?"), MsgButtons::YesNoCancel);
    // The checks below assume the prompt came as expected, so a failure here ends the row at once.
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(rec->FileOpen, openAfter);
    QCOMPARE(rec->intervalChecked(), openAfter);
    // The change box was cleared when the first recording closed, and answering the prompt doesn't
    // check it again.
    QCOMPARE(rec->positionChangeChecked(), false);
    // Yes truncates the file and writes a fresh header. No keeps the old content and adds a second
    // header after it. Cancel leaves the file as it was.
    QCOMPARE(contents(rig.path()), (keepsOld ? first : QByteArray()) + (newHeader ? t7Opening() : QByteArray()));
    if (answer == MsgResult::Cancel) {
        QCOMPARE(rig.ui.fileDialogs.size(), 1);
        QCOMPARE(rig.ui.fileDialogs.at(0).title, QStringLiteral("Data Filename"));
        QCOMPARE(rig.ui.fileDialogs.at(0).defaultSuffix, QStringLiteral("txt"));
        QCOMPARE(rig.ui.fileDialogs.at(0).filters, QStringList({"Text files (*.txt)", "All files (*)"}));
        // The dialog starts in the recording directory with the default name, not with the current
        // rec.txt.
        QCOMPARE(rig.ui.fileDialogs.at(0).initialPath, rig.dir.path() + QStringLiteral("/T7-3.031499.1430.txt"));
        QCOMPARE(rec->RecordFileName, QStringLiteral("other.txt"));
        // Choosing the name only stores it; no file is created until a box opens one.
        QVERIFY(!QFileInfo::exists(rig.path(QStringLiteral("other.txt"))));
    } else {
        QVERIFY(rig.ui.fileDialogs.isEmpty());
    }
}

void TestRecorder::missingDirectory_data()
{
    QTest::addColumn<MsgResult>("answer");
    QTest::newRow("Yes creates every level") << MsgResult::Yes;
    QTest::newRow("No opens nothing") << MsgResult::No;
}

void TestRecorder::missingDirectory()
{
    QFETCH(MsgResult, answer);

    Rig rig;
    T7Source t7;
    auto rec = rig.make(t7);
    // Three levels that don't exist, so a Yes has to create every one of them.
    const QString directory = rig.dir.path() + QStringLiteral("/a/b/c/");
    rec->RecordDirectory = directory;
    rig.ui.answers.enqueue(answer);
    rig.clock.now = 1000;
    rec->setPositionChangeChecked(true);

    QCOMPARE(rig.ui.messages.size(), 1);
    verifyPrompt(rig.ui.messages.at(0), "The directory (" + directory + ") does not exist, do you want to create it?",
                 QStringLiteral("Directory does not exist"), MsgButtons::YesNo);
    if (QTest::currentTestFailed())
        return;

    const bool yes = answer == MsgResult::Yes;
    QCOMPARE(rec->FileOpen, yes);
    QVERIFY(rec->positionChangeChecked());
    QCOMPARE(QFileInfo(directory).isDir(), yes);
    // The records due meanwhile are written, or dropped without a word.
    t7.MyPosition = 1;
    rig.clock.now = 1100;
    rec->RecordStep();
    QCOMPARE(t7.MyPreviousPos, 1);
    // With Yes, the record at 1100 moves the due time from 1000 to 2000. With No, nothing is
    // written and the due time stays at 1000, although the previous position is still taken from
    // the current one.
    QCOMPARE(rec->MyInterval, yes ? 2000 : 1000);
    QCOMPARE(rig.ui.messages.size(), 1);
    QCOMPARE(contents(directory + QStringLiteral("rec.txt")),
             yes ? t7Opening() + lines({"0.100\t1"}) : QByteArray());
}

void TestRecorder::sizePrompt_data()
{
    QTest::addColumn<MsgResult>("answer");
    QTest::newRow("Yes raises the limit") << MsgResult::Yes;
    QTest::newRow("No ends the recording") << MsgResult::No;
}

void TestRecorder::sizePrompt()
{
    QFETCH(MsgResult, answer);

    Rig rig;
    T7Source t7;
    t7.serial = 4321;
    auto rec = rig.make(t7);
    // The size limit is this many bytes times the factor: 200 with factor 1, and 400 once a Yes
    // raises it to 2.
    rec->setBytesPerFactor(200);
    rig.clock.now = 1000;
    rec->setIntervalChecked(true);
    rec->setPositionChangeChecked(true);

    // Records on every step until the prompt comes; the record of that step is
    // written after Yes, dropped after No.
    const auto stepUntilPrompt = [&](qsizetype prompts) {
        qint64 before = 0;
        // Stops at the first step that adds a prompt, or after 200 steps. before holds the file
        // size read just before the prompting step.
        for (int i = 0; i < 200 && rig.ui.messages.size() == prompts; ++i) {
            before = QFileInfo(rig.path()).size();
            t7.MyPosition += 1;
            rig.clock.now += 1;
            rec->RecordStep();
        }
        return before;
    };
    rig.ui.answers.enqueue(answer);
    const qint64 atFirst = stepUntilPrompt(0);
    QCOMPARE(rig.ui.messages.size(), 1);
    // The prompt came from a size already past 200. Since one record is short, the size is less
    // than 12 bytes past the limit.
    QVERIFY(atFirst > 200);
    QVERIFY(atFirst < 200 + 12);  // the prompt came at the first step past the limit
    const QByteArray promptedRecord
        = lines({secondsField(rig.clock.now - 1000, rec->locale()) + u'\t' + QString::number(t7.MyPosition)});
    QCOMPARE(QFileInfo(rig.path()).size(), atFirst + (answer == MsgResult::Yes ? promptedRecord.size() : 0));
    QCOMPARE(contents(rig.path()).endsWith(promptedRecord), answer == MsgResult::Yes);
    verifyPrompt(rig.ui.messages.at(0),
                 QStringLiteral("T7#4321's file size exceeded the maximum file size of: 200 bytes.  "
                                "Do you want to continue?\r\n"
                                "Press Yes to increase the max filesize and continue recording."),
                 QStringLiteral("File size error"), MsgButtons::YesNo);
    if (QTest::currentTestFailed())
        return;

    if (answer == MsgResult::Yes) {
        // Each Yes raises the shared factor by one, so the second prompt comes past 400 bytes and
        // leaves the factor at 3.
        QCOMPARE(rig.factor, int16_t(2));
        QVERIFY(rec->FileOpen);
        rig.ui.answers.enqueue(MsgResult::Yes);
        const qint64 atSecond = stepUntilPrompt(1);
        QCOMPARE(rig.ui.messages.size(), 2);
        QVERIFY(atSecond > 400 && atSecond < 400 + 12);
        QVERIFY(rig.ui.messages.at(1).text.contains(QStringLiteral("size of: 400 bytes.")));
        QCOMPARE(rig.factor, int16_t(3));
    } else {
        QCOMPARE(rig.factor, int16_t(1));
        QVERIFY(!rec->FileOpen);
        QVERIFY(!rec->intervalChecked());
        QVERIFY(!rec->positionChangeChecked());
        t7.MyPosition += 1;
        // After No, a later step with a change and a passed due time still writes nothing and asks
        // nothing.
        rig.clock.now += 1000;
        rec->RecordStep();
        QCOMPARE(QFileInfo(rig.path()).size(), atFirst);
        QCOMPARE(rig.ui.messages.size(), 1);
    }
}

// Two QC4 windows recording on change compare with the positions last recorded by either.
void TestRecorder::qc4WindowsSharePreviousPositions()
{
    Rig rig;
    SharedPositions shared;
    QC4Source first(shared), second(shared);
    // A separate serial gives a separate header, although both sources read the same
    // SharedPositions.
    second.serial = 1236;
    auto a = rig.make(first, QStringLiteral("a.txt"));
    auto b = rig.make(second, QStringLiteral("b.txt"));
    rig.clock.now = 1000;
    a->setPositionChangeChecked(true);
    b->setPositionChangeChecked(true);

    const auto turn = [&](Recorder &rec, std::array<int32_t, 4> read, uint32_t time) {
        shared.QC4Position = read;  // the window's update
        rig.clock.now = time;
        rec.RecordStep();
    };
    turn(*a, {1, 2, 3, 4}, 1100);   // recorded
    turn(*b, {1, 2, 3, 4}, 1200);   // the same set as a's last record: nothing
    turn(*b, {1, 2, 3, 5}, 1300);   // recorded
    turn(*a, {1, 2, 3, 5}, 1400);   // nothing
    turn(*a, {0, 2, 3, 5}, 1500);   // recorded
    const QByteArray header = QStringLiteral("\r\nTime\tPos1\tPos2\tPos3\tPos4\r\n").toUtf8();
    QVERIFY(contents(rig.path("a.txt")).endsWith(header + lines({"0.100\t1\t2\t3\t4", "0.500\t0\t2\t3\t5"})));
    QVERIFY(contents(rig.path("b.txt")).endsWith(header + lines({"0.300\t1\t2\t3\t5"})));

    // A record on the interval also becomes the set the other window compares with.
    a->setIntervalChecked(true);
    // The interval box is checked before the change box is cleared, so a box stays checked
    // throughout and the file stays open.
    a->setPositionChangeChecked(false);
    QVERIFY(a->FileOpen);
    turn(*a, {9, 9, 9, 9}, 3001);  // due: two records moved the next due time to 3000
    turn(*b, {9, 9, 9, 9}, 3100);  // a recorded this set already
    QVERIFY(contents(rig.path("a.txt")).endsWith(lines({"0.500\t0\t2\t3\t5", "2.001\t9\t9\t9\t9"})));
    QVERIFY(contents(rig.path("b.txt")).endsWith(header + lines({"0.300\t1\t2\t3\t5"})));
}

void TestRecorder::intervalText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<uint32_t>("opened");
    QTest::addColumn<int32_t>("nextDue");

    QTest::newRow("number") << "250" << "250" << 1000u << 1250;
    QTest::newRow("blanks around") << " 40 " << " 40 " << 1000u << 1040;
    QTest::newRow("decimal rounds half to even") << "2.5" << "2.5" << 1000u << 1002;
    // The due time and the interval are added first and the sum is rounded:
    // rounding the interval alone gave 1101, 1003 and 1001 here.
    QTest::newRow("the sum is rounded, 1001 + 100.5") << "100.5" << "100.5" << 1001u << 1102;
    QTest::newRow("the sum is rounded, 1001 + 2.5") << "2.5" << "2.5" << 1001u << 1004;
    QTest::newRow("the sum is rounded, 1001 - 0.5") << "-0.5" << "-0.5" << 1001u << 1000;
    QTest::newRow("exponent") << "1e2" << "1e2" << 1000u << 1100;
    QTest::newRow("hexadecimal") << "&H64" << "&H64" << 1000u << 1100;
    QTest::newRow("empty") << "" << "1000" << 1000u << 2000;
    QTest::newRow("letters") << "abc" << "1000" << 1000u << 2000;
    QTest::newRow("a sign alone") << "-" << "1000" << 1000u << 2000;
    QTest::newRow("trailing junk") << "12x" << "1000" << 1000u << 2000;
    // 1e12 is beyond int32, so the interval is held at 2147483647 and added to 1000.
    QTest::newRow("beyond 32 bits is held at the limit") << "1e12" << "1e12" << 1000u << int32_t(1000u + 2147483647u);
}

void TestRecorder::intervalText()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(uint32_t, opened);
    QFETCH(int32_t, nextDue);

    Rig rig;
    T7Source t7;
    auto rec = rig.make(t7);
    // Starting from 77 means that text falling back to 1000 is a real change, which the spy counts
    // as one intervalTextChanged.
    rec->setIntervalText(QStringLiteral("77"));
    QSignalSpy replaced(rec.get(), &Recorder::intervalTextChanged);
    rec->setIntervalText(typed);
    QCOMPARE(rec->intervalText(), kept);
    // The signal fires only when the typed text is replaced, never for text that is kept as typed.
    QCOMPARE(replaced.size(), kept == typed ? 0 : 1);
    rig.clock.now = opened;
    rec->setPositionChangeChecked(true);
    t7.MyPosition = 1;
    // The file opens and the record is written at the same clock value. The first record then
    // moves the due time from opened by the interval, so nextDue is opened plus the interval,
    // rounded.
    rec->RecordStep();
    QCOMPARE(rec->MyInterval, nextDue);
}

// A write that fails gives one notice, closes the file and clears both boxes;
// the steps after it go on quietly.
void TestRecorder::failedWrite_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("file removed with its directory") << "removed";
    QTest::newRow("no room to write") << "too large";
    QTest::newRow("the name is a directory") << "directory";
}

void TestRecorder::failedWrite()
{
    QFETCH(QString, failure);

    Rig rig;
    T7Source t7;
    auto rec = rig.make(t7);
    // A subdirectory of its own, so the removed case can delete it with the file inside.
    rec->RecordDirectory = rig.dir.path() + QStringLiteral("/sub/");
    QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("sub")));
    const QString path = rig.dir.path() + QStringLiteral("/sub/rec.txt");
    if (failure == "directory") {
        // A directory at the file's path exists, so checking the box asks whether to overwrite it.
        // That answer is queued here.
        QVERIFY(QDir().mkdir(path));
        rig.ui.answers.enqueue(MsgResult::No);  // add to the "file"
    }

    rig.clock.now = 1000;
    rec->setIntervalChecked(true);
    if (failure != "directory")
        rec->setPositionChangeChecked(true);
    QString reason;
    rlimit saved{};
    // Holds the handler to put back, typed to match std::signal's return value.
    auto oldHandler = SIG_DFL;
    if (failure == "removed") {
        QVERIFY(rec->FileOpen);
        t7.MyPosition = 1;
        rig.clock.now = 1001;
        rec->RecordStep();
        QVERIFY(QDir(rig.dir.path() + QStringLiteral("/sub")).removeRecursively());
        reason = QStringLiteral("the file was removed");
    } else if (failure == "too large") {
        // The file may grow by a record and a half more, as on a full disk.
        QVERIFY(rec->FileOpen);
        // With SIGXFSZ ignored, a write beyond the file-size limit fails with EFBIG instead of
        // ending the process.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // The first record at 2000, 1.000 with position 1, is 9 bytes and fits within the 12
        // allowed. Of the next one, only 3 bytes fit.
        small.rlim_cur = rlim_t(QFileInfo(path).size() + 12);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    } else {
        reason = QString::fromLocal8Bit(std::strerror(EISDIR));
    }
    for (int i = 0; i < 5; ++i) {
        t7.MyPosition += 1;
        rig.clock.now += 1000;
        rec->RecordStep();
    }
    // The limit and the handler are put back before any check, so a failed check can't leave them
    // set for the remaining tests.
    if (failure == "too large") {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }

    const qsizetype notices = failure == "directory" ? 2 : 1;  // the overwrite prompt first
    QCOMPARE(rig.ui.messages.size(), notices);
    const auto &m = rig.ui.messages.constLast();
    QCOMPARE(m.title, QStringLiteral("Recording stopped"));
    QCOMPARE(m.icon, MsgIcon::Exclamation);
    QCOMPARE(m.buttons, MsgButtons::OK);
    // The notice names the full path in parentheses and the system's text for the error.
    QVERIFY2(m.text.contains("(" + path + ")") && m.text.contains(reason), qPrintable(m.text));
    QVERIFY(!rec->FileOpen);
    QCOMPARE(rec->MyFileNumber, int16_t(0));
    QVERIFY(!rec->intervalChecked());
    QVERIFY(!rec->positionChangeChecked());
    if (failure == "too large") {
        // Only whole records: the part of the second that fitted is taken back.
        QCOMPARE(contents(path), t7Opening() + lines({"1.000\t1"}));
    }
}

// A recording program killed outright keeps every record it had written.
void TestRecorder::killedWhileRecording()
{
    QTemporaryDir dir;
    const int count = 300;
    QProcess child;
    // Runs this same test program in its child mode, given a directory and the record count.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--record-child"), dir.path() + u'/', QString::number(count)});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    // Reads until a whole line has arrived, or until a 30-second wait gets no output.
    while (!said.contains('\n') && child.waitForReadyRead(30000))
        said += child.readAllStandardOutput();
    QCOMPARE(said, QByteArray("written 300\n"));
    child.kill();
    QVERIFY(child.waitForFinished());
    // Killed, the child ends with a crash exit and never closes the file itself.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QStringList records;
    // The child's clock starts at 0 and moves 10 ms per step, so record i is at 10·i ms. For i =
    // 123 that is 1230 ms, written as 1.230.
    for (int i = 1; i <= count; ++i)
        records << QStringLiteral("%1.%2\t%3").arg(i / 100).arg(i % 100 * 10, 3, 10, QLatin1Char('0')).arg(i);
    QCOMPARE(contents(dir.path() + QStringLiteral("/rec.txt")), t7Opening() + lines(records));
}

namespace {

// Frame services that do nothing. Only maxFileSizeFactor holds state, in the frame's own factor.
struct NoFrame : FrameServices {
    QLabel *lblDevice(int) override { return nullptr; }
    QMdiArea *clientArea() override { return nullptr; }
    void Exit() override {}
    void PlayDemo() override {}
    void About() override {}
    void TileHorizontally() override {}
    void TileVertically() override {}
    void Cascade() override {}
    void mnuZLTResetZLT_Click() override {}
    bool CheckIfError(int32_t) override { return false; }
    bool demoMode() const override { return false; }
    bool ended() const override { return false; }
    bool dialogOpen() const override { return false; }
    void setDialogOpen(bool) override {}
    int16_t &maxFileSizeFactor() override { return factor; }
    int16_t factor = 1;
};

// A window with the panel in it.
struct PanelRig {
    Rig rig;
    sim::SimulatedBus bus;
    // The members are built in declaration order. The line needs the bus and the clock, the
    // context needs the line, and the panel needs the context, the source and the window, so this
    // order has to stay.
    Line line{bus, rig.clock};
    NoFrame frame;
    AppContext ctx{line, bus, rig.ui, frame, rig.clock};
    T7Source t7;
    QWidget window;
    // The panel is a child of window, and the window deletes it, as Qt parents delete their
    // children.
    RecordingPanel *panel = new RecordingPanel(ctx, t7, &window);
    Recorder &rec = panel->recorder();

    PanelRig()
    {
        // A known window size, so the panel's geometry can be checked in pixels.
        window.resize(600, 500);
        window.show();
        rec.setDateTimeSource([] { return kWhen; });
    }
};

} // namespace

void TestRecorder::panelShowChangeHide()
{
    PanelRig p;
    QCOMPARE(p.panel->objectName(), QStringLiteral("picFile"));
    // Before ShowPanel the panel takes no height and isn't visible.
    QCOMPARE(p.panel->heightTwips(), 0);
    QVERIFY(!p.panel->isVisibleTo(&p.window));
    QCOMPARE(p.panel->lblFileName->text(), QStringLiteral("FileName: Date"));
    QCOMPARE(p.panel->txtInterval->text(), QStringLiteral("1000"));
    QSignalSpy relayouts(p.panel, &RecordingPanel::layoutRequested);

    // Shown with a cancelled dialog: the default name in the current directory.
    const QString cwd = QDir::currentPath() + u'/';
    // Shown: asks for a relayout, takes 620 twips, and opens the Data Filename dialog. No name is
    // queued, so the dialog is cancelled.
    p.panel->ShowPanel();
    QCOMPARE(relayouts.size(), 1);
    QCOMPARE(p.panel->heightTwips(), 620);
    QVERIFY(p.panel->isVisibleTo(&p.window));
    // The panel runs along the bottom of the window at full width, and it follows a resize of the
    // window.
    QCOMPARE(p.panel->geometry(), QRect(0, 500 - twipsToPixels(620), 600, twipsToPixels(620)));
    p.window.resize(700, 400);
    QCOMPARE(p.panel->geometry(), QRect(0, 400 - twipsToPixels(620), 700, twipsToPixels(620)));
    QCOMPARE(p.rig.ui.fileDialogs.size(), 1);
    QCOMPARE(p.rig.ui.fileDialogs.at(0).title, QStringLiteral("Data Filename"));
    QCOMPARE(p.rig.ui.fileDialogs.at(0).initialPath, cwd + QStringLiteral("T7-3.031499.1430.txt"));
    QCOMPARE(p.rig.ui.fileDialogs.at(0).defaultSuffix, QStringLiteral("txt"));
    QCOMPARE(p.panel->lblFileName->text(), QStringLiteral("T7-3.031499.1430.txt"));
    QCOMPARE(p.panel->lblFileName->toolTip(), cwd + QStringLiteral("T7-3.031499.1430.txt"));

    // Change File to a place of the test's, then record there.
    p.rig.ui.fileNames.enqueue(p.rig.path(QStringLiteral("first.txt")));
    p.panel->cmdChangeFilename->click();
    QCOMPARE(p.panel->lblFileName->text(), QStringLiteral("first.txt"));
    QCOMPARE(p.panel->lblFileName->toolTip(), p.rig.path(QStringLiteral("first.txt")));
    QCOMPARE(p.rec.RecordDirectory, p.rig.dir.path() + u'/');
    p.rig.clock.now = 100;
    // The file opens at 100. The record at 300 later reads 0.200.
    p.panel->chkPositionChange->click();
    QVERIFY(p.rec.FileOpen);

    // A cancelled dialog changes nothing; a new name leaves the open file receiving records.
    p.panel->cmdChangeFilename->click();
    QCOMPARE(p.panel->lblFileName->text(), QStringLiteral("first.txt"));
    p.rig.ui.fileNames.enqueue(p.rig.path(QStringLiteral("second.txt")));
    p.panel->cmdChangeFilename->click();
    QCOMPARE(p.panel->lblFileName->text(), QStringLiteral("second.txt"));

    // Hidden, the panel takes no room and recording goes on.
    p.panel->HidePanel();
    QCOMPARE(relayouts.size(), 2);
    QCOMPARE(p.panel->heightTwips(), 0);
    QVERIFY(!p.panel->isVisibleTo(&p.window));
    p.t7.MyPosition = 4;
    p.rig.clock.now = 300;
    p.rec.RecordStep();
    // The record goes to the file that was opened, and the name chosen later is never created.
    QCOMPARE(contents(p.rig.path(QStringLiteral("first.txt"))), t7Opening() + lines({"0.200\t4"}));
    QVERIFY(!QFileInfo::exists(p.rig.path(QStringLiteral("second.txt"))));
    QVERIFY(p.rig.ui.messages.isEmpty());
}

void TestRecorder::panelBoxesFollowTheRecorder()
{
    PanelRig p;
    p.rec.RecordDirectory = p.rig.dir.path() + u'/';
    p.rec.RecordFileName = QStringLiteral("rec.txt");
    // An empty file under the recording's name, so checking a box asks about overwriting it.
    QFile existing(p.rig.path());
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();

    // Not a number: back to 1000 in the box itself.
    p.panel->txtInterval->setText(QStringLiteral("x"));
    QCOMPARE(p.panel->txtInterval->text(), QStringLiteral("1000"));
    p.panel->txtInterval->setText(QStringLiteral("250"));
    QCOMPARE(p.rec.intervalText(), QStringLiteral("250"));

    // Cancel in the overwrite prompt unchecks the box that was just clicked.
    p.rig.ui.answers.enqueue(MsgResult::Cancel);
    // The Cancel leads to the filename dialog. Nothing is queued for it, so no file opens and the
    // click is undone on the box.
    p.panel->chkInterval->click();
    QVERIFY(!p.panel->chkInterval->isChecked());
    QVERIFY(!p.rec.FileOpen);
    QCOMPARE(p.rig.ui.fileDialogs.size(), 1);

    // Both boxes, then No to the size prompt clears both on the panel.
    p.rec.setBytesPerFactor(1);
    p.rig.ui.answers.enqueue(MsgResult::No);  // add to the existing file
    p.panel->chkInterval->click();
    p.panel->chkPositionChange->click();
    QVERIFY(p.rec.FileOpen);
    QVERIFY(p.panel->chkInterval->isChecked() && p.panel->chkPositionChange->isChecked());
    p.rig.ui.answers.enqueue(MsgResult::No);
    p.t7.MyPosition = 1;
    p.rec.RecordStep();
    QCOMPARE(p.rig.ui.messages.constLast().title, QStringLiteral("File size error"));
    QVERIFY(!p.rec.FileOpen);
    // The No closes the file, and the panel clears both of its boxes to match the recorder.
    QVERIFY(!p.panel->chkInterval->isChecked());
    QVERIFY(!p.panel->chkPositionChange->isChecked());
}

// The child of killedWhileRecording: records on change, says how many records
// it wrote, and waits to be killed with its file still open.
static int recordChild(const QString &directory, int count)
{
    RecordingInteraction ui;
    ManualClock clock;
    int16_t factor = 1;
    T7Source t7;
    Recorder rec(t7, ui, clock, factor);
    rec.setDateTimeSource([] { return kWhen; });
    rec.RecordDirectory = directory;
    rec.RecordFileName = QStringLiteral("rec.txt");
    // The file opens at clock 0, and each step then changes the position, so every step writes a
    // record.
    rec.setPositionChangeChecked(true);
    for (int i = 1; i <= count; ++i) {
        clock.now += 10;
        t7.MyPosition = i;
        rec.RecordStep();
    }
    // Any prompt or a closed file means the recording went wrong. The child then exits without
    // printing, and the parent's check of its output fails.
    if (!rec.FileOpen || !ui.messages.isEmpty())
        return 1;
    std::printf("written %d\n", count);
    // Flushed so the parent gets the line at once, since the child never exits by itself.
    std::fflush(stdout);
    // Waits for signals, with the file still open, until the parent kills it.
    for (;;)
        pause();
}

int main(int argc, char **argv)
{
    // The child mode is checked before QApplication and qExec, so the child only records and never
    // runs the tests.
    if (argc == 4 && std::strcmp(argv[1], "--record-child") == 0)
        return recordChild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    // A QApplication, because the panel tests create and show widgets.
    QApplication app(argc, argv);
    TestRecorder test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recorder.moc"
