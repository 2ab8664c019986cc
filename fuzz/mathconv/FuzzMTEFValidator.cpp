// The output validator reads bytes it did not make in principle: whatever they
// are, it must either accept them or raise its own error, and nothing else.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mathconv/MTEFValidator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  // Small budgets as well, so that their refusals are exercised too.
  if ((Size & 1) != 0) {
    Limits.MaxDepth = 4;
    Limits.MaxNodes = 16;
  }
  try {
    ValidateMTEFOutput(std::span<const uint8_t>(Data, Size), Limits);
  } catch (const ELatexMTEFError&) {
  }
  return 0;
}
