#pragma once
// The one way the reader writes a number into the article: fixed notation, at
// most 15 significant digits, no trailing zeros, never an exponent or "-0"
// (the IDML side reads digits, sign and dot only). 9 TeX pt in bp gives
// "8.96637608966376".
#include <string>

std::string FormatTexNumber(double Value);
