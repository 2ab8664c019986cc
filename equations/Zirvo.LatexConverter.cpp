// The codec's binding to the converter: the runner over TLatexMTEFConverter
// and the plain forms of the converting routines of Zirvo.Latex. Built only
// once mathconv defines the converter (see CMakeLists.txt); its Limits and
// AllowEPSPadding properties are set through SetLimits and SetAllowEPSPadding.
#include "equations/Zirvo.Latex.h"

namespace {

class TConverterRunner final : public TMathConversionRunner {
 public:
  TMathConversionResult MTEFToLatex(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding) override {
    TLatexMTEFConverter converter;
    converter.SetLimits(CodecConversionLimits());
    converter.SetAllowEPSPadding(AllowEPSPadding);
    return converter.MTEFToLatexEx(MTEF, mcBestEffort);
  }
  TMathConversionResult LatexToMTEF(const std::u16string& Latex) override {
    TLatexMTEFConverter converter;
    converter.SetLimits(CodecConversionLimits());
    return converter.LatexToMTEFEx(Latex, mcBestEffort);
  }
};

}  // namespace

TMathConversionRunner& ConverterRunner() {
  static TConverterRunner runner;  // holds no state: every call makes its own converter
  return runner;
}

void ConvertMTEFToLatexResult(const std::vector<uint8_t>& MTEF, bool AllowEPSPadding, TMTLatexResult& Result) {
  ConvertMTEFToLatexResult(MTEF, AllowEPSPadding, Result, ConverterRunner());
}

void CheckRenderReadback(const std::vector<uint8_t>& Sent, const std::vector<uint8_t>& ReadBack,
                         bool AllowEPSPadding, TStrings* Log, bool Verbose) {
  CheckRenderReadback(Sent, ReadBack, AllowEPSPadding, Log, Verbose, ConverterRunner());
}
