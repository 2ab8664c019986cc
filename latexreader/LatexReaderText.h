#pragma once
// Small text helpers shared by the reader's units (UTF-16 inside, UTF-8 at
// the document and log boundary).
#include <string>
#include <string_view>

#include "foundation/OvrantXml.h"

inline std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// The element's text becomes Text (one text node).
inline void SetNodeText(TXmlNode Node, std::u16string_view Text) {
  Node.append_child(pugi::node_pcdata).set_value(Utf16ToUtf8(Text).c_str());
}

inline bool IsTrimBlank(char16_t Ch) { return Ch <= u' '; }  // blanks and control characters

inline std::u16string_view TrimView(std::u16string_view Text) {
  size_t First = 0;
  while (First < Text.size() && IsTrimBlank(Text[First])) ++First;
  size_t Last = Text.size();
  while (Last > First && IsTrimBlank(Text[Last - 1])) --Last;
  return Text.substr(First, Last - First);
}

inline std::u16string Str(std::u16string_view Text) { return std::u16string(Text); }

inline std::string LowerAscii(std::string Text) {
  for (char& Ch : Text)
    if (Ch >= 'A' && Ch <= 'Z') Ch = char(Ch + 32);
  return Text;
}
