// The converter's public operations: limits, re-entry, recovery levels, strict
// failures, log lines, the raising and Boolean forms and LastResult.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mathconv/LatexMTEF.h"
#include "tests/mathconv/LatexParserTestSupport.h"
#include "tests/mathconv/MTEFReaderTestSupport.h"

namespace {

using parsertest::Ascii;
using parsertest::U16;

// A converter whose log lines are kept.
struct TLoggedConverter {
  TLatexMTEFConverter Converter;
  std::vector<std::string> Lines;
  // The handler captures this, so an instance must stay where it was built: a copied or moved one
  // would still log into the old object's Lines.
  TLoggedConverter() {
    Converter.SetOnLog([this](const std::u16string& Text) { Lines.push_back(Ascii(Text)); });
  }
};

// At level 0 a sum set in script style alone in a fraction slot becomes red
// literal text whose style switch the parser reads back differently, so the
// fixed point fails; the size projection of level 1 carries it. In strict mode
// the literal fallback itself is the level-0 failure.
const char* const LevelOneFormula = "\\frac{\\scriptstyle \\sum}{b}";

// Builds the exact success line expected in the log. Direction is 0 for normalising, 1 for LaTeX
// to MTEF, 2 for MTEF to LaTeX and 3 for normalising without the round trip. MTEFBytes is a
// separate argument because directions 0 and 2 log a byte count while returning an empty R.MTEF.
std::string OkLine(int Direction, const TMathConversionResult& R, size_t MTEFBytes) {
  return "Conversion " + std::to_string(Direction) + " OK; status=" + std::to_string(R.Status) +
         ", recovery=" + std::to_string(R.RecoveryLevel) + ", cycle=" + (R.CanonicalCycleVerified ? "True" : "False") +
         ", diagnostics=" + std::to_string(R.Diagnostics.size()) +
         ", canonical=" + std::to_string(R.CanonicalLatex.size()) + ", MTEF=" + std::to_string(MTEFBytes);
}

TEST(ConversionPipeline, NewConverterHasDefaultLimitsAndNoResult) {
  TLatexMTEFConverter Converter;
  const TMathConversionLimits D = DefaultMathConversionLimits();
  EXPECT_EQ(Converter.Limits().MaxInputChars, D.MaxInputChars);
  EXPECT_EQ(Converter.Limits().MaxNodes, D.MaxNodes);
  EXPECT_EQ(Converter.Limits().MaxDepth, D.MaxDepth);
  const TMathConversionResult R = Converter.LastResult();
  // Before any conversion the last result is an error and not an empty success, so a caller that
  // checks Status cannot mistake it for output.
  EXPECT_EQ(R.Status, msError);
  EXPECT_EQ(R.ErrorByteOffset, -1);
  EXPECT_EQ(Ascii(R.Error), "No conversion has run");
}

TEST(ConversionPipeline, LimitsOutOfRangeFailEveryConversionWithTheLimitsMessage) {
  struct TCase {
    const char* Name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*Change)(TMathConversionLimits&);
    bool Valid;
  };
  // The depth and node cases stand on both sides of their maximum: 256 passes and 257 fails,
  // 1000000 passes and 1000001 fails. 268435457 is 256 * 1024 * 1024 + 1, one byte over the MTEF
  // maximum.
  const TCase Cases[] = {
      {"depth 257", [](TMathConversionLimits& L) { L.MaxDepth = 257; }, false},
      {"depth 256", [](TMathConversionLimits& L) { L.MaxDepth = 256; }, true},
      {"nodes 1000000", [](TMathConversionLimits& L) { L.MaxNodes = 1000000; }, true},
      {"nodes 1000001", [](TMathConversionLimits& L) { L.MaxNodes = 1000001; }, false},
      {"zero input", [](TMathConversionLimits& L) { L.MaxInputChars = 0; }, false},
      {"negative output", [](TMathConversionLimits& L) { L.MaxOutputChars = -1; }, false},
      {"MTEF 256MiB + 1", [](TMathConversionLimits& L) { L.MaxMTEFBytes = 268435457; }, false},
  };
  const std::string Message =
      "Invalid limits: positive values required; depth <= 256, text <= 64M chars, MTEF <= 256MiB, nodes <= 1000000";
  for (const TCase& C : Cases) {
    TLoggedConverter L;
    // Starting again from the defaults leaves one changed field per case, so a failure can come
    // from that field alone.
    TMathConversionLimits Limits = DefaultMathConversionLimits();
    C.Change(Limits);
    // SetLimits takes bad values without complaint; they are reported by the conversions that
    // follow, which is why all four operations are run.
    L.Converter.SetLimits(Limits);
    const std::vector<TMathConversionResult> Results = {
        L.Converter.LatexToMTEFEx(u"x+1", mcBestEffort), L.Converter.NormalizeLatexEx(u"x+1", mcBestEffort),
        L.Converter.NormalizeLatexOnlyEx(u"x+1", mcStrict), L.Converter.MTEFToLatexEx({5, 1, 0}, mcBestEffort)};
    for (const TMathConversionResult& R : Results) {
      // The last result is recognised by its address, so the loop variable must stay a reference;
      // a copy would never match.
      if (C.Valid && &R == &Results.back()) continue;  // the three bytes are no MTEF
      if (C.Valid) {
        EXPECT_NE(R.Status, msError) << C.Name << ": " << Ascii(R.Error);
        continue;
      }
      EXPECT_EQ(R.Status, msError) << C.Name;
      EXPECT_EQ(R.ErrorKind, meResourceLimit) << C.Name;
      EXPECT_EQ(Ascii(R.Error), Message) << C.Name;
      // Bad limits fail before any recovery is tried, even in best-effort mode, and leave no
      // diagnostics.
      EXPECT_EQ(R.RecoveryLevel, 0) << C.Name;
      EXPECT_TRUE(R.Diagnostics.empty()) << C.Name;
    }
    if (!C.Valid) {
      EXPECT_EQ(L.Lines.back(), "Conversion FAILED: " + Message) << C.Name;
    }
  }
}

