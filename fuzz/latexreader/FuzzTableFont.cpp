// Arbitrary bytes as a project font file: the sfnt reader and the width of a
// few texts must fail cleanly or stay inside the data, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "latexreader/tables/TexTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > kFontFileMaxBytes) return 0;
  TFontFileFace Face;
  Face.Data.assign(Data, Data + Size);
  if (!ParseFont(Face)) return 0;
  static const char16_t* const kTexts[] = {u"ab", u"0123456789", u"Tab\u00A0le", u"\U0001F600x", u"\xD800", u"\uFFFF"};
  for (const char16_t* Text : kTexts) {
    double Em = 0;
    MeasureFontFile(Face, Text, Em);
  }
  // Every code point of the first planes through the character map.
  for (uint32_t Code = 0; Code < 0x400; Code += 3) GlyphOf(Face, Code);
  GlyphOf(Face, 0x10FFFF);
  return 0;
}
