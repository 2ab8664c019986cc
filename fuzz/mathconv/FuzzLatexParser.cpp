// Arbitrary text parsed as a LaTeX formula, then put through the admission
// pass: the parser must end in a tree or an ELatexMTEFError, never a crash,
// a hang or another exception. The first byte chooses how the rest becomes
// UTF-16 (one unit per byte, so commands are easy to reach, or little-endian
// unit pairs, so surrogates and control characters are) and the mode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mathconv/LatexParser.h"
#include "fuzz/mathconv/FuzzTreeWalk.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Options = Data[0];
  std::u16string Source;
  if ((Options & 1) != 0) {
    for (size_t I = 1; I + 1 < Size; I += 2) Source.push_back(static_cast<char16_t>(Data[I] | (Data[I + 1] << 8)));
  } else {
    for (size_t I = 1; I < Size; ++I) Source.push_back(static_cast<char16_t>(Data[I]));
  }
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  Limits.MaxNodes = 20000;
  Limits.MaxDepth = (Options & 2) != 0 ? 256 : 48;
  TDiagnosticCollector Diagnostics((Options & 4) != 0 ? mcStrict : mcBestEffort);
  try {
    TLatexParser Parser(Source, Limits, (Options & 8) != 0 ? nullptr : &Diagnostics);
    TMathNode* Root = Parser.Parse();
    volatile size_t Sum = WalkFormulaTree(Root);
    Sum = Sum + WalkFormulaTree(Parser.AdmitTemplateProfiles(Root));
    (void)Sum;
  } catch (const ELatexMTEFError&) {
    // A refused formula; anything else escapes and is reported as a crash.
  }
  return 0;
}
