#pragma once

#include <QString>

#include <cstdint>

namespace zlt {

class BusDriver;
class Interaction;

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

// The program-wide text buffer that receives the driver's error text: 512
// single-byte characters, blanks at first. The driver writes its text and a NUL
// into it; what follows the NUL keeps its previous content.
class LastErrorText {
public:
    LastErrorText();
    void fillFrom(BusDriver &driver);
    // The text up to its first NUL.
    QString shown() const;

private:
    char m_buffer[512];
};

// Shows the driver's text for a non-zero status (title "Error Code <status>",
// exclamation icon) and returns true; returns false for 0 and shows nothing.
bool CheckIfError(int32_t status, BusDriver &driver, Interaction &ui, LastErrorText &buffer);

} // namespace zlt
