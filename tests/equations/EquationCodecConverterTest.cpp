// The codec over the real converter: LaTeX to MTEF, written into each kind of
// equation graphic, found and decoded back to delimited LaTeX; the readback
// check of a faithful and of a changed graphic.
#include "equations/OvrantMathCodec.h"
#include "equations/Zirvo.Latex.h"

#include <gtest/gtest.h>

#include "equations/EquationFileWriters.h"
#include "foundation/OvrantErrors.h"
#include "tests/equations/MTEFBytes.h"

using namespace mtef_test;

namespace {

// Only the two ends and a substring are checked, so spaces or other text the converter puts around
// the body do not fail the test, while the wrong kind of delimiter does.
bool Wrapped(const std::string& Latex, const char* Open, const char* Close, const char* Body) {
  return Latex.starts_with(Open) && Latex.ends_with(Close) && Latex.find(Body) != std::string::npos;
}

}  // namespace

// Each formula makes the full round trip. The dollar form must come back as \( \), so what
// survives the graphic is whether the formula is inline or display, not the delimiters it was
// typed with.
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
    // An assertion rather than an expectation, because the next line indexes the log.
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
      // Starts at the value the test rejects, so the check below passes only if the decoder really
      // writes it.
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

// Equation graphics of hand-built MTEF, as another producer might write it,
// decoded by the real converter: the LaTeX, whether it needs review, the
// codes of the converter's WARN lines and the codec's closing line.
TEST(EquationCodecConverter, DecodeOutcomes) {
  // One line record holding the character a. The fraction case uses it twice, as numerator and
  // denominator, which gives \dfrac{a}{a}.
  const Bytes slot = Cat({Line, Char('a'), End});
  // Compared byte for byte, so a change to the wording or encoding of the codec's message has to
  // be repeated here.
  const std::string review = "WARN | MathType | LATEX_PARTIAL | Проверить математическое содержание, исходник необходимо сохранить";
  const std::string exact = "OK | MathType | MTEF -> LaTeX exact, canonical cycle verified";
  const std::string simplified = "OK | MathType | MTEF -> LaTeX simplified, canonical cycle verified";
  TWmfEquationOptions uu;
  uu.Form = wfMathTypeUU;
  const struct {
    const char* Name;
    Bytes File;
    const char* Expected;
    std::string Latex;  // empty: refused with Error
    std::string Error;
    bool NeedsReview;
    std::vector<std::string> Codes;
    std::string Last;
  } cases[] = {
      {"inline fraction", WriteEquationEps(Stream(Cat({Prefs, Full, Line, {3, 0, 11, 0, 0}, slot, slot, End, End, End}), 1), {}),
       "eps", "\\(\\dfrac{a}{a}\\)", "", false, {}, exact},
      {"display character with a nudge", WriteEquationGif(Stream(Cat({Prefs, Full, Line, {2, 8, 128, 128, 1, 0, 2, 0, 131, 'a', 0}, End, End})), {}),
       "gif", "\\[a\\]", "", false, {"mtef.nudge"}, simplified},
      {"unknown template kept for review", WriteEquationWmf(Stream(Cat({Prefs, Full, Line, {3, 0, 38, 0, 0}, slot, End, End, End})), {}),
       "wmf", "", "", true, {"mtef.template-projection"}, review},
      {"future record kept for review", WriteEquationWmf(Stream(Cat({Prefs, Full, Line, Char('x'), {200, 2, 1, 2}, End, End}), 1), uu),
       "wmf", "\\(x\\)", "", true, {"mtef.extension"}, review},
      {"empty equation refused", WriteEquationEps(Stream(Cat({Prefs, Full, Line, End, End})), {}), "eps", "",
       "Refused a generated placeholder for an empty equation", false, {"mtef.empty-formula"}, ""},
      {"MTEF version 3 refused", WriteEquationWmf(Bytes{3, 1, 0, 0, 0, 0}, uu), "wmf", "",
       "MTEF_VERSION: Only raw MTEF version 5 is supported for LaTeX conversion", false, {}, ""},
      {"misnamed container", WriteEquationGif(Formula("x"), {}), "eps", "",
       "Unexpected MathType container: MTEF v5; bytes=" + std::to_string(Formula("x").size()), false, {}, ""},
  };
  for (const auto& c : cases) {
    TStrings log;
    // Starts at the opposite of the expected value, so the decoder has to set the flag in every
    // case, including those where it throws.
    bool needsReview = !c.NeedsReview;
    std::string latex, error;
    try {
      DecodeEquationContainer(c.File, c.Expected, &log, needsReview, latex);
    } catch (const EConvertError& e) {
      // The message stays empty when nothing is thrown, so the comparison below catches both an
      // unexpected refusal and a missing one.
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error) << c.Name;
    EXPECT_EQ(needsReview, c.NeedsReview) << c.Name;
    // An empty Latex only skips this comparison. The unknown template case has no Error either, so
    // its text is still held to the delimiter check that follows.
    if (!c.Latex.empty()) {
      EXPECT_EQ(latex, c.Latex) << c.Name;
    }
    if (error.empty()) {
      EXPECT_TRUE(latex.starts_with("\\(") || latex.starts_with("\\[")) << c.Name << ": " << latex;
    }
    // Compared as a whole, so order, repeats and extra codes count. Refused cases are included:
    // the empty equation must log its code before it throws.
    std::vector<std::string> codes;
    for (const auto& line : log.Lines()) {
      const std::string head = "WARN | MathType | MTEF code=";
      // The code runs from the end of the 28-character head to the next space: for mtef.nudge the
      // space is at 38, and 38 - 28 gives its 10 characters. With no space after it, substr takes
      // the rest of the line.
      if (line.starts_with(head)) codes.push_back(line.substr(head.size(), line.find(' ', head.size()) - head.size()));
    }
    EXPECT_EQ(codes, c.Codes) << c.Name;
    // Refused cases leave Last empty and skip this check. Elsewhere the count is asserted first,
    // since an empty log would be indexed at -1.
    if (!c.Last.empty()) {
      ASSERT_GT(log.Count(), 0) << c.Name;
      EXPECT_EQ(log[log.Count() - 1], c.Last) << c.Name;
    }
  }
}

// The two formulas share their structure and differ in one operand, 1 against 2, so the check must
// compare content and not just shape.
TEST(EquationCodecConverter, ReadbackOfFaithfulAndChangedGraphics) {
  std::vector<uint8_t> sent, changed;
  ConvertLatexForRender("x+1", nullptr, false, sent);
  ConvertLatexForRender("x+2", nullptr, false, changed);
  TStrings log;
  CheckRenderReadback(sent, sent, false, &log, false);
  EXPECT_EQ(log.Count(), 0);
  // The log is reused: it was still empty after the faithful pair, so the single line counted next
  // belongs to this call.
  CheckRenderReadback(sent, changed, false, &log, false);
  ASSERT_EQ(log.Count(), 1);
  EXPECT_EQ(log[0], "WARN | MathType | READBACK | Operands, signs or structure differ | graphic retained");
}

// The two entry points refuse differently: an unsupported version is reported through the result's
// ErrorCode, blank LaTeX by an exception.
TEST(EquationCodecConverter, RefusalsBeforeTheConverter) {
  TMTLatexResult r;
  ConvertMTEFToLatexResult({4, 1, 0, 0, 0, 0}, false, r);
  EXPECT_EQ(r.ErrorCode, "MTEF_VERSION");
  std::vector<uint8_t> mtef;
  EXPECT_THROW(ConvertLatexForRender("  ", nullptr, false, mtef), EConvertError);
}
