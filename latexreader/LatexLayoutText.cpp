/*
 * Two independent text helpers: one makes UTF-16 text fit for UTF-8 by replacing each surrogate
 * that has no partner, the other drops percent comments from LaTeX text.
 */
#include "latexreader/LatexLayoutText.h"

#include "foundation/OvrantXml.h"

std::string layouttext::SourceText(std::u16string_view Text) {
  std::u16string Safe(Text);
  for (size_t I = 0; I < Safe.size(); ++I) {
    const char16_t Ch = Safe[I];
    const bool High = Ch >= 0xD800 && Ch <= 0xDBFF, Low = Ch >= 0xDC00 && Ch <= 0xDFFF;
    if (High && I + 1 < Safe.size() && Safe[I + 1] >= 0xDC00 && Safe[I + 1] <= 0xDFFF)
      ++I;
    else if (High || Low)
      Safe[I] = u'\uFFFD';
  }
  return Utf16ToUtf8(Safe);
}

// Stand-in until the scanner's comment removal is wired.

std::u16string layouttext::StripCommentsOf(std::u16string_view Text) {
  if (Text.find(u'%') == std::u16string_view::npos) return std::u16string(Text);
  std::u16string Result;
  for (size_t I = 0; I < Text.size(); ++I) {
    // An escaped character is copied together with its backslash, so \% stays as text and opens no
    // comment.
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
