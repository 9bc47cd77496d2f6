/*
 * Unit tests for the bus helper routines. They cover bit operations on a byte, text-to-number
 * conversion that checks the target type's range, error reporting through a simulated bus and a
 * recording interaction, and the cutting of long error texts. They also cover product-type and
 * firmware-version decoding, and the mapping between a resolution and its register value. Most
 * tests are data-driven: each *_data method adds columns and rows, and its partner fetches one row
 * and compares the helper's result with it. The error tests provoke a driver error on a
 * sim::SimulatedBus and compare what is shown with the driver's own GetLastErrorText.
 */
#include "model/DeviceTable.h"
#include "bus/Helpers.h"
#include "util/NumberText.h"
#include "model/Resolution.h"
#include "bus/status/ZltStatus.h"
#include "sim/SimulatedBus.h"
#include "support/RecordingInteraction.h"

#include <QTest>

#include <cstring>

using namespace zlt;

class TestHelpers : public QObject {
    Q_OBJECT

private slots:
    void bits_data();
    void bits();
    void fitsInteger_data();
    void fitsInteger();
    void fitsFloat_data();
    void fitsFloat();
    void checkIfError();
    void lastErrorTextKeepsOldContentPastTheNul();
    void longErrorTextsKeepTheirCause_data();
    void longErrorTextsKeepTheirCause();
    void productTypeAndVersion_data();
    void productTypeAndVersion();
    void versionWordSplits_data();
    void versionWordSplits();
    void resolutionRegister_data();
    void resolutionRegister();
};

void TestHelpers::bits_data()
{
    // Each row gives a bit index, an input byte, the byte expected after setting and after
    // clearing that bit, and whether the bit was already set.
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("cleared");
    QTest::addColumn<bool>("tested");
    QTest::newRow("set top bit of 0") << 7 << 0 << 128 << 0 << false;
    QTest::newRow("clear bit 0 of 255") << 0 << 255 << 255 << 254 << true;
    QTest::newRow("bit 3 of 8") << 3 << 8 << 8 << 0 << true;
    QTest::newRow("bit 3 of 7") << 3 << 7 << 15 << 7 << false;
    // 0xA5 is 1010 0101, so bit 5 (0x20) is already set: setting leaves 0xA5 and clearing gives
    // 0x85.
    QTest::newRow("bit 5 of 0xA5") << 5 << 0xA5 << 0xA5 << 0x85 << true;
}

void TestHelpers::bits()
{
    QFETCH(int, bit);
    QFETCH(int, value);
    QFETCH(int, set);
    QFETCH(int, cleared);
    QFETCH(bool, tested);
    // The value is narrowed to uint8_t before the call, so the helpers work on a byte; their
    // results are widened back to int to match the int columns.
    QCOMPARE(int(BBSet(bit, uint8_t(value))), set);
    QCOMPARE(int(BBClr(bit, uint8_t(value))), cleared);
    QCOMPARE(BBTst(bit, uint8_t(value)), tested);
}

