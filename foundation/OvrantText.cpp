/*
 * Trims, compares, splits and converts text without consulting the locale: case folding touches
 * only A to Z, and numbers go through std::from_chars and std::to_chars. Both parsers take the
 * sign off with SplitSign and write the caller's value only on success. The formatters return "0"
 * where they cannot give a number.
 */
#include "foundation/OvrantText.h"

#include <charconv>
#include <cmath>

namespace lumovar::text {

namespace {
char LowerChar(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }
// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be trimmed
// as blanks.
bool IsTrimmed(char C) { return static_cast<unsigned char>(C) <= 0x20; }
}  // namespace

std::string TrimText(std::string_view Text) {
  size_t Begin = 0;
  size_t End = Text.size();
  while (Begin < End && IsTrimmed(Text[Begin])) ++Begin;
  while (End > Begin && IsTrimmed(Text[End - 1])) --End;
  return std::string(Text.substr(Begin, End - Begin));
}

std::string LowerText(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result) C = LowerChar(C);
  return Result;
}

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerChar(A[I]) != LowerChar(B[I])) return false;
  return true;
}

std::vector<std::string> SplitWords(std::string_view Text, std::string_view Separators) {
  std::vector<std::string> Words;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t Stop = Text.find_first_of(Separators, Start);
    if (Stop == std::string_view::npos) Stop = Text.size();
    if (Stop > Start) Words.emplace_back(Text.substr(Start, Stop - Start));
    // Steps over the separator. In "a,,b" the second piece starts and stops at 2, is empty and is
    // dropped.
    Start = Stop + 1;
  }
  return Words;
}

std::string IntegerText(int64_t Value) {
  char Buffer[24];
  auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  (void)Error;  // 24 characters hold every 64-bit integer
  return std::string(Buffer, End);
}

namespace {
// The digits after an optional sign; the sign's value in Negative.
bool SplitSign(std::string_view& Text, bool& Negative) {
  Negative = false;
  if (!Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
    Negative = Text[0] == '-';
    Text.remove_prefix(1);
  }
  // A second sign is refused here because std::from_chars takes a minus itself: "--5" would
  // otherwise be read as -5 and negated to 5.
  return !Text.empty() && Text[0] != '+' && Text[0] != '-';
}
}  // namespace

bool ParseInvariantDouble(std::string_view Text, double& Value) {
  bool Negative = false;
  if (!SplitSign(Text, Negative)) return false;
  bool Digit = false;
  int Points = 0;
  for (char C : Text) {
    // This scan keeps out words such as "inf" and "nan", which std::from_chars accepts. "5." and
    // ".5" pass; a lone "." has no digit and fails.
    if (C >= '0' && C <= '9') {
      Digit = true;
    } else if (C != '.' || ++Points > 1) {
      return false;
    }
  }
  if (!Digit) return false;
  double Parsed = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Parsed, std::chars_format::fixed);
  if (Error != std::errc() || End != Text.data() + Text.size()) return false;
  Value = Negative ? -Parsed : Parsed;
  return true;
}

bool ParseInvariantInt(std::string_view Text, int32_t& Value) {
  bool Negative = false;
  if (!SplitSign(Text, Negative)) return false;
  // Parse the magnitude with its sign so that INT32_MIN stays in range.
  std::string Digits = Negative ? "-" : "";
  Digits.append(Text);
  int32_t Parsed = 0;
  auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Parsed);
  if (Error != std::errc() || End != Digits.data() + Digits.size()) return false;
  Value = Parsed;
  return true;
}

std::string FormatDecimals(double Value, int Decimals) {
  if (!std::isfinite(Value)) return "0";
  // Sign, 309 digits and point leave room for 89 decimals at that size; beyond the buffer the
  // result is "0".
  char Buffer[400];  // the largest double in fixed notation has 309 digits
  auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed, Decimals);
  if (Error != std::errc()) return "0";
  std::string Text(Buffer, End);
  // Zeros are cut only after a point, so "100" stays whole while "3.00" shrinks to "3." and then
  // "3".
  if (Text.find('.') != std::string::npos) {
    while (Text.back() == '0') Text.pop_back();
    if (Text.back() == '.') Text.pop_back();
  }
  // -0.001 at two decimals is written "-0.00" and trimmed to "-0".
  if (Text == "-0") Text = "0";
  return Text;
}

std::string FormatInvariant(double Value) {
  if (!std::isfinite(Value)) return "0";
  if (Value == 0) return "0";
  char Buffer[64];
  // Large or tiny values come out with an exponent, 1e20 as "1e+20", a form ParseInvariantDouble
  // refuses.
  auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::general, 15);
  if (Ec != std::errc()) return "0";
  return std::string(Buffer, End);
}

}  // namespace lumovar::text
