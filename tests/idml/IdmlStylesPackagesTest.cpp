// The styles of the real InDesign packages beside the repository.
#include <gtest/gtest.h>

#include <filesystem>

#include "idml/IdmlPackage.h"
#include "tests/idml/IdmlStylesTestSupport.h"

using namespace lumovar::test;

TEST(IdmlStylesPackages, EveryPackageIndexesAndEveryParagraphStyleHasARole) {
  int Packages = 0;
  for (const auto& File : std::filesystem::directory_iterator(SharedFixturePath("idml"))) {
    if (File.path().extension() != ".idml") continue;
    ++Packages;
    SCOPED_TRACE(File.path().filename().string());
    TIdmlPackage Package(File.path().string());
    TStrings Log;
    TStyleResolver Resolver(Package.Styles(), "", &Log);
    int Paragraphs = 0;
    for (const auto& Entry : Resolver.Entries()) {
      if (Entry->Kind != "ParagraphStyle") continue;
      ++Paragraphs;
      const std::string Role = Resolver.RoleOf(Entry->Id);
      EXPECT_TRUE(IsParagraphRole(Role)) << Entry->Id << " -> " << Role;
    }
    EXPECT_GE(Paragraphs, 2);

    // Every range and cell of every story answers the exporter's questions.
    TStrings Stories;
    Package.Parts("Story", Stories);
    EXPECT_GT(Stories.Count(), 0);
    for (const std::string& Member : Stories.Lines()) {
      TXmlDocument Story = Package.Xml(Member);
      for (const TXmlNode& Paragraph : SelectNodes(Story.Node(), "//ParagraphStyleRange")) {
        EXPECT_TRUE(IsParagraphRole(Resolver.RoleOf(GetAttr(Paragraph, "AppliedParagraphStyle"))));
        const std::string Inherited = Resolver.RangeFormat(Paragraph, "");
        for (const TXmlNode& Run : SelectNodes(Paragraph, "CharacterStyleRange")) {
          const std::string Fmt = Resolver.RangeFormat(Run, Inherited);
          EXPECT_EQ(TStyleResolver::NormalizeFormat(Fmt), Fmt);
          Resolver.RangePosition(Run, "normal");
          Resolver.RangeAttribute(Run, "AppliedFont", "");
        }
      }
      for (const TXmlNode& Cell : SelectNodes(Story.Node(), "//Cell"))
        Resolver.GridStyleAttr(Cell, "CellStyle", "TextTopInset");
    }
    // The basic paragraph style of every InDesign document serves body.
    EXPECT_EQ(Resolver.RoleOf("ParagraphStyle/$ID/NormalParagraphStyle"), "body");
    EXPECT_EQ(Resolver.BodyBase(), "ParagraphStyle/$ID/NormalParagraphStyle");
  }
  EXPECT_EQ(Packages, 3);
}
