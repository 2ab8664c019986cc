// The routines under the geometry fitting, on elements built in the tests:
// number text, transforms, frame paths, page bounds, the source geometry,
// margin preferences, frame reshaping, masters and frame column widths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"
#include "idml/IdmlFrameGeometry.h"
#include "tests/idml/IdmlFrameGeometryTestPackage.h"

using namespace lumovar::test;

namespace {

TXmlDocument Parse(const std::string& Text) { return ParseXmlBytes(Bytes(Text), "test.xml"); }

// Cuts off the XML declaration so that expected strings can start at the element. This relies on
// SerializeXml writing one: find would otherwise return npos, and npos + 2 wraps round to 1,
// dropping the first character of the text.
std::string Serialized(TXmlNode Node) {
  const std::vector<uint8_t> Data = SerializeXml(Node);
  const std::string Text(Data.begin(), Data.end());
  return Text.substr(Text.find("?>") + 2);
}

// The margins of 1 are placeholders that no writer test expects, so a margin left unwritten shows
// up in the comparison. The caller supplies the DocumentPreference attributes as raw XML text and
// must quote the values itself.
std::string Preferences(const std::string& DocumentAttrs) {
  return "<idPkg:Preferences xmlns:idPkg=\"" + std::string(kTestPackagingNs) + "\"><DocumentPreference " + DocumentAttrs +
         "/><MarginPreference Top=\"1\" Bottom=\"1\" Left=\"1\" Right=\"1\"/></idPkg:Preferences>";
}

// The width is 595.276, while A4Source gives 595.28. The difference of 0.004 is deliberate input
// for the tolerance: the two must count as the same page size.
const std::string kA4Preferences = "PageWidth=\"595.276\" PageHeight=\"841.89\" FacingPages=\"false\"";

}  // namespace

// ---------------------------------------------------------------------------
// Number text

