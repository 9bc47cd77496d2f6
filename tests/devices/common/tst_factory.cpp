/*
 * Checks the factory information dialog in two ways: through the free formatters versionText,
 * factoryDate and factoryDateText, and end to end on a simulated bus. The end-to-end tests load a
 * FrameHarness and open the dialog from a window's menu item, its indicator area or
 * GetFactoryInfo. They then read the dialog back through openInfos and labels. Only one such
 * dialog may be open at a time, and it holds the frame's dialog-open flag until OK closes it.
 */
#include "bus/status/ZltStatus.h"
#include "devices/common/IndicatorArea.h"
#include "cli/FactoryRecord.h"
#include "devices/common/frmFactoryInfo.h"
#include "devices/t7/frmT7Main.h"
#include "support/FrameHarness.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QTest>

using namespace zlt;
using test::FrameHarness;

namespace {

QStringList labels(frmFactoryInfo *info)
{
    QStringList texts;
    for (QLabel *label : info->Label)
        texts << label->text();
    return texts;
}

// Keeps only dialogs whose isOpen is true, so a factory dialog that is still a child of the client
// area after closing is not counted.
QList<frmFactoryInfo *> openInfos(FrameHarness &h)
{
    QList<frmFactoryInfo *> open;
    for (frmFactoryInfo *info : h.frame->clientArea()->findChildren<frmFactoryInfo *>())
        if (info->isOpen())
            open << info;
    return open;
}

} // namespace

class TestFactory : public QObject {
    Q_OBJECT

private slots:
    void versionWords_data();
    void versionWords();
    void dates_data();
    void dates();
    void recordOfEachModel_data();
    void recordOfEachModel();
    void failedReadShowsZeros();
    void oneWindowAtATime();
};

// A version word prints its high byte, a dot, then its low byte as two decimal digits. So 266 is
// 0x010A, giving 1 and 10 as "1.10", and 4096 is 0x1000, giving "16.00".
void TestFactory::versionWords_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("0x0105") << 261 << "1.05";
    QTest::newRow("266") << 266 << "1.10";
    QTest::newRow("4096") << 4096 << "16.00";
    QTest::newRow("0") << 0 << "0.00";
    QTest::newRow("768") << 768 << "3.00";
}

void TestFactory::versionWords()
{
    QFETCH(int, word);
    QTEST(versionText(word), "text");
}

// Out-of-range parts carry over instead of failing. Year 0 reads as 2000, month 0 of that year is
// December 1999, and day 0 of that month is November 30. Two-digit years below 30 land in the
// 2000s, and from 30 on in the 1900s.
void TestFactory::dates_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("text");
    QTest::newRow("all zero carries back") << 0 << 0 << 0 << "Tuesday, Nov 30 1999";
    QTest::newRow("month 13 of 98") << 98 << 13 << 1 << "Friday, Jan 1 1999";
    QTest::newRow("a plain date") << 2019 << 3 << 14 << "Thursday, Mar 14 2019";
    QTest::newRow("29 is 2029") << 29 << 2 << 1 << "Thursday, Feb 1 2029";
    QTest::newRow("30 is 1930") << 30 << 2 << 1 << "Saturday, Feb 1 1930";
    QTest::newRow("beyond 9999: no date") << 10000 << 1 << 1 << "";
}

void TestFactory::dates()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QTEST(factoryDateText(factoryDate(year, month, day)), "text");
}

