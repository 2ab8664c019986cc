#pragma once
// Style names, profile flags and element-walking helpers shared by the .cpp
// files of the style resolver. The general text helpers (trim, ASCII case,
// invariant numbers) are in foundation/OvrantText.h.
#include <cstdint>
#include <string>
#include <string_view>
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

// A profile Boolean: a whole decimal integer (optional sign) or "0x"/"0X" and
// hexadecimal digits; Value is whether it is not zero. False for other text.
bool ParseProfileFlag(std::string_view Text, bool& Value);

// Kind, U+0001 and Rest: the key of the resolver's per-kind dictionaries.
std::string KindKey(std::string_view Kind, std::string_view Rest);

// The first element child of Node, and the next element sibling of Node.
TXmlNode FirstChildElement(TXmlNode Node);
TXmlNode NextSiblingElement(TXmlNode Node);
// A new element named Name inserted before Before, or appended to Parent
// when Before is no node.
TXmlNode InsertElementBefore(TXmlNode Parent, TXmlNode Before, const std::string& Name);
// Replaces the children of Node by one text node holding Text.
void SetNodeText(TXmlNode Node, const std::string& Text);


}  // namespace lumovar::styles
