#include "CallRecord.h"

#include <charconv>
#include <cmath>

namespace zlt::sim {

namespace {

// Whole numbers as integers; other values in the shortest form that reads
// back as the same float (every fractional argument arrives as a float).
std::string formatValue(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15)
        return std::to_string(static_cast<long long>(v));
    char buffer[64];
    const auto f = static_cast<float>(v);
    const auto result = (static_cast<double>(f) == v) ? std::to_chars(buffer, buffer + sizeof buffer, f)
                                                      : std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

} // namespace

std::string CallRecord::toString() const
{
    std::string text = operation + "(";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += formatValue(arguments[i]);
    }
    text += ") = " + std::to_string(status);
    return text;
}

} // namespace zlt::sim
