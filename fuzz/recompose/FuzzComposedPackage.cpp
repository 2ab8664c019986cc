// Bytes taken as the package InDesign exported: opening and checking it must
// end in a verdict or a clean error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "idml/IdmlPackage.h"
#include "recompose/OvrantLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    TIdmlPackage Package(std::vector<uint8_t>(Data, Data + Size), "export.idml");
    ValidateComposedPackage(Package, "K7Q0123456789ABCDEF0123456789ABCDEF", nullptr);
  } catch (const Exception&) {
  }
  return 0;
}
