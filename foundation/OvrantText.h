#pragma once
// Small text helpers every folder uses: trimming, ASCII-only comparisons
// "ignoring case" (names in IDML, settings and LaTeX are compared so), and
// numbers written and read in the invariant form (point, no grouping)
// whatever the locale.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumovar::text {

// Removes leading and trailing characters up to U+0020 (blanks and controls).
std::string TrimText(std::string_view Text);
std::string LowerText(std::string_view Text);
bool SameText(std::string_view A, std::string_view B);
// Splits at any of the Separators, dropping empty pieces.
std::vector<std::string> SplitWords(std::string_view Text, std::string_view Separators);

// Decimal digits of Value.
std::string IntegerText(int64_t Value);

// Invariant numbers: an optional sign ("+" or "-"), digits and at most one
// point, the whole text consumed. False for anything else.
bool ParseInvariantDouble(std::string_view Text, double& Value);
bool ParseInvariantInt(std::string_view Text, int32_t& Value);
// Value rounded to at most Decimals decimals, without trailing zeros, with a
// point as separator and no grouping; never "-0" (a non-finite value gives "0").
std::string FormatDecimals(double Value, int Decimals);
// Invariant general format with up to 15 significant digits ("20", "12.5").
std::string FormatInvariant(double Value);

// A lookup from each row's key to the row, built once by the caller (held in
// a function-local static).
template <typename TRow, size_t N, typename TKeyOf>
std::unordered_map<std::string_view, const TRow*> BuildLookup(const TRow (&Rows)[N], TKeyOf KeyOf) {
  std::unordered_map<std::string_view, const TRow*> Map;
  Map.reserve(N);
  for (const TRow& Row : Rows) Map.emplace(KeyOf(Row), &Row);
  return Map;
}

// The row of Key in a lookup built by BuildLookup, or null.
template <typename TRow>
const TRow* FindRow(const std::unordered_map<std::string_view, const TRow*>& Map, std::string_view Key) {
  auto It = Map.find(Key);
  return It == Map.end() ? nullptr : It->second;
}

}  // namespace lumovar::text
