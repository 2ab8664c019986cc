// Every formula of the converter's corpus (tests/fixtures/math-corpus/) that
// gives MTEF renders through the worker in each format, and every one that
// converts with a verified cycle decodes back from its file to its canonical
// LaTeX, wrapped by its inline flag.
#include <gtest/gtest.h>

#include <sstream>

#include "equations/OvrantMath.h"
#include "equations/OvrantMathCodec.h"
#include "foundation/OvrantXml.h"
#include "mathconv/LatexMTEF.h"
#include "tests/equations/render/RenderTestSupport.h"

namespace {

std::vector<std::string> CorpusFormulas() {
  std::istringstream in(lumovar::test::ReadAllText(lumovar::test::FixturePath("math-corpus/formulas.txt")));
  std::vector<std::string> formulas;
  std::string line;
  while (std::getline(in, line)) {
    // A carriage return left by a CRLF line end has to go before the empty test, or a blank line
    // would count as a formula.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.rfind("@ ", 0) == 0) continue;
    formulas.push_back(line);
  }
  return formulas;
}

// The equation-options byte after the application key: bit 0 is inline.
bool IsInline(const std::vector<uint8_t>& MTEF) {
  // The search skips the five leading bytes and takes the first zero after them as the end of the
  // key. The bound i + 1 keeps the read of the following byte inside the data; without a
  // terminator the answer is false.
  for (size_t i = 5; i + 1 < MTEF.size(); ++i)
    if (MTEF[i] == 0) return (MTEF[i + 1] & 1) != 0;
  return false;
}

// Inline text loses one leading style command: "\textstyle x" is expected back as "\(x\)". For
// display the canonical text is kept whole, so "x" becomes "\[x\]".
std::string Wrapped(const std::string& Canonical, bool Inline) {
  if (!Inline) return "\\[" + Canonical + "\\]";
  const std::string style = "\\textstyle ";
  return "\\(" + (Canonical.rfind(style, 0) == 0 ? Canonical.substr(style.size()) : Canonical) + "\\)";
}

class RenderCorpus : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(RenderCorpus, EveryConvertedFormulaRendersAndDecodesToItsCanonicalLatex) {
  const std::string format = GetParam();
  const std::vector<std::string> corpus = CorpusFormulas();
  ASSERT_FALSE(corpus.empty());
  rendertest::TRenderEnvironment env;
  TStrings log;
  TOvrantMath math(format, "", &log, false);
  int rendered = 0, decoded = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    const std::string& latex = corpus[i];
    TLatexMTEFConverter converter;
    converter.SetLimits(CodecConversionLimits());
    const TMathConversionResult r = converter.LatexToMTEFEx(Utf8ToUtf16(NormalizeMathDelimiters(latex)), mcBestEffort);
    // A formula without final MTEF can still have debug bytes, and then it must render too. It is
    // skipped only if both are empty.
    const std::vector<uint8_t>& mtef = r.MTEF.empty() ? r.DebugMTEF : r.MTEF;
    if (mtef.empty()) continue;
    SCOPED_TRACE(latex);
    const std::string dest = env / (std::to_string(i) + "." + format);
    double w = 0, h = 0, b = 0;
    // The assertion ends the run for this format at the first failed render and shows the last log
    // line as the reason.
    ASSERT_TRUE(math.Render(latex, dest, w, h, b)) << log[log.Count() - 1];
    ++rendered;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    // Decoding is compared only for exact or simplified results with a verified cycle; the others
    // are checked for rendering alone.
    const bool converts = (r.Status == msExact || r.Status == msSimplified) && r.CanonicalCycleVerified;
    if (!converts) continue;
    std::string back;
    ASSERT_TRUE(math.Decode(dest, back));
    EXPECT_EQ(back, Wrapped(Utf16ToUtf8(r.CanonicalLatex), IsInline(r.MTEF)));
    ++decoded;
  }
  // Without this check the test would pass even if no formula had reached the decoding step.
  EXPECT_GT(decoded, 0);
  std::cout << format << ": " << rendered << " rendered, " << decoded << " decoded of " << corpus.size() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderCorpus, ::testing::Values("eps", "wmf", "gif"));
