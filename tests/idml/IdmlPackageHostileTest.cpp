// TIdmlPackage against packages shaped to cost time or memory: a small member
// that inflates to millions of elements, a part named by thousands of
// references, and a save whose folder sync fails after the rename.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "platform/FileOps.h"
#include "tests/idml/IdmlPackageTestZip.h"
#include "tests/support/ErrorMessages.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

std::filesystem::path WriteHostilePackage(const TempDir& Dir, const std::vector<TRawZipEntry>& Entries) {
  const auto File = Dir / "hostile.idml";
  WriteAllBytes(File, BuildRawZip(Entries));
  return File;
}

std::string RunOfEmptyElements(uint64_t Count) {
  std::string s;
  s.reserve(Count * 4);
  for (uint64_t i = 0; i < Count; ++i) s += "<a/>";
  return s;
}

std::string ConvertErrorOf(auto&& F) { return lumovar::test::MessageOf<EConvertError>(F); }

}  // namespace

TEST(IdmlPackageHostile, AMemberThatInflatesToMillionsOfElementsIsRefusedWhileInflating) {
  // The designmap and a story, each a few KB deflated, inflating past the
  // bound of elements (the largest shape of this kind is a fuzz seed).
  TempDir Dir;
  const std::string Run = RunOfEmptyElements(kMaxXmlElements + 1);
  auto Entries = TestPackageEntries();
  SetMember(Entries, "designmap.xml", TestDesignmap(Run));
  for (auto& E : Entries) E.Level = 9;
  const auto File = WriteHostilePackage(Dir, Entries);
  EXPECT_LT(std::filesystem::file_size(File), 64u * 1024);
  EXPECT_EQ(ConvertErrorOf([&] { TIdmlPackage Package(File.string()); }), "designmap.xml holds too many XML elements.");

  Entries = TestPackageEntries();
  SetMember(Entries, "Stories/Story_u10.xml", TestPart("idPkg:Story", "<Story Self=\"u10\">" + Run + "</Story>"));
  for (auto& E : Entries) E.Level = 9;
  TIdmlPackage Package(WriteHostilePackage(Dir, Entries).string());
  EXPECT_EQ(ConvertErrorOf([&] { Package.Xml("Stories/Story_u10.xml"); }),
            "Stories/Story_u10.xml holds too many XML elements.");
  TStrings Ids;
  EXPECT_EQ(ConvertErrorOf([&] { Package.CollectIds(Ids, nullptr); }),
            "Stories/Story_u10.xml holds too many XML elements.");
}

TEST(IdmlPackageHostile, CollectIdsReadsAPartNamedManyTimesOnceAndChecksForAStopInEveryPart) {
  TempDir Dir;
  auto Entries = TestPackageEntries();
  std::string References;
  for (int I = 0; I < 2000; ++I) References += "<idPkg:Story src=\"Stories/big.xml\"/>";
  // A part without any Self still gets its stop check.
  References += "<idPkg:Tags src=\"XML/Tags.xml\"/>";
  SetMember(Entries, "designmap.xml", TestDesignmap(References));
  SetMember(Entries, "Stories/big.xml", TestPart("idPkg:Story", "<Story Self=\"big\">" + RunOfEmptyElements(1000) + "</Story>"));
  SetMember(Entries, "XML/Tags.xml", TestPart("idPkg:Tags", "<XMLTag Name=\"Root\"/>"));
  TIdmlPackage Package(WriteHostilePackage(Dir, Entries).string());
  TempDir LogDir;
  TOvrantLog Log(30000, (LogDir / "test.log").string());
  int Checks = 0;
  Log.SetOnCheck([&] { ++Checks; });
  TStrings Ids;
  Package.CollectIds(Ids, &Log);
  EXPECT_EQ(Ids.Lines(), (std::vector<std::string>{"d", "big"}));
  // The designmap, the story once, the tags part.
  EXPECT_EQ(Checks, 3);
  // A stop asked for is seen at the first part, before its ids are taken.
  Log.SetOnCheck([&] {
    if (++Checks == 2) throw EOvrantCancelled("stopped");
  });
  Checks = 0;
  TStrings Again;
  EXPECT_THROW(Package.CollectIds(Again, &Log), EOvrantCancelled);
  EXPECT_EQ(Again.Lines(), (std::vector<std::string>{"d"}));
}

TEST(IdmlPackageHostile, ASaveWhoseFolderSyncFailsAfterTheRenameStandsWithOneWarning) {
  TempDir Dir;
  TIdmlPackage Package(WriteHostilePackage(Dir, TestPackageEntries()).string());
  const std::string Story = "Stories/Story_u10.xml";
  for (const bool FinalOutput : {false, true}) {
    SCOPED_TRACE(FinalOutput ? "final output" : "intermediate output");
    const std::string Out = (Dir / (FinalOutput ? "final.idml" : "plain.idml")).string();
    TStrings Log;
    platform::FailFolderSyncsForTests(EIO);
    EXPECT_NO_THROW(Package.Save(Out, Story, Package.Xml(Story), Package.Styles(), false, &Log, FinalOutput));
    platform::FailFolderSyncsForTests(0);
    ASSERT_TRUE(std::filesystem::exists(Out));
    EXPECT_NO_THROW(TIdmlPackage Saved(Out));
    int Warnings = 0;
    for (const std::string& Line : Log.Lines())
      Warnings += Line.rfind("WARN | Folder not synced after the move to \"" + Out + "\"", 0) == 0;
    EXPECT_EQ(Warnings, 1);
  }
  for (const auto& Entry : std::filesystem::directory_iterator(Dir.path()))
    EXPECT_EQ(Entry.path().extension(), ".idml") << Entry.path();
}
