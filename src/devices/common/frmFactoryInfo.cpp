#include "frmFactoryInfo.h"

#include "state/AppState.h"
#include "Legibility.h"
#include "Twips.h"

#include "bus/BusDriver.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace zlt {

QDate factoryDate(int32_t year, int32_t month, int32_t day)
{
    if (year >= 0 && year <= 29)
        year += 2000;
    else if (year >= 30 && year <= 99)
        year += 1900;
    if (year > 9999 || year < 100)
        return {};
    const QDate first(year, 1, 1);
    return first.addMonths(month - 1).addDays(qint64(day) - 1);
}

QString factoryDateText(const QDate &date)
{
    if (!date.isValid())
        return {};
    const QLocale locale = QLocale::system();
    return locale.dayName(date.dayOfWeek(), QLocale::LongFormat) + QStringLiteral(", ") +
           locale.monthName(date.month(), QLocale::ShortFormat) + QLatin1Char(' ') + QString::number(date.day()) +
           QLatin1Char(' ') + QString::number(date.year());
}

QString versionText(int32_t word)
{
    const int32_t major = word / 256;  // truncating, as the record is split
    const int32_t minor = word - major * 256;
    const QString digits = QString::number(std::abs(minor)).rightJustified(2, QLatin1Char('0'));
    return QString::number(major) + QLatin1Char('.') + (minor < 0 ? QStringLiteral("-") : QString()) + digits;
}

frmFactoryInfo::frmFactoryInfo(AppContext &context)
    : ChildDialog(context, QStringLiteral("Factory Information"), 3090, 3540)
{
    setObjectName(QStringLiteral("frmFactoryInfo"));
    for (size_t i = 0; i < Label.size(); ++i) {
        auto *label = new QLabel(QStringLiteral("xxx"), this);
        label->setObjectName(QStringLiteral("Label%1").arg(i));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        QFont font = regularFont(QStringLiteral("Arial"), i == 0 ? 12 : 9.75);
        font.setBold(i == 0);
        font.setItalic(i == 0);
        label->setFont(font);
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

    const size_t slot = size_t(std::clamp(MyIndex, 0, kTableSlots - 1));
    Label[0]->setText(ProductType(ctx.state.table.DeviceType[slot]));
    Label[1]->clear();
    Label[2]->setText(QStringLiteral("SN: ") + QString::number(serial));
    Label[3]->setText(QStringLiteral("Address: ") + QString::number(address));
    Label[4]->clear();
    const bool downloaded = type == TypeVL3 || (type == TypeT7 && version / 256.0 > 3);
    Label[5]->setText(downloaded ? QStringLiteral("Firmware Download Date: ") : QStringLiteral("Manufacture Date: "));
    Label[6]->setText(factoryDateText(factoryDate(year, month, day)));
    Label[7]->clear();
    Label[8]->setText(QStringLiteral("Version: ") + versionText(version));
    Label[9]->setText(QStringLiteral("Configuration: ") + versionText(configuration));
}

} // namespace zlt
