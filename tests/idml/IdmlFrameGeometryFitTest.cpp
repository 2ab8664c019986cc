// TIdmlPackage::ApplySourceGeometry on small templates built in the tests:
// every refusal (with the template's layout members saved byte for byte as
// they were), successful fits with and without a new paper size, two-sided
// margins, and the checks of master spreads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// Each test describes an InDesign template and a TeX source as plain structs, lets a helper write
// the zip, open it and run the fitting, and then judges the outcome by the last log line, the
// returned widths and the saved package. Templates start from a centred page with one frame of
// story u10, and a test changes just the detail it is about. Refused fits are compared with the
// input as raw bytes, successful ones by reading attributes and frame boxes back from the reopened
// output. A helper must have fitted before it can save, because saving uses the package that the
// fit opened.
const std::string kStoryMember = "Stories/Story_u10.xml";
const std::string kSpread1 = "Spreads/Spread_us1.xml";
const std::string kSpread2 = "Spreads/Spread_us2.xml";
const std::string kMaster = "MasterSpreads/MasterSpread_um.xml";
const std::string kPreferences = "Resources/Preferences.xml";
// Prefix of the line that ends a refused fit. The reason follows directly, so the trailing
// separator belongs to the constant; for reasons tied to one spread or master, the member name and
// another separator come first.
const std::string kRetained = "WARN | Source layout | Template geometry retained | ";

// Selects the members a refused fitting has to leave alone. rfind with position 0 is a prefix
// test, so "MasterSpreads/..." does not count as "Spreads/..." and needs its own check.
bool IsLayoutMember(const std::string& Name) {
  return Name.rfind("Spreads/", 0) == 0 || Name.rfind("MasterSpreads/", 0) == 0 || Name == kPreferences;
}

// One fitting of a template written to a fresh folder.
struct TFitRun {
  // Members are destroyed in reverse order, so Package goes before the folder that holds its file.
  TempDir Dir;
  std::unique_ptr<TIdmlPackage> Package;
  TStrings Log;
  // The fitting reports through these. Starting at -1, which is no valid width, lets a test tell
  // "set to 0 by a refusal" from "not written at all".
  double ColumnWidth = -1, TextWidth = -1;
  bool Result = false;

  // Writes the template, opens it and applies the source's geometry to Story. The package stays in
  // Package for later checks and saving. A refusal comes back as false with its reason in Log; an
  // exception is a different matter and is recorded as a test failure.
  bool Fit(const TGeoTemplate& Template, const TSource& Source, int32_t ExpectedFrames,
           const std::string& Story = "u10") {
    const auto File = Dir / "template.idml";
    WriteAllBytes(File, BuildRawZip(Template.Entries()));
    try {
      Package = std::make_unique<TIdmlPackage>(File.string());
      const TXmlDocument Article = SourceArticle(Source);
      Result = Package->ApplySourceGeometry(Story, Article.DocumentElement(), ExpectedFrames, &Log, ColumnWidth,
                                            TextWidth);
    } catch (const Exception& E) {
      // Describe gives the text of the project's own exception, which the test report would
      // otherwise lack. The bare throw then passes on the same exception object, so the test stops
      // here instead of going on with a half-finished run.
      ADD_FAILURE() << "fitting failed: " << E.Describe();
      throw;
    }
    return Result;
  }

  // Saves the package and returns the written package, reopened.
  std::unique_ptr<TIdmlPackage> SaveAndReopen() {
    // The name is fixed, so output left by an earlier call in the same run is removed first;
    // remove does not mind a missing file. The story is written back with its own content, which
    // leaves the layout members as the only thing under test.
    const auto Out = Dir / "out.idml";
    std::filesystem::remove(Out);
    const TXmlDocument Story = Package->Xml(kStoryMember);
    try {
      Package->Save(Out.string(), kStoryMember, Story, Package->Styles(), false, nullptr, false);
    } catch (const Exception& E) {
      ADD_FAILURE() << "save failed: " << E.Describe();
      throw;
    }
    return std::make_unique<TIdmlPackage>(Out.string());
  }

  std::string Written(TIdmlPackage& Saved, const std::string& Member) {
    std::vector<uint8_t> Data;
    EXPECT_TRUE(Saved.TryBytes(Member, Data)) << Member;
    return std::string(Data.begin(), Data.end());
  }

  TXmlDocument WrittenXml(TIdmlPackage& Saved, const std::string& Member) { return Saved.Xml(Member); }

