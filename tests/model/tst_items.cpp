// The item table over the simulated devices: every item that can be written
// and read back gives what was written, on every port, and after a power cycle
// (a bus reset) exactly the items marked as kept still hold it.

#include "model/DeviceTable.h"
#include "model/ItemTable.h"
#include "bus/status/ZltStatus.h"
#include "sim/BusDescription.h"
#include "sim/SimulatedBus.h"

#include <QTest>

#include <memory>

using namespace zlt;

namespace {

int32_t addressOf(int32_t model)
{
    switch (model) {
    case TypeT7: return 3;
    case TypeQC4: return 0;
    case TypeVL3: return 13;
    default: return 10;
    }
}

// A value of the item's form that no device starts with.
items::Value sample(const items::Item &item, int32_t port)
{
    items::Value v;
    switch (item.form) {
    case items::Form::Byte: v.integer = 0x5A + port; break;
    case items::Form::Resolution: v.integer = 65536; break;   // the T7's and VL3's register holds it as 0
    case items::Form::Decimal: v.decimal = 2.5f + float(port); break;
    default: v.integer = 1000 + port; break;   // below the T7's resolution here (3600), as positions wrap at it
    }
    return v;
}

bool same(const items::Item &item, const items::Value &a, const items::Value &b)
{
    return item.form == items::Form::Decimal ? a.decimal == b.decimal : a.integer == b.integer;
}

} // namespace

class TestItems : public QObject {
    Q_OBJECT

private slots:
    void writtenReadBackAndKept_data()
    {
        QTest::addColumn<int>("row");
        int row = 0;
        for (const items::Item &item : items::all()) {
            if (item.get && item.set && item.model != 0) {
                QTest::newRow(qPrintable(QString("%1 %2").arg(ProductType(item.model)).arg(QString::fromUtf8(
                                  item.name.data(), qsizetype(item.name.size()))))) << row;
            }
            ++row;
        }
    }

    void writtenReadBackAndKept()
    {
        QFETCH(int, row);
        const items::Item &item = items::all()[size_t(row)];
        std::string error;
        const auto description = sim::BusDescription::parse("T7 100 3; QC4 200 0; VL3 300 13; W6 400 10", "bus", error);
        QVERIFY2(description, error.c_str());
        sim::SimulatedBus bus(*description);
        QCOMPARE(bus.InitializeZLT(0, 0), int32_t(ZLT_OK));
        const int32_t address = addressOf(item.model);
        const int32_t ports = item.ports == 0 ? 1 : item.ports;
        for (int32_t port = 0; port < ports; ++port) {
            const items::Target target{address, 0, port};
            items::Value before;
            QCOMPARE(item.get(bus, target, before), int32_t(ZLT_OK));
            const items::Value written = sample(item, port);
            QVERIFY(!same(item, before, written));
            QCOMPARE(item.set(bus, target, written), int32_t(ZLT_OK));
            items::Value read;
            QCOMPARE(item.get(bus, target, read), int32_t(ZLT_OK));
            QVERIFY2(same(item, read, written), qPrintable(QString("port %1: %2").arg(port + 1).arg(read.integer)));
        }
        QCOMPARE(bus.ResetZLT(), int32_t(ZLT_OK));
        for (int32_t port = 0; port < ports; ++port) {
            items::Value read;
            QCOMPARE(item.get(bus, items::Target{address, 0, port}, read), int32_t(ZLT_OK));
            QCOMPARE(same(item, read, sample(item, port)), item.kept);
        }
    }

    // An item is found for the models that have it; `address` for every model.
    void foundByModel()
    {
        QVERIFY(items::find("cmr", TypeQC4));
        QVERIFY(!items::find("cmr", TypeT7));
        QVERIFY(items::find("address", TypeW6));
        QVERIFY(!items::find("origin", TypeW6));
        QVERIFY(items::known("origin", true));
        QVERIFY(!items::known("origin", false));
        QCOMPARE(items::positionChannels(TypeT7), 1);
        QCOMPARE(items::positionChannels(TypeVL3), 2);
        QCOMPARE(items::positionChannels(TypeQC4), 4);
        QCOMPARE(items::positionChannels(TypeW6), 0);
    }
};

QTEST_GUILESS_MAIN(TestItems)
#include "tst_items.moc"
