// Stand-in until the scanner's comment removal is wired.
#include "latexreader/LatexLayoutText.h"

std::u16string layouttext::StripCommentsOf(std::u16string_view Text) {
  if (Text.find(u'%') == std::u16string_view::npos) return std::u16string(Text);
  std::u16string Result;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == u'\\' && I + 1 < Text.size()) {
      Result += Text[I];
      Result += Text[++I];
      continue;
    }
    if (Text[I] != u'%') {
      Result += Text[I];
      continue;
    }
    while (I < Text.size() && Text[I] != u'\r' && Text[I] != u'\n') ++I;
    if (I < Text.size() && Text[I] == u'\r') ++I;
    if (I < Text.size() && Text[I] == u'\n') ++I;
    while (I < Text.size() && (Text[I] == u' ' || Text[I] == u'\t')) ++I;
    --I;
  }
  return Result;
}
