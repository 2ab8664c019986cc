// Feeds arbitrary bytes to the MTEF record model as a stream: it must parse
// or raise EMTEFEditError. A parsed document is re-indexed, serialised back
// to the same bytes and normalised to CMYK, which must leave it valid.
#include "equations/Zirvo.MTEFRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> bytes(Data, Data + Size);
  try {
    TMTEFDocument doc(bytes, (Size & 1) != 0);
    doc.ReindexAndValidate();
    if (!SameBytes(doc.Serialize(), bytes)) std::abort();
    std::string font, encoding;
    int32_t bits = 0;
    for (int32_t t = -2; t <= 2; ++t) doc.ResolveTypefaceAt(static_cast<int32_t>(doc.Records.size()), t, font, encoding, bits);
    doc.NormalizeCMYK();
    TMTEFDocument again(doc.Serialize(), doc.StrictPreferences());
  } catch (const EMTEFEditError&) {
  }
  return 0;
}
