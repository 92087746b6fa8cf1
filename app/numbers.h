#pragma once

#include <QString>

#include <cstdint>

namespace app {

// A number as the window writes it into command lines: at most 15
// significant digits, no exponent, no trailing zeros, no point when whole
// ("60", "60.2", "42.8571428571429", "-20").
QString formatNumber(double value);

// To the nearest whole number, halves to the even neighbour (400.5 -> 400,
// 401.5 -> 402).
std::int32_t roundHalfEven(double value);

// Where the composite command puts a slice sw x sh on a page pw x ph at
// position v (0..100): flush with the page's right edge, and v percent of
// the way down the room the page leaves (halves to even). The preview draws
// slices with the same numbers.
struct SlicePlacement {
    double x = 0;
    std::int32_t y = 0;
};
SlicePlacement slicePlacement(double pw, double ph, double sw, double sh, int v);

} // namespace app