  // Before comes from the package as opened, After from a package saved and reopened after the
  // refusal. Comparing raw bytes also catches a member that was merely parsed and serialized again
  // with the same meaning. The ASSERT macros leave this helper only, so the calling test continues
  // after a failure here.
  void ExpectLayoutUnchanged() {
    const auto Saved = SaveAndReopen();
    for (const std::string& Name : Package->EntryNames()) {
      if (!IsLayoutMember(Name)) continue;
      std::vector<uint8_t> Before, After;
      ASSERT_TRUE(Package->TryBytes(Name, Before));
      ASSERT_TRUE(Saved->TryBytes(Name, After));
      EXPECT_EQ(Before, After) << Name << " changed although the fitting was refused";
    }
  }

  // Compares whole lines, so a reason with extra text around it is not counted.
  int Count(const std::string& Line) const {
    return static_cast<int>(std::count(Log.Lines().begin(), Log.Lines().end(), Line));
  }
};

// One page spread: page centred, the target frame FrameMargin inside the page edges.
TGeoTemplate OnePageTemplate(int Spreads = 1, double FrameMargin = 36) {
  TGeoTemplate T;
  for (int I = 0; I < Spreads; ++I)
    T.SpreadBodies.push_back(TGeoTemplate::SinglePage("up" + std::to_string(I + 1), "uf" + std::to_string(I + 1),
                                                      FrameMargin));
  return T;
}

// A 20 by 20 item around the spread origin. As the template pages are centred there, it lies in
// the middle of the page and inside the target frame, even with a frame margin of 100.
std::string Rectangle(const std::string& Attrs = " Visible=\"true\"") {
  return "<Rectangle Self=\"ur\"" + Attrs + " ItemTransform=\"1 0 0 1 0 0\">" +
         PathXml(-10, -10, 10, 10) + "</Rectangle>";
}

TXmlNode Child(const TXmlDocument& Doc, const std::string& Spread, const std::string& Local, int Index = 0) {
  // Spread is the name of the parent element, whatever that is: the tests also pass Page,
  // MasterSpread and idPkg:Preferences. Index counts the matches in document order, and one past
  // the end gives an empty node instead of reading outside the vector.
  const std::vector<TXmlNode> Nodes = SelectNodes(Doc.Node(), "//" + Spread + "/" + Local);
  return Index < static_cast<int>(Nodes.size()) ? Nodes[static_cast<size_t>(Index)] : TXmlNode();
}

// A facing spread of a left page (x from -W to 0) and a right page (0 to W),
// with target frames FrameMargin inside each page.
std::string FacingPair(double FrameMargin, const std::string& Master = "um", bool BothFramesRight = false) {
  const double W = 595.276, H = 841.89;
  // Both pages are written before both frames, left side first each time. Tests rely on that order
  // when they ask for page or frame 0 as the left one and 1 as the right one.
  std::string Body;
  for (int Side = 0; Side < 2; ++Side) {
    TPageSpec Page;
    Page.Self = Side == 0 ? "upl" : "upr";
    Page.Left = Side == 0 ? -W : 0;
    Page.Top = -H / 2;
    Page.Master = Master;
    Body += Page.Xml();
  }
  for (int Side = 0; Side < 2; ++Side) {
    TFrameSpec Frame;
    Frame.Self = Side == 0 ? "ufl" : "ufr";
    // With BothFramesRight both frames start from x = 0, the left edge of the right page, and the
    // left page stays empty.
    const double PageLeft = (Side == 0 && !BothFramesRight) ? -W : 0;
    Frame.Left = PageLeft + FrameMargin;
    Frame.Right = PageLeft + W - FrameMargin;
    Frame.Top = -H / 2 + FrameMargin;
    Frame.Bottom = H / 2 - FrameMargin;
    // The two frames on the right page split it into halves. With a margin of 36 the upper one
    // ends at y = -36 and the lower one starts at y = 36, so they share a page without touching
    // and only their number can be the objection.
    if (BothFramesRight && Side == 1) Frame.Top = FrameMargin;  // lower half of the right page
    if (BothFramesRight && Side == 0) Frame.Bottom = -FrameMargin;
    Body += Frame.Xml();
  }
  return Body;
}

// The body of a one-page master spread: its page, then Extra.
std::string MasterWith(const std::string& Extra, bool Margins = true) {
  // The page has the position of the ordinary template page, half of 595.276 by 841.89 to the left
  // of and above the origin, so Extra lands on the same spot of the page as it would on a spread.
  TPageSpec Page;
  Page.Self = "ump";
  Page.Master = "n";
  Page.Left = -297.638;
  Page.Top = -420.945;
  // An empty string leaves the MarginPreference element out, which gives a master the fitting
  // cannot write margins to.
  if (!Margins) Page.Margins = "";
  return Page.Xml() + Extra;
}

