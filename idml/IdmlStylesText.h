#pragma once
// Small text and element-walking helpers shared by the .cpp files of the
// style resolver. Comparisons "ignoring case" are ASCII-only, as style,
// face and attribute names are compared by IDML.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/OvrantXml.h"

namespace lumovar::styles {

// Style kinds and the fixed Selfs and names of IDML's own styles.
inline constexpr std::string_view ParagraphKind = "ParagraphStyle";
inline constexpr std::string_view CharacterKind = "CharacterStyle";
inline constexpr std::string_view NormalParagraphStyle = "ParagraphStyle/$ID/NormalParagraphStyle";
inline constexpr std::string_view NoCharacterStyle = "CharacterStyle/$ID/[No character style]";
inline constexpr std::string_view NoParagraphStyleName = "$ID/[No paragraph style]";
inline constexpr std::string_view NoCharacterStyleName = "$ID/[No character style]";
// The name of the style that serves body paragraphs.
inline constexpr std::string_view MainText = "main_text";

// Removes leading and trailing characters up to U+0020 (blanks and controls).
std::string TrimText(std::string_view Text);
std::string LowerText(std::string_view Text);
bool SameText(std::string_view A, std::string_view B);
// Splits at any of the Separators, dropping empty pieces.
std::vector<std::string> SplitWords(std::string_view Text, std::string_view Separators);
// A profile Boolean: a whole decimal integer (optional sign) or "0x"/"0X" and
// hexadecimal digits; Value is whether it is not zero. False for other text.
bool ParseProfileFlag(std::string_view Text, bool& Value);

// Kind, U+0001 and Rest: the key of the resolver's per-kind dictionaries.
std::string KindKey(std::string_view Kind, std::string_view Rest);
// Decimal digits of Value.
std::string IntegerText(int64_t Value);

// Invariant numbers: an optional sign ("+" or "-"), digits and at most one
// point, the whole text consumed. False for anything else.
bool ParseInvariantDouble(std::string_view Text, double& Value);
bool ParseInvariantInt(std::string_view Text, int32_t& Value);
// Value rounded to at most Decimals decimals, without trailing zeros, with a
// point as separator and no grouping; never "-0" (a non-finite value gives "0").
std::string FormatDecimals(double Value, int Decimals);

// The first element child of Node, and the next element sibling of Node.
TXmlNode FirstChildElement(TXmlNode Node);
TXmlNode NextSiblingElement(TXmlNode Node);
// A new element named Name inserted before Before, or appended to Parent
// when Before is no node.
TXmlNode InsertElementBefore(TXmlNode Parent, TXmlNode Before, const std::string& Name);
// Replaces the children of Node by one text node holding Text.
void SetNodeText(TXmlNode Node, const std::string& Text);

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

}  // namespace lumovar::styles
