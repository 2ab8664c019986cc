// The render session's readers of a rendered file: the header check, the EPS
// comment scan and bounds, the WMF placeable size and the root record check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "equations/Zirvo.LatexRender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> bytes(Data, Data + Size);
  for (const char* ext : {"eps", "wmf", "gif"}) OutputLooksComplete(bytes, ext);
  double w = 0, h = 0;
  std::string source;
  ReadEpsSize(bytes, w, h, source);
  ReadWmfPlaceableSize(bytes, w, h);
  ParseEpsBoundsText(std::string(bytes.begin(), bytes.end()), w, h);
  CheckRootRecord(bytes);
  return 0;
}
