// Arbitrary bytes as one database text, decoded as a database file is: the
// catalog must read it, find, inherit and render every key, and end in a
// result or a clean error, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::u16string Text;
  try {
    Text = Utf8ToUtf16(DecodeTextBytes(std::span<const uint8_t>(Data, Size)));
  } catch (const EConvertError&) {
    return 0;
  }
  TStrings Log;
  TBibCatalog Catalog(std::vector<TBibCatalog::TSource>{{u"fuzz.bib", Text}}, &Log);
  for (const std::u16string& Key : Catalog.Order().Items()) {
    Catalog.Find(LowerAscii(Key), true);
    TBibRecord* Record = Catalog.Find(Key, true);
    if (Record == nullptr) __builtin_trap();
    Catalog.Inherit(Key, *Record, 0);
    RenderBibRecord(*Record, Key, &Log, Catalog.Templates());
    BibAuthorLabel(*Record, false, false);
    BibAuthorLabel(*Record, true, true);
    BibYear(*Record);
    BibTextToUnicode(Record->Value(u"title"));
  }
  return 0;
}
