#pragma once

#include <QString>

#include <cstdint>

namespace zlt {

// Bit helpers on a byte; bit 0 is the least significant.
uint8_t BBSet(int bit, uint8_t value);
uint8_t BBClr(int bit, uint8_t value);
bool BBTst(int bit, uint8_t value);

// The numeric value of typed-in text: blanks, tabs and line feeds anywhere are
// ignored; reading stops at the first character that cannot continue a number
// (sign, digits, one decimal point, an exponent with E or D); "&H" reads
// hexadecimal and "&O" octal; text with no number gives 0.
double NumericValue(const QString &text);

// Converts typed-in text into the target only when its value fits the target's
// type (bounds tested before rounding; integers round half to even). Returns the
// text itself when it fitted, else an empty text with the target unchanged.
QString FitsNumberType(const QString &text, uint8_t &target);
QString FitsNumberType(const QString &text, int16_t &target);
QString FitsNumberType(const QString &text, int32_t &target);
QString FitsNumberType(const QString &text, float &target);

} // namespace zlt
