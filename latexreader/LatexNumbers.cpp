// Published numbers of the reader.
#include "latexreader/LatexNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

// Rounds the value to 15 significant digits in scientific form, splits that into bare digits and
// an exponent, and places the decimal point itself. Infinities, NaN and both zeros give "0".
std::string FormatTexNumber(double Value) {
  if (!std::isfinite(Value) || Value == 0) return "0";
  // Fifteen significant digits in scientific form, then written out in fixed notation.
  char Buffer[64];
  const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific, 14);
  if (Error != std::errc()) return "0";
  const std::string_view Text(Buffer, size_t(End - Buffer));
  const size_t E = Text.find('e');
  const bool Negative = Text[0] == '-';
  std::string Digits;
  for (char Ch : Text.substr(0, E))
    if (Ch >= '0' && Ch <= '9') Digits += Ch;
  int32_t Exponent = 0;
  std::string_view ExpText = Text.substr(E + 1);
  // from_chars does not accept a leading plus sign.
  if (!ExpText.empty() && ExpText[0] == '+') ExpText.remove_prefix(1);
  std::from_chars(ExpText.data(), ExpText.data() + ExpText.size(), Exponent);
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
  if (Digits == "0") return "0";

  std::string Result = Negative ? "-" : "";
  // 1234.5 has digits "12345" and exponent 3, so Point is 4: "1234.5". 0.05 has digit "5" and
  // Point -1, so one zero follows "0.". 1500 has digits "15" and Point 4, so two zeros are
  // appended.
  const int32_t Point = Exponent + 1;  // digits before the decimal point
  if (Point <= 0) {
    Result += "0.";
    Result.append(size_t(-Point), '0');
    Result += Digits;
  } else if (size_t(Point) >= Digits.size()) {
    Result += Digits;
    Result.append(size_t(Point) - Digits.size(), '0');
  } else {
    Result += Digits.substr(0, size_t(Point));
    Result += '.';
    Result += Digits.substr(size_t(Point));
  }
  return Result;
}
