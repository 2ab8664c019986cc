// The packages InDesign itself wrote: each opens, lists its parts, gives its
// styles and stories, and saves to a package that reopens with the same parts,
// byte for byte wherever nothing was replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

// Runs TIdmlPackage over the .idml files that a scan of the shared fixture folder turns up, so no
// file is named in the tests. One test opens and reads each package and pins their number at
// three, which is where an empty folder shows. The other saves each package with its first story
// and its own styles, reopens the result and compares the two part by part.
std::vector<std::filesystem::path> RealPackages() {
  std::vector<std::filesystem::path> Files;
  for (const auto& E : std::filesystem::directory_iterator(SharedFixturePath("idml")))
    if (E.path().extension() == ".idml") Files.push_back(E.path());
  // Directory iteration has no defined order; sorting makes runs and their traces comparable.
  std::sort(Files.begin(), Files.end());
  return Files;
}

std::vector<std::string> PartsOf(TIdmlPackage& Package, const std::string& LocalName) {
  TStrings List;
  Package.Parts(LocalName, List);
  return List.Lines();
}

// A kind that a package lacks still compares well in the round trip, as two empty lists.
const char* const kPartKinds[] = {"Story",  "Spread",      "MasterSpread", "Styles",         "Graphic",
                                  "Fonts",  "Preferences", "Tags",         "BackingStory",   "Mapping"};

}  // namespace

TEST(IdmlPackageFixtures, RealPackagesOpenAndGiveTheirPartsStylesAndStories) {
  const auto Files = RealPackages();
  ASSERT_EQ(Files.size(), 3u);
  for (const auto& File : Files) {
    SCOPED_TRACE(File.filename().string());
    TIdmlPackage Package(File.string());
    EXPECT_EQ(Package.DesignMember(), "designmap.xml");
    EXPECT_FALSE(PartsOf(Package, "Spread").empty());
    EXPECT_EQ(PartsOf(Package, "Styles"), std::vector<std::string>{"Resources/Styles.xml"});
    const TXmlNode Styles = Package.Styles().DocumentElement();
    EXPECT_EQ(GetLocalName(Styles), "Styles");
    EXPECT_TRUE(FindChild(Styles, "RootParagraphStyleGroup"));
    const auto Stories = PartsOf(Package, "Story");
    EXPECT_GE(Stories.size(), 3u);
    for (const auto& Story : Stories) {
      const TXmlDocument Doc = Package.Xml(Story);
      EXPECT_FALSE(GetAttr(FindChild(Doc.DocumentElement(), "Story"), "Self").empty()) << Story;
    }
    TStrings Ids;
    Package.CollectIds(Ids, nullptr);
    EXPECT_GT(Ids.Count(), 100);
  }
}

TEST(IdmlPackageFixtures, RealPackagesRoundTripThroughSave) {
  for (const auto& File : RealPackages()) {
    SCOPED_TRACE(File.filename().string());
    TempDir Dir;
    const auto Out = Dir / "out.idml";
    TIdmlPackage Package(File.string());
    // front() needs at least one story in the package; the reading test expects three or more.
    const std::string StoryMember = PartsOf(Package, "Story").front();
    const TXmlDocument Story = Package.Xml(StoryMember);
    TStrings Log;
    // Replacement is off, which works because the folder is new and holds no out.idml yet.
    Package.Save(Out.string(), StoryMember, Story, Package.Styles(), false, &Log, true);

    TIdmlPackage Back(Out.string());
    EXPECT_EQ(Back.EntryNames(), Package.EntryNames());
    for (const char* Kind : kPartKinds) EXPECT_EQ(PartsOf(Back, Kind), PartsOf(Package, Kind)) << Kind;
    for (const auto& Name : Package.EntryNames()) {
      std::vector<uint8_t> Original, Written;
      // Both reads are asserted, since comparing contents means nothing once a member is missing
      // on either side.
      ASSERT_TRUE(Package.TryBytes(Name, Original));
      ASSERT_TRUE(Back.TryBytes(Name, Written));
      if (Name == StoryMember || Name == "Resources/Styles.xml")
        // Replaced members hold the same document, written by our serializer.
        EXPECT_EQ(Written, SerializeXml(Package.Xml(Name))) << Name;
      else
        EXPECT_EQ(Written, Original) << Name;
    }
    // The output stands alone, so the save left no temporary package beside it.
    EXPECT_EQ(Dir.entries(), std::vector<std::string>{"out.idml"});
  }
}