std::string FacingMaster() {
  // Matches the page positions of FacingPair, so that each side of a facing spread finds a master
  // page in the same place.
  std::string Body;
  for (int Side = 0; Side < 2; ++Side) {
    TPageSpec Page;
    Page.Self = Side == 0 ? "uml" : "umr";
    Page.Left = Side == 0 ? -595.276 : 0;
    Page.Top = -841.89 / 2;
    Page.Master = "n";
    Body += Page.Xml();
  }
  return Body;
}

}  // namespace

// ---------------------------------------------------------------------------
// Refusals

TEST(IdmlFrameGeometryFit, EveryRefusalKeepsTheTemplateLayoutByteForByte) {
  using TChange = std::function<void(TGeoTemplate&, TSource&, int32_t&)>;
  // Change edits a valid template, source and expected frame count just enough to provoke one
  // refusal. Reason is the text after kRetained, including the member name where the refusal names
  // one.
  struct TCase {
    const char* Name;
    TChange Change;
    std::string Reason;
  };
  // Builds a page with one frame 36 points inside it and lets Edit alter the frame last, so that
  // the change overrides the default values. Cases about a defective frame use it to keep
  // everything else valid.
  auto Frame = [](std::function<void(TFrameSpec&)> Edit, double Margin = 36) {
    TPageSpec Page;
    Page.Left = -595.276 / 2;
    Page.Top = -841.89 / 2;
    TFrameSpec F;
    F.Left = -595.276 / 2 + Margin;
    F.Top = -841.89 / 2 + Margin;
    F.Right = 595.276 / 2 - Margin;
    F.Bottom = 841.89 / 2 - Margin;
    Edit(F);
    return Page.Xml() + F.Xml();
  };
  const std::vector<TCase> Cases = {
      {"no expected frames", [](TGeoTemplate&, TSource&, int32_t& E) { E = 0; }, "no target frames"},
      {"no preferences", [](TGeoTemplate& T, TSource&, int32_t&) { T.PreferencesReferences = ""; },
       "missing or ambiguous preferences"},
      {"two preferences",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         // Appending gives two references, the right one among them, and the choice is ambiguous.
         // The next case has exactly one, but to another member, and is refused with the same
         // reason.
         T.PreferencesReferences += "<idPkg:Preferences src=\"Resources/Graphic.xml\"/>";
       },
       "missing or ambiguous preferences"},
      {"preferences elsewhere",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         T.PreferencesReferences = "<idPkg:Preferences src=\"Resources/Graphic.xml\"/>";
       },
       "missing or ambiguous preferences"},
      {"no paper", [](TGeoTemplate&, TSource& S, int32_t&) { S.erase("texpaperheight"); },
       "missing or invalid TeX page dimensions or margins"},
      {"right-to-left binding", [](TGeoTemplate& T, TSource&, int32_t&) { T.Binding = "RightToLeft"; },
       "missing template page size or unsupported binding"},
      {"column too narrow", [](TGeoTemplate&, TSource& S, int32_t&) { S = A4Source(294); },
       "unusable column width, page height or baseline"},
      {"locked layer",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         T.Layers = "<Layer Self=\"ul\" Name=\"L\" Visible=\"true\" Locked=\"true\"/>";
       },
       "locked or hidden target layer"},
      {"hidden layer",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         // The unlocked layer listed first must not hide the state of the target layer behind it.
         // Visible="0" also checks that the numeric spelling of false is understood.
         T.Layers = "<Layer Self=\"ux\" Locked=\"false\"/><Layer Self=\"ul\" Name=\"L\" Visible=\"0\"/>";
       },
       "locked or hidden target layer"},
      {"frame missing", [](TGeoTemplate&, TSource&, int32_t& E) { E = 2; }, "target frames inside groups or missing"},
      {"frame inside a group",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         TPageSpec Page;
         Page.Left = -297.638;
         Page.Top = -420.945;
         TFrameSpec F;
         F.Left = -200, F.Top = -300, F.Right = 200, F.Bottom = 300;
         // The frame has a normal size and belongs to the story, so a search at any depth would
         // find the expected one frame. It is refused because it sits inside a Group and not
         // directly on the spread.
         T.SpreadBodies[0] = Page.Xml() + "<Group Self=\"ug\">" + F.Xml() + "</Group>";
       },
       "target frames inside groups or missing"},
      {"expanded page on an unknown master",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         T.SpreadBodies[0] = TGeoTemplate::SinglePage("up1", "uf1", 100);
         // The frame margin of 100 makes the text area larger than the frame, and only then does
         // the master have to be inspected. The page is pointed at "uz", which no master spread
         // has. The replaced text is 18 characters long; if it were not found, replace would
         // throw.
         T.SpreadBodies[0].replace(T.SpreadBodies[0].find("AppliedMaster=\"um\""), 18, "AppliedMaster=\"uz\"");
       },
       "cannot verify master of expanded page"},
      {"two pages without facing pages",
       [](TGeoTemplate& T, TSource&, int32_t&) { T.SpreadBodies[0] = FacingPair(36); },
       kSpread1 + " | not a conventional spread"},
      {"two right-hand pages",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         T.Facing = "true";
         std::string Body = FacingPair(36);
         // Moves the left page from x = -595.276 to x = 10, so both pages lie to the right of the
         // spine. The replaced text is 31 characters and the first match is the left page, because
         // FacingPair writes it first.
         Body.replace(Body.find("ItemTransform=\"1 0 0 1 -595.276"), 31, "ItemTransform=\"1 0 0 1 10");
         T.SpreadBodies[0] = Body;
       },
       kSpread1 + " | not a conventional spread"},
      {"page without bounds",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         std::string Body = Frame([](TFrameSpec&) {});
         const size_t At = Body.find(" GeometricBounds=");
         // Cuts the whole attribute: from the blank before its name, past the opening quote, up to
         // and including the closing quote.
         Body.erase(At, Body.find('"', Body.find('"', At) + 1) + 1 - At);
         T.SpreadBodies[0] = Body;
       },
       kSpread1 + " | mixed or transformed page sizes"},
      {"resize with a spread of another story",
       [](TGeoTemplate& T, TSource& S, int32_t&) {
         T = OnePageTemplate(2);
         // The second spread has a page but no frame of the story, and Expected stays 1. The
         // Letter source asks for new paper, which would change that page too. Without a resize
         // such a page is accepted, as MasterChecks shows.
         T.SpreadBodies[1] = TPageSpec().Xml();
         S = LetterSource();
       },
       kSpread2 + " | paper resize would affect other pages"},
      {"resize with a picture",
       [](TGeoTemplate& T, TSource& S, int32_t&) {
         T.SpreadBodies[0] += Rectangle();
         S = LetterSource();
       },
       kSpread1 + " | paper resize would move unrelated page or master items"},
      {"resize with a master item",
       [](TGeoTemplate& T, TSource& S, int32_t&) {
         // A hidden item is enough here, since a paper change would shift it whether it shows or
         // not. The check for an enlarged body treats hidden master items differently.
         T.MasterBody = MasterWith(Rectangle(" Visible=\"false\""));
         S = LetterSource();
       },
       kMaster + " | paper resize would move unrelated page or master items"},
      {"page of another size",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         // The page is 800 high while the document preferences keep the normal height, so the two
         // disagree.
         T.SpreadBodies[0] = TGeoTemplate::SinglePage("up1", "uf1", 36, 595.276, 800);
       },
       kSpread1 + " | mixed or transformed page sizes"},
      {"rotated frame",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         // A quarter turn. The path is still a rectangle, so this case covers the transform and
         // not the shape.
         T.SpreadBodies[0] = Frame([](TFrameSpec& F) { F.Transform = "0 1 -1 0 0 0"; });
       },
       kSpread1 + " | invalid, locked, grouped or nonrectangular text frame"},
      {"rounded frame",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         T.SpreadBodies[0] = Frame([](TFrameSpec& F) { F.Attrs += " TopRightCornerOption=\"RoundedCorner\""; });
       },
       kSpread1 + " | invalid, locked, grouped or nonrectangular text frame"},
      {"fifth path point",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         std::string Body = Frame([](TFrameSpec&) {});
         // Puts a fifth point before the closing tag, which is 17 characters long. Four points are
         // what a rectangle has.
         Body.replace(Body.find("</PathPointArray>"), 17,
                      "<PathPointType Anchor=\"0 0\" LeftDirection=\"0 0\" RightDirection=\"0 0\"/></PathPointArray>");
         T.SpreadBodies[0] = Body;
       },
       kSpread1 + " | invalid, locked, grouped or nonrectangular text frame"},
      {"locked frame",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         T.SpreadBodies[0] = Frame([](TFrameSpec& F) { F.Attrs = " Locked=\"true\""; });
       },
       kSpread1 + " | invalid, locked, grouped or nonrectangular text frame"},
      {"non-printing frame",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         T.SpreadBodies[0] = Frame([](TFrameSpec& F) { F.Attrs = " Nonprinting=\"true\""; });
       },
       kSpread1 + " | invalid, locked, grouped or nonrectangular text frame"},
      {"frame off the page",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         // Moves the frame 2000 points to the right, far beyond the page edge at 297.638, so no
         // page can be found for it.
         T.SpreadBodies[0] = Frame([](TFrameSpec& F) { F.Transform = "1 0 0 1 2000 0"; });
       },
       kSpread1 + " | invalid, locked, grouped or nonrectangular text frame"},
      {"both frames on the right page",
       [](TGeoTemplate& T, TSource&, int32_t& E) {
         T.Facing = "true";
         T.MasterBody = FacingMaster();
         T.SpreadBodies[0] = FacingPair(36, "um", true);
         // Two frames are expected and two exist, which gets the case past the frame count and on
         // to the check of frames per page.
         E = 2;
       },
       kSpread1 + " | multiple linked frames on a single page"},
      {"expanded body over a picture",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         // The margin of 100 forces the frame to grow. The rectangle lies at the centre, within
         // the old frame already, and the fitting is still refused: artwork on the page suffices
         // and no overlap with the added area is needed.
         T.SpreadBodies[0] = TGeoTemplate::SinglePage("up1", "uf1", 100) + Rectangle();
       },
       kSpread1 + " | expanded body may overlap artwork or a group in a former margin"},
      {"foreign text frame in the text area",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         TFrameSpec Foreign;
         Foreign.Self = "ufx";
         Foreign.Story = "u99";
         Foreign.Left = -100, Foreign.Top = -100, Foreign.Right = 100, Foreign.Bottom = 100;
         // The template keeps its own frame and gains one of story u99 in the middle of the page,
         // where the new text area will surely cover it.
         T.SpreadBodies[0] += Foreign.Xml();
       },
       kSpread1 + " | cannot exclude intersection with a foreign text frame"},
      {"overlapping spreads after resize",
       [](TGeoTemplate& T, TSource& S, int32_t& E) {
         T = OnePageTemplate(2);
         // The negative gap pulls the second spread up over the first. Both carry a target frame
         // and Expected is 2, so the earlier check for unrelated pages does not get in the way.
         T.SpreadGap = -800;
         S = LetterSource();
         E = 2;
       },
       kSpread2 + " | spread offsets would produce overlapping pages after paper resize"},
      {"page without margins",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         std::string& Body = T.SpreadBodies[0];
         const size_t At = Body.find("<MarginPreference");
         // Removes the first MarginPreference up to its closing "/>", which works because the
         // element is written without children.
         Body.erase(At, Body.find("/>", At) + 2 - At);
       },
       kSpread1 + " | page has no writable MarginPreference"},
      {"frame without preferences",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         T.SpreadBodies[0] = Frame([](TFrameSpec& F) { F.Preference = ""; });
       },
       kSpread1 + " | unsupported frame preferences or inset list"},
      {"inset list of three",
       [&](TGeoTemplate& T, TSource&, int32_t&) {
         T.SpreadBodies[0] = Frame([](TFrameSpec& F) {
           F.Preference =
               "<TextFramePreference><Properties><InsetSpacing type=\"list\"><ListItem>0</ListItem><ListItem>0"
               "</ListItem><ListItem>0</ListItem></InsetSpacing></Properties></TextFramePreference>";
         });
       },
       kSpread1 + " | unsupported frame preferences or inset list"},
      {"expanded body over a master item",
       [](TGeoTemplate& T, TSource&, int32_t&) {
         // Needs both parts: a frame that has to grow and a visible item on its master. With a 36
         // margin or a hidden item the same master is merely kept, as MasterChecks shows.
         T.SpreadBodies[0] = TGeoTemplate::SinglePage("up1", "uf1", 100);
         T.MasterBody = MasterWith(Rectangle());
       },
       kMaster + " | expanded body may overlap items on its master"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Template and source are built afresh for each case, so no change leaks into the next one.
    TGeoTemplate Template = OnePageTemplate();
    TSource Source = A4Source();
    int32_t Expected = 1;
    C.Change(Template, Source, Expected);
    TFitRun Run;
    EXPECT_FALSE(Run.Fit(Template, Source, Expected));
    // Must be an ASSERT, because back() on an empty list is undefined.
    ASSERT_GE(Run.Log.Count(), 1);
    // The reason has to be the final line and appear once, so a refusal is neither followed by
    // further messages nor reported twice.
    EXPECT_EQ(Run.Log.Lines().back(), kRetained + C.Reason);
    EXPECT_EQ(Run.Count(kRetained + C.Reason), 1);
    // No replaced members may be left behind, since the save would write them; the widths must be
    // 0 and not the initial -1.
    EXPECT_FALSE(Run.Package->LayoutParts().has_value());
    EXPECT_EQ(Run.ColumnWidth, 0);
    EXPECT_EQ(Run.TextWidth, 0);
    Run.ExpectLayoutUnchanged();
  }
}

