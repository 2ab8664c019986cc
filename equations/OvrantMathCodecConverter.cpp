// The plain forms of the codec's converting routines, over the converter
// runner. Built with Zirvo.LatexConverter.cpp (see CMakeLists.txt).
#include "equations/OvrantMathCodec.h"

void ConvertLatexForRender(const std::string& Latex, TStrings* Log, bool ExactOnly, std::vector<uint8_t>& MTEF) {
  ConvertLatexForRender(Latex, Log, ExactOnly, MTEF, ConverterRunner());
}

void DecodeEquationContainer(const std::vector<uint8_t>& Data, const std::string& Expected, TStrings* Log,
                             bool& NeedsReview, std::string& Latex) {
  DecodeEquationContainer(Data, Expected, Log, NeedsReview, Latex, ConverterRunner());
}
