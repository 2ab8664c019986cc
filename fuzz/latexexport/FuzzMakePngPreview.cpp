// Arbitrary bytes as a picture to preview; the first byte picks the
// extension the name would have. A preview, when made, is a PNG.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/latexexport/FuzzExportChecks.h"
#include "latexexport/IdmlToLatex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  static const char* const Exts[] = {".gif", ".bmp", ".tif", ".tiff", ".wmf", ".emf", ".GIF", ".png"};
  const std::string Ext = Exts[Data[0] % (sizeof(Exts) / sizeof(Exts[0]))];
  std::vector<uint8_t> Png;
  if (latexexport::MakePngPreview(std::span<const uint8_t>(Data + 1, Size - 1), Ext, Png)) {
    fuzz_export::Check(Png.size() >= 8 && std::memcmp(Png.data(), "\x89PNG\r\n\x1a\n", 8) == 0);
  } else {
    fuzz_export::Check(Png.empty());
  }
  return 0;
}
