// Arbitrary text through the whole pipeline, LaTeX to MTEF: in best effort as
// the equation codec calls it, and strictly under small budgets. Every call
// must end in a result, never a crash or another exception, and a success
// must hold what the converter promises: MTEF that reads back to exactly the
// canonical text, which itself converts to the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mathconv/LatexMTEF.h"

namespace {

// The bytes as UTF-16: well-formed UTF-8 sequences decoded, every other byte
// taken as the unit of the same value, so that control characters and lone
// bytes reach the parser's input checks too.
std::u16string Decode(const uint8_t* Data, size_t Size) {
  std::u16string Out;
  Out.reserve(Size);
  for (size_t I = 0; I < Size;) {
    const uint8_t C = Data[I];
    const size_t Length = C >= 0xF0 && C < 0xF5 ? 4 : C >= 0xE0 && C < 0xF0 ? 3 : C >= 0xC2 && C < 0xE0 ? 2 : 1;
    bool Valid = Length > 1 && I + Length <= Size;
    for (size_t K = 1; Valid && K < Length; ++K) Valid = (Data[I + K] & 0xC0) == 0x80;
    if (!Valid) {
      Out.push_back(C);
      ++I;
      continue;
    }
    char32_t Cp = C & (0x7F >> Length);
    for (size_t K = 1; K < Length; ++K) Cp = (Cp << 6) | (Data[I + K] & 0x3F);
    I += Length;
    if (Cp >= 0x10000) {
      Out.push_back(static_cast<char16_t>(0xD800 + ((Cp - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((Cp - 0x10000) & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(Cp));
    }
  }
  return Out;
}

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

void Convert(const std::u16string& Latex, TMathConversionMode Mode, const TMathConversionLimits& Limits) {
  TLatexMTEFConverter Converter;
  Converter.SetLimits(Limits);
  const TMathConversionResult R = Converter.LatexToMTEFEx(Latex, Mode);
  if (R.Status == msError) {
    Check(!R.Error.empty() && R.CanonicalLatex.empty() && R.MTEF.empty());
    return;
  }
  Check(R.CanonicalCycleVerified && !R.MTEF.empty());
  Check((R.Status == msExact) == R.Diagnostics.empty());
  const TMathConversionResult Back = Converter.MTEFToLatexEx(R.MTEF, mcStrict);
  Check(Back.Status == msExact && Back.CanonicalLatex == R.CanonicalLatex);
  const TMathConversionResult Again = Converter.NormalizeLatexOnlyEx(R.CanonicalLatex, mcStrict);
  Check(Again.Status == msExact && Again.CanonicalLatex == R.CanonicalLatex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::u16string Latex = Decode(Data, Size);
  Convert(Latex, mcBestEffort, DefaultMathConversionLimits());
  TMathConversionLimits Small = DefaultMathConversionLimits();
  Small.MaxNodes = 500;
  Small.MaxDepth = 24;
  Small.MaxOutputChars = 2000;
  Small.MaxMTEFBytes = 4000;
  Convert(Latex, mcStrict, Small);
  return 0;
}
