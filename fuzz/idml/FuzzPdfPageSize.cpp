// Feeds arbitrary bytes to the PDF structure reader: it must answer with a
// size or a reason, never crash, hang or throw.
#include "idml/IdmlGraphicProbe.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const char* const Crops[] = {"CropPDF", "CropMedia", "CropTrim", "CropBleed", "CropArt"};
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  // The page and crop come from the length so that the file's own bytes stay whole.
  const int32_t page = 1 + static_cast<int32_t>(Size % 3);
  std::string reason;
  TPdfBox box;
  ReadPdfPageSize(text, page, Crops[Size % 5], reason, box);
  if (page != 1) ReadPdfPageSize(text, 1, Crops[0], reason, box);
  return 0;
}
