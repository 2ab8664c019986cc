// The geometry fitting on the real InDesign packages, for every story that
// has text frames and for an A4 and a US Letter source: either the fit
// succeeds and the saved package reads back with the new members, or it is
// refused with one of the known reasons and the layout stays byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlFrameGeometry.h"
#include "idml/IdmlPackage.h"
#include "tests/idml/IdmlFrameGeometryTestPackage.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

// Two complementary checks run on real packages. The first takes them as they are, tries each
// story with three paper sizes and accepts either outcome, provided that log, widths, kept members
// and saved bytes agree with it. The second strips one package down to pages with a single frame
// each, so that only success is acceptable, and measures the saved result. Both learn the outcome
// from the fitting call, then save and reopen, because the written file is what counts.
const std::string kRetained = "WARN | Source layout | Template geometry retained | ";

// Reasons that concern the document as a whole and stand alone after the prefix. The texts are
// compared in full, so a reworded message must be changed here as well.
const std::set<std::string> kPlainReasons = {
    "no target frames",
    "missing or ambiguous preferences",
    "missing or invalid TeX page dimensions or margins",
    "missing template page size or unsupported binding",
    "unusable column width, page height or baseline",
    "locked or hidden target layer",
    "target frames inside groups or missing",
    "cannot verify master of expanded page",
    "paper resize would affect unrelated pages",
};

// Reasons that follow the name of the spread or master concerned. They are kept apart from the
// plain ones so that a message lacking its member name is not accepted.
const std::set<std::string> kMemberReasons = {
    "not a conventional spread",
    "paper resize would affect other pages",
    "paper resize would move unrelated page or master items",
    "mixed or transformed page sizes",
    "invalid, locked, grouped or nonrectangular text frame",
    "multiple linked frames on a single page",
    "expanded body may overlap artwork or a group in a former margin",
    "cannot exclude intersection with a foreign text frame",
    "spread offsets would produce overlapping pages after paper resize",
    "page has no writable MarginPreference",
    "unsupported frame preferences or inset list",
    "expanded body may overlap items on its master",
};

// Strips the prefix, then accepts a plain reason as it is or splits at the first bar.
// "Spreads/Spread_us1.xml | mixed or transformed page sizes" gives the member and a reason from
// the second set; a plain reason behind a member name is rejected, and so is a member of another
// folder.
bool IsKnownRefusal(const std::string& Line) {
  if (Line.rfind(kRetained, 0) != 0) return false;
  const std::string Reason = Line.substr(kRetained.size());
  if (kPlainReasons.count(Reason)) return true;
  const size_t Bar = Reason.find(" | ");
  if (Bar == std::string::npos) return false;
  const std::string Member = Reason.substr(0, Bar);
  return (Member.rfind("Spreads/", 0) == 0 || Member.rfind("MasterSpreads/", 0) == 0) &&
         kMemberReasons.count(Reason.substr(Bar + 3)) != 0;
}

std::vector<std::filesystem::path> RealPackages() {
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(SharedFixturePath("idml")))
    if (Entry.path().extension() == ".idml") Files.push_back(Entry.path());
  // Directory iteration has no defined order; sorting makes the runs and their failure messages
  // repeatable.
  std::sort(Files.begin(), Files.end());
  return Files;
}

// Story id -> number of its text frames on the ordinary spreads, as the
// listing of template stories counts them.
std::map<std::string, int32_t> StoryFrames(TIdmlPackage& Package) {
  std::map<std::string, int32_t> Frames;
  TStrings Spreads;
  Package.Parts("Spread", Spreads);
  for (const std::string& Member : Spreads.Lines()) {
    const TXmlDocument Doc = Package.Xml(Member);
    // Searches at any depth, so frames inside groups are counted too. The count is later passed as
    // the expected number of frames, and the fitting can refuse a story whose frames are not all
    // directly on a spread. The map entry starts at 0 when an id is first seen.
    for (const TXmlNode Frame : SelectNodes(Doc.Node(), "//TextFrame[@ParentStory]"))
      ++Frames[GetAttr(Frame, "ParentStory")];
  }
  return Frames;
}

}  // namespace

