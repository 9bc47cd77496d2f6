/*
 * Converts text to numbers and checks that they fit, alongside single-bit helpers for a byte.
 * NumericValue drops spaces, tabs and newlines, then reads &H hex, &O octal or the longest decimal
 * prefix, with e or d exponents. Anything unreadable gives 0. The FitsNumberType overloads run
 * text through NumericValue, check it against each type's inclusive range, and store it only when
 * it fits.
 */
#include "NumberText.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace zlt {

// `bit` is expected to be 0..7. A higher bit leaves the byte unchanged after truncation.
uint8_t BBSet(int bit, uint8_t value)
{
    return uint8_t(value | (1u << bit));
}

uint8_t BBClr(int bit, uint8_t value)
{
    return uint8_t(value & ~(1u << bit));
}

bool BBTst(int bit, uint8_t value)
{
    return (value >> bit) & 1u;
}

namespace {

double radixValue(const std::string &s, size_t pos, int radix)
{
    double v = 0;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Stops at the first character that is not a digit of the radix: "&H1FZ" gives 31 and
        // "&O19" gives 1.
        if (digit >= radix)
            break;
        v = v * radix + digit;
    }
    return v;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

double NumericValue(const QString &text)
{
    std::string s;
    s.reserve(size_t(text.size()));
    for (QChar ch : text) {
        // Whitespace is removed anywhere, so "1 000" reads as 1000.
        if (ch == u' ' || ch == u'\t' || ch == u'\n')
            continue;
        const char16_t u = ch.unicode();
        // A non-ASCII character becomes 0x7f, which matches no digit and ends the number.
        s.push_back(u < 128 ? char(u) : '\x7f');
    }

    if (s.size() >= 2 && s[0] == '&') {
        // OR with 0x20 lowercases an ASCII letter, so "&H" and "&h" both work.
        const char kind = char(s[1] | 0x20);
        if (kind == 'h')
            return radixValue(s, 2, 16);
        if (kind == 'o')
            return radixValue(s, 2, 8);
    }

    // Collect the longest prefix that forms a number, then let strtod read it.
    std::string number;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        number.push_back(s[i++]);
    bool mantissaDigits = false;
    while (i < s.size() && isDigit(s[i])) {
        number.push_back(s[i++]);
        mantissaDigits = true;
    }
    if (i < s.size() && s[i] == '.') {
        number.push_back(s[i++]);
        while (i < s.size() && isDigit(s[i])) {
            number.push_back(s[i++]);
            mantissaDigits = true;
        }
    }
    // Text with no digits, such as "abc", "-" or ".", gives 0.
    if (!mantissaDigits)
        return 0;
    // A d exponent is rewritten as e: "1.5D2" becomes "1.5e2", which is 150.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            exponent.push_back(s[j++]);
        bool expDigits = false;
        while (j < s.size() && isDigit(s[j])) {
            exponent.push_back(s[j++]);
            expDigits = true;
        }
        // An exponent without digits is dropped: "2e" gives 2.
        if (expDigits)
            number += exponent;
    }
    return std::strtod(number.c_str(), nullptr);
}

namespace {

template <typename T>
QString fitInto(const QString &text, T &target, double low, double high)
{
    // A failing value returns empty text and leaves target untouched. The bounds are inclusive.
    const double v = NumericValue(text);
    if (!(v >= low && v <= high)) // also refuses NaN
        return QString();
    if constexpr (std::is_floating_point_v<T>)
        target = T(v);
    else
        target = T(std::nearbyint(v)); // the default rounding mode: half to even
    return text;
}

} // namespace

QString FitsNumberType(const QString &text, uint8_t &target)
{
    return fitInto(text, target, 0, 255);
}

QString FitsNumberType(const QString &text, int16_t &target)
{
    return fitInto(text, target, -32768, 32767);
}

QString FitsNumberType(const QString &text, int32_t &target)
{
    return fitInto(text, target, -2147483648.0, 2147483647.0);
}

QString FitsNumberType(const QString &text, float &target)
{
    // The bounds are about the largest finite float.
    return fitInto(text, target, -3.402823e38, 3.402823e38);
}

} // namespace zlt