TEST(IdmlFrameGeometryFit, ARefusalDiscardsTheMembersOfAnEarlierFit) {
  TFitRun Run;
  ASSERT_TRUE(Run.Fit(OnePageTemplate(), A4Source(), 1));
  ASSERT_TRUE(Run.Package->LayoutParts().has_value());
  // Margins of 294 leave 595.276 - 588 = 7.276 points of text width, too little for a column. The
  // package still holds the members of the first fit at this point, and if the refusal left them
  // there, the comparison after the save would find changed bytes.
  const TXmlDocument Article = SourceArticle(A4Source(294));
  double Column = 1, Text = 1;
  EXPECT_FALSE(Run.Package->ApplySourceGeometry("u10", Article.DocumentElement(), 1, &Run.Log, Column, Text));
  EXPECT_FALSE(Run.Package->LayoutParts().has_value());
  Run.ExpectLayoutUnchanged();
}

// ---------------------------------------------------------------------------
// Successful fits

TEST(IdmlFrameGeometryFit, FitWithoutResizeKeepsThePageAndRewritesMarginsColumnsAndFrame) {
  TSource Source = A4Source();
  Source["texleft"] = "72";
  Source["texright"] = "72";
  Source["textop"] = "80";
  Source["texbottom"] = "80";
  // The expected numbers follow from these values: text width 595.276 - 144 = 451.276, height
  // 841.89 - 160 = 681.89, and two columns of (451.276 - 12) / 2 = 219.638.
  Source["texcolumns"] = "2";
  Source["texcolumnsep"] = "12";
  Source["texfirstbaseline"] = "9.5";
  TFitRun Run;
  ASSERT_TRUE(Run.Fit(OnePageTemplate(), Source, 1));
  EXPECT_EQ(Run.Log.Lines().back(),
            "OK | Source layout | u10 | Frames 1, page 595.276 x 841.890 pt, text 451.276 x 681.890 pt, "
            "columns 2 x 219.638 pt");
  EXPECT_DOUBLE_EQ(Run.ColumnWidth, (595.276 - 144 - 12) / 2);
  EXPECT_DOUBLE_EQ(Run.TextWidth, 595.276 - 144);
  ASSERT_TRUE(Run.Package->LayoutParts().has_value());
  std::vector<std::string> Members;
  for (const auto& [Member, Bytes] : *Run.Package->LayoutParts()) Members.push_back(Member);
  // Exactly the master, the preferences and the one spread are replaced, listed here in
  // alphabetical order as the loop yields them.
  EXPECT_EQ(Members, (std::vector<std::string>{kMaster, kPreferences, kSpread1}));

  const auto Saved = Run.SaveAndReopen();
  const TXmlDocument Spread = Saved->Xml(kSpread1);
  const TXmlNode Margins = Child(Spread, "Page", "MarginPreference");
  // Start and end of each column measured from the left text edge: 0 to 219.638, then 12 points of
  // gap, then 231.638 to 451.276.
  EXPECT_EQ(GetAttr(Margins, "ColumnsPositions"), "0 219.638 231.638 451.276");
  EXPECT_EQ(GetAttr(Margins, "Left"), "72");
  EXPECT_EQ(GetAttr(Margins, "Top"), "80");
  EXPECT_EQ(GetAttr(Margins, "ColumnCount"), "2");
  const TXmlNode Page = Child(Spread, "Spread", "Page");
  EXPECT_EQ(GetAttr(Page, "GeometricBounds"), "0 0 841.89 595.276") << "the template's exact page is kept";
  const TXmlNode Frame = Child(Spread, "Spread", "TextFrame");
  // The transform stays the identity, so the new position must be in the path points, which
  // ReadFrameBounds evaluates below.
  EXPECT_EQ(GetAttr(Frame, "ItemTransform"), "1 0 0 1 0 0");
  EXPECT_EQ(GetAttr(Frame.child("TextFramePreference"), "TextColumnFixedWidth"), "219.638");
  EXPECT_EQ(GetAttr(Frame.child("TextFramePreference"), "MinimumFirstBaselineOffset"), "9.5");
  TGeoBox Box;
  ASSERT_TRUE(ReadFrameBounds(Frame, Box));
  EXPECT_NEAR(Box.Left, -297.638 + 72, 1e-9);
  EXPECT_NEAR(Box.Top, -420.945 + 80, 1e-9);
  EXPECT_NEAR(Box.Width, 451.276, 1e-9);
  const TXmlDocument Prefs = Saved->Xml(kPreferences);
  EXPECT_EQ(GetAttr(Child(Prefs, "idPkg:Preferences", "DocumentPreference"), "PageWidth"), "595.276");
  EXPECT_EQ(GetAttr(Child(Prefs, "idPkg:Preferences", "MarginPreference"), "Left"), "72");
  // Column positions are written to the pages, while the document-wide margins must do without the
  // attribute.
  EXPECT_FALSE(HasAttr(Child(Prefs, "idPkg:Preferences", "MarginPreference"), "ColumnsPositions"));
}