// kind: 8 byte, 16 short, 32 long. A refused conversion leaves the start value 77.
void TestHelpers::fitsInteger_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("leading number of 12abc") << 16 << "12abc" << true << qint64(12);
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2.
    QTest::newRow("2.5 ties to even") << 16 << "2.5" << true << qint64(2);
    QTest::newRow("3.5 ties to even") << 16 << "3.5" << true << qint64(4);
    QTest::newRow("-2.5 ties to even") << 32 << "-2.5" << true << qint64(-2);
    // Blanks, tabs and line feeds inside the text are skipped, so "\t-4\n5" reads as -45.
    QTest::newRow("blank inside") << 16 << "1 2" << true << qint64(12);
    QTest::newRow("tab and line feed") << 32 << "\t-4\n5" << true << qint64(-45);
    // An &H prefix reads hexadecimal and &O reads octal, in either case: &H10 is 16, &hff is 255
    // and &O17 is 15.
    QTest::newRow("hexadecimal") << 16 << "&H10" << true << qint64(16);
    QTest::newRow("hex lower case") << 32 << "&hff" << true << qint64(255);
    QTest::newRow("octal") << 16 << "&O17" << true << qint64(15);
    QTest::newRow("exponent E") << 32 << "1.5E3" << true << qint64(1500);
    // D works as an exponent letter like E: 25D-1 is 2.5, which rounds to even and gives 2.
    QTest::newRow("exponent D with sign") << 32 << "25D-1" << true << qint64(2);
    QTest::newRow("no number reads as 0") << 16 << "abc" << true << qint64(0);
    QTest::newRow("empty reads as 0") << 8 << "" << true << qint64(0);
    QTest::newRow("second point ends the number") << 32 << "1.2.3" << true << qint64(1);
    // The range is checked on the unrounded value: 255.4 is refused although it would round to
    // 255, while 254.6 is accepted and rounds up to 255.
    QTest::newRow("byte 255.4 above range") << 8 << "255.4" << false << qint64(77);
    QTest::newRow("byte -1 below range") << 8 << "-1" << false << qint64(77);
    QTest::newRow("byte 254.6 rounds up to 255") << 8 << "254.6" << true << qint64(255);
    // For the same reason -0.4 is refused for a byte even though it would round to 0.
    QTest::newRow("byte -0.4 is below 0 before rounding") << 8 << "-0.4" << false << qint64(77);
    QTest::newRow("short upper bound") << 16 << "32767" << true << qint64(32767);
    QTest::newRow("short past upper bound") << 16 << "32767.2" << false << qint64(77);
    QTest::newRow("short lower bound") << 16 << "-32768" << true << qint64(-32768);
    QTest::newRow("long upper bound") << 32 << "2147483647" << true << qint64(2147483647);
    QTest::newRow("long past upper bound") << 32 << "2147483648" << false << qint64(77);
    QTest::newRow("long lower bound") << 32 << "-2147483648" << true << qint64(-2147483648LL);
    // An exponent too large for any type is refused rather than stored.
    QTest::newRow("huge exponent") << 32 << "1E999" << false << qint64(77);
}

void TestHelpers::fitsInteger()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, fits);
    QFETCH(qint64, stored);

    QString result;
    qint64 value = 0;
    // FitsNumberType is overloaded on the target's type, and kind picks the uint8_t, int16_t or
    // int32_t overload.
    if (kind == 8) {
        uint8_t target = 77;
        result = FitsNumberType(text, target);
        value = target;
    } else if (kind == 16) {
        int16_t target = 77;
        result = FitsNumberType(text, target);
        value = target;
    } else {
        int32_t target = 77;
        result = FitsNumberType(text, target);
        value = target;
    }
    QCOMPARE(value, stored);
    // On success the helper returns the input text unchanged; on refusal it returns an empty
    // string and leaves the target at 77.
    QCOMPARE(result, fits ? text : QString());
}

void TestHelpers::fitsFloat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<float>("stored");
    QTest::newRow("fraction kept") << "2.5" << true << 2.5f;
    QTest::newRow("negative exponent") << "-1.25e-1" << true << -0.125f;
    // The float's upper bound is accepted, while a value past either bound is refused and leaves
    // the target at 7.0.
    QTest::newRow("upper bound") << "3.402823E+38" << true << 3.402823e38f;
    QTest::newRow("past upper bound") << "3.5E38" << false << 7.0f;
    QTest::newRow("past lower bound") << "-3.5E38" << false << 7.0f;
}

void TestHelpers::fitsFloat()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    QFETCH(float, stored);
    float target = 7.0f;
    const QString result = FitsNumberType(text, target);
    QCOMPARE(target, stored);
    QCOMPARE(result, fits ? text : QString());
}

