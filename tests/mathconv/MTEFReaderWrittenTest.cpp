// Streams of our own writer read back strictly, without a collector: the
// pipeline re-reads its output so and relies on it needing no simplification.
#include <gtest/gtest.h>

#include <string>

#include "MTEFReaderTestSupport.h"
#include "mathconv/LatexParser.h"
#include "mathconv/MTEFWriter.h"

using namespace mtef_test;

namespace {

// One formula of each template family and character role the writer emits.
const char* const Formulas[] = {
    "x", "\\frac{a}{b}", "\\sqrt{x}", "\\sqrt[3]{x}", "x_1^2", "{}^{14}C", "\\sum_{i=1}^n i", "\\int_0^1 f",
    "\\oint_C f", "\\iint_D f", "\\bigcup_i A_i", "\\coprod x", "\\bigoplus_i V", "\\langle x \\rangle",
    "\\lfloor x \\rfloor", "\\text{abc}", "\\textsf{ab}", "\\texttt{ab}", "\\sin x", "\\lim_{n\\to\\infty} a_n",
    "\\hat{x}", "\\dot{x}", "\\vec{x}", "f^{\\prime}", "\\overline{x+y}", "\\underline{x}", "\\widehat{xy}",
    "\\overrightarrow{AB}", "\\xrightarrow{f}", "\\xleftarrow[g]{f}", "\\overbrace{x+y}^{n}", "\\underbrace{x}_{k}",
    "\\boxed{x}", "\\cancel{x}", "\\mathbb{R}", "\\mathcal{A}", "\\mathfrak{g}", "\\mathrm{d}x", "\\mathbf{v}",
    "x\\,y\\quad z", "\\alpha+\\beta", "a \\le b", "\\binom{n}{k}", "a\\mid b", "\\color{red}{x}",
};

std::u16string Wide(const char* Text) {
  std::u16string Out;
  for (; *Text; ++Text) Out.push_back(static_cast<unsigned char>(*Text));
  return Out;
}

TEST(MTEFReaderOnWrittenStreams, ReadBackStrictlyWithoutDiagnostics) {
  int Written = 0;
  for (const char* Formula : Formulas) {
    SCOPED_TRACE(Formula);
    std::vector<uint8_t> Stream;
    bool Display = true;
    try {
      TDiagnosticCollector Diagnostics(mcBestEffort);
      TLatexParser Parser(Wide(Formula), DefaultMathConversionLimits(), &Diagnostics);
      TMathNode* Root = Parser.AdmitTemplateProfiles(Parser.Parse());
      TMTEFWriter Writer(DefaultMathConversionLimits());
      Stream = Writer.Write(Root, Parser.DisplayMode);
      Display = Parser.DisplayMode;
    } catch (const ELatexMTEFError&) {
      continue;  // not writable before the normalisation passes
    }
    ++Written;
    const TOutcome Out = ReadStream(Stream, WithoutCollector);
    EXPECT_FALSE(Out.Failed) << Out.Error;
    EXPECT_EQ(Out.DisplayMode, Display);
  }
  EXPECT_GT(Written, 30);
}

}  // namespace