TEST(IdmlFrameGeometryFit, FitWithResizeMovesPagesAndSpreads) {
  TFitRun Run;
  ASSERT_TRUE(Run.Fit(OnePageTemplate(2), LetterSource(), 2));
  EXPECT_EQ(Run.Log.Lines().back(),
            "OK | Source layout | u10 | Frames 2, page 612.000 x 792.000 pt, text 468.000 x 648.000 pt, "
            "columns 1 x 468.000 pt");
  const auto Saved = Run.SaveAndReopen();
  const TXmlDocument First = Saved->Xml(kSpread1);
  const TXmlDocument Second = Saved->Xml(kSpread2);
  EXPECT_EQ(GetAttr(Child(First, "idPkg:Spread", "Spread"), "ItemTransform"), "1 0 0 1 0 0");
  // The distance between the spreads stays the same: 881.89 - 841.89 = 40 before, 832 - 792 = 40
  // after.
  EXPECT_EQ(GetAttr(Child(Second, "idPkg:Spread", "Spread"), "ItemTransform"), "1 0 0 1 0 832")
      << "881.89 moved up by the 49.89 that the first page lost";
  const TXmlNode Page = Child(Second, "Spread", "Page");
  EXPECT_EQ(GetAttr(Page, "GeometricBounds"), "0 0 792 612");
  // Half of 612 by 792, so the smaller page is again centred on its spread.
  EXPECT_EQ(GetAttr(Page, "ItemTransform"), "1 0 0 1 -306 -396");
  EXPECT_EQ(GetAttr(Child(Second, "Spread", "TextFrame"), "ItemTransform"), "1 0 0 1 0 0");
  const TXmlDocument Master = Saved->Xml(kMaster);
  EXPECT_EQ(GetAttr(Child(Master, "MasterSpread", "Page"), "GeometricBounds"), "0 0 792 612");
  const TXmlDocument Prefs = Saved->Xml(kPreferences);
  const TXmlNode Document = Child(Prefs, "idPkg:Preferences", "DocumentPreference");
  EXPECT_EQ(GetAttr(Document, "PageWidth"), "612");
  EXPECT_EQ(GetAttr(Document, "PageHeight"), "792");
}

