#pragma once
// Small text and element-walking helpers shared by the .cpp files of the
// style resolver. Comparisons "ignoring case" are ASCII-only, as style,
// face and attribute names are compared by IDML.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/OvrantXml.h"

namespace lumovar::styles {

// Removes leading and trailing characters up to U+0020 (blanks and controls).
std::string TrimText(std::string_view Text);
std::string LowerText(std::string_view Text);
bool SameText(std::string_view A, std::string_view B);
// Splits at any of the Separators, dropping empty pieces.
std::vector<std::string> SplitWords(std::string_view Text, std::string_view Separators);
// A profile Boolean: a whole decimal integer (optional sign) or "0x"/"0X" and
// hexadecimal digits; Value is whether it is not zero. False for other text.
bool ParseProfileFlag(std::string_view Text, bool& Value);

// The first element child of Node, and the next element sibling of Node.
TXmlNode FirstChildElement(TXmlNode Node);
TXmlNode NextSiblingElement(TXmlNode Node);

}  // namespace lumovar::styles
