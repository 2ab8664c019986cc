// Real documents of the TeX distribution (amsmath's testmath, the amsart
// template, a beamer lecture) read whole: structure comes out, theorem-like
// blocks and lists are recognised, and what remains in the fallback is only
// what the reader leaves to it on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "tests/latexreader/DistributionDocuments.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

using readertest::Read;
using readertest::TRead;

namespace {

using readertest::kDistributionDocs;
using readertest::ReadDistributionDocument;

// Name -> count of the "Preserved unsupported command \name" lines.
std::map<std::string, int> Fallbacks(const TRead& R, const std::string& Kind) {
  std::map<std::string, int> Counts;
  const std::string Marker = "Preserved unsupported " + Kind + " ";
  for (const std::string& Line : R.Lines(Marker)) ++Counts[Line.substr(Line.find(Marker) + Marker.size())];
  return Counts;
}

std::string Summary(const std::map<std::string, int>& Counts) {
  std::vector<std::pair<int, std::string>> Order;
  for (const auto& [Name, Count] : Counts) Order.emplace_back(-Count, Name);
  std::sort(Order.begin(), Order.end());
  std::string Text;
  for (const auto& [Count, Name] : Order) Text += " " + Name + " " + std::to_string(-Count);
  return Text;
}

TEST(LatexRealDocuments, DistributionSamplesReadCleanly) {
  struct TCase {
    const char* File;
    const char* MustHaveRole;  // nullptr: no role is required
    std::vector<std::string> NeverFallBack;  // commands and environments read here
  } const Cases[] = {
      {"amsmath/testmath.tex.gz", "theorem", {"\\section", "\\emph", "\\item", "\\label", "\\begin", "\\textbf"}},
      // The template's fields are all empty: no block, but nothing falls back either.
      {"amscls/amsart-template.tex", nullptr,
       {"\\title", "\\author", "\\thanks", "\\keywords", "\\maketitle", "\\address", "\\curraddr", "\\email",
        "\\subjclass", "\\dedicatory"}},
      {"beamer/solutions/conference-talks/conference-ornate-20min.en.tex.gz", "headingstar",
       {"\\frametitle", "\\item", "\\alert", "\\pause", "\\inst", "\\institute", "\\vskip", "\\appendixname",
        "\\beamertemplatebookbibitems", "\\beamertemplatearticlebibitems"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.File);
    const std::filesystem::path File = kDistributionDocs / C.File;
    ASSERT_TRUE(std::filesystem::is_regular_file(File)) << File;
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", ReadDistributionDocument(File)}}, &Error);
    ASSERT_EQ(Error, "");
    bool Found = C.MustHaveRole == nullptr;
    for (TXmlNode P : SelectNodes(R.Root(), "//p")) Found = Found || GetAttr(P, "role") == C.MustHaveRole;
    EXPECT_TRUE(Found) << C.MustHaveRole;
    const std::map<std::string, int> Commands = Fallbacks(R, "command"), Environments = Fallbacks(R, "environment");
    for (const std::string& Name : C.NeverFallBack) EXPECT_EQ(Commands.count(Name), 0u) << Name;
    EXPECT_FALSE(R.Logged("Unclosed environment"));
    // Every environment of these documents is read, the declared theorems included.
    EXPECT_EQ(Environments.size(), 0u) << Summary(Environments);
    // The figures of the closing note: what is left to the fallback, top names first.
    std::cout << C.File << ": paragraphs " << SelectNodes(R.Root(), "//p").size() << "; commands"
              << Summary(Commands) << "; environments" << Summary(Environments) << "\n";
  }
}

}  // namespace