TEST(IdmlFrameGeometryFit, TwoSidedSourceWithoutFacingPagesSwapsEveryEvenPage) {
  TSource Source = A4Source();
  Source["textwoside"] = "1";
  Source["texleft"] = "50";
  Source["texright"] = "100";
  TFitRun Run;
  ASSERT_TRUE(Run.Fit(OnePageTemplate(3), Source, 3));
  const auto Saved = Run.SaveAndReopen();
  // Left and right margins by page. Without facing pages the attributes are literal sides, so page
  // 2 really has them swapped and its frame starts at -297.638 + 100 = -197.638.
  const std::string Expected[][2] = {{"50", "100"}, {"100", "50"}, {"50", "100"}};
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE(I + 1);
    const TXmlDocument Spread = Saved->Xml("Spreads/Spread_us" + std::to_string(I + 1) + ".xml");
    const TXmlNode Margins = Child(Spread, "Page", "MarginPreference");
    EXPECT_EQ(GetAttr(Margins, "Left"), Expected[I][0]);
    EXPECT_EQ(GetAttr(Margins, "Right"), Expected[I][1]);
    TGeoBox Box;
    ASSERT_TRUE(ReadFrameBounds(Child(Spread, "Spread", "TextFrame"), Box));
    EXPECT_NEAR(Box.Left, -297.638 + (I == 1 ? 100 : 50), 1e-9);
  }
}

