#pragma once

#include <QDate>
#include <QString>

#include <cstdint>

namespace zlt {

// The texts of a device's factory record, shared by the Factory Information
// window and zltctl.

// The date a device's three numbers stand for, carried over as a calendar
// does: month 0 or 13 moves into the neighbouring year, day 0 is the last day
// of the month before; years 0..29 mean 2000..2029 and 30..99 mean 1930..1999.
// Invalid for a year beyond 9999.
QDate factoryDate(int32_t year, int32_t month, int32_t day);
// "Tuesday, Nov 30 1999", names in the user's language; empty for no date.
QString factoryDateText(const QDate &date);
// A word with the major number in its high byte: "1.05" from 261.
QString versionText(int32_t word);

} // namespace zlt
