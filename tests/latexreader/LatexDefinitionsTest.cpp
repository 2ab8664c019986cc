// \let and \chardef in the preamble and the body: what the new name means,
// when it takes that meaning, and the statements kept as source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/OvrantXml.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

namespace {

using readertest::Body;
using readertest::Read;
using readertest::TRead;

struct TCase {
  std::string Preamble;
  std::string Use;
  std::string Text;     // paragraphs joined by "|"
  std::string Warning;  // a log line containing this; "" for none expected
};

void ExpectCases(const std::vector<TCase>& Cases) {
  for (const TCase& C : Cases) {
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", C.Preamble + "\n" + Body(C.Use)}}, &Error);
    ASSERT_EQ(Error, "") << C.Preamble << " / " << C.Use;
    EXPECT_EQ(R.Text(), C.Text) << C.Preamble << " / " << C.Use;
    if (!C.Warning.empty()) {
      std::string Log;
      for (const std::string& Line : R.Log.Lines()) Log += Line + "\n";
      EXPECT_TRUE(R.Logged(C.Warning)) << C.Preamble << " / " << C.Use << " / " << C.Warning << "\n" << Log;
    }
  }
}

TEST(LatexDefinitions, LetCopiesTheMeaningItHasNow) {
  ExpectCases({
      {"\\newcommand{\\envert}[1]{|#1|}\n\\let\\abs=\\envert", "\\abs{z} \\abs x", "|z| |x|", ""},
      {"\\newcommand{\\b}{B}\\let\\a\\b\\renewcommand{\\b}{C}", "\\a\\b", "BC", ""},
      {"\\newcommand{\\b}{B}\\let\\a = %\n  \\b", "\\a", "B", ""},
      {"", "\\newcommand{\\b}{B}\\let\\a\\b \\a", "B", ""},
      // Local to its group, like a definition.
      {"\\newcommand{\\b}{B}", "{\\let\\a\\b \\a}\\a", "B\\a", "Preserved unsupported command \\a"},
      // A command that is no document macro: the alias reaches the built-in
      // command even once the document redefines it through the alias.
      {"\\let\\bs\\textbackslash", "\\bs x", "\\x", ""},
      {"\\let\\oldemph\\emph\\renewcommand{\\emph}[1]{[\\oldemph{#1}]}", "\\emph{x}", "[x]", ""},
      {"\\let\\a\\b\\newcommand{\\b}{B}", "\\a.", "\\a.", "Preserved unsupported command \\b"},
  });
}

TEST(LatexDefinitions, LetOfAnAliasKeepsTheBuiltInMeaning) {
  TRead R;
  Read(R, {{"main.tex", "\\let\\oldemph\\emph\\let\\emph\\oldemph\n" + Body("\\emph{x}y")}});
  ASSERT_EQ(R.Text(), "xy");
  const TXmlNode Run = SelectSingleNode(R.Root(), "/article/p/r");
  EXPECT_EQ(GetNodeText(Run), "x");
  EXPECT_EQ(GetAttr(Run, "fmt"), "i");
}

TEST(LatexDefinitions, LetThatCannotBeCarriedKeepsItsSource) {
  ExpectCases({
      {"", "\\let\\a=a", "\\let\\a=a", "Preserved unsupported command \\let"},
      {"", "\\let 5", "\\let 5", "Preserved unsupported command \\let"},
      {"\\let\\a=a", "\\a", "\\a", "Skipped preamble command \\let"},
      // A conditional named by \let is not run: the statement is kept whole.
      {"", "\\let\\iffoo\\iftrue x", "\\let\\iffoo\\iftrue x", "Preserved unsupported command \\let"},
      {"", "\\let\\x\\fi x", "\\let\\x\\fi x", "Preserved unsupported command \\let"},
      {"\\let\\ifmine\\relax", "x", "x", "Skipped preamble command \\let"},
      {"", "\\newcount\\c \\let\\d\\c x", "\\let\\d\\c x", "Preserved unsupported command \\let"},
  });
}

TEST(LatexDefinitions, CharDefPrintsOneCharacter) {
  ExpectCases({
      {"\\chardef\\bslash=`\\\\ % a comment", "{\\ttfamily\\bslash cn}", "\\cn", ""},
      {"\\chardef\\A=65", "\\A.", "A.", ""},
      {"\\chardef\\h=\"41 \\chardef\\o='101", "\\h\\o", "AA", ""},
      {"\\chardef\\q=`\\{ \\chardef\\d=`$", "\\q\\d", "{$", ""},
      {"\\chardef\\t=`\\^", "\\t", "^", ""},
      {"", "\\chardef\\e=233 \\e", "\u00E9", ""},
      // Control characters and codes beyond Unicode cannot be printed.
      {"\\chardef\\bad=7", "\\bad", "\\bad", "Skipped preamble command \\chardef"},
      {"", "\\chardef\\big=1114112 x", "\\chardef\\big=1114112 x", "Preserved unsupported command \\chardef"},
      {"", "\\chardef\\w=`\\ab x", "\\chardef\\w=\u2018\\ab x", "Preserved unsupported command \\chardef"},
  });
}

}  // namespace