TEST(IdmlFrameGeometryFit, TwoSidedSourceOnFacingPagesMirrorsTheLeftPage) {
  TSource Source = A4Source();
  Source["textwoside"] = "1";
  Source["texleft"] = "50";
  Source["texright"] = "100";
  TGeoTemplate T;
  T.Facing = "true";
  T.MasterBody = FacingMaster();
  T.SpreadBodies.push_back(FacingPair(36));
  TFitRun Run;
  ASSERT_TRUE(Run.Fit(T, Source, 2));
  const auto Saved = Run.SaveAndReopen();
  const TXmlDocument Spread = Saved->Xml(kSpread1);
  for (int Side = 0; Side < 2; ++Side) {
    SCOPED_TRACE(Side == 0 ? "left page" : "right page");
    // Left and Right hold the inside and outside margins on both pages.
    const TXmlNode Margins = Child(Spread, "Page", "MarginPreference", Side);
    EXPECT_EQ(GetAttr(Margins, "Left"), "50");
    EXPECT_EQ(GetAttr(Margins, "Right"), "100");
    TGeoBox Box;
    ASSERT_TRUE(ReadFrameBounds(Child(Spread, "Spread", "TextFrame", Side), Box));
    // The mirroring shows in the frame only: on the left page the outside margin of 100 is on the
    // left, giving -495.276, while the right page starts with the inside margin of 50.
    EXPECT_NEAR(Box.Left, Side == 0 ? -595.276 + 100 : 50, 1e-9);
  }
  const TXmlDocument Master = Saved->Xml(kMaster);
  EXPECT_EQ(GetAttr(Child(Master, "Page", "MarginPreference", 0), "Left"), "50");
  EXPECT_EQ(GetAttr(Child(Master, "Page", "MarginPreference", 1), "Right"), "100");
}