TEST(ConversionPipeline, CallFromInsideTheLogIsRefusedAndTheOuterConversionCompletes) {
  TLatexMTEFConverter Converter;
  std::vector<std::string> Lines;
  TMathConversionResult Inner;
  // The handler runs while the outer conversion is still in progress, so its call meets a busy
  // converter. If the refused call were logged, it would enter this handler again and recurse.
  Converter.SetOnLog([&](const std::u16string& Text) {
    Lines.push_back(Ascii(Text));
    Inner = Converter.LatexToMTEFEx(u"y", mcBestEffort);
  });
  const TMathConversionResult Outer = Converter.LatexToMTEFEx(u"x^{2}", mcBestEffort);
  EXPECT_EQ(Outer.Status, msExact);
  EXPECT_EQ(Inner.Status, msError);
  EXPECT_EQ(Inner.ErrorKind, meInvariant);
  EXPECT_EQ(Ascii(Inner.Error), "Reentrant conversion on the same converter instance");
  EXPECT_TRUE(Inner.CanonicalLatex.empty());
  ASSERT_EQ(Lines.size(), 1u);  // the refused call logs nothing
  // The line seen by the handler already describes the finished outer result, although the
  // conversion has not yet returned.
  EXPECT_EQ(Lines[0], OkLine(1, Outer, Outer.MTEF.size()));
  // A refused call must leave the stored result alone; otherwise the outer caller would find the
  // re-entry error in LastResult.
  EXPECT_EQ(Converter.LastResult().CanonicalLatex, Outer.CanonicalLatex);  // not the refused call's
}

TEST(ConversionPipeline, ThrowingLogHandlerCannotBreakAConversion) {
  TLatexMTEFConverter Converter;
  int Calls = 0;
  // The counter goes up before the throw, so it shows that the handler was reached even though its
  // exception never gets out of the converter.
  Converter.SetOnLog([&](const std::u16string&) {
    ++Calls;
    throw std::runtime_error("log handler failed");
  });
  EXPECT_EQ(Converter.LatexToMTEFEx(u"a+b", mcBestEffort).Status, msExact);
  std::u16string Canonical, Error;
  std::vector<uint8_t> MTEF;
  EXPECT_FALSE(Converter.TryLatexToMTEF(u"\\frac{a}", MTEF, Canonical, Error));
  // One call is for the successful conversion. The failed Try form makes two: the conversion's own
  // failure line, then the line of the Try form.
  EXPECT_EQ(Calls, 3);
}