void TestHelpers::checkIfError()
{
    sim::SimulatedBus bus;
    test::RecordingInteraction ui;
    LastErrorText buffer;

    // A zero status is not an error: the helper returns false and shows nothing.
    QVERIFY(!CheckIfError(0, bus, ui, buffer));
    QVERIFY(ui.messages.isEmpty());

    // The bus must be initialised first so that querying an empty address yields a no-answer
    // status rather than a not-initialised one.
    QCOMPARE(bus.InitializeZLT(0, 1), 0);
    int32_t position = 0;
    const int32_t status = bus.T7GetPosition(7, position);  // nothing at address 7
    QCOMPARE(status, int32_t(ZLT_ERR_NO_ANSWER));
    QVERIFY(CheckIfError(status, bus, ui, buffer));
    QCOMPARE(ui.messages.size(), 1);
    const auto &box = ui.messages.constFirst();
    // The box title names the status code, and its text is the driver's last error text, which
    // mentions the queried address 7.
    QCOMPARE(box.title, QStringLiteral("Error Code 200"));
    QCOMPARE(box.icon, MsgIcon::Exclamation);
    QCOMPARE(box.buttons, MsgButtons::OK);
    char expected[kErrorTextSize];
    bus.GetLastErrorText(expected);
    QCOMPARE(box.text, QString::fromLatin1(expected));
    QVERIFY(box.text.contains(QLatin1String("7")));
}

void TestHelpers::lastErrorTextKeepsOldContentPastTheNul()
{
    // A driver that writes a shorter text leaves the rest of the buffer as it
    // was; only the part up to the NUL is shown.
    sim::SimulatedBus bus;
    LastErrorText buffer;
    // A fresh buffer shows 512 blanks.
    QCOMPARE(buffer.shown(), QString(512, QChar(u' ')));
    int32_t mode = 0;
    // Reading the mode before InitializeZLT fails, which gives the driver an error text for the
    // buffer to take.
    bus.T7GetMode(3, mode);  // not initialised
    buffer.fillFrom(bus);
    char expected[kErrorTextSize];
    bus.GetLastErrorText(expected);
    QCOMPARE(buffer.shown(), QString::fromLatin1(expected));
}

// A text longer than the buffer loses the middle of its long words (paths)
// first, so its start and the cause after the long part are always shown.
void TestHelpers::longErrorTextsKeepTheirCause_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    const QString path = "/tmp/" + QString(600, u'a') + "/port";
    QTest::newRow("long port path") << path + ": File name too long (InitializeZLT scan at 9600 baud)"
                                    << "Port cannot be opened: /tmp/aaaa"
                                    << "aaaa/port: File name too long (InitializeZLT scan at 9600 baud)";
    QTest::newRow("two long paths") << "cannot reopen " + path + " after " + path + ": Permission denied"
                                    << "Port cannot be opened: cannot reopen /tmp/aaaa"
                                    << "aaaa/port: Permission denied";
    QTest::newRow("one word of two-byte characters")
        << QString(400, QChar(0xE9)) + ":cause" << "Port cannot be opened: " + QString(10, QChar(0xE9))
        << QString(10, QChar(0xE9)) + ":cause";
    QTest::newRow("many short words") << QString("word ").repeated(200) + "the cause"
                                      << "Port cannot be opened: word word" << "word word the cause";
    QTest::newRow("short text stays whole") << "/dev/ttyUSB0: No such file or directory"
                                            << "Port cannot be opened: /dev/ttyUSB0: No such file or directory"
                                            << "/dev/ttyUSB0: No such file or directory";
}

void TestHelpers::longErrorTextsKeepTheirCause()
{
    QFETCH(QString, detail);
    QFETCH(QString, start);
    QFETCH(QString, end);
    LastError error;
    // set returns the code it is given, and the port-open code adds the prefix "Port cannot be
    // opened: " to the detail.
    QCOMPARE(error.set(ZLT_ERR_PORT_OPEN, detail.toStdString()), int32_t(ZLT_ERR_PORT_OPEN));
    char buffer[kErrorTextSize + 1];
    // Filling with 'x' and checking the byte past kErrorTextSize shows that copyTo never writes
    // beyond the buffer.
    std::memset(buffer, 'x', sizeof buffer);
    error.copyTo(buffer);
    QCOMPARE(buffer[kErrorTextSize], 'x');
    const QByteArray bytes(buffer);
    // The copy is NUL-terminated within the buffer and matches text() exactly.
    QVERIFY(bytes.size() < kErrorTextSize);
    QCOMPARE(bytes.toStdString(), error.text());
    const QString text = QString::fromUtf8(bytes);
    // Decoding and re-encoding give the same bytes only if no two-byte character was cut at the
    // truncation point.
    QCOMPARE(text.toUtf8(), bytes);  // no character cut in two
    QVERIFY2(text.startsWith(start), qPrintable(text));
    QVERIFY2(text.endsWith(end), qPrintable(text));
    // Only the short row is under 400 characters; it must come through whole, with the prefix.
    if (detail.size() < 400)
        QCOMPARE(text, "Port cannot be opened: " + detail);
}

