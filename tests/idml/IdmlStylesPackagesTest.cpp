// The styles of the real InDesign packages beside the repository.
#include <gtest/gtest.h>

#include <filesystem>

#include "idml/IdmlPackage.h"
#include "tests/idml/IdmlStylesTestSupport.h"

using namespace lumovar::test;

// Runs the resolver on real InDesign packages from the shared folder. One test reads: it puts the
// exporter's questions to the ranges and cells of the stories and requires known roles and
// normalized formats. The other writes: it creates styles, saves the package, reopens the result
// and requires the same Selfs with nothing created anew. Between the two conversions the styles
// travel in the document that Package.Styles() returns and Save receives.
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
      // The path finds paragraph ranges at any depth, also inside cells. The runs are then
      // selected as direct children, so the format passed to them is that of their own paragraph.
      for (const TXmlNode& Paragraph : SelectNodes(Story.Node(), "//ParagraphStyleRange")) {
        EXPECT_TRUE(IsParagraphRole(Resolver.RoleOf(GetAttr(Paragraph, "AppliedParagraphStyle"))));
        const std::string Inherited = Resolver.RangeFormat(Paragraph, "");
        for (const TXmlNode& Run : SelectNodes(Paragraph, "CharacterStyleRange")) {
          const std::string Fmt = Resolver.RangeFormat(Run, Inherited);
          // A format must already be in normal form, so normalizing it again changes nothing.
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
  // Without this count, a folder with no packages would leave the loop idle and the test would
  // pass.
  EXPECT_EQ(Packages, 3);
}

// Styles created for every role and format, with and without source
// typography, are written by the package's save and found again, without
// creating anything, by the next conversion over the saved package.
TEST(IdmlStylesPackages, CreatedStylesSurviveSaveAndReopen) {
  for (const auto& File : std::filesystem::directory_iterator(SharedFixturePath("idml"))) {
    if (File.path().extension() != ".idml") continue;
    for (const bool Source : {false, true}) {
      SCOPED_TRACE(File.path().filename().string() + (Source ? " with source typography" : ""));
      TempDir Dir;
      const auto Out = Dir / "out.idml";
      // Holds the first conversion's answers, paragraph roles first and character formats after
      // them. The second conversion reads them by position, so both must walk the two tables in
      // this order.
      std::vector<std::string> Selfs;
      {
        // The package, log and resolver of the first conversion end with this block, so the saved
        // file is what carries the styles over to the second one.
        TIdmlPackage Package(File.path().string());
        TStrings Log;
        TStyleResolver Resolver(Package.Styles(), "", &Log);
        if (Source)
          Resolver.ConfigureSource(
              ArticleDoc("texbody='10.95' texclass='book' texfont='DejaVu Serif' texmono='DejaVu Sans Mono'").Node());
        for (const TStyleKeyDefaults& Role : ParagraphRoles) Selfs.push_back(Resolver.Para(std::string(Role.Key)));
        for (const TStyleKeyDefaults& Format : CharacterFormats)
          Selfs.push_back(Resolver.CharStyle(std::string(Format.Key)));
        EXPECT_EQ(Resolver.Para("body"), "ParagraphStyle/main_text");
        TStrings Stories;
        Package.Parts("Story", Stories);
        const TXmlDocument Story = Package.Xml(Stories[0]);
        Package.Save(Out.string(), Stories[0], Story, Package.Styles(), false, &Log, true);
      }
      TIdmlPackage Back(Out.string());
      TStrings Log;
      TStyleResolver Resolver(Back.Styles(), "", &Log);
      // Asked before the first call of Para, so the answer must come from the reopened document
      // and not from a style created in this pass.
      EXPECT_EQ(Resolver.ParagraphStyleFor("body"), "ParagraphStyle/main_text");
      size_t I = 0;
      for (const TStyleKeyDefaults& Role : ParagraphRoles) {
        // The macro evaluates I++ once, so Selfs[I - 1] on the next line is still the same role's
        // style.
        EXPECT_EQ(Resolver.Para(std::string(Role.Key)), Selfs[I++]) << Role.Key;
        EXPECT_EQ(Resolver.RoleOf(Selfs[I - 1]), Role.Key);
      }
      for (const TStyleKeyDefaults& Format : CharacterFormats)
        EXPECT_EQ(Resolver.CharStyle(std::string(Format.Key)), Selfs[I++]) << Format.Key;
      // With position 0, rfind tests for a prefix: it gives 0 for a line that starts with "Created
      // " and npos otherwise.
      for (const std::string& Line : Log.Lines()) EXPECT_EQ(Line.rfind("Created ", 0), std::string::npos) << Line;
      const TXmlNode Section = BySelf(Back.Styles(), Resolver.Para("section"));
      // 16 is the built-in default. With the source, body size 10.95 selects class size 11, whose
      // section size is 14.4 TeX points: 14.4 * 72 / 72.27 = 14.3462.
      EXPECT_EQ(GetAttr(Section, "PointSize"), Source ? "14.3462" : "16");
    }
  }
}
