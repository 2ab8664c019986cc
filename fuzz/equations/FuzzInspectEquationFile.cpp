// Feeds arbitrary bytes to the equation-file readers: each must find MTEF,
// report its absence or raise EMTCoreError, never crash, hang or read
// outside the data. Found MTEF goes on through the record model.
#include "equations/Zirvo.Core.h"
#include "equations/Zirvo.MTEFRecords.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> bytes(Data, Data + Size);
  SniffEquationContainer(bytes);
  TMTInspection inspection;
  try {
    InspectEquationFile(bytes, inspection);
    if (!inspection.MTEF.empty()) {
      try {
        TMTEFDocument doc(inspection.MTEF, (Size & 1) != 0);
        doc.Serialize();
      } catch (const EMTEFEditError&) {
      }
    }
  } catch (const EMTCoreError&) {
  }
  for (const char* kind : {"eps", "wmf", "gif"}) {
    TMTBaseline baseline;
    try {
      ReadEquationBaseline(bytes, kind, baseline);
    } catch (const EMTCoreError&) {
    }
  }
  return 0;
}
