// Preambles of real documents (TeX Live's package documentation): the
// geometry, running heads and fonts they ask for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReader.h"
#include "latexreader/LatexScanner.h"
#include "latexreader/layout/LatexSourceLayout.h"
#include "tests/latexreader/DistributionDocuments.h"
#include "tests/latexreader/SourceLayoutTestSupport.h"
#include "tests/support/TestSupport.h"

using layouttest::Attrs;
using layouttest::MakeLayout;
using layouttest::Published;

namespace {

// A reference rather than a copy, so the path is not read during static initialisation, when its
// own constructor might not have run.
const std::filesystem::path& kDocs = readertest::kDistributionDocs;
using readertest::ReadDistributionDocument;

// A document below kDocs with the results that both the reader and the layout alone have to give.
struct TRealCase {
  const char* File;
  Attrs Expected;  // attributes that must be published as given ("" = absent)
  const char* LogLine;
};

// In the xcolor case, side margins of 1.25cm and .75cm leave 595.28 - 35.43 - 21.26 = 538.58 bp of
// A4 for the text, the width named in the log line.
TEST(SourceLayoutRealInputs, PackageDocumentation) {
  const TRealCase Cases[] = {
      {"xcolor/xcolor1.tex.gz",
       {{"texpaperwidth", "595.275590551181"}, {"texleft", "35.4330708661417"}, {"texright", "21.259842519685"},
        {"textop", "35.4330708661417"}, {"texbottom", "35.4330708661417"}, {"texheadsep", "0"}},
       "INFO | TeX geometry | Requested text area 538.582677165354 x 771.023622047244 bp"},
      {"fancyvrb/fancyvrb-doc.tex.gz", {{"textwoside", "1"}, {"texpagestyle", ""}, {"texheadright", ""}},
       "WARN | TeX layout | Unsupported alternating running headers"},
      {"unicode-math/unimath-example.ltx", {{"texfont", ""}, {"texclass", "article"}},
       "WARN | TeX font | Unknown font file family texgyrepagella-regular"},
      {"fontspec/fontspec-example.tex",
       {{"texfont", "TeX Gyre Pagella"}, {"texsans", "TeX Gyre Heros"}, {"texmono", "Inconsolata"}, {"texpagestyle", ""}},
       nullptr},
  };
  for (const TRealCase& Case : Cases) {
    const std::filesystem::path File = kDocs / Case.File;
    // A missing document ends the whole test as a failure and is not skipped; the message names
    // the package that installs it.
    ASSERT_TRUE(std::filesystem::is_regular_file(File)) << File << " (texlive-latex-recommended-doc)";
    const std::u16string Text = Utf8ToUtf16(ReadDistributionDocument(File));
    ASSERT_FALSE(Text.empty()) << File;
    // The whole reader on a copy of the document, and the layout alone on its preamble.
    lumovar::test::TempDir Dir;
    const std::filesystem::path Main = Dir / "main.tex";
    lumovar::test::WriteAllText(Main, ReadDistributionDocument(File));
    TStrings ReaderLog;
    const TXmlDocument Doc = ReadLatexProject(Main.string(), &ReaderLog, false);
    Attrs FromReader;
    // Only the layout's attributes are kept; they all start with tex, and other root attributes
    // would not appear in the second run.
    for (pugi::xml_attribute Attr : Doc.DocumentElement().attributes())
      if (std::string_view(Attr.name()).substr(0, 3) == "tex") FromReader[Attr.name()] = Attr.value();
    // The second run gets its own log, so a line written by the reader cannot satisfy the check on
    // the layout.
    TStrings Log;
    auto L = MakeLayout(&Log);
    layouttest::ReadPreamble(*L, Text);
    Attrs FromPreamble = Published(*L);
    // Both tuples must have the same type for the braced list, so both maps are non-const. They
    // hold pointers, which avoids copying the maps and logs.
    for (const auto& [Run, A, Lines] : {std::tuple("reader", &FromReader, &ReaderLog), std::tuple("preamble", &FromPreamble, &Log)}) {
      // An absent attribute is compared as an empty string; count comes first because at throws
      // for a missing key.
      for (const auto& [Name, Value] : Case.Expected)
        EXPECT_EQ(A->count(Name) ? A->at(Name) : "", Value) << Run << " " << Case.File << " " << Name;
      if (Case.LogLine != nullptr) {
        bool Found = false;
        for (const std::string& Line : Lines->Lines()) Found = Found || Line == Case.LogLine;
        EXPECT_TRUE(Found) << Run << " " << Case.File << " lacks: " << Case.LogLine;
      }
    }
  }
}

}  // namespace
