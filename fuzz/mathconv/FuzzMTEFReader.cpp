// Arbitrary bytes read as an MTEF 5 stream, in best effort (with EPS padding
// allowed and a small node budget, so budgets and recovery are reached) and
// strictly: the reader must end in a tree or an ELatexMTEFError, never a
// crash, a hang, another exception or a tree that refers to freed nodes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mathconv/LatexMTEF.h"
#include "mathconv/MTEFReader.h"
#include "fuzz/mathconv/FuzzTreeWalk.h"

namespace {

void ReadOnce(std::span<const uint8_t> Data, TMathConversionMode Mode, bool WithCollector, bool EPS,
              const TMathConversionLimits& Limits) {
  TDiagnosticCollector Diagnostics(Mode);
  try {
    TMTEFReader Reader(Data, Limits, WithCollector ? &Diagnostics : nullptr, EPS);
    volatile size_t Sum = WalkFormulaTree(Reader.Read());
    (void)Sum;
  } catch (const ELatexMTEFError&) {
    // A refused stream; anything else escapes and is reported as a crash.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::span<const uint8_t> Bytes(Data, Size);
  TMathConversionLimits Small = DefaultMathConversionLimits();
  Small.MaxNodes = 2000;
  Small.MaxDepth = 48;
  ReadOnce(Bytes, mcBestEffort, true, true, Small);
  ReadOnce(Bytes, mcBestEffort, true, false, DefaultMathConversionLimits());
  ReadOnce(Bytes, mcStrict, false, false, DefaultMathConversionLimits());
  return 0;
}