// ---------------------------------------------------------------------------
// Masters

TEST(IdmlFrameGeometryFit, MasterChecks) {
  struct TCase {
    const char* Name;
    double FrameMargin;   // 100: the new text area is larger than the frame
    std::string Master;   // the master spread's body
    int Spreads;
    bool MasterReplaced;
    std::string Line;     // a line the fitting logs besides the OK line, or empty
  };
  // The rows separate two questions: whether the frame has to grow, and whether the master can be
  // adapted. A master with an item is left as it is, and the fit still succeeds unless the frame
  // grows over a visible item. None of these rows changes the paper size.
  const std::vector<TCase> Cases = {
      {"clean master adapted", 36, "", 1, true, ""},
      {"master with a picture kept", 36, MasterWith(Rectangle()), 1, false,
       "INFO | Source layout | Custom master retained | " + kMaster},
      {"expanded page on a clean master", 100, "", 1, true, ""},
      {"expanded page on a master with a hidden picture", 100, MasterWith(Rectangle(" Visible=\"false\"")), 1, false,
       "INFO | Source layout | Custom master retained | " + kMaster},
      {"master without margins", 36, MasterWith("", false), 1, false,
       "WARN | Source layout | Unchanged custom master | " + kMaster + " | page has no writable MarginPreference"},
      {"a page without target frame leaves masters alone", 36, MasterWith(Rectangle()), 2, false, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGeoTemplate T = OnePageTemplate(C.Spreads, C.FrameMargin);
    // The second spread gets a page without a frame while one frame is expected. The story then
    // does not fill the whole document, so neither masters nor preferences may change.
    if (C.Spreads == 2) {
      TPageSpec Page;
      Page.Left = -297.638;
      Page.Top = -420.945;
      T.SpreadBodies[1] = Page.Xml();
    }
    T.MasterBody = C.Master;
    TFitRun Run;
    ASSERT_TRUE(Run.Fit(T, A4Source(), 1)) << Run.Log.Lines().back();
    const auto& Parts = *Run.Package->LayoutParts();
    EXPECT_EQ(Parts.count(kMaster), C.MasterReplaced ? 1u : 0u);
    EXPECT_EQ(Parts.count(kPreferences), C.Spreads == 1 ? 1u : 0u) << "preferences only when every page is fitted";
    if (!C.Line.empty()) {
      EXPECT_EQ(Run.Count(C.Line), 1);
    }
    EXPECT_EQ(Run.Log.Lines().back().rfind("OK | Source layout | u10 | Frames 1,", 0), 0u);
    Run.SaveAndReopen();  // the save verifies every replaced member on read-back
  }
}

TEST(IdmlFrameGeometryFit, StopDuringTheFittingPropagates) {
  TempDir LogDir;
  TOvrantLog Log(30000, (LogDir / "test.log").string());
  int Checks = 0;
  Log.SetOnCheck([&] {
    // The first check passes and the second throws, so the stop arrives after the fitting has
    // begun.
    if (++Checks == 2) throw EOvrantCancelled("stop");
  });
  TFitRun Run;
  const auto File = Run.Dir / "template.idml";
  WriteAllBytes(File, BuildRawZip(OnePageTemplate(2).Entries()));
  // Calls the package directly, because TFitRun::Fit uses its own plain log and would record the
  // exception as a failure.
  TIdmlPackage Package(File.string());
  const TXmlDocument Article = SourceArticle(A4Source());
  double Column = 0, Text = 0;
  // The cancellation has to reach the caller with its own type and must not be turned into a
  // refusal. No replaced members may remain from the interrupted work.
  EXPECT_THROW(Package.ApplySourceGeometry("u10", Article.DocumentElement(), 2, &Log, Column, Text),
               EOvrantCancelled);
  EXPECT_FALSE(Package.LayoutParts().has_value());
}