TEST(IdmlFrameGeometryPackages, RealSpreadsFitOrAreRefusedWithAKnownReason) {
  const std::vector<std::filesystem::path> Files = RealPackages();
  // Without this an empty folder would let the loops below pass with nothing tested.
  ASSERT_FALSE(Files.empty());
  // The real templates' own page size (566.93 x 759.69) as a third source: no new paper.
  TSource Own = A4Source(48);
  // Margins of 48 on the templates' own paper exercise the path that keeps the page size, while A4
  // and Letter both ask for new paper.
  Own["texpaperwidth"] = "566.93";
  Own["texpaperheight"] = "759.69";
  const std::pair<const char*, TSource> Sources[] = {
      {"A4", A4Source(72)}, {"US Letter", LetterSource()}, {"template size", Own}};
  for (const auto& File : Files) {
    std::map<std::string, int32_t> Frames;
    {
      // The extra block closes this package before the same file is opened again for the fits.
      TIdmlPackage Probe(File.string());
      Frames = StoryFrames(Probe);
    }
    ASSERT_FALSE(Frames.empty()) << File;
    for (const auto& [Story, Count] : Frames) {
      for (const auto& [SourceName, Source] : Sources) {
        SCOPED_TRACE(File.filename().string() + " story " + Story + " " + SourceName);
        TempDir Dir;
        // Opened anew for each story and source, since a fit leaves its replaced members in the
        // package.
        TIdmlPackage Package(File.string());
        TStrings Log;
        const TXmlDocument Article = SourceArticle(Source);
        // Values no fit or refusal produces, so the checks below prove that the call has set both
        // outcomes itself.
        double Column = -1, Text = -1;
        const bool Fitted = Package.ApplySourceGeometry(Story, Article.DocumentElement(), Count, &Log, Column, Text);
        ASSERT_GE(Log.Count(), 1);
        const std::string& Last = Log.Lines().back();

        TStrings StoryMembers;
        Package.Parts("Story", StoryMembers);
        // Saving requires some story. The first one goes back with its own content and need not be
        // the story that was fitted.
        const std::string StoryMember = StoryMembers[0];
        const TXmlDocument StoryDoc = Package.Xml(StoryMember);
        const auto Out = Dir / "out.idml";
        Package.Save(Out.string(), StoryMember, StoryDoc, Package.Styles(), false, nullptr, false);
        TIdmlPackage Saved(Out.string());

        if (Fitted) {
          EXPECT_EQ(Last.rfind("OK | Source layout | " + Story + " | Frames " + std::to_string(Count) + ", page ", 0),
                    0u)
              << Last;
          EXPECT_GT(Column, 0);
          EXPECT_GT(Text, 0);
          ASSERT_TRUE(Package.LayoutParts().has_value());
          // The bytes held in memory must be exactly those in the file, so nothing is altered
          // between the fitting and the zip.
          for (const auto& [Member, Bytes] : *Package.LayoutParts()) {
            std::vector<uint8_t> Back;
            ASSERT_TRUE(Saved.TryBytes(Member, Back));
            EXPECT_EQ(Back, Bytes) << Member;
          }
        } else {
          EXPECT_TRUE(IsKnownRefusal(Last)) << Last;
          EXPECT_FALSE(Package.LayoutParts().has_value());
          EXPECT_EQ(Column, 0);
          for (const std::string& Name : Package.EntryNames()) {
            // The same three groups of layout members that the fitting may replace; other members
            // are not compared, because the save may touch them for its own reasons.
            if (Name.rfind("Spreads/", 0) != 0 && Name.rfind("MasterSpreads/", 0) != 0 &&
                Name != "Resources/Preferences.xml")
              continue;
            std::vector<uint8_t> Before, After;
            ASSERT_TRUE(Package.TryBytes(Name, Before));
            ASSERT_TRUE(Saved.TryBytes(Name, After));
            EXPECT_EQ(Before, After) << Name;
          }
        }
      }
    }
  }
}

