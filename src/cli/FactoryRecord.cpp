/*
 * Turns a device's factory-record numbers into a QDate and into display texts for that date and
 * for a firmware version word.
 */
#include "FactoryRecord.h"

#include "model/DeviceTable.h"

#include <QLocale>

#include <cstdlib>

namespace zlt {

QDate factoryDate(int32_t year, int32_t month, int32_t day)
{
    // Two-digit years are widened first. Other years stay as given, and any result outside
    // 100..9999, a negative year included, gives an invalid date.
    if (year >= 0 && year <= 29)
        year += 2000;
    else if (year >= 30 && year <= 99)
        year += 1900;
    if (year > 9999 || year < 100)
        return {};
    const QDate first(year, 1, 1);
    // Counting from 1 January lets months and days carry over: (99, 11, 30) gives 1 Nov 1999 plus
    // 29 days, which is 30 Nov 1999.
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
    return FirmwareVersion::of(word, FirmwareVersion::Split::Truncate).text();
}

} // namespace zlt