TEST(ConversionPipeline, BestEffortRebuildsTheInputAtLevelOneAndStrictModeFails) {
  TLoggedConverter Strict;
  const TMathConversionResult S = Strict.Converter.LatexToMTEFEx(U16(LevelOneFormula), mcStrict);
  EXPECT_EQ(S.Status, msError);
  EXPECT_EQ(S.RecoveryLevel, 0);
  EXPECT_EQ(S.ErrorKind, meUnsupported);
  EXPECT_TRUE(S.CanonicalLatex.empty());
  EXPECT_TRUE(S.MTEF.empty());
  // Comparing the whole vector also proves that strict mode logs one line and makes no second,
  // logged attempt.
  EXPECT_EQ(Strict.Lines, std::vector<std::string>{"Conversion FAILED: " + Ascii(S.Error)});

  TLoggedConverter Best;
  const TMathConversionResult R = Best.Converter.LatexToMTEFEx(U16(LevelOneFormula), mcBestEffort);
  ASSERT_NE(R.Status, msError) << Ascii(R.Error);
  // A result from level 1 has lost some formatting and so cannot be exact, even though its own
  // cycle is verified.
  EXPECT_NE(R.Status, msExact);
  EXPECT_EQ(R.RecoveryLevel, 1);
  EXPECT_TRUE(R.CanonicalCycleVerified);
  EXPECT_FALSE(R.MTEF.empty());
  // An assertion, because front() on an empty vector is undefined.
  ASSERT_FALSE(R.Diagnostics.empty());
  // The recovery notice comes first and keeps the error of the failed level-0 attempt as its
  // Encountered text, so the reason for the rebuild is not lost.
  const TMathDiagnostic& First = R.Diagnostics.front();
  EXPECT_EQ(Ascii(First.Code), "pipeline.safe-profile");
  EXPECT_EQ(First.Severity, mdSimplification);
  // The level-0 attempt failed on its own canonical text.
  EXPECT_EQ(Ascii(First.Encountered), "Canonical LaTeX is not a fixed point");
  EXPECT_EQ(Ascii(First.Action), "Rebuilt the ORIGINAL expression using simplification level 1");
  EXPECT_EQ(Ascii(First.Lost), "Exact unsupported formatting; all readable mathematical slots retained");
  // The notice concerns the whole input, hence position 0; the byte offset is -1 because the
  // source is LaTeX and not MTEF.
  EXPECT_EQ(First.SourcePosition, 0);
  EXPECT_EQ(First.ByteOffset, -1);
  // Starts at 1 because the notice at index 0 is the one expected; a second would mean that the
  // rebuild was reported twice.
  for (size_t I = 1; I < R.Diagnostics.size(); ++I) EXPECT_NE(Ascii(R.Diagnostics[I].Code), "pipeline.safe-profile");
  EXPECT_EQ(Best.Lines.back(), OkLine(1, R, R.MTEF.size()));
}

// A function in another size among the items of a row switches size without
// braces, so the text and its MTEF are exact at level 0 even in strict mode.
TEST(ConversionPipeline, FunctionInAnotherSizeMidRowIsExactAtLevelZero) {
  // Strict mode is the sharper check here: a simplification or a fallback to literal text would
  // make the conversion fail instead of adding a diagnostic.
  for (const char* Latex : {"x_{a\\textstyle \\sin}", "a\\scriptstyle \\sin\\displaystyle b", "$a\\scriptstyle \\sin\\cos\\textstyle b$"}) {
    TLatexMTEFConverter Converter;
    const TMathConversionResult R = Converter.LatexToMTEFEx(U16(Latex), mcStrict);
    EXPECT_EQ(R.Status, msExact) << Latex << ": " << Ascii(R.Error);
    EXPECT_EQ(R.RecoveryLevel, 0) << Latex;
    EXPECT_TRUE(R.CanonicalCycleVerified) << Latex;
    EXPECT_FALSE(R.MTEF.empty()) << Latex;
  }
}

// A side-set operator read back from MTEF carries an empty operand row where
// the parsed one has none; both are written in the side-set spelling.
TEST(ConversionPipeline, SideSetOperatorWithBothScriptListsReadsBackFromMTEF) {
  TLatexMTEFConverter Converter;
  const TMathConversionResult R = Converter.LatexToMTEFEx(u"\\sideset{_*^*}{_*^*}\\prod_k", mcStrict);
  EXPECT_EQ(R.Status, msExact) << Ascii(R.Error) << " / " << Ascii(R.DebugDecodedLatex);
  EXPECT_EQ(R.RecoveryLevel, 0);
  // The canonical text spells out what the input left short: "*" becomes \ast, single scripts gain
  // braces, and the subscript of \prod is written with an explicit \limits.
  EXPECT_EQ(Ascii(R.CanonicalLatex), "\\sideset{_{\\ast}^{\\ast}}{_{\\ast}^{\\ast}}\\prod\\limits_{k}");
}

