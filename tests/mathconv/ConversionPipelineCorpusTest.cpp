// Every formula of the real-document corpus (tests/fixtures/math-corpus/)
// through LatexToMTEFEx: each ends in a result, and every success is checked
// again independently of the pipeline: the canonical text is a fixed point,
// its MTEF passes the validator and reads back to the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mathconv/LatexMTEF.h"
#include "mathconv/MTEFValidator.h"
#include "tests/mathconv/LatexParserTestSupport.h"
#include "tests/mathconv/MathTreeBuilder.h"
#include "tests/support/TestSupport.h"

namespace {

using parsertest::Ascii;

struct TCorpusFormula {
  std::string Source;  // the block's "@" line
  std::string Latex;
};

// Blank lines and lines starting with "#" are skipped. An "@ " line names the source of all
// formulas up to the next such line, and any other line is one whole formula, so a formula cannot
// span lines or begin with either marker.
std::vector<TCorpusFormula> LoadCorpus() {
  std::istringstream In(lumovar::test::ReadAllText(lumovar::test::FixturePath("math-corpus/formulas.txt")));
  std::vector<TCorpusFormula> Formulas;
  std::string Source, Line;
  while (std::getline(In, Line)) {
    // getline leaves the carriage return of a CRLF file in place; it must go before the empty
    // check, or a blank line would be loaded as a formula.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty() || Line[0] == '#') continue;
    if (Line.rfind("@ ", 0) == 0) {
      Source = Line.substr(2);
      continue;
    }
    Formulas.push_back({Source, Line});
  }
  return Formulas;
}

// The message without its position suffixes, as a failure cause.
std::string Cause(const std::u16string& Error) {
  std::string Text = Ascii(Error);
  // Cutting at the first " [" turns "message [LaTeX position 7]" into "message", so the same
  // failure at different positions is counted as one cause.
  const size_t Suffix = Text.find(" [");
  return Suffix == std::string::npos ? Text : Text.substr(0, Suffix);
}

TEST(ConversionPipelineCorpus, EveryFormulaEndsInAResultAndEverySuccessProvesItself) {
  const std::vector<TCorpusFormula> Corpus = LoadCorpus();
  // With no formulas the loop below would check nothing and the test would pass.
  ASSERT_FALSE(Corpus.empty());
  const TMathConversionLimits Limits = DefaultMathConversionLimits();
  // Indexed directly by R.Status, so the array must be enlarged if a status value above 3 is
  // added.
  int Counts[4] = {};
  int Recovered = 0;
  std::map<std::string, int> Causes;
  std::map<std::string, int> Codes;
  for (const TCorpusFormula& F : Corpus) {
    SCOPED_TRACE(F.Source + ": " + F.Latex);
    TLatexMTEFConverter Converter;
    TMathConversionResult R;
    ASSERT_NO_THROW(R = Converter.LatexToMTEFEx(parsertest::U16(F.Latex), mcBestEffort));
    // Taken before the converter is used again: the read-back at the end of the loop body replaces
    // its last result.
    const TMathConversionResult Last = Converter.LastResult();
    EXPECT_EQ(Last.Status, R.Status);
    EXPECT_EQ(Last.CanonicalLatex, R.CanonicalLatex);
    EXPECT_EQ(Last.MTEF, R.MTEF);
    ++Counts[R.Status];
    for (const TMathDiagnostic& D : R.Diagnostics) ++Codes[Ascii(D.Code)];
    // A failure is acceptable here, but it must carry a message and no partial output. The
    // continue also keeps failures out of the recovered count.
    if (R.Status == msError) {
      EXPECT_FALSE(R.Error.empty());
      EXPECT_TRUE(R.CanonicalLatex.empty());
      EXPECT_TRUE(R.MTEF.empty());
      ++Causes[Cause(R.Error)];
      continue;
    }
    if (R.RecoveryLevel > 0) ++Recovered;
    EXPECT_TRUE(R.CanonicalCycleVerified);
    std::u16string Again;
    ASSERT_NO_THROW(Again = mathtest::Reparse(R.CanonicalLatex)) << Ascii(R.CanonicalLatex);
    EXPECT_EQ(Ascii(Again), Ascii(R.CanonicalLatex));
    EXPECT_NO_THROW(ValidateMTEFOutput(R.MTEF, Limits)) << Ascii(R.CanonicalLatex);
    std::u16string Read;
    // This reads the bytes through the static form, which shares no state with the converter that
    // wrote them.
    ASSERT_NO_THROW(Read = TLatexMTEFConverter::MTEFToCanonicalLatex(R.MTEF, Limits, nullptr, false, 0))
        << Ascii(R.CanonicalLatex);
    EXPECT_EQ(Ascii(Read), Ascii(R.CanonicalLatex));
    // Strict mode turns a diagnostic into an error, so msExact here means that the written bytes
    // read back with nothing simplified.
    const TMathConversionResult Back = Converter.MTEFToLatexEx(R.MTEF, mcStrict);
    EXPECT_EQ(Back.Status, msExact) << Ascii(Back.Error);
    EXPECT_EQ(Ascii(Back.CanonicalLatex), Ascii(R.CanonicalLatex));
  }

  // What the corpus shows, for whoever improves the converter.
  std::ostringstream Report;
  Report << Corpus.size() << " formulas: exact " << Counts[msExact] << ", simplified " << Counts[msSimplified]
         << ", partial " << Counts[msPartial] << ", failed " << Counts[msError] << " (recovered at level 1 or 2: "
         << Recovered << ")\n";
  // The maps are ordered by text; putting the count first in the pair lets the sort rank by
  // frequency.
  std::vector<std::pair<int, std::string>> Sorted;
  for (const auto& [Text, Count] : Causes) Sorted.emplace_back(Count, Text);
  // Sorting through reverse iterators gives descending order: the largest count comes first, and
  // equal counts are in reverse alphabetical order.
  std::sort(Sorted.rbegin(), Sorted.rend());
  for (size_t I = 0; I < Sorted.size() && I < 8; ++I)
    Report << "  failed " << Sorted[I].first << ": " << Sorted[I].second << "\n";
  // The vector is reused, so the causes must be cleared before the codes go in.
  Sorted.clear();
  for (const auto& [Code, Count] : Codes) Sorted.emplace_back(Count, Code);
  std::sort(Sorted.rbegin(), Sorted.rend());
  for (size_t I = 0; I < Sorted.size() && I < 8; ++I)
    Report << "  diagnostic " << Sorted[I].first << ": " << Sorted[I].second << "\n";
  std::cout << Report.str();
}

}  // namespace
