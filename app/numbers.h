#pragma once

#include <QString>

#include <cstdint>

// A number as the window writes it into command lines: at most 15
// significant digits, no exponent, no trailing zeros, no point when whole
// ("60", "60.2", "42.8571428571429", "-20").
QString formatNumber(double value);

// To the nearest whole number, halves to the even neighbour (400.5 -> 400,
// 401.5 -> 402).
std::int32_t roundHalfEven(double value);