void TestHelpers::productTypeAndVersion_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("W6") << 1 << "W6";
    QTest::newRow("T7") << 2 << "T7";
    QTest::newRow("VL3") << 3 << "VL3";
    QTest::newRow("Reserved") << 4 << "Reserved";
    QTest::newRow("QC4") << 5 << "QC4";
    // Codes 1 to 5 have names; 0, 6 and negative codes all read "Undefined".
    QTest::newRow("0") << 0 << "Undefined";
    QTest::newRow("6") << 6 << "Undefined";
    QTest::newRow("-1") << -1 << "Undefined";
}

void TestHelpers::productTypeAndVersion()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(ProductType(code), name);

    const struct {
        int32_t word;
        float version;
    } versions[] = {{0x0105, 1.05f}, {0x020A, 2.10f}, {0x0163, 1.99f}, {0x01FF, 3.55f}, {0, 0.0f}};
    for (const auto &v : versions)
        QCOMPARE(DecodeVersion(v.word), v.version);
}

// One decoder splits a version word both ways; only a negative word tells
// them apart (the major rounded down, or truncated toward zero).
void TestHelpers::versionWordSplits_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<float>("number");   // the T7 window's
    QTest::addColumn<QString>("text");   // the factory record's
    QTest::newRow("0x0105") << 0x0105 << 1.05f << "1.05";
    QTest::newRow("0x020A") << 0x020A << 2.10f << "2.10";
    // With floor division, -1 gives major -1 and low byte 255, so -1 + 2.55 = 1.55; truncation
    // gives major 0 and remainder -1, shown as "0.-01".
    QTest::newRow("-1") << -1 << 1.55f << "0.-01";
    QTest::newRow("-256") << -256 << -1.0f << "-1.00";
    // -257 floors to major -2 with low byte 255, giving 0.55; truncated, it is major -1 and
    // remainder -1.
    QTest::newRow("-257") << -257 << 0.55f << "-1.-01";
}

void TestHelpers::versionWordSplits()
{
    QFETCH(int, word);
    QFETCH(float, number);
    QCOMPARE(DecodeVersion(word), number);
    // QTEST compares the truncating split's text with the row's "text" column.
    QTEST(FirmwareVersion::of(word, FirmwareVersion::Split::Truncate).text(), "text");
}

// The registers hold 65536 as 0; every other resolution is kept as it is.
void TestHelpers::resolutionRegister_data()
{
    QTest::addColumn<int>("counts");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("valid");   // a resolution a device takes
    // 65536 is stored as 0 in the register, and fromRegister(0) turns it back into 65536.
    QTest::newRow("65536") << 65536 << 0 << true;
    QTest::newRow("65535") << 65535 << 65535 << true;
    QTest::newRow("3600") << 3600 << 3600 << true;
    QTest::newRow("2") << 2 << 2 << true;
    // Counts from 2 to 65536 are valid; 1 and 65537 are refused both as counts and as register
    // values.
    QTest::newRow("1") << 1 << 1 << false;
    QTest::newRow("65537") << 65537 << 65537 << false;
}

void TestHelpers::resolutionRegister()
{
    QFETCH(int, counts);
    QFETCH(int, kept);
    QFETCH(bool, valid);
    QCOMPARE(Resolution(counts).toRegister(), kept);
    QCOMPARE(Resolution::isCounts(counts), valid);
    // For the invalid rows kept equals counts, so this also checks that the register test refuses
    // the same values.
    QCOMPARE(Resolution::isRegister(kept), valid);
    if (valid)
        QCOMPARE(Resolution::fromRegister(kept).counts(), counts);
}

QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
