// Feeds arbitrary bytes to the raster probe under each extension it accepts:
// it must answer with a size or an error text, never crash, hang or throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "idml/IdmlGraphicProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const char* const Names[] = {"a.png", "a.jpg", "a.gif", "a.tif", "a.bmp"};
  for (const char* Name : Names) {
    TRaster Info;
    std::string Error;
    if (ProbeImageBytes(Data, Size, Name, Info, Error) && !(Info.Width > 0 && Info.Height > 0)) __builtin_trap();
  }
  return 0;
}
