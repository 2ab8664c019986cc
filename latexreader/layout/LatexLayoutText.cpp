/*
 * Turns UTF-16 source text into UTF-8, working on a copy in which unpaired surrogates are replaced
 * first, so that Utf16ToUtf8 receives only well-formed pairs.
 */
#include "latexreader/layout/LatexLayoutText.h"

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