// Forms that TeX reads as another spelling convert exactly as that spelling:
// the same canonical text, MTEF, status and diagnostics in both modes, and the
// MTEF reads back to the canonical text.
TEST(ConversionPipeline, PlainFormsConvertAsTheSpellingTheyStandFor) {
  struct TCase {
    const char* Latex;
    const char* Spelling;
  };
  const TCase Cases[] = {
      {"$^{3}$", "${}^{3}$"},
      {"$_{10}$", "${}_{10}$"},
      {"$^{*}p<0.05$", "${}^{*}p<0.05$"},
      {"$^{+}_{calc}$", "${}^{+}_{calc}$"},
      {"K_{_A}", "K_{{}_A}"},
      {"x_{^a b}", "x_{{}^a b}"},
      {"\\begin{matrix}^a&b\\\\_c&d\\end{matrix}", "\\begin{matrix}{}^a&b\\\\{}_c&d\\end{matrix}"},
      {"\\left(^2 x\\right)", "\\left({}^2 x\\right)"},
      {"'", "{}'"},
      {"t^{'}", "t^{\\prime}"},
      {"t^{''}", "t^{\\prime\\prime}"},
      {"a\\iff b", "a\\;\\Longleftrightarrow\\;b"},
      {"a\\implies b", "a\\;\\Longrightarrow\\;b"},
      {"a\\impliedby b", "a\\;\\Longleftarrow\\;b"},
      {"\\hdots", "\\ldots"},
      {"\\mathellipsis", "\\ldots"},
      {"a\\And b", "a\\mathbin{\\&}b"},
      {"\\dag\\ddag\\S\\P\\pounds\\copyright", "\\dagger\\ddagger\\mathsection\\mathparagraph\\mathsterling\\text{\xC2\xA9}"},
      {"\\bigg{\\vert}", "\\bigg\\vert"},
      {"\\Big{(}", "\\Big("},
      {"\\bigl{(}x\\bigr{)}", "\\bigl(x\\bigr)"},
  };
  // Joins the diagnostics into one string, so that number, order, codes and quoted text are
  // compared at once and a mismatch is readable in the test output. Action and Lost are not
  // compared.
  const auto Codes = [](const TMathConversionResult& R) {
    std::string Text;
    for (const TMathDiagnostic& D : R.Diagnostics) Text += Ascii(D.Code) + " " + Ascii(D.Encountered) + ";";
    return Text;
  };
  for (const TCase& C : Cases) {
    for (const TMathConversionMode Mode : {mcBestEffort, mcStrict}) {
      SCOPED_TRACE(std::string(C.Latex) + (Mode == mcStrict ? " strict" : " best effort"));
      TLatexMTEFConverter Converter;
      // Both spellings go through one converter; R is a returned value, so the second conversion
      // does not disturb it.
      const TMathConversionResult R = Converter.LatexToMTEFEx(U16(C.Latex), Mode);
      const TMathConversionResult Same = Converter.LatexToMTEFEx(U16(C.Spelling), Mode);
      EXPECT_EQ(R.Status, Same.Status) << Ascii(R.Error);
      EXPECT_EQ(Ascii(R.Error), Ascii(Same.Error));
      EXPECT_EQ(Ascii(R.CanonicalLatex), Ascii(Same.CanonicalLatex));
      EXPECT_EQ(R.MTEF, Same.MTEF);
      EXPECT_EQ(Codes(R), Codes(Same));
      // Two equal failures satisfy the comparison above, but they have no MTEF to read back.
      if (R.Status == msError) continue;
      EXPECT_TRUE(R.CanonicalCycleVerified);
      const TMathConversionResult Back = Converter.MTEFToLatexEx(R.MTEF, mcStrict);
      EXPECT_EQ(Back.Status, msExact) << Ascii(Back.Error);
      EXPECT_EQ(Ascii(Back.CanonicalLatex), Ascii(R.CanonicalLatex));
    }
  }
}

