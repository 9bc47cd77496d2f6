/*
 * Shows one device's factory record in ten stacked labels above an OK button. Update asks the
 * driver for every field of the device at MyIndex and takes the product name from the shared line
 * table. It writes model, serial, address, date heading, date, version and configuration into
 * fixed label slots. Slots 1, 4 and 7 are cleared as spacers. MyIndex must be set before Update
 * runs.
 */
#include "frmFactoryInfo.h"

#include "poll/Line.h"

#include "Legibility.h"
#include "Twips.h"

#include "bus/BusDriver.h"
#include "cli/FactoryRecord.h"

#include <QLabel>
#include <QPushButton>

namespace zlt {

frmFactoryInfo::frmFactoryInfo(AppContext &context)
    : ChildDialog(context, QStringLiteral("Factory Information"), 3090, 3540)
{
    setObjectName(QStringLiteral("frmFactoryInfo"));
    for (size_t i = 0; i < Label.size(); ++i) {
        auto *label = new QLabel(QStringLiteral("xxx"), this);
        label->setObjectName(QStringLiteral("Label%1").arg(i));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Label 0 is the title, 12-point bold italic; the rest are 9.75-point plain.
        QFont font = regularFont(QStringLiteral("Arial"), i == 0 ? 12 : 9.75);
        font.setBold(i == 0);
        font.setItalic(i == 0);
        label->setFont(font);
        // Labels step down 300 twips each, so label 9 spans 2700 to 2955, clear of OK at 3180.
        label->setGeometry(twipsRect(0, 300.0 * double(i), 3075, 255));
        Label[i] = label;
    }
    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setGeometry(twipsRect(1020, 3180, 1035, 315));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &ChildDialog::closeDialog);
    setCancelButton(cmdOK);  // Esc closes it as OK does: there is nothing to cancel
}

void frmFactoryInfo::Update()
{
    int32_t type = 0, serial = 0, version = 0, address = 0, month = 0, day = 0, year = 0, configuration = 0;
    // The status is not checked: the labels show whatever the values hold.
    ctx.driver.GetAllDeviceInfo(MyIndex, type, serial, version, address, month, day, year, configuration);

    // The table index is clamped so an out-of-range MyIndex reads the nearest slot instead of
    // running off the array; the driver call above still gets the raw index.
    const size_t slot = size_t(std::clamp(MyIndex, 0, kTableSlots - 1));
    Label[0]->setText(ProductType(ctx.line.table.DeviceType[slot]));
    Label[1]->clear();
    Label[2]->setText(QStringLiteral("SN: ") + QString::number(serial));
    Label[3]->setText(QStringLiteral("Address: ") + QString::number(address));
    Label[4]->clear();
    // version / 256.0 keeps the fraction. A T7 at 0x0400 gives 4.0 and counts as downloaded,
    // 0x0300 gives exactly 3.0 and does not, and 0x0301 gives about 3.004 and does.
    const bool downloaded = type == TypeVL3 || (type == TypeT7 && version / 256.0 > 3);
    Label[5]->setText(downloaded ? QStringLiteral("Firmware Download Date: ") : QStringLiteral("Manufacture Date: "));
    Label[6]->setText(factoryDateText(factoryDate(year, month, day)));
    Label[7]->clear();
    Label[8]->setText(QStringLiteral("Version: ") + versionText(version));
    Label[9]->setText(QStringLiteral("Configuration: ") + versionText(configuration));
}

} // namespace zlt
