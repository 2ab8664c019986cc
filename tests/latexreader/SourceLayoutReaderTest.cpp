// The layout as the reader drives it: class and package options, preamble
// commands, begin-document hooks and definitions reach it, body commands of
// the same names do not, and the root carries what it published.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReader.h"
#include "tests/latexreader/SourceLayoutTestSupport.h"
#include "tests/support/TestSupport.h"

using layouttest::Attrs;

namespace {

// A complete document, the root attributes to compare and optionally one log line. Attributes that
// are not listed are not checked.
struct TReaderCase {
  const char* Name;
  const char* Source;
  Attrs Expected;  // root attributes ("" = absent)
  // Null means that the log is not looked at, not that it has to be empty.
  const char* LogLine;
};

// Takes the path of a real document through ReadLatexProject, where the other layout tests call
// the layout directly. It shows which commands the reader hands over and at what stage: the same
// assignment withdraws the margins in the preamble and leaves them alone in the body.
TEST(SourceLayoutReader, WhatTheSourceAsksForReachesTheRoot) {
  // With a width of 10cm on A4, 311.81 bp remain for the side margins. A two-sided book splits
  // them 2 to 3, so texleft is 0.4 * 311.81 = 124.72. The height of 20cm leaves 274.96 bp, of
  // which the bottom gets three fifths, 164.98. A stretch of 1.5 turns the 12pt leading into 18pt,
  // or 17.93 bp.
  const TReaderCase Cases[] = {
      {"geometry package",
       "\\documentclass{article}\n\\usepackage[a4paper,margin=2cm]{geometry}\n\\begin{document}\nx\n\\end{document}\n",
       {{"texleft", "56.6929133858268"}, {"texpaperheight", "841.889763779528"}},
       "INFO | TeX geometry | Requested text area 481.889763779528 x 728.503937007874 bp"},
      {"direct assignment in the preamble",
       "\\documentclass{article}\n\\usepackage[a4paper,margin=2cm]{geometry}\n\\setlength{\\oddsidemargin}{1cm}\n"
       "\\begin{document}\nx\n\\end{document}\n",
       {{"texleft", ""}},
       "WARN | TeX geometry | Template retained. Direct length assignment \\oddsidemargin"},
      {"direct assignment in the body is not the layout's",
       "\\documentclass{article}\n\\usepackage[a4paper,margin=2cm]{geometry}\n\\begin{document}\n"
       "\\setlength{\\oddsidemargin}{1cm}x\n\\end{document}\n",
       {{"texleft", "56.6929133858268"}},
       nullptr},
      {"geometry command and class options",
       "\\documentclass[11pt,twoside]{book}\n\\usepackage{geometry}\n\\geometry{a4paper,width=10cm,height=20cm}\n"
       "\\begin{document}\nx\n\\end{document}\n",
       {{"texleft", "124.724409448819"}, {"texbottom", "164.976377952756"}, {"texsize", "11"}, {"textwoside", "1"}},
       nullptr},
      {"begin-document hooks count as preamble",
       "\\documentclass{article}\n\\AtBeginDocument{\\setlength{\\parindent}{0pt}}\n\\begin{document}\nx\n\\end{document}\n",
       {{"texindent", "0"}},
       nullptr},
      {"definitions in the preamble",
       "\\documentclass{article}\n\\renewcommand{\\baselinestretch}{1.5}\n\\usepackage{fancyhdr}\n"
       "\\renewcommand{\\headrulewidth}{0pt}\n\\pagestyle{fancy}\n\\fancyhead[LE,RO]{\\thepage}\n"
       "\\begin{document}\nx\n\\end{document}\n",
       {{"texstretch", "1.5"}, {"texleading", "17.9327521793275"}, {"texpagestyle", "fancy"},
        {"texheadright", "\\thepage"}, {"texheadleft", ""}, {"texheadrule", "0"}},
       nullptr},
      {"alternating heads two-sided",
       "\\documentclass[twoside]{article}\n\\usepackage{fancyhdr}\n\\pagestyle{fancy}\n\\fancyhead[LE,RO]{x}\n"
       "\\begin{document}\nx\n\\end{document}\n",
       {{"texpagestyle", ""}, {"texheadright", ""}},
       "WARN | TeX layout | Unsupported alternating running headers"},
      {"fonts, colours and captions",
       "\\documentclass{article}\n\\usepackage{fontspec}\n\\setmainfont{DejaVuSerif.ttf}\n\\setmonofont{DejaVuSansMono}\n"
       "\\usepackage[font=small,labelfont=bf]{caption}\n\\usepackage{subcaption}\n\\usepackage{enumitem}\n\\setlist{nosep}\n"
       "\\begin{document}\nx\n\\end{document}\n",
       {{"texfont", "DejaVu Serif"}, {"texmono", "DejaVu Sans Mono"}, {"texcaption", "8.96637608966376"},
        {"texcaptionbold", "1"}, {"texsubcaption", "7.97011207970112"}, {"texitemsep", "0"}, {"textopsep", "0"}},
       nullptr},
      {"no standard class",
       "\\documentclass{memoir}\n\\begin{document}\nx\n\\end{document}\n",
       {{"texclass", ""}, {"texbody", ""}},
       nullptr},
  };
  for (const TReaderCase& Case : Cases) {
    // Each case writes its main.tex into a directory object of its own, so no case reads the
    // source of another.
    lumovar::test::TempDir Dir;
    const std::filesystem::path Main = Dir / "main.tex";
    lumovar::test::WriteAllText(Main, Case.Source);
    TStrings Log;
    const TXmlDocument Doc = ReadLatexProject(Main.string(), &Log, false);
    const TXmlNode Root = Doc.DocumentElement();
    // All listed attributes are compared even after a mismatch, and the message names the case and
    // the attribute.
    for (const auto& [Name, Value] : Case.Expected) EXPECT_EQ(GetAttr(Root, Name), Value) << Case.Name << " " << Name;
    if (Case.LogLine != nullptr) {
      bool Found = false;
      // The line has to match in full but may stand anywhere, as the reader can log other things
      // around it.
      for (const std::string& Line : Log.Lines()) Found = Found || Line == Case.LogLine;
      EXPECT_TRUE(Found) << Case.Name << " lacks: " << Case.LogLine;
    }
  }
}

}  // namespace
