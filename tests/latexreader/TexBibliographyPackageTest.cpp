// Real databases: those that texlive-bibtex-extra installs (its file list is
// what dpkg -L prints).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"
#include "tests/latexreader/BibTestSupport.h"

using bibtest::HasLine;

namespace {

// Collects the installed .bib paths from the package's file list, one path per line. If the list
// can't be opened, the loop never runs and the result is empty; both tests assert against that, so
// a machine without the package fails instead of passing with nothing checked.
std::vector<std::string> PackageDatabases() {
  std::vector<std::string> Paths;
  std::ifstream List("/var/lib/dpkg/info/texlive-bibtex-extra.list");
  for (std::string Line; std::getline(List, Line);)
    if (Line.size() > 4 && Line.ends_with(".bib")) Paths.push_back(Line);
  return Paths;
}

// The slash put before Leaf makes it match a whole file name: "/x/old-a.bib" does not match
// "a.bib", while "/x/a.bib" does. The first match in list order wins, and no match gives an empty
// string.
std::string Find(const std::vector<std::string>& Paths, const std::string& Leaf) {
  for (const std::string& P : Paths)
    if (P.ends_with("/" + Leaf)) return P;
  return std::string();
}

}  // namespace

TEST(BibPackageDatabases, BiblatexExamplesReadInheritAndRender) {
  const std::string Path = Find(PackageDatabases(), "biblatex-examples.bib");
  ASSERT_FALSE(Path.empty()) << "texlive-bibtex-extra is not installed";
  TBibKeyList Names;
  Names.Add(Utf8ToUtf16(Path));
  TStrings Log;
  TBibCatalog Catalog(Names, &Log);
  EXPECT_TRUE(HasLine(Log, "BEGIN | BIB database " + Path));
  EXPECT_TRUE(HasLine(Log, "OK | BIB database " + Path + " records=92"));
  for (const std::string& L : Log.Lines()) EXPECT_EQ(L.find("позиция"), std::string::npos) << L;

  TBibRecord* Space = Catalog.Find(u"westfahl:space", true);
  ASSERT_NE(Space, nullptr);
  // Inherit works on the record in place, so the field checks and the rendering below must come
  // after it.
  ASSERT_TRUE(Catalog.Inherit(u"westfahl:space", *Space, 0));
  EXPECT_EQ(Space->Value(u"booktitle"), u"Space and Beyond");
  EXPECT_EQ(Space->Value(u"date"), u"2000");
  EXPECT_EQ(Space->Value(u"editor"), u"Westfahl, Gary");
  EXPECT_EQ(Space->Value(u"title"), u"The True Frontier");
  const std::string Text = Utf16ToUtf8(RenderBibRecord(*Space, u"westfahl:space", &Log, Catalog.Templates()));
  EXPECT_NE(Text.find("Space and Beyond. Greenwood. Westport, Conn. and London. 2000. 55-65"), std::string::npos)
      << Text;

  // Every record inherits and renders.
  for (const std::u16string& Key : Catalog.Order().Items()) {
    TBibRecord* R = Catalog.Find(Key, true);
    ASSERT_NE(R, nullptr);
    // The result is ignored on purpose of breadth: a record for which Inherit returns false must
    // still render to some text.
    Catalog.Inherit(Key, *R, 0);
    EXPECT_FALSE(RenderBibRecord(*R, Key, &Log, Catalog.Templates()).empty());
  }
}

TEST(BibPackageDatabases, EveryDatabaseOfThePackageReads) {
  const std::vector<std::string> Paths = PackageDatabases();
  // Without this lower bound an empty or shortened list would let the loop below pass while
  // reading little or nothing.
  ASSERT_GT(Paths.size(), 50u);
  for (const std::string& Path : Paths) {
    TBibKeyList Names;
    Names.Add(Utf8ToUtf16(Path));
    TStrings Log;
    TBibCatalog Catalog(Names, &Log);
    // These two databases are expected to be refused as invalid UTF-8. For them the test wants the
    // logged error and exactly one unavailable entry, then skips the record checks.
    const bool Latin1 = Path.ends_with("/jbtest.bib") || Path.ends_with("/musuos-bsp.bib");
    if (Latin1) {
      EXPECT_TRUE(HasLine(Log, "ERROR | BIB: The input contains invalid UTF-8.: " + Path)) << Path;
      EXPECT_EQ(Catalog.Unavailable().Count(), 1);
      continue;
    }
    // An assertion rather than an expectation, so the test ends at the first other database that
    // can't be read.
    ASSERT_EQ(Catalog.Unavailable().Count(), 0) << Path;
    EXPECT_TRUE(HasLine(Log, "BEGIN | BIB database " + Path)) << Path;
    for (const std::u16string& Key : Catalog.Order().Items()) {
      TBibRecord* R = Catalog.Find(Key, false);
      ASSERT_NE(R, nullptr);
      Catalog.Inherit(Key, *R, 0);
      // The text is discarded, so an empty rendering passes here, unlike in the test above; the
      // call only has to get through each record.
      RenderBibRecord(*R, Key, &Log, Catalog.Templates());
    }
  }
}