// The first real package with its spreads made fittable: every item other
// than the target story's frames removed and the frames reduced to one per
// page, so that a fit has to succeed on InDesign's own page layout.
TEST(IdmlFrameGeometryPackages, RealPageLayoutFitsOnceItsArtworkIsGone) {
  const auto File = SharedFixturePath("idml/4-pages.idml");
  TempDir Dir;
  TIdmlPackage Original(File.string());
  // Called on the spot to build the new package's entries, in the order of the original. Members
  // other than the spreads are copied unchanged, so styles, layers and masters remain InDesign's
  // own.
  const auto Entries = [&] {
    std::vector<TRawZipEntry> Result;
    for (const std::string& Name : Original.EntryNames()) {
      std::vector<uint8_t> Data;
      Original.TryBytes(Name, Data);
      TRawZipEntry E;
      E.Name = Name;
      // The container format wants the mimetype entry stored without compression.
      E.Deflate = Name != "mimetype";
      if (Name.rfind("Spreads/", 0) == 0) {
        // Keep the pages; give each page one frame of the story u102, copied
        // from the first spread's frame and moved onto the page.
        TXmlDocument Doc = ParseXmlBytes(Data, Name);
        // The document element is the packaging wrapper; the spread with the pages is its child of
        // the same local name.
        TXmlNode Spread = Doc.DocumentElement().child("Spread");
        // Nodes are collected first and removed afterwards, because removing the current child
        // would break the walk through its siblings.
        std::vector<TXmlNode> Drop;
        for (TXmlNode Child = Spread.first_child(); Child; Child = Child.next_sibling())
          if (Child.type() == pugi::node_element && GetLocalName(Child) != "Page" &&
              GetLocalName(Child) != "FlattenerPreference")
            Drop.push_back(Child);
        for (TXmlNode Child : Drop) Spread.remove_child(Child);
        int Index = 0;
        for (const TXmlNode Page : SelectNodes(Spread, "Page")) {
          TGeoBox Bounds;
          TSourceGeometry Geo;
          // ReadPageBounds is given the page size it should find, here the template's own in full
          // precision, and the pages are expected to match it.
          Geo.OriginalWidth = 566.9291338582677;
          Geo.OriginalHeight = 759.6850393700788;
          EXPECT_TRUE(ReadPageBounds(Page, Geo, Bounds)) << Name;
          TFrameSpec Frame;
          // Spread id, "f" and a running number keep the ids apart: two pages on one spread get
          // endings f0 and f1.
          Frame.Self = GetAttr(Spread, "Self") + "f" + std::to_string(Index++);
          Frame.Story = "u102";
          Frame.Attrs = " ItemLayer=\"ub3\" Locked=\"false\" Visible=\"true\"";
          // The frame is placed from the page's bounds in spread coordinates, 36 points inside
          // each edge, so it works for left and right pages alike.
          Frame.Left = Bounds.Left + 36;
          Frame.Top = Bounds.Top + 36;
          Frame.Right = Bounds.Left + Bounds.Width - 36;
          Frame.Bottom = Bounds.Top + Bounds.Height - 36;
          const TXmlDocument FrameDoc = ParseXmlBytes(Bytes(Frame.Xml()), "frame.xml");
          // append_copy makes a deep copy that belongs to the target document, so the temporary
          // one may go out of scope.
          Spread.append_copy(FrameDoc.DocumentElement());
        }
        Data = SerializeXml(Doc);
      }
      E.Content = Data;
      Result.push_back(E);
    }
    return Result;
  }();
  const auto Fittable = Dir / "fittable.idml";
  WriteAllBytes(Fittable, BuildRawZip(Entries));

  const std::pair<const char*, TSource> Sources[] = {{"A4", A4Source(72)}, {"US Letter", LetterSource()}};
  for (const auto& [SourceName, Source] : Sources) {
    SCOPED_TRACE(SourceName);
    TIdmlPackage Package(Fittable.string());
    TStrings Log;
    const TXmlDocument Article = SourceArticle(Source);
    double Column = 0, Text = 0;
    // Four frames are expected, one for each page of the package, so a page skipped above would
    // fail here.
    ASSERT_TRUE(Package.ApplySourceGeometry("u102", Article.DocumentElement(), 4, &Log, Column, Text))
        << Log.Lines().back();
    EXPECT_EQ(Log.Lines().back().rfind("OK | Source layout | u102 | Frames 4, page ", 0), 0u) << Log.Lines().back();
    const TXmlDocument Story = Package.Xml("Stories/Story_u102.xml");
    const auto Out = Dir / (std::string(SourceName) + ".idml");
    Package.Save(Out.string(), "Stories/Story_u102.xml", Story, Package.Styles(), false, nullptr, false);
    TIdmlPackage Saved(Out.string());
    const TXmlDocument Prefs = Saved.Xml("Resources/Preferences.xml");
    const TXmlNode Document = Prefs.DocumentElement().child("DocumentPreference");
    // This template has its own paper size, so the width comes from the source, 595.28 for A4, and
    // not from an existing page as in a fit without resize.
    EXPECT_EQ(GetAttr(Document, "PageWidth"), std::string(SourceName) == "A4" ? "595.28" : "612");
    // Every page of the saved spreads has the new size and a frame inside it.
    TStrings Spreads;
    Saved.Parts("Spread", Spreads);
    TSourceGeometry Geo;
    std::vector<double> Size;
    // Joins the two saved attributes into one list, so the pages are checked against the size the
    // saved document itself declares.
    ASSERT_TRUE(ParseNumberList(GetAttr(Document, "PageWidth") + " " + GetAttr(Document, "PageHeight"), 2, Size));
    Geo.OriginalWidth = Size[0];
    Geo.OriginalHeight = Size[1];
    for (const std::string& Member : Spreads.Lines()) {
      const TXmlDocument Doc = Saved.Xml(Member);
      for (const TXmlNode Page : SelectNodes(Doc.Node(), "//Spread/Page")) {
        TGeoBox Bounds;
        // Succeeds only if the page's bounds can be read with the new size.
        EXPECT_TRUE(ReadPageBounds(Page, Geo, Bounds)) << Member;
      }
      for (const TXmlNode Frame : SelectNodes(Doc.Node(), "//Spread/TextFrame")) {
        TGeoBox Box;
        ASSERT_TRUE(ReadFrameBounds(Frame, Box)) << Member;
        // Both sources have margins of 72 points, 144 for two sides: a Letter frame must measure
        // 468 by 648, an A4 frame 451.28 wide.
        EXPECT_NEAR(Box.Width, Size[0] - 144, 1e-6);
        EXPECT_NEAR(Box.Height, Size[1] - 144, 1e-6);
      }
    }
  }
}