TEST(IdmlFrameGeometry, FormatLengthWritesShortInvariantNumbers) {
  struct TCase {
    double Value;
    const char* Text;
  };
  // Output has at most nine decimals and at most 15 significant digits, whichever is shorter:
  // 595.2755905511812 stops after nine decimals, 12345678.123456789 after seven. Trailing zeros
  // go, and so do exponents, so 4e-9 is written out in full. Whatever rounds to zero, negative or
  // not, gives "0" without a sign, and so does NaN, which keeps the output readable as a number.
  const TCase Cases[] = {
      {12, "12"},
      {0.5, "0.5"},
      {0, "0"},
      {-0.0, "0"},
      {-1e-12, "0"},
      {-0.25, "-0.25"},
      {1.0 / 3, "0.333333333"},
      {2.0 / 3, "0.666666667"},
      {595.2755905511812, "595.275590551"},
      {12345678.123456789, "12345678.1234568"},
      {99999999.999999, "99999999.999999"},
      {1e-10, "0"},
      {4e-9, "0.000000004"},
      {219.638, "219.638"},
      {-297.638, "-297.638"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(FormatLength(C.Value), C.Text) << C.Value;
}

TEST(IdmlFrameGeometry, ParseLengthAcceptsOnlyWholeBoundedNumbers) {
  struct TCase {
    const char* Text;
    bool Ok;
    double Value;
  };
  // The magnitude must stay below 100000000, so 99999999.9 passes and 1e8 fails because of its
  // size, not its exponent; the e-14 row shows that exponents are read. Blanks at either end, a
  // leading plus, a decimal comma, hex and a trailing unit are refused rather than read up to the
  // first bad character.
  const TCase Cases[] = {
      {"12", true, 12},           {"0.5", true, 0.5},        {"-36.5", true, -36.5},
      {"2.842170943040401e-14", true, 2.842170943040401e-14}, {"-0", true, 0},
      {"99999999.9", true, 99999999.9},                        {"-99999999.9", true, -99999999.9},
      {"100000000", false, 0},    {"1e8", false, 0},         {"0,5", false, 0},
      {"", false, 0},             {" 12", false, 0},         {"12 ", false, 0},
      {"1.2.3", false, 0},        {"nan", false, 0},         {"inf", false, 0},
      {"+1", false, 0},           {"0x10", false, 0},        {"12pt", false, 0},
  };
  for (const TCase& C : Cases) {
    // No row expects -7, so a call that returns true without storing a result fails the comparison
    // below. After a refusal the value isn't checked, so callers can't count on what it holds.
    double Value = -7;
    EXPECT_EQ(ParseLength(C.Text, Value), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_DOUBLE_EQ(Value, C.Value) << C.Text;
    }
  }
}

TEST(IdmlFrameGeometry, ParseNumberListWantsExactlyTheCount) {
  struct TCase {
    const char* Text;
    int Count;
    bool Ok;
  };
  // Tabs, line breaks and repeated or trailing blanks separate numbers, but a comma does not. In
  // the last row a comma taken as a separator would give six numbers and pass; split at blanks
  // there are five pieces, the first of them not a number.
  const TCase Cases[] = {
      {"1 0 0 1 0 0", 6, true}, {"\t1\n0\r0 1  0 0 ", 6, true}, {"1 0 0 1 0", 6, false},
      {"1 0 0 1 0 0 0", 6, false}, {"1 0 0 1 0 x", 6, false},     {"", 2, false},
      {"   ", 1, false},          {"5", 1, true},                  {"1,0 0 1 0 0", 6, false},
  };
  for (const TCase& C : Cases) {
    std::vector<double> Values;
    EXPECT_EQ(ParseNumberList(C.Text, C.Count, Values), C.Ok) << C.Text;
    // A refusal must leave the list empty, even for "1 0 0 1 0 x", where five good numbers come
    // before the bad one. Callers then never see a partial list.
    EXPECT_EQ(Values.size(), C.Ok ? static_cast<size_t>(C.Count) : 0u) << C.Text;
  }
}

// ---------------------------------------------------------------------------
// Transforms, frame paths, page bounds

TEST(IdmlFrameGeometry, OnlyPureTranslationsAreRead) {
  struct TCase {
    const char* Element;
    bool Ok;
    double Tx, Ty;
  };
  // A missing ItemTransform means no shift, but an empty one is malformed and refused. The first
  // four numbers are compared with 1 0 0 1 under a small tolerance: 1.000000001 passes, while a
  // skew of 0.01 does not. Rotation and scaling are refused because a shift alone couldn't
  // describe the result.
  const TCase Cases[] = {
      {"<X/>", true, 0, 0},
      {"<X ItemTransform=\"1 0 0 1 12.5 -3\"/>", true, 12.5, -3},
      {"<X ItemTransform=\"1 -0 -0 1 0 -939.6850393700788\"/>", true, 0, -939.6850393700788},
      {"<X ItemTransform=\"1.000000001 0 0 1 0 0\"/>", true, 0, 0},
      {"<X ItemTransform=\"0 1 -1 0 0 0\"/>", false, 0, 0},
      {"<X ItemTransform=\"2 0 0 2 0 0\"/>", false, 0, 0},
      {"<X ItemTransform=\"1 0.01 0 1 0 0\"/>", false, 0, 0},
      {"<X ItemTransform=\"1 0 0 1 0\"/>", false, 0, 0},
      {"<X ItemTransform=\"\"/>", false, 0, 0},
  };
  for (const TCase& C : Cases) {
    const TXmlDocument Doc = Parse(C.Element);
    // Both start at 1 so that the element without a transform proves the function writes the zeros
    // itself.
    double Tx = 1, Ty = 1;
    EXPECT_EQ(ReadTranslation(Doc.DocumentElement(), Tx, Ty), C.Ok) << C.Element;
    if (C.Ok) {
      EXPECT_DOUBLE_EQ(Tx, C.Tx);
      EXPECT_DOUBLE_EQ(Ty, C.Ty);
    }
  }
}

TEST(IdmlFrameGeometry, FramePathWidthOnlyForPlainRectangles) {
  // A frame 500 wide and 300 high that does not start at the origin. Its points run top left,
  // bottom left, bottom right, top right, and the replacements below search for the exact text
  // those coordinates produce.
  TFrameSpec Plain;
  Plain.Left = -100;
  Plain.Top = -50;
  Plain.Right = 400;
  Plain.Bottom = 250;
  // Replaces the first match of From, or adds attributes in front of ItemTransform. If From does
  // not occur, find returns npos and replace throws std::out_of_range, so a changed spelling in
  // PathXml stops the test instead of quietly testing the plain frame.
  auto WithPath = [&](const std::string& From, const std::string& To, const std::string& Attrs = "") {
    std::string Xml = Plain.Xml();
    if (!From.empty()) Xml.replace(Xml.find(From), From.size(), To);
    if (!Attrs.empty()) Xml.insert(Xml.find(" ItemTransform"), Attrs);
    return Xml;
  };
  // Repeats the top right corner, so the extra point leaves the outline and the bounding box as
  // they were. The point count alone has to cause the refusal.
  const std::string Point = "<PathPointType Anchor=\"400 -50\" LeftDirection=\"400 -50\" RightDirection=\"400 -50\"/>";
  struct TCase {
    const char* Name;
    std::string Frame;
    double Width;
  };
  // A width of 0 means the path is not a plain rectangle. The curved row moves one direction
  // handle and leaves its anchor, so checking anchors alone would miss it. The slanted row moves
  // the bottom left corner from -100 to -90 together with its handles, which leaves straight edges
  // but no rectangle. Blanks around a coordinate pair do not count as a difference.
  const TCase Cases[] = {
      {"plain", Plain.Xml(), 500},
      {"square corners named", WithPath("", "", " TopLeftCornerOption=\"None\""), 500},
      {"rounded corner", WithPath("", "", " BottomRightCornerOption=\"RoundedCorner\""), 0},
      {"open path", WithPath("PathOpen=\"false\"", "PathOpen=\"true\""), 0},
      {"fifth point", WithPath("</PathPointArray>", Point + "</PathPointArray>"), 0},
      {"curved point", WithPath("LeftDirection=\"-100 -50\"", "LeftDirection=\"-90 -50\""), 0},
      {"trimmed directions", WithPath("LeftDirection=\"-100 -50\"", "LeftDirection=\" -100 -50 \""), 500},
      {"slanted edge", WithPath("Anchor=\"-100 250\" LeftDirection=\"-100 250\" RightDirection=\"-100 250\"",
                                "Anchor=\"-90 250\" LeftDirection=\"-90 250\" RightDirection=\"-90 250\""),
       0},
      {"anchor without blank", WithPath("Anchor=\"-100 -50\" LeftDirection=\"-100 -50\" RightDirection=\"-100 -50\"",
                                        "Anchor=\"-100,-50\" LeftDirection=\"-100,-50\" RightDirection=\"-100,-50\""),
       0},
      {"no path", "<TextFrame Self=\"x\"/>", 0},
  };
  for (const TCase& C : Cases) {
    const TXmlDocument Doc = Parse(C.Frame);
    EXPECT_DOUBLE_EQ(FramePathWidth(Doc.DocumentElement()), C.Width) << C.Name;
  }
  // The bounds are the path's corner plus the frame's shift: -100 + 10 = -90 and -50 + 20 = -30.
  // The size stays 500 by 300.
  const TXmlDocument Doc = Parse(WithPath("ItemTransform=\"1 0 0 1 0 0\"", "ItemTransform=\"1 0 0 1 10 20\""));
  TGeoBox Box;
  ASSERT_TRUE(ReadFrameBounds(Doc.DocumentElement(), Box));
  EXPECT_DOUBLE_EQ(Box.Left, -90);
  EXPECT_DOUBLE_EQ(Box.Top, -30);
  EXPECT_DOUBLE_EQ(Box.Width, 500);
  EXPECT_DOUBLE_EQ(Box.Height, 300);
}

TEST(IdmlFrameGeometry, PageBoundsMustMatchTheTemplatePageSize) {
  // The page is compared with the original size, so these two fields are enough for the check.
  TSourceGeometry Geo;
  Geo.OriginalWidth = 595.276;
  Geo.OriginalHeight = 841.89;
  struct TCase {
    const char* Page;
    bool Ok;
  };
  // The bounds are ordered top, left, bottom, right. Rows two and four both span 841.89 from top
  // to bottom, yet an offset of 0.01 passes and one of 0.02 does not, so the position of the edges
  // counts as well as the size. The last row has the right size but is mirrored, and its transform
  // is refused.
  const TCase Cases[] = {
      {"<Page GeometricBounds=\"0 0 841.89 595.276\" ItemTransform=\"1 0 0 1 -297.638 -420.945\"/>", true},
      {"<Page GeometricBounds=\"0.01 0 841.9 595.276\"/>", true},
      {"<Page GeometricBounds=\"0 0 841.89 612\"/>", false},
      {"<Page GeometricBounds=\"0.02 0 841.91 595.276\"/>", false},
      {"<Page GeometricBounds=\"0 0 841.89\"/>", false},
      {"<Page GeometricBounds=\"0 0 841.89 595.276\" ItemTransform=\"-1 0 0 1 0 0\"/>", false},
  };
  for (const TCase& C : Cases) {
    const TXmlDocument Doc = Parse(C.Page);
    TGeoBox Bounds;
    EXPECT_EQ(ReadPageBounds(Doc.DocumentElement(), Geo, Bounds), C.Ok) << C.Page;
  }
  // The first row again, now for the values: the bounds start at 0 0, so the page's position in
  // the spread is its shift alone.
  const TXmlDocument Doc = Parse(Cases[0].Page);
  TGeoBox Bounds;
  ASSERT_TRUE(ReadPageBounds(Doc.DocumentElement(), Geo, Bounds));
  EXPECT_DOUBLE_EQ(Bounds.Left, -297.638);
  EXPECT_DOUBLE_EQ(Bounds.Top, -420.945);
  EXPECT_DOUBLE_EQ(Bounds.Width, 595.276);
}

TEST(IdmlFrameGeometry, VisibleItemsIgnorePagesGuidesAndHiddenOnes) {
  struct TCase {
    const char* Children;
    bool WithoutFrames, WithFrames;
  };
  // Pages, guides and settings are not items. A hidden or nonprinting item does not count either,
  // with the flags given as words or as 0 and 1. In the last row the Polygon alone makes the
  // answer true. The second argument of HasVisibleItems decides whether text frames count, which
  // is why the TextFrame row has two different answers.
  const TCase Cases[] = {
      {"<Page/><Guide/><Properties/><FlattenerPreference/>", false, false},
      {"<TextFrame/>", false, true},
      {"<Rectangle/>", true, true},
      {"<Rectangle Visible=\"false\"/><Oval Visible=\"0\"/><Group Nonprinting=\"true\"/>", false, false},
      {"<Group Visible=\"FALSE\"/><GraphicLine Nonprinting=\"1\"/><Polygon Visible=\"true\"/>", true, true},
  };
  for (const TCase& C : Cases) {
    const TXmlDocument Doc = Parse(std::string("<Spread>") + C.Children + "</Spread>");
    EXPECT_EQ(HasVisibleItems(Doc.DocumentElement(), false), C.WithoutFrames) << C.Children;
    EXPECT_EQ(HasVisibleItems(Doc.DocumentElement(), true), C.WithFrames) << C.Children;
  }
}

// ---------------------------------------------------------------------------
// The source geometry

TEST(IdmlFrameGeometry, SourceGeometryReasons) {
  // The three texts are compared in full, so rewording one in the reader means changing it here
  // too. They separate faults in the article's values, faults in the template, and values that are
  // valid one by one but leave no usable text area.
  const std::string Paper = "missing or invalid TeX page dimensions or margins";
  const std::string Template = "missing template page size or unsupported binding";
  const std::string Unusable = "unusable column width, page height or baseline";
  using TAttrs = std::map<std::string, std::string>;
  // Takes the attributes by value, so Base stays unchanged and calls can be nested to alter
  // several of them. The value "-" removes the attribute; other values set or add it.
  auto Changed = [](TAttrs Attrs, const std::string& Name, const std::string& Value) {
    if (Value == "-") {
      Attrs.erase(Name);
    } else {
      Attrs[Name] = Value;
    }
    return Attrs;
  };
  const TAttrs Base = A4Source();
  struct TCase {
    const char* Name;
    TAttrs Article;
    std::string Preferences;
    std::string Story;
    std::string Reason;  // empty: accepted
  };
  // The limits work out as follows. With margins 100 and 487.286 the column is 595.276 - 587.286 =
  // 7.99 wide and refused; with 487 it is 8.276 and accepted. Margins of 400 and 434.89 leave a
  // height of 7. A first baseline of 700 lies below the text height of 841.89 - 144 = 697.89. The
  // separation may be absent for one column, but if present it must be valid even then, as the
  // rows with -2 and 600 show.
  const std::vector<TCase> Cases = {
      {"A4", Base, kA4Preferences, "u10", ""},
      {"story n", Base, kA4Preferences, "n", Paper},
      {"no story", Base, kA4Preferences, "", Paper},
      {"no paper width", Changed(Base, "texpaperwidth", "-"), kA4Preferences, "u10", Paper},
      {"no bottom margin", Changed(Base, "texbottom", "-"), kA4Preferences, "u10", Paper},
      {"negative margin", Changed(Base, "texleft", "-1"), kA4Preferences, "u10", Paper},
      {"paper of 16000", Changed(Base, "texpaperwidth", "16000"), kA4Preferences, "u10", Paper},
      {"paper of 15552", Changed(Changed(Base, "texpaperwidth", "15552"), "texpaperheight", "15552"), kA4Preferences,
       "u10", ""},
      {"decimal comma", Changed(Base, "texleft", "72,5"), kA4Preferences, "u10", Paper},
      {"two columns without separation", Changed(Base, "texcolumns", "2"), kA4Preferences, "u10", Paper},
      {"one column without separation", Changed(Base, "texcolumns", "1"), kA4Preferences, "u10", ""},
      {"no column count", Changed(Base, "texcolumns", "-"), kA4Preferences, "u10", ""},
      {"41 columns", Changed(Changed(Base, "texcolumns", "41"), "texcolumnsep", "0"), kA4Preferences, "u10", Paper},
      {"column count 1.5", Changed(Base, "texcolumns", "1.5"), kA4Preferences, "u10", Paper},
      {"negative separation", Changed(Base, "texcolumnsep", "-2"), kA4Preferences, "u10", Paper},
      {"separation wider than the paper", Changed(Base, "texcolumnsep", "600"), kA4Preferences, "u10", Paper},
      {"negative baseline", Changed(Base, "texfirstbaseline", "-1"), kA4Preferences, "u10", Paper},
      {"bad body size", Changed(Base, "texbody", "ten"), kA4Preferences, "u10", Paper},
      {"baseline below the text area", Changed(Base, "texfirstbaseline", "700"), kA4Preferences, "u10", Unusable},
      {"right-to-left binding", Base, kA4Preferences + " PageBinding=\"RightToLeft\"", "u10", Template},
      {"no template width", Base, "PageHeight=\"841.89\"", "u10", Template},
      {"zero template height", Base, "PageWidth=\"595.276\" PageHeight=\"0\"", "u10", Template},
      {"column width 7.99", Changed(Changed(Base, "texleft", "100"), "texright", "487.286"), kA4Preferences, "u10",
       Unusable},
      {"column width above 8", Changed(Changed(Base, "texleft", "100"), "texright", "487"), kA4Preferences, "u10", ""},
      {"text height 7", Changed(Changed(Base, "textop", "400"), "texbottom", "434.89"), kA4Preferences, "u10",
       Unusable},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TXmlDocument Article = SourceArticle(C.Article);
    const TXmlDocument Prefs = Parse(Preferences(C.Preferences));
    TSourceGeometry Geo;
    // Starts with old text so that an accepted source proves the reason is cleared. The return
    // value is true exactly when the reason comes back empty.
    std::string Reason = "stale";
    EXPECT_EQ(ReadSourceGeometry(Article.DocumentElement(), Prefs.Node(), C.Story, Reason, Geo), C.Reason.empty());
    EXPECT_EQ(Reason, C.Reason);
  }
}

TEST(IdmlFrameGeometry, SourceGeometryKeepsTheTemplateSizeWithinTolerance) {
  // Two columns, a body size and no first baseline, to reach the branches that the plain A4 source
  // skips.
  auto Attrs = A4Source(72);
  Attrs["texcolumns"] = "2";
  Attrs["texcolumnsep"] = "12";
  Attrs["texbody"] = "10";
  Attrs["textwoside"] = "true";
  const TXmlDocument Article = SourceArticle(Attrs);
  const TXmlDocument Prefs = Parse(Preferences(kA4Preferences));
  TSourceGeometry Geo;
  std::string Reason;
  ASSERT_TRUE(ReadSourceGeometry(Article.DocumentElement(), Prefs.Node(), "u10", Reason, Geo));
  EXPECT_FALSE(Geo.Resize);
  // Compared exactly on purpose: the paper's 595.28 is close enough to be replaced by the
  // template's number, so pages that aren't resized keep their width to the last digit.
  EXPECT_EQ(Geo.Width, 595.276) << "595.28 against 595.276 keeps the template's exact width";
  EXPECT_EQ(Geo.Height, 841.89);
  EXPECT_DOUBLE_EQ(Geo.TextWidth, 595.276 - 144);
  // Works out as (595.276 - 144 - 12) / 2 = 219.638: the margins come off first, then the one gap
  // between two columns.
  EXPECT_DOUBLE_EQ(Geo.ColumnWidth, (595.276 - 144 - 12) / 2);
  EXPECT_DOUBLE_EQ(Geo.FirstBaseline, 10) << "the body size stands in for a missing first baseline";
  // The article asks for two-sided margins while the template says FacingPages="false". The two
  // flags are kept apart, and the first must not switch on the second.
  EXPECT_TRUE(Geo.TwoSide);
  EXPECT_FALSE(Geo.Facing);

  // Letter paper is well outside the tolerance, so the source size wins and Resize is set. Geo is
  // reused from the first read and must be overwritten. OriginalWidth still holds the template's
  // width, which ReadPageBounds needs to recognise the pages before they are resized.
  Attrs["texpaperwidth"] = "612";
  Attrs["texpaperheight"] = "792";
  const TXmlDocument Letter = SourceArticle(Attrs);
  ASSERT_TRUE(ReadSourceGeometry(Letter.DocumentElement(), Prefs.Node(), "u10", Reason, Geo));
  EXPECT_TRUE(Geo.Resize);
  EXPECT_EQ(Geo.Width, 612);
  EXPECT_EQ(Geo.OriginalWidth, 595.276);
}

// ---------------------------------------------------------------------------
// Writers

TEST(IdmlFrameGeometry, MarginPreferenceWithColumnsPositions) {
  TSourceGeometry Geo;
  Geo.Top = 50;
  Geo.Bottom = 60.5;
  Geo.Columns = 2;
  Geo.ColumnWidth = 200;
  Geo.Gutter = 12;
  struct TCase {
    const char* Element;
    bool Exchange, Positions;
    const char* Expected;
  };
  // Positions are pairs of column edges: the first column runs from 0 to 200, the second from 200
  // + 12 = 212 to 412. Exchange swaps the sides, so 30 and 40 become Left 40 and Right 30.
  // ColumnsPositions is written when asked for, and also when the element already has it, since
  // the old edges would contradict the new columns.
  const TCase Cases[] = {
      {"<MarginPreference/>", false, true,
       "<MarginPreference Top=\"50\" Bottom=\"60.5\" Left=\"30\" Right=\"40\" ColumnCount=\"2\" ColumnGutter=\"12\" "
       "ColumnDirection=\"Horizontal\" ColumnsPositions=\"0 200 212 412\"/>"},
      {"<MarginPreference Left=\"1\" Right=\"2\"/>", true, false,
       "<MarginPreference Left=\"40\" Right=\"30\" Top=\"50\" Bottom=\"60.5\" ColumnCount=\"2\" ColumnGutter=\"12\" "
       "ColumnDirection=\"Horizontal\"/>"},
      {"<MarginPreference ColumnsPositions=\"0 10\"/>", false, false,
       "<MarginPreference ColumnsPositions=\"0 200 212 412\" Top=\"50\" Bottom=\"60.5\" Left=\"30\" Right=\"40\" "
       "ColumnCount=\"2\" ColumnGutter=\"12\" ColumnDirection=\"Horizontal\"/>"},
  };
  for (const TCase& C : Cases) {
    const TXmlDocument Doc = Parse(C.Element);
    WriteMarginPreference(Doc.DocumentElement(), Geo, C.Exchange, C.Positions, 30, 40);
    // Comparing the whole text also fixes the attribute order: existing attributes keep their
    // place and get new values, and missing ones follow in a set order.
    EXPECT_EQ(Serialized(Doc.DocumentElement()), C.Expected);
  }
  WriteMarginPreference(TXmlNode(), Geo, false, true, 30, 40);  // no element: nothing
}

TEST(IdmlFrameGeometry, ReshapeMakesTheFrameTheTextArea) {
  // The numbers have to agree with each other: 2 * 194 + 12 = 400. The odd height of 600.5 makes
  // half of it, 300.25, visible in the results below.
  TSourceGeometry Geo;
  Geo.TextWidth = 400;
  Geo.TextHeight = 600.5;
  Geo.Columns = 2;
  Geo.ColumnWidth = 194;
  Geo.Gutter = 12;
  Geo.FirstBaseline = 9.5;
  TFrameSpec Spec;
  Spec.Left = 10;
  Spec.Top = -20;
  Spec.Right = 30;
  Spec.Bottom = 40;
  // A shift that is not zero, so that one left in place or added to the new one would be noticed.
  Spec.Transform = "1 0 0 1 5 5";
  const TXmlDocument Doc = Parse(Spec.Xml());
  const TXmlNode Frame = Doc.DocumentElement();
  ASSERT_TRUE(ReshapeTargetFrame(Frame, Geo, -200, -300));
  // The frame's origin moves to the centre of the text area: -200 + 400 / 2 = 0 across and -300 +
  // 600.5 / 2 = 0.25 down. The old shift of 5 5 is replaced, not added.
  EXPECT_EQ(GetAttr(Frame, "ItemTransform"), "1 0 0 1 0 0.25");
  std::vector<std::string> Anchors;
  // The handles must follow their anchors. One left behind would curve the edge, and
  // FramePathWidth would no longer accept the frame as a rectangle.
  for (const TXmlNode Point : SelectNodes(Frame, ".//PathPointType")) {
    Anchors.push_back(GetAttr(Point, "Anchor"));
    EXPECT_EQ(GetAttr(Point, "LeftDirection"), Anchors.back());
    EXPECT_EQ(GetAttr(Point, "RightDirection"), Anchors.back());
  }
  // The corners lie around the centre, half the size to either side, and keep the order top left,
  // bottom left, bottom right, top right.
  EXPECT_EQ(Anchors, (std::vector<std::string>{"-200 -300.25", "-200 300.25", "200 300.25", "200 -300.25"}));
  const TXmlNode Preference = Frame.child("TextFramePreference");
  // TextColumnCount stands first because the frame already had it. The column width of 194 is
  // recorded, but both width flags are off, so the columns follow from frame width, count and
  // gutter. The first baseline of 9.5 becomes a minimum offset.
  EXPECT_EQ(Serialized(Preference),
            "<TextFramePreference TextColumnCount=\"2\" TextColumnFixedWidth=\"194\" UseFixedColumnWidth=\"false\" "
            "UseFlexibleColumnWidth=\"false\" TextColumnGutter=\"12\" AutoSizingType=\"Off\" "
            "VerticalJustification=\"TopAlign\" FirstBaselineOffset=\"AscentOffset\" "
            "MinimumFirstBaselineOffset=\"9.5\">" +
                kZeroInsets + "</TextFramePreference>");
  // Reads the result back: path and shift together must give the requested corner, -300.25 + 0.25
  // = -300, at the full size.
  TGeoBox Box;
  ASSERT_TRUE(ReadFrameBounds(Frame, Box));
  EXPECT_DOUBLE_EQ(Box.Left, -200);
  EXPECT_DOUBLE_EQ(Box.Top, -300);
  EXPECT_DOUBLE_EQ(Box.Width, 400);
  EXPECT_DOUBLE_EQ(Box.Height, 600.5);
}

TEST(IdmlFrameGeometry, ReshapeInsetSpacingCasesAndRefusalsLeaveTheFrameAlone) {
  // FirstBaseline is left unset, which must keep the baseline attributes out of the preference.
  TSourceGeometry Geo;
  Geo.TextWidth = 100;
  Geo.TextHeight = 100;
  Geo.Columns = 1;
  Geo.ColumnWidth = 100;
  struct TCase {
    const char* Name;
    std::string Preference;
    bool Ok;
    std::string After;  // the preference's Properties afterwards
  };
  const std::string Created =
      "<Properties><InsetSpacing type=\"list\"><ListItem type=\"unit\">0</ListItem><ListItem type=\"unit\">0</ListItem>"
      "<ListItem type=\"unit\">0</ListItem><ListItem type=\"unit\">0</ListItem></InsetSpacing></Properties>";
  // Existing insets are set to zero in their own form, single value or list, and list items
  // without a type stay without one. A new list is made only when the element is absent.
  // Created.substr(12) drops the leading "<Properties>", which is 12 characters long, so the list
  // follows the existing child. A list of three items can't be matched to four sides and is
  // refused.
  const std::vector<TCase> Cases = {
      {"no children", "<TextFramePreference/>", true, Created},
      {"single inset", "<TextFramePreference><Properties><InsetSpacing type=\"unit\">6</InsetSpacing></Properties>"
                       "</TextFramePreference>",
       true, "<Properties><InsetSpacing type=\"unit\">0</InsetSpacing></Properties>"},
      {"inset list", "<TextFramePreference><Properties><InsetSpacing type=\"list\"><ListItem>1</ListItem>"
                     "<ListItem>2</ListItem><ListItem>3</ListItem><ListItem>4</ListItem></InsetSpacing></Properties>"
                     "</TextFramePreference>",
       true, "<Properties><InsetSpacing type=\"list\"><ListItem>0</ListItem><ListItem>0</ListItem><ListItem>0</ListItem>"
             "<ListItem>0</ListItem></InsetSpacing></Properties>"},
      {"properties without insets", "<TextFramePreference><Properties><Other/></Properties></TextFramePreference>",
       true, "<Properties><Other/>" + Created.substr(12)},
      {"three list items", "<TextFramePreference><Properties><InsetSpacing type=\"list\"><ListItem>1</ListItem>"
                           "<ListItem>2</ListItem><ListItem>3</ListItem></InsetSpacing></Properties>"
                           "</TextFramePreference>",
       false, ""},
      {"other child without properties", "<TextFramePreference><ColumnRule/></TextFramePreference>", false, ""},
      {"no preference", "", false, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFrameSpec Spec;
    Spec.Left = 0;
    Spec.Top = 0;
    Spec.Right = 50;
    Spec.Bottom = 50;
    Spec.Preference = C.Preference;
    const TXmlDocument Doc = Parse(Spec.Xml());
    // Taken before the call so that a refusal can be compared with the whole frame. The conditions
    // therefore have to be checked before the first change to the path, transform or preference.
    const std::string Before = Serialized(Doc.DocumentElement());
    EXPECT_EQ(ReshapeTargetFrame(Doc.DocumentElement(), Geo, 0, 0), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(Serialized(Doc.DocumentElement().child("TextFramePreference").child("Properties")), C.After);
      EXPECT_FALSE(HasAttr(Doc.DocumentElement().child("TextFramePreference"), "FirstBaselineOffset"))
          << "no first baseline given";
    } else {
      EXPECT_EQ(Serialized(Doc.DocumentElement()), Before);
    }
  }
}

TEST(IdmlFrameGeometry, PagePreferencesChangePageSizeOnlyOnResize) {
  TSourceGeometry Geo;
  Geo.Width = 612;
  Geo.Height = 792;
  Geo.Left = 54;
  Geo.Right = 72;
  Geo.Top = 50;
  Geo.Bottom = 50;
  Geo.Columns = 1;
  Geo.ColumnWidth = 486;
  // Geo holds 612 by 792 in both rounds, so without Resize the test proves that the size is
  // present but not written. The margins replace the placeholders of 1 either way.
  for (const bool Resize : {false, true}) {
    Geo.Resize = Resize;
    const TXmlDocument Doc = Parse(Preferences(kA4Preferences));
    WritePagePreferences(Doc.Node(), Geo);
    const TXmlNode Root = Doc.DocumentElement();
    EXPECT_EQ(GetAttr(Root.child("DocumentPreference"), "PageWidth"), Resize ? "612" : "595.276");
    EXPECT_EQ(GetAttr(Root.child("DocumentPreference"), "PageHeight"), Resize ? "792" : "841.89");
    EXPECT_EQ(Serialized(Root.child("MarginPreference")),
              "<MarginPreference Top=\"50\" Bottom=\"50\" Left=\"54\" Right=\"72\" ColumnCount=\"1\" "
              "ColumnGutter=\"0\" ColumnDirection=\"Horizontal\"/>");
  }
}

TEST(IdmlFrameGeometry, MasterCheckVerifiesListedMastersOnly) {
  struct TCase {
    const char* Name;
    std::string Expanded;
    const char* Body;
    bool Ok;
    std::string ExpandedAfter;
  };
  // An id is stored between two \x01 bytes and entries simply follow one another, so a search for
  // the enclosed id cannot match part of a longer one. The "u" ends the hex escape; an id starting
  // with a digit or a letter from a to f would be absorbed into it.
  const std::string Um = "\x01um\x01";
  const std::string Other = "\x01ux\x01";
  // A listed master that passes is taken off the list, and one that fails stays on it. A master
  // that isn't listed passes whatever it contains. Text frames count as visible here, while hidden
  // items do not.
  const std::vector<TCase> Cases = {
      {"nothing listed", "", "<Rectangle/>", true, ""},
      {"listed and clean", Other + Um, "<Page/><Guide/>", true, Other},
      {"listed with a text frame", Um, "<Page/><TextFrame/>", false, Um},
      {"listed with a hidden rectangle", Um, "<Page/><Rectangle Visible=\"false\"/>", true, ""},
      {"not listed", Other, "<Rectangle/>", true, Other},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TXmlDocument Doc = Parse(std::string("<idPkg:MasterSpread xmlns:idPkg=\"" + std::string(kTestPackagingNs) + "\"><MasterSpread Self=\"um\">") + C.Body +
                                   "</MasterSpread></idPkg:MasterSpread>");
    TSourceGeometry Geo;
    Geo.ExpandedMasters = C.Expanded;
    EXPECT_EQ(CheckMasterSpread(Doc.Node(), Geo), C.Ok);
    EXPECT_EQ(Geo.ExpandedMasters, C.ExpandedAfter);
  }
}

// ---------------------------------------------------------------------------
// Column width of a template frame

TEST(IdmlFrameGeometry, FrameColumnWidth) {
  struct TCase {
    const char* Name;
    std::string Preference;
    double Width;
    bool Single;
  };
  // Zero insets in list form, so the full frame width of 500 is available to the columns.
  const std::string Insets0 = kZeroInsets;
  const std::string Insets10 =
      "<Properties><InsetSpacing type=\"list\"><ListItem>5</ListItem><ListItem>10</ListItem><ListItem>5</ListItem>"
      "<ListItem>10</ListItem></InsetSpacing></Properties>";
  auto Pref = [](const std::string& Attrs, const std::string& Children) {
    return "<TextFramePreference " + Attrs + ">" + Children + "</TextFramePreference>";
  };
  // Both flags have to be present and off before the width is worked out from the frame; the row
  // without flags falls back to the fixed width.
  const std::string Off = "UseFixedColumnWidth=\"false\" UseFlexibleColumnWidth=\"false\" ";
  // The frame is 500 wide, so two columns with a gutter of 20 give (500 - 20) / 2 = 240. In the
  // list the second and fourth insets are the sides: 500 - 10 - 10 = 480. A single inset applies
  // to both sides: 500 - 2 * 25 = 450. With one column an unreadable gutter does not matter. When
  // the sum can't be made, the fixed width of 99 is used, and a negative one gives 0.
  const std::vector<TCase> Cases = {
      {"two columns, fixed off", Pref(Off + "TextColumnCount=\"2\" TextColumnGutter=\"20\" TextColumnFixedWidth=\"99\"",
                                      Insets0),
       240, false},
      {"fixed width on", Pref("UseFixedColumnWidth=\"true\" UseFlexibleColumnWidth=\"false\" TextColumnCount=\"2\" "
                              "TextColumnGutter=\"20\" TextColumnFixedWidth=\"99\"",
                              Insets0),
       99, false},
      {"one column with insets", Pref("UseFixedColumnWidth=\"0\" UseFlexibleColumnWidth=\"0\" TextColumnCount=\"1\" "
                                      "TextColumnGutter=\"x\" TextColumnFixedWidth=\"99\"",
                                      Insets10),
       480, true},
      {"single inset value", Pref(Off + "TextColumnCount=\"1\" TextColumnFixedWidth=\"99\"",
                                  "<Properties><InsetSpacing type=\"unit\">25</InsetSpacing></Properties>"),
       450, true},
      {"flags missing", Pref("TextColumnCount=\"2\" TextColumnFixedWidth=\"99\"", Insets0), 99, false},
      {"bad gutter", Pref(Off + "TextColumnCount=\"2\" TextColumnGutter=\"-1\" TextColumnFixedWidth=\"99\"", Insets0),
       99, false},
      {"no insets", Pref(Off + "TextColumnCount=\"2\" TextColumnGutter=\"20\" TextColumnFixedWidth=\"99\"", ""), 99,
       false},
      {"41 columns", Pref(Off + "TextColumnCount=\"41\" TextColumnGutter=\"0\" TextColumnFixedWidth=\"99\"", Insets0),
       99, false},
      {"negative fixed width", Pref("TextColumnCount=\"x\" TextColumnFixedWidth=\"-3\"", Insets0), 0, false},
      {"no preference", "", 0, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFrameSpec Spec;
    Spec.Left = -250;
    Spec.Top = 0;
    Spec.Right = 250;
    Spec.Bottom = 100;
    Spec.Preference = C.Preference;
    const TXmlDocument Doc = Parse(Spec.Xml());
    // Starts as the opposite of the expected answer, so the function has to set it in every row,
    // including the one without a preference.
    bool Single = !C.Single;
    EXPECT_DOUBLE_EQ(GetFrameColumnWidth(Doc.DocumentElement(), Single), C.Width);
    EXPECT_EQ(Single, C.Single);
  }
}
