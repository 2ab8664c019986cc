// The codec over the real converter: LaTeX to MTEF, written into each kind of
// equation graphic, found and decoded back to delimited LaTeX; the readback
// check of a faithful and of a changed graphic. Built once the equations
// library has its converter binding.
#include "equations/OvrantMathCodec.h"
#include "equations/Zirvo.Latex.h"

#include <gtest/gtest.h>

#include "equations/EquationFileWriters.h"
#include "foundation/OvrantErrors.h"
#include "tests/equations/MTEFBytes.h"

using namespace mtef_test;

namespace {

bool Wrapped(const std::string& Latex, const char* Open, const char* Close, const char* Body) {
  return Latex.starts_with(Open) && Latex.ends_with(Close) && Latex.find(Body) != std::string::npos;
}

}  // namespace

TEST(EquationCodecConverter, RenderThenDecodeEachContainer) {
  const struct {
    const char* Latex;
    const char* Open;
    const char* Close;
  } formulas[] = {
      {"$x+1$", "\\(", "\\)"},
      {"\\[x+1\\]", "\\[", "\\]"},
  };
  for (const auto& f : formulas) {
    TStrings log;
    std::vector<uint8_t> mtef;
    ConvertLatexForRender(f.Latex, &log, false, mtef);
    ASSERT_FALSE(mtef.empty()) << f.Latex;
    ASSERT_EQ(log.Count(), 1) << f.Latex;
    EXPECT_EQ(log[0], "OK | MathType | LaTeX -> MTEF exact, canonical cycle verified") << f.Latex;
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"eps", WriteEquationEps(mtef, {})},
        {"wmf", WriteEquationWmf(mtef, {})},
        {"gif", WriteEquationGif(mtef, {})},
    };
    for (const auto& [kind, data] : files) {
      EXPECT_EQ(ProbeEquationContainer(data, kind), kind);
      TStrings decodeLog;
      bool review = true;
      std::string latex;
      DecodeEquationContainer(data, kind, &decodeLog, review, latex);
      EXPECT_FALSE(review) << f.Latex << " " << kind;
      EXPECT_TRUE(Wrapped(latex, f.Open, f.Close, "x+1")) << f.Latex << " " << kind << ": " << latex;
      ASSERT_EQ(decodeLog.Count(), 1);
      EXPECT_EQ(decodeLog[0], "OK | MathType | MTEF -> LaTeX exact, canonical cycle verified");
    }
  }
}

TEST(EquationCodecConverter, ReadbackOfFaithfulAndChangedGraphics) {
  std::vector<uint8_t> sent, changed;
  ConvertLatexForRender("x+1", nullptr, false, sent);
  ConvertLatexForRender("x+2", nullptr, false, changed);
  TStrings log;
  CheckRenderReadback(sent, sent, false, &log, false);
  EXPECT_EQ(log.Count(), 0);
  CheckRenderReadback(sent, changed, false, &log, false);
  ASSERT_EQ(log.Count(), 1);
  EXPECT_EQ(log[0], "WARN | MathType | READBACK | Operands, signs or structure differ | graphic retained");
}

TEST(EquationCodecConverter, RefusalsBeforeTheConverter) {
  TMTLatexResult r;
  ConvertMTEFToLatexResult({4, 1, 0, 0, 0, 0}, false, r);
  EXPECT_EQ(r.ErrorCode, "MTEF_VERSION");
  std::vector<uint8_t> mtef;
  EXPECT_THROW(ConvertLatexForRender("  ", nullptr, false, mtef), EConvertError);
}
