// The column grammar's diagnostics against formats shaped to multiply them:
// a long format whose rules repeat 65,025 times at one boundary once cost a
// gigabyte, since every report carried the whole format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathconv/LatexMTEF.h"
#include "tests/mathconv/LatexParserTestSupport.h"

namespace {

using parsertest::Ascii;

// The pointers refer into R.Diagnostics, in report order, so R must be a named result that
// outlives them and stays unmodified; a temporary passed here would leave them dangling.
std::vector<const TMathDiagnostic*> WithCode(const TMathConversionResult& R, const std::u16string& Code) {
  std::vector<const TMathDiagnostic*> Found;
  for (const TMathDiagnostic& D : R.Diagnostics)
    if (D.Code == Code) Found.push_back(&D);
  return Found;
}

// Sums UTF-16 units of the Encountered texts alone, the field that could repeat the whole format
// in report after report.
size_t EncounteredUnits(const TMathConversionResult& R) {
  size_t Units = 0;
  for (const TMathDiagnostic& D : R.Diagnostics) Units += D.Encountered.size();
  return Units;
}

}  // namespace

TEST(ColumnFormatHostile, RulesRepeatedAtOneBoundaryMakeOneSmallReport) {
  // A long comment in the format, then 255 x 255 rules at boundary 0.
  const std::u16string Input = u"\\begin{array}{%" + std::u16string(16000, u'a') +
                               u"\n*{255}{*{255}{|}}c}x\\end{array}";
  TLatexMTEFConverter Converter;
  const TMathConversionResult R = Converter.LatexToMTEFEx(Input, mcBestEffort);
  ASSERT_NE(R.Status, msError) << Ascii(R.Error);
  const auto Double = WithCode(R, u"latex.array-double-rule");
  // All 65,025 rules fall on one boundary, so they must collapse into one report, which quotes two
  // bars and neither the comment nor the repeat syntax.
  ASSERT_EQ(Double.size(), 1u);
  EXPECT_EQ(Double[0]->Encountered, u"||");
  EXPECT_EQ(Double[0]->Action, u"Used one partition at this boundary");
  EXPECT_EQ(Double[0]->Lost, u"Repeated vertical lines");
  // The comment alone is 16,000 units, so a single diagnostic quoting the whole format would
  // already break this bound.
  EXPECT_LT(EncounteredUnits(R), 1000u);
  EXPECT_LT(EncounteredUnits(Converter.LastResult()), 1000u);
}

TEST(ColumnFormatHostile, EachBoundaryReportsItsRulesOnceNamingTheRuleMetAndItsReplacement) {
  TLatexMTEFConverter Converter;
  const TMathConversionResult R =
      Converter.LatexToMTEFEx(u"\\begin{array}{|c||c:|:||} a & b \\end{array}", mcBestEffort);
  ASSERT_NE(R.Status, msError) << Ascii(R.Error);
  std::vector<std::u16string> Pieces;
  for (const TMathDiagnostic* D : WithCode(R, u"latex.array-double-rule")) Pieces.push_back(D->Encountered);
  // The lone rule before the first column is no repeat and gives no report. The next boundary has
  // two bars; the last has five rules, ":|:||", and is still reported once, by its first two.
  EXPECT_EQ(Pieces, (std::vector<std::u16string>{u"||", u":|"}));
}

TEST(ColumnFormatHostile, PiecesOfTheFormatAreCutToABoundedLength) {
  struct TCase {
    const char* Name;
    std::u16string Format;
    const char16_t* Code;
    std::u16string Encountered;
  };
  const std::u16string Long(300, u'x');
  // 63 units plus the ellipsis make the limit of 64. Where a prefix such as "p{" is part of the
  // piece, it counts too: 2 + 61 + 1 = 64, hence the substr calls in the table.
  const std::u16string Cut = std::u16string(63, u'x');
  // In the "pairs" case, 62 letters are followed by two-unit characters. Cutting after 63 units
  // would split the first pair, so the cut falls back to 62 and the result has 63 units with its
  // ellipsis.
  const TCase Cases[] = {
      {"paragraph width", u"p{" + Long + u"}", u"latex.array-paragraph-column", u"p{" + Cut.substr(2) + u"\u2026"},
      {"inserted text", u"c@{" + Long + u"}c", u"latex.array-intercolumn", u"@{" + Cut.substr(2) + u"\u2026"},
      {"declaration", u">{" + Long + u"}c", u"latex.array-declaration", u">{" + Cut.substr(2) + u"\u2026"},
      {"control word", u"\\" + Long + u" c", u"latex.array-modifier", u"\\" + Cut.substr(1) + u"\u2026"},
      {"column argument", u"X{" + Long + u"}", u"latex.array-column-argument", Cut + u"\u2026"},
      {"short pieces stay whole", u"p{2cm}", u"latex.array-paragraph-column", u"p{2cm}"},
      // A cut never leaves half of a surrogate pair.
      {"pairs", u"X{" + std::u16string(62, u'y') + u"\U0001D400\U0001D400}", u"latex.array-column-argument",
       std::u16string(62, u'y') + u"\u2026"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLatexMTEFConverter Converter;
    const TMathConversionResult R =
        Converter.LatexToMTEFEx(u"\\begin{array}{" + C.Format + u"} a \\end{array}", mcBestEffort);
    ASSERT_NE(R.Status, msError) << Ascii(R.Error);
    const auto Found = WithCode(R, C.Code);
    ASSERT_EQ(Found.size(), 1u);
    EXPECT_EQ(Found[0]->Encountered, C.Encountered) << Ascii(Found[0]->Encountered);
    EXPECT_LE(Found[0]->Encountered.size(), 64u);
  }
}