// Streams in the shapes MathType 6 writes read to a formula whose canonical
// text is a fixed point: converted again, its MTEF reads back to it strictly.
TEST(ConversionPipeline, MathTypeSixShapesReadToFixedPoints) {
  using mtef_test::TStream;
  struct TCase {
    const char* Name;
    std::vector<uint8_t> MTEF;
    TMathConversionStatus Status;
    const char* Canonical;
  };
  TStream Cells;
  // Nine cells, each a pile of two lines: I = 0 gives "a" over "1" and I = 8 gives "i" over "9".
  // The matrix takes them row by row, so the first row of the expected text holds a, b and c. In
  // each cell the first two End calls close the lines and the third closes the pile.
  for (int I = 0; I < 9; ++I) Cells.Raw({4, 0, 2, 4}).Line().Char(3, 'a' + I).End().Line().Char(8, '1' + I).End().End();
  // Status belongs to the first reading alone. The second stream is read with a simplification,
  // yet the text it yields must then convert exactly.
  const TCase Cases[] = {
      {"3 x 3 matrix of piles without lines",
       mtef_test::Formula(TStream().Raw({5, 0, 1, 1, 1, 3, 3, 0, 0}).Append(Cells).End()), msExact,
       "\\begin{array}{ccc}\\begin{gathered}a\\\\1\\end{gathered}&\\begin{gathered}b\\\\2\\end{gathered}&"
       "\\begin{gathered}c\\\\3\\end{gathered}\\\\\\begin{gathered}d\\\\4\\end{gathered}&"
       "\\begin{gathered}e\\\\5\\end{gathered}&\\begin{gathered}f\\\\6\\end{gathered}\\\\"
       "\\begin{gathered}g\\\\7\\end{gathered}&\\begin{gathered}h\\\\8\\end{gathered}&"
       "\\begin{gathered}i\\\\9\\end{gathered}\\end{array}"},
      {"punctuation in the function typeface",
       mtef_test::Formula(TStream().Char(2, '(', 2).Char(3, 'a').Char(6, '-').Char(3, 'b').Char(2, ')', 2)
                              .Tmpl(28, 0).Byte(11).NullLine().Line().Char(3, 'c').End().End().Byte(10)),
       msSimplified, "(a-b)^{c}"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLatexMTEFConverter Converter;
    const TMathConversionResult Read = Converter.MTEFToLatexEx(C.MTEF, mcBestEffort);
    EXPECT_EQ(Read.Status, C.Status) << Ascii(Read.Error);
    EXPECT_EQ(Ascii(Read.CanonicalLatex), C.Canonical);
    // The stream's own bytes play no further part: the canonical text is converted strictly, so a
    // simplification made in the first reading must not be needed again.
    const TMathConversionResult Again = Converter.LatexToMTEFEx(Read.CanonicalLatex, mcStrict);
    EXPECT_EQ(Again.Status, msExact) << Ascii(Again.Error);
    EXPECT_EQ(Ascii(Again.CanonicalLatex), C.Canonical);
    // Reads the newly written MTEF and not C.MTEF, which closes the cycle from text to bytes and
    // back to the same text.
    const TMathConversionResult Back = Converter.MTEFToLatexEx(Again.MTEF, mcStrict);
    EXPECT_EQ(Back.Status, msExact) << Ascii(Back.Error);
    EXPECT_EQ(Ascii(Back.CanonicalLatex), C.Canonical);
  }
}

TEST(ConversionPipeline, StrictModeTurnsTheFirstDiagnosticIntoTheError) {
  TLatexMTEFConverter Converter;
  const TMathConversionResult Best = Converter.LatexToMTEFEx(u"\\textcolor{red}{x}", mcBestEffort);
  ASSERT_EQ(Best.Status, msSimplified);
  // The comparison with strict mode needs a level-0 result; after a recovery the first diagnostic
  // would be the notice of the rebuild.
  ASSERT_EQ(Best.RecoveryLevel, 0);
  // Refers into Best, which is this test's own copy, so it stays valid when the converter runs
  // again.
  const TMathDiagnostic& First = Best.Diagnostics.front();
  const TMathConversionResult Strict = Converter.LatexToMTEFEx(u"\\textcolor{red}{x}", mcStrict);
  EXPECT_EQ(Strict.Status, msError);
  EXPECT_EQ(Strict.ErrorKind, meUnsupported);
  EXPECT_EQ(Strict.RecoveryLevel, 0);
  // The strict error is built from the diagnostic that best-effort mode records, as its
  // Encountered text, a colon and its Lost text.
  EXPECT_EQ(Strict.Error, First.Encountered + u": " + First.Lost);
  // The diagnostic has become the error and is not reported a second time.
  EXPECT_TRUE(Strict.Diagnostics.empty());
}

TEST(ConversionPipeline, StatusSummarisesTheDiagnostics) {
  struct TCase {
    const char* Latex;
    TMathConversionStatus Status;
  };
  const TCase Cases[] = {
      {"x^{2}+y_{1}", msExact},
      {"\\textcolor{red}{x}", msSimplified},  // a colour is presentation only
      {"a \\\\ b", msPartial},                // an unknown command is kept as red literal text
  };
  for (const TCase& C : Cases) {
    TLatexMTEFConverter Converter;
    const TMathConversionResult R = Converter.LatexToMTEFEx(U16(C.Latex), mcBestEffort);
    EXPECT_EQ(R.Status, C.Status) << C.Latex << ": " << Ascii(R.Error);
    // Compares two truth values, so it checks both directions: an exact result has no diagnostics,
    // and a result without diagnostics is exact.
    EXPECT_EQ(R.Status == msExact, R.Diagnostics.empty()) << C.Latex;
  }
}

TEST(ConversionPipeline, EachDirectionLogsItsOwnLine) {
  TLoggedConverter L;
  const TMathConversionResult ToMTEF = L.Converter.LatexToMTEFEx(u"$\\frac{a}{b}$", mcBestEffort);
  ASSERT_EQ(ToMTEF.Status, msExact);
  // The dollar signs set the formula inline, and the canonical text keeps that as a leading
  // \textstyle.
  EXPECT_EQ(Ascii(ToMTEF.CanonicalLatex), "\\textstyle \\frac{a}{b}");
  EXPECT_EQ(L.Lines.back(), OkLine(1, ToMTEF, ToMTEF.MTEF.size()));

  // Normalising checks the same round trip and logs its bytes, but returns none.
  const TMathConversionResult Normal = L.Converter.NormalizeLatexEx(u"$\\frac{a}{b}$", mcBestEffort);
  EXPECT_EQ(Normal.CanonicalLatex, ToMTEF.CanonicalLatex);
  EXPECT_TRUE(Normal.CanonicalCycleVerified);
  EXPECT_TRUE(Normal.MTEF.empty());
  // The size comes from ToMTEF because Normal.MTEF is empty; Normal.MTEF.size() would wrongly
  // expect "MTEF=0" in the line.
  EXPECT_EQ(L.Lines.back(), OkLine(0, Normal, ToMTEF.MTEF.size()));

  const TMathConversionResult Only = L.Converter.NormalizeLatexOnlyEx(u"$\\frac{a}{b}$", mcBestEffort);
  EXPECT_EQ(Only.CanonicalLatex, ToMTEF.CanonicalLatex);
  // This form skips the round trip, so the flag must stay false even though the text equals the
  // verified one.
  EXPECT_FALSE(Only.CanonicalCycleVerified);
  EXPECT_TRUE(Only.MTEF.empty());
  EXPECT_EQ(L.Lines.back(), OkLine(3, Only, 0));
  EXPECT_NE(L.Lines.back().find("cycle=False"), std::string::npos);
  // ", MTEF=0" has 8 characters. Comparing the end of the line makes sure that the zero is the
  // whole number.
  EXPECT_EQ(L.Lines.back().substr(L.Lines.back().size() - 8), ", MTEF=0");

  const TMathConversionResult Back = L.Converter.MTEFToLatexEx(ToMTEF.MTEF, mcBestEffort);
  EXPECT_EQ(Back.Status, msExact) << Ascii(Back.Error);
  EXPECT_EQ(Back.CanonicalLatex, ToMTEF.CanonicalLatex);
  EXPECT_TRUE(Back.CanonicalCycleVerified);
  EXPECT_TRUE(Back.MTEF.empty());
  EXPECT_EQ(L.Lines.back(), OkLine(2, Back, ToMTEF.MTEF.size()));
  // Four conversions in four directions, with one line for each.
  EXPECT_EQ(L.Lines.size(), 4u);
}

TEST(ConversionPipeline, EPSPaddingIsAcceptedOnlyWhenAllowed) {
  TLatexMTEFConverter Converter;
  std::vector<uint8_t> MTEF = Converter.LatexToMTEFEx(u"\\sqrt{x}", mcBestEffort).MTEF;
  ASSERT_FALSE(MTEF.empty());
  MTEF.push_back(0);
  MTEF.push_back(0);
  // Padding is refused by default, so the two zero bytes after the end of the formula count as
  // malformed input.
  const TMathConversionResult Refused = Converter.MTEFToLatexEx(MTEF, mcBestEffort);
  EXPECT_EQ(Refused.Status, msError);
  EXPECT_EQ(Refused.ErrorKind, meInvalidMTEF);
  EXPECT_EQ(Refused.RecoveryLevel, 0);  // malformed input is never retried
  // Errors in MTEF carry a byte offset, while LaTeX errors leave it at -1 and give a source
  // position instead.
  EXPECT_GE(Refused.ErrorByteOffset, 0);
  Converter.SetAllowEPSPadding(true);
  const TMathConversionResult Read = Converter.MTEFToLatexEx(MTEF, mcBestEffort);
  EXPECT_EQ(Ascii(Read.CanonicalLatex), "\\sqrt{x}") << Ascii(Read.Error);
  // With three zeros the same stream is refused again, although padding is allowed: the setting
  // tolerates a short tail and not an arbitrary run of zeros.
  MTEF.push_back(0);
  EXPECT_EQ(Converter.MTEFToLatexEx(MTEF, mcBestEffort).ErrorKind, meInvalidMTEF);
}

TEST(ConversionPipeline, SyntaxErrorIsNotRetriedAndKeepsItsPosition) {
  TLatexMTEFConverter Converter;
  const TMathConversionResult R = Converter.LatexToMTEFEx(u"x+\\frac{a}", mcBestEffort);
  EXPECT_EQ(R.Status, msError);
  EXPECT_EQ(R.ErrorKind, meSyntax);
  EXPECT_EQ(R.RecoveryLevel, 0);
  EXPECT_GT(R.ErrorSourcePosition, 0);
  EXPECT_EQ(R.ErrorByteOffset, -1);
  // The suffix is rebuilt from the numeric field, so the position in the text and the one in the
  // result cannot drift apart.
  const std::string Suffix = " [LaTeX position " + std::to_string(R.ErrorSourcePosition) + "]";
  const std::string Message = Ascii(R.Error);
  // Stops the test if the message is shorter than the suffix; the unsigned subtraction below would
  // wrap and substr would throw.
  ASSERT_GE(Message.size(), Suffix.size());
  EXPECT_EQ(Message.substr(Message.size() - Suffix.size()), Suffix);

  // Raised again, the error keeps its positions and its suffix only once.
  try {
    TLatexMTEFConverter::RaiseIfConversionFailed(R);
    // Reached when nothing was thrown; without it a silent return would pass, since the checks are
    // all in the catch block.
    ADD_FAILURE() << "no exception";
  } catch (const ELatexMTEFError& E) {
    // R.Error already ends in the position suffix, so an exception that appended it again would
    // differ here.
    EXPECT_EQ(E.Message(), R.Error);
    EXPECT_EQ(E.Kind(), meSyntax);
    EXPECT_EQ(E.SourcePosition(), R.ErrorSourcePosition);
    EXPECT_EQ(E.ByteOffset(), -1);
  }
  // For a successful result the call returns true instead of throwing.
  EXPECT_TRUE(TLatexMTEFConverter::RaiseIfConversionFailed(Converter.LatexToMTEFEx(u"x", mcBestEffort)));
}

TEST(ConversionPipeline, TryFormsClearTheirOutputsAndLogTheFailure) {
  TLoggedConverter L;
  // The outputs start with old content, so empty ones afterwards show that the call cleared them
  // and did not merely leave them untouched.
  std::vector<uint8_t> MTEF = {1, 2, 3};
  std::u16string Canonical = u"old", Error = u"old";
  EXPECT_FALSE(L.Converter.TryLatexToMTEF(u"\\frac{a}", MTEF, Canonical, Error));
  EXPECT_TRUE(MTEF.empty());
  EXPECT_TRUE(Canonical.empty());
  const TMathConversionResult Last = L.Converter.LastResult();
  EXPECT_EQ(Error, Last.Error);
  // The conversion logs its failure first, then the Try form adds a line under its own name with
  // the same error text.
  ASSERT_EQ(L.Lines.size(), 2u);
  EXPECT_EQ(L.Lines[0], "Conversion FAILED: " + Ascii(Error));
  EXPECT_EQ(L.Lines[1], "LatexToMTEF FAILED: " + Ascii(Error));

  EXPECT_TRUE(L.Converter.TryLatexToMTEF(u"\\alpha", MTEF, Canonical, Error));
  EXPECT_EQ(Ascii(Canonical), "\\alpha");
  EXPECT_FALSE(MTEF.empty());
  // Error still held the message of the failed call above, so a success must clear it.
  EXPECT_TRUE(Error.empty());

  std::u16string Normal;
  EXPECT_TRUE(L.Converter.TryNormalizeLatex(u"\\frac12", Normal, Error));
  EXPECT_EQ(Ascii(Normal), "\\frac{1}{2}");
  // MTEF still holds the bytes of \alpha, since TryNormalizeLatex does not take it; Normal must
  // change from the fraction to that formula.
  EXPECT_TRUE(L.Converter.TryMTEFToLatex(MTEF, Normal, Error));
  EXPECT_EQ(Ascii(Normal), "\\alpha");

  // Drops the lines logged so far, so that the count below covers one failing call.
  L.Lines.clear();
  EXPECT_FALSE(L.Converter.TryMTEFToLatex({5, 1, 0}, Normal, Error));
  // Normal held "\alpha" from the previous call, so this shows that a failed reading clears its
  // output too.
  EXPECT_TRUE(Normal.empty());
  ASSERT_EQ(L.Lines.size(), 2u);
  EXPECT_EQ(L.Lines[1], "MTEFToLatex FAILED: " + Ascii(Error));
  EXPECT_FALSE(L.Converter.TryNormalizeLatex(u"}", Normal, Error));
  EXPECT_EQ(L.Lines.back(), "NormalizeLatex FAILED: " + Ascii(Error));
}

TEST(ConversionPipeline, RaisingFormsReturnTheCanonicalText) {
  TLatexMTEFConverter Converter;
  std::u16string Canonical = u"old";
  const std::vector<uint8_t> MTEF = Converter.LatexToMTEF(u"\\[a_{i}\\]", Canonical);
  // The \[ \] delimiters leave no trace in the canonical text, unlike $...$, which adds a leading
  // \textstyle.
  EXPECT_EQ(Ascii(Canonical), "a_{i}");
  // Three routes must agree on one text: writing MTEF, reading it back and normalising the shorter
  // input "a_i".
  EXPECT_EQ(Converter.MTEFToLatex(MTEF), Canonical);
  EXPECT_EQ(Converter.NormalizeLatex(u"a_i"), Canonical);
  Canonical = u"old";
  EXPECT_THROW(Converter.LatexToMTEF(u"a_", Canonical), ELatexMTEFError);
  // The output is cleared even though the call throws, so a caller that catches the error does not
  // go on with the old text.
  EXPECT_TRUE(Canonical.empty());
  // Empty input is an error and not an empty formula.
  EXPECT_THROW(Converter.MTEFToLatex({}), ELatexMTEFError);
}

TEST(ConversionPipeline, LastResultIsADeepCopy) {
  TLatexMTEFConverter Converter;
  TMathConversionResult R = Converter.LatexToMTEFEx(u"\\textcolor{red}{x}", mcBestEffort);
  ASSERT_FALSE(R.Diagnostics.empty());
  ASSERT_FALSE(R.MTEF.empty());
  // A snapshot taken before R is changed, as the reference for the later copies.
  const TMathConversionResult Before = Converter.LastResult();
  R.MTEF.clear();
  // The element is changed before the vector is cleared: if the converter shared its diagnostics
  // with the returned result, the new code would show up in LastResult.
  R.Diagnostics.front().Code = u"changed";
  R.Diagnostics.clear();
  TMathConversionResult Copy = Converter.LastResult();
  EXPECT_EQ(Copy.MTEF, Before.MTEF);
  ASSERT_EQ(Copy.Diagnostics.size(), Before.Diagnostics.size());
  EXPECT_EQ(Copy.Diagnostics.front().Code, u"color.force-black");
  // Repeats the check from the other side: a copy obtained from LastResult is changed, and the
  // next call must still return the original bytes.
  Copy.MTEF.push_back(7);
  EXPECT_EQ(Converter.LastResult().MTEF, Before.MTEF);
}

}  // namespace
