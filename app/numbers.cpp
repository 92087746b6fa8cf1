/*
 * Number helpers shared by the command lines and the preview. formatNumber prints 15 significant
 * digits without an exponent, and roundHalfEven rounds ties to even within the int32 range.
 * slicePlacement uses that rounding for a slice's Y.
 */
#include "app/numbers.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace app {

QString formatNumber(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    if (value == 0)
        return QStringLiteral("0");

    // Round to 15 significant digits first, then lay the digits out without
    // an exponent.
    char buf[64];
    // One digit before the point and 14 after make 15 significant digits: 42.857142857142857
    // prints as "4.28571428571429e+01", giving "42.8571428571429".
    std::snprintf(buf, sizeof buf, "%.14e", value);
    std::string s(buf);
    const bool negative = s[0] == '-';
    if (negative)
        s.erase(0, 1);
    const size_t e = s.find('e');
    const int exponent = std::atoi(s.c_str() + e + 1);
    std::string digits = s.substr(0, 1) + s.substr(2, e - 2); // 15 digits, point dropped
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out;
    if (exponent < 0) {
        // 0.05 has digits "5" and exponent -2, giving "0." + "0" + "5".
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
        out = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." + digits.substr(static_cast<size_t>(exponent) + 1);
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QString::fromStdString(out);
}

std::int32_t roundHalfEven(double value)
{
    double r = std::nearbyint(value); // the default rounding mode is to nearest, ties to even
    // The negated test also catches NaN, which becomes INT32_MIN.
    if (!(r >= INT32_MIN))
        r = INT32_MIN;
    if (r > INT32_MAX)
        r = INT32_MAX;
    return static_cast<std::int32_t>(r);
}

SlicePlacement slicePlacement(double pw, double ph, double sw, double sh, int v)
{
    // A 2480×3508 page with a 120×300 slice at v 50 gives x 2360 and y 1604.
    return {pw - sw, roundHalfEven((ph - sh) * v * 0.01)};
}

} // namespace app