// The labels run: model, blank, serial, address, blank, date caption, date, blank, version,
// configuration. A T7 at 3.00 gets a manufacture caption, while one at 3.01 and every VL3 get a
// download caption. Month/day/year input "13/1/98" is month 13 of 1998, which carries to Jan 1
// 1999.
void TestFactory::recordOfEachModel_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("T7 3.00: manufactured")
        << "T7 501 4 fw=0x0300 date=2019-03-14 config=0x0102"
        << QStringList{"T7", "", "SN: 501", "Address: 4", "", "Manufacture Date: ", "Thursday, Mar 14 2019", "",
                       "Version: 3.00", "Configuration: 1.02"};
    QTest::newRow("T7 3.01: downloaded")
        << "T7 502 4 fw=0x0301 date=2019-03-14"
        << QStringList{"T7", "", "SN: 502", "Address: 4", "", "Firmware Download Date: ", "Thursday, Mar 14 2019",
                       "", "Version: 3.01", "Configuration: 0.00"};
    QTest::newRow("VL3 always downloaded")
        << "VL3 503 5 fw=0x0105 date=11/30/99 config=0"
        << QStringList{"VL3", "", "SN: 503", "Address: 5", "", "Firmware Download Date: ", "Tuesday, Nov 30 1999",
                       "", "Version: 1.05", "Configuration: 0.00"};
    QTest::newRow("QC4 manufactured")
        << "QC4 504 6 fw=0x0400 date=13/1/98"
        << QStringList{"QC4", "", "SN: 504", "Address: 6", "", "Manufacture Date: ", "Friday, Jan 1 1999", "",
                       "Version: 4.00", "Configuration: 0.00"};
    // With neither date nor config, the W6 shows Jan 1 2000 and configuration 0.00. Its word
    // 0x0110 gives "1.16" because the low byte 0x10 is 16.
    QTest::newRow("W6 manufactured")
        << "W6 505 7 fw=0x0110"
        << QStringList{"W6", "", "SN: 505", "Address: 7", "", "Manufacture Date: ", "Saturday, Jan 1 2000", "",
                       "Version: 1.16", "Configuration: 0.00"};
}

void TestFactory::recordOfEachModel()
{
    QFETCH(QString, device);
    QFETCH(QStringList, expected);
    FrameHarness h(qPrintable(device + QLatin1Char('\n')));
    h.frame->Form_Load();
    DeviceWindow *w = h.windowSlots()[0];
    w->mnuLocalGetFactoryInfo->trigger();
    const QList<frmFactoryInfo *> open = openInfos(h);
    QCOMPARE(open.size(), 1);
    QCOMPARE(open[0]->windowTitle(), QStringLiteral("Factory Information"));
    QCOMPARE(labels(open[0]), expected);
    QVERIFY(h.dialogOpen());
    open[0]->cmdOK->click();
    QVERIFY(!h.dialogOpen());
    QVERIFY(openInfos(h).isEmpty());
}

void TestFactory::failedReadShowsZeros()
{
    FrameHarness h;
    h.frame->Form_Load();
    // A failed GetAllDeviceInfo read still opens the dialog, with every field zero and the
    // all-zero date carried back to Nov 30 1999.
    h.bus->injectFault({"GetAllDeviceInfo", ZLT_ERR_NO_ANSWER, -1, 0, {}});
    h.window<frmT7Main>(0)->GetFactoryInfo();
    const QList<frmFactoryInfo *> open = openInfos(h);
    QCOMPARE(open.size(), 1);
    QCOMPARE(labels(open[0]), QStringList({"T7", "", "SN: 0", "Address: 0", "", "Manufacture Date: ",
                                           "Tuesday, Nov 30 1999", "", "Version: 0.00", "Configuration: 0.00"}));
    QVERIFY(h.ui.messages.isEmpty());  // not reported
}

void TestFactory::oneWindowAtATime()
{
    FrameHarness h;
    h.frame->Form_Load();
    auto *t7 = h.window<frmT7Main>(0);
    QTest::mouseClick(t7->picDisplay, Qt::LeftButton);  // the indicator area opens it too
    QCOMPARE(openInfos(h).size(), 1);
    // While the T7's dialog is open, neither the second window's factory item nor the T7's Set
    // Mode opens anything. The single open dialog is still the T7's, and no T7SetMode call reaches
    // the bus.
    h.windowSlots()[1]->mnuLocalGetFactoryInfo->trigger();
    t7->mnuLocalT7SetMode->trigger();  // no mode dialog either while it is open
    QCOMPARE(openInfos(h).size(), 1);
    QCOMPARE(openInfos(h)[0]->Label[0]->text(), QStringLiteral("T7"));
    QCOMPARE(h.bus->callCount("T7SetMode"), 0);
}

QTEST_MAIN(TestFactory)
#include "tst_factory.moc"
