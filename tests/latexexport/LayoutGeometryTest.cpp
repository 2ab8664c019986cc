// The layout model's geometry: numbers and transforms of spread XML,
// page-space bounds through groups, pages and the paper check, and the image
// call that reproduces a graphic frame's size, crop and rotation.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "latexexport/IdmlGraphicLayout.h"
#include "latexexport/IdmlToLatex.h"
#include "idml/IdmlPackage.h"
#include "tests/latexexport/LayoutPlanTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;
using namespace latexexport;

namespace {

TXmlDocument ParseText(const std::string& Xml) {
  return ParseXmlBytes(std::vector<uint8_t>(Xml.begin(), Xml.end()), "test");
}

// The innermost element named Name.
TXmlNode Deepest(const TXmlDocument& Doc, const std::string& Name) {
  // Each match replaces the one before, so the last element visited wins. That is the innermost
  // one when matches are nested and parents are visited first; for matches side by side it is
  // merely the last. Without a match the default node is returned.
  TXmlNode Found;
  latexexport::ForEachElement(Doc.DocumentElement(), [&](TXmlNode Node) {
    if (GetLocalName(Node) == Name) Found = Node;
  });
  return Found;
}

// Wraps Inner in Count nested groups, g0 outermost, that all carry the same transform, so their
// effects add up: 32 groups with "1 0 0 1 1 0" move the content by 32.
std::string Groups(int Count, const std::string& Transform, const std::string& Inner) {
  std::string Open, Close;
  for (int I = 0; I < Count; ++I) {
    Open += "<Group Self=\"g" + std::to_string(I) + "\" ItemTransform=\"" + Transform + "\">";
    Close += "</Group>";
  }
  return Open + Inner + Close;
}

}  // namespace

TEST(LayoutGeometry, NumbersAndNumberLists) {
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  };
  // The limit is 1e8 in size: -100000000 is accepted and 100000001 is not. Blanks around the
  // number are ignored, but units, hex, nan and inf are refused, so a value that was accepted is
  // finite.
  const Case Numbers[] = {
      {"4.440892098500626e-16", true, 4.440892098500626e-16},
      {" 12.5\t", true, 12.5},
      {"-100000000", true, -1e8},
      {"100000001", false, 0},
      {"1e9", false, 0},
      {"1.2.3", false, 0},
      {"", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"0x10", false, 0},
      {"12pt", false, 0},
  };
  for (const Case& C : Numbers) {
    // The start value -7 equals no expected value, so a parser that reports success without
    // storing a result fails the comparison below.
    double V = -7;
    EXPECT_EQ(ParseIdmlNumber(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
  std::vector<double> Values;
  // The last argument is the highest index wanted, not the count: 5 asks for exactly six numbers,
  // the length of a transform. Five or seven numbers fail, as the next lines show. Runs of tabs,
  // line ends and spaces all separate.
  EXPECT_TRUE(ParseNumberList("1\t0\n0 1  2.5 -3 ", Values, 5));
  EXPECT_EQ(Values, (std::vector<double>{1, 0, 0, 1, 2.5, -3}));
  EXPECT_FALSE(ParseNumberList("1 0 0 1 0", Values, 5));
  EXPECT_FALSE(ParseNumberList("1 0 0 1 0 0 0", Values, 5));
  EXPECT_FALSE(ParseNumberList("1 0 0 1 0 x", Values, 5));
}

TEST(LayoutGeometry, FixedTextAndNormalizedText) {
  const std::pair<double, const char*> Fixed[] = {
      {612, "612.000000"},          {-0.0000001, "0.000000"}, {-0.0, "0.000000"}, {1.0 / 3, "0.333333"},
      {-2.5, "-2.500000"},          {123456789.123456789, "123456789.123457"},
  };
  // Six decimals are written in fixed notation. A value that rounds to zero, such as -0.0000001,
  // must also lose its minus sign, or equal layouts could give different text.
  for (const auto& [Value, Text] : Fixed) EXPECT_EQ(FixedText(Value), Text) << Value;
  EXPECT_EQ(BpText(30), "30.000000bp");
  // Blanks at both ends are dropped, and the no-break space and the line separator each become a
  // plain space. Capitals are lowered for ASCII and for the first two Cyrillic letters, while the
  // last one, \xD0\x81, stays as it is.
  EXPECT_EQ(NormalizeLayoutText(" \tFigure\xC2\xA0ONE\xE2\x80\xA8\xD0\x91\xD0\xAF \xD0\x81 "),
            "figure one \xD0\xB1\xD1\x8F \xD0\x81");
  // The overlap runs from the larger start to the smaller end: 10 - 5 = 5. For the next pair 10 -
  // 12 is negative, and the result is held at 0.
  EXPECT_EQ(OverlapLength(0, 10, 5, 20), 5);
  EXPECT_EQ(OverlapLength(0, 10, 12, 20), 0);
}

TEST(LayoutGeometry, FrameBoundsThroughGroupsAndRotation) {
  double M[6];
  const TXmlDocument Missing = ParseText("<TextFrame Self=\"f\"/>");
  // An element without ItemTransform is read as the identity, not as a failure. The last two of
  // the six numbers, M[4] and M[5], are the shift.
  ASSERT_TRUE(ReadItemTransform(Missing.DocumentElement(), M));
  EXPECT_EQ(M[0], 1);
  EXPECT_EQ(M[4], 0);

  // Three nested groups move the frame by (10, 0), then (0, 20), then (5, 5)... each in turn.
  const std::string Frame = "<TextFrame Self=\"f\" ParentStory=\"s\"" + Bounds(0, 0, 100, 50) + "/>";
  const TXmlDocument Three = ParseText(
      "<Group Self=\"a\" ItemTransform=\"1 0 0 1 5 5\"><Group Self=\"b\" ItemTransform=\"1 0 0 1 0 20\">"
      "<Group Self=\"c\" ItemTransform=\"2 0 0 2 10 0\">" +
      Frame + "</Group></Group></Group>");
  TBounds Box;
  // Transforms apply from the innermost group outwards. Horizontally 0..100 is doubled and moved
  // by 10 to 10..210, then by 5 to 15..215. Vertically 0..50 becomes 0..100, then 20..120, then
  // 25..125. Applied in the other order, the doubling would also act on the outer shifts.
  ASSERT_TRUE(FrameBounds(Deepest(Three, "TextFrame"), Box));
  EXPECT_DOUBLE_EQ(Box.L, 15);
  EXPECT_DOUBLE_EQ(Box.T, 25);
  EXPECT_DOUBLE_EQ(Box.R, 215);
  EXPECT_DOUBLE_EQ(Box.B, 125);

  // Thirty-two groups are the deepest nesting that still gives a box; one more makes FrameBounds
  // fail instead of returning a partly transformed result.
  const TXmlDocument ThirtyTwo = ParseText(Groups(32, "1 0 0 1 1 0", Frame));
  EXPECT_TRUE(FrameBounds(Deepest(ThirtyTwo, "TextFrame"), Box));
  const TXmlDocument ThirtyThree = ParseText(Groups(33, "1 0 0 1 1 0", Frame));
  EXPECT_FALSE(FrameBounds(Deepest(ThirtyThree, "TextFrame"), Box));

  // A 100 x 50 rectangle turned by 90 degrees inside a moved group.
  const TXmlDocument Turned = ParseText("<Group Self=\"g\" ItemTransform=\"1 0 0 1 200 300\"><Rectangle Self=\"r\"" +
                                        Bounds(0, 0, 100, 50) + " ItemTransform=\"0 1 -1 0 0 0\"/></Group>");
  // The matrix "0 1 -1 0 0 0" sends (x, y) to (-y, x), so the 100 x 50 rectangle covers -50..0
  // across and 0..100 down. The group then adds (200, 300), which gives 150..200 and 300..400.
  ASSERT_TRUE(FrameBounds(Deepest(Turned, "Rectangle"), Box));
  EXPECT_DOUBLE_EQ(Box.L, 150);
  EXPECT_DOUBLE_EQ(Box.T, 300);
  EXPECT_DOUBLE_EQ(Box.R, 200);
  EXPECT_DOUBLE_EQ(Box.B, 400);

  // Path points win over GeometricBounds; failures of every kind.
  const TXmlDocument Path = ParseText(
      "<Polygon Self=\"p\" GeometricBounds=\"0 0 1 1\"><Properties><PathGeometry><GeometryPathType><PathPointArray>"
      "<PathPointType Anchor=\"10 20\"/><PathPointType Anchor=\"50 20\"/><PathPointType Anchor=\"30 70\"/>"
      "</PathPointArray></GeometryPathType></PathGeometry></Properties></Polygon>");
  // The three anchors span 10..50 across and 20..70 down. Had GeometricBounds been used, the
  // bottom edge would be 1.
  ASSERT_TRUE(FrameBounds(Path.DocumentElement(), Box));
  EXPECT_DOUBLE_EQ(Box.L, 10);
  EXPECT_DOUBLE_EQ(Box.B, 70);
  // The rows in turn: three numbers instead of four, a bottom above the top, a height of only
  // 0.005, a matrix that flattens everything to a point, a shift that puts the right edge at
  // 10000090, a transform of three numbers, and a path of two points. The shift itself is a
  // readable number, so that row fails on the resulting coordinates.
  for (const std::string Bad : {
           "<TextFrame GeometricBounds=\"0 0 50\"/>",
           "<TextFrame GeometricBounds=\"50 0 0 100\"/>",
           "<TextFrame GeometricBounds=\"0 0 0.005 100\"/>",
           "<TextFrame GeometricBounds=\"0 0 50 100\" ItemTransform=\"0 0 0 0 0 0\"/>",
           "<TextFrame GeometricBounds=\"0 0 50 100\" ItemTransform=\"1 0 0 1 9999990 0\"/>",
           "<TextFrame GeometricBounds=\"0 0 50 100\" ItemTransform=\"1 0 0\"/>",
           "<Polygon><Properties><PathGeometry><GeometryPathType><PathPointArray><PathPointType Anchor=\"1 2\"/>"
           "<PathPointType Anchor=\"5 9\"/></PathPointArray></GeometryPathType></PathGeometry></Properties></Polygon>",
       }) {
    const TXmlDocument Doc = ParseText(Bad);
    EXPECT_FALSE(FrameBounds(Doc.DocumentElement(), Box)) << Bad;
  }
}

TEST(LayoutGeometry, PagesPaperAndTheFrameOfLargestOverlap) {
  // Two facing pages; a frame lying half on each belongs to the left one.
  TPlanFixture Two("<Spread Self=\"s1\">" + PageXml("p1", "", -612, -396) + PageXml("p2", "B", 0, -396) +
                   TextFrameAt("half", "u1", -100, 0, 100, 50) + TextFrameAt("right", "u2", 10, 0, 100, 50) +
                   TextFrameAt("out", "u3", 700, 0, 800, 50) + TextFrameAt("none", "n", 10, 0, 100, 50) +
                   "</Spread>");
  // This stops the test on a wrong page count, since the lines below index both pages directly.
  ASSERT_EQ(Two.Plan.Pages.size(), 2u);
  // A page with an empty name is labelled by its position; a page with a name keeps it.
  EXPECT_EQ(Two.Plan.Pages[0]->LabelText, "1");
  EXPECT_EQ(Two.Plan.Pages[1]->LabelText, "B");
  EXPECT_EQ(Two.Item("half").Page, Two.Plan.Pages[0].get());
  // The frame runs from -100 to 100 and is 50 high, so it covers 100 x 50 = 5000 on each page. On
  // such a tie the earlier page wins.
  EXPECT_DOUBLE_EQ(Two.Item("half").Area, 5000);
  EXPECT_EQ(Two.Item("right").Page, Two.Plan.Pages[1].get());
  EXPECT_TRUE(Two.Item("out").Outside);
  // The parent story "n" stands for no story, so this frame gets no item at all, although it lies
  // on a page.
  EXPECT_EQ(Two.Plan.Item("none"), nullptr);
  EXPECT_TRUE(Two.Plan.HavePaper);
  EXPECT_FALSE(Two.Plan.MixedPaper);
  EXPECT_DOUBLE_EQ(Two.Plan.PaperWidth, 612);

  struct Case {
    const char* Name;
    std::string Pages;
    bool Mixed;
  };
  // MixedPaper covers more than pages of different sizes: a single page that is rotated, too wide,
  // without margins or unreadable sets it as well. In the last row the two pages differ only in
  // position, which does not count.
  const Case Papers[] = {
      {"rotated page", PageXml("p1", "", 0, 0, 612, 792, 36, "0 1 -1 0 0 0"), true},
      {"other size", PageXml("p1", "", 0, 0) + PageXml("p2", "", 700, 0, 595, 842), true},
      {"narrow text area", PageXml("p1", "", 0, 0, 300, 792, 61), true},
      {"too large", PageXml("p1", "", 0, 0, 3001, 792), true},
      {"no margins", "<Page Self=\"p1\" GeometricBounds=\"0 0 792 612\"/>", true},
      {"unreadable page", "<Page Self=\"p1\" GeometricBounds=\"0 0 x 612\"/>", true},
      {"same paper", PageXml("p1", "", 0, 0) + PageXml("p2", "", 700, 0), false},
  };
  for (const Case& C : Papers) {
    TPlanFixture F("<Spread Self=\"s\">" + C.Pages + "</Spread>");
    EXPECT_EQ(F.Plan.MixedPaper, C.Mixed) << C.Name;
  }

  // A frame on a spread whose page cannot be read protects its story.
  TPlanFixture Broken("<Spread Self=\"s\"><Page Self=\"p1\" GeometricBounds=\"bad\"/>" +
                      TextFrameAt("f", "u1", 0, 0, 10, 10) + "</Spread>");
  // The unreadable page yields no item for the frame, but its story must still be known to the
  // plan and be marked as protected.
  EXPECT_FALSE(Broken.Plan.CompletePages);
  EXPECT_TRUE(Broken.Plan.Story("u1")->ProtectedStory);
  EXPECT_EQ(Broken.Plan.Item("f"), nullptr);

  // Thirty-three groups around a frame: no box, a protected story.
  TPlanFixture Deep("<Spread Self=\"s\">" + PageXml("p1", "", 0, 0) +
                    Groups(33, "1 0 0 1 0 0", TextFrameAt("f", "u1", 0, 0, 10, 10)) + "</Spread>");
  // The groups carry identity transforms, so nothing but the depth of nesting can be what stops
  // the frame.
  EXPECT_TRUE(Deep.Plan.Story("u1")->ProtectedStory);
}

TEST(LayoutGeometry, PasteboardChainsAndChainMeasurement) {
  const std::string Page = PageXml("p1", "", 0, 0);
  // The last two arguments name the previous and the next frame of the thread, with "n" for none.
  // The page is 612 wide, so frames that start at 700 lie off it. Story ua has both frames
  // outside, ub has one outside and one inside, uc links c2 back to c1, and um has both on the
  // page.
  TPlanFixture F("<Spread Self=\"s\">" + Page + TextFrameAt("a1", "ua", 700, 0, 800, 100, "n", "a2") +
                 TextFrameAt("a2", "ua", 700, 200, 800, 300, "a1", "n") +
                 TextFrameAt("b1", "ub", 700, 0, 800, 100, "n", "b2") + TextFrameAt("b2", "ub", 10, 10, 100, 100, "b1") +
                 TextFrameAt("c1", "uc", 700, 0, 800, 100, "n", "c2") +
                 TextFrameAt("c2", "uc", 700, 0, 800, 100, "c1", "c1") +
                 TextFrameAt("m1", "um", 0, 0, 100, 100, "n", "m2") + TextFrameAt("m2", "um", 0, 200, 100, 300, "m1") +
                 "</Spread>");
  EXPECT_TRUE(F.Plan.Story("ua")->EntirelyOutside());
  EXPECT_FALSE(F.Plan.Story("ub")->EntirelyOutside());  // one frame on the page
  EXPECT_FALSE(F.Plan.Story("uc")->EntirelyOutside());  // a chain that turns back
  EXPECT_FALSE(F.Plan.Story("um")->EntirelyOutside());

  // The story is taken by reference because Measure also writes to the plan's own items, which are
  // read through F.Item below. The two paragraphs weigh 2 and 3.
  TFlowStory& M = F.Paragraphs("um", {2, 3});
  M.Measure();
  EXPECT_TRUE(M.ChainOK);
  // Two frames of 100 x 100 give 20000. The second starts at 10000, the area of the frames before
  // it, and Order counts from 0. Paragraph ends are running sums in the same way: 2, then 2 + 3 =
  // 5, which equals Total.
  EXPECT_DOUBLE_EQ(M.Area, 20000);
  EXPECT_DOUBLE_EQ(M.Total, 5);
  EXPECT_DOUBLE_EQ(F.Item("m2").StartAt, 10000);
  EXPECT_EQ(F.Item("m2").Order, 1);
  EXPECT_DOUBLE_EQ(M.Paragraphs[1].EndAt, 5);
  TFlowStory& B = F.Paragraphs("ub", {1});
  B.Measure();
  EXPECT_FALSE(B.ChainOK);  // a frame off the page
}

// The image call for a graphic in a rectangle: size, crop, rotation, and the
// fallbacks with their notes.
TEST(LayoutGeometry, GraphicFrameTextReproducesTheFrame) {
  // Returns a rectangle that is still open, so each case must append the graphic and the closing
  // tag; HalfImage brings both. The corners run top left, bottom left, bottom right, top right,
  // and FirstPoint replaces the first one to try other corner shapes.
  auto Rect = [](double L, double T, double R, double B, const std::string& Extra = "",
                 const std::string& FirstPoint = "") {
    auto P = [](double X, double Y) { return Num(X) + " " + Num(Y); };
    // A direction point equal to its anchor describes a straight corner and must be accepted like
    // a point without direction attributes.
    const std::string First =
        FirstPoint.empty() ? "<PathPointType Anchor=\"" + P(L, T) + "\" LeftDirection=\"" + P(L, T) + "\"/>" : FirstPoint;
    return "<Rectangle Self=\"r\"" + Extra + "><Properties><PathGeometry><GeometryPathType PathOpen=\"false\">"
           "<PathPointArray>" + First + "<PathPointType Anchor=\"" + P(L, B) + "\"/><PathPointType Anchor=\"" +
           P(R, B) + "\"/><PathPointType Anchor=\"" + P(R, T) +
           "\"/></PathPointArray></GeometryPathType></PathGeometry></Properties>";
  };
  // The graphic measures 200 x 100 and is scaled by 0.5, so it covers 100 x 50 in the frame's
  // coordinates, the size written in Sized. The closing tag at the end is 12 characters long,
  // which the oval case relies on when it cuts it off.
  const std::string HalfImage =
      "<Image Self=\"i\" ItemTransform=\"0.5 0 0 0.5 0 0\"><Properties><GraphicBounds Left=\"0\" Top=\"0\" "
      "Right=\"200\" Bottom=\"100\"/></Properties></Image></Rectangle>";
  const std::string Sized = "\\IDMLgraphic[width=100.000000bp,height=50.000000bp]{file}";
  const double Tiny = 0.00005 / 57.29577951308232;
  // Writes the shortest digits that read back as the same double, so that an angle this small is
  // not rounded away before the code under test sees it. The text is built from a pointer range
  // because to_chars adds no terminating zero.
  auto Full = [](double V) {
    char Buffer[64];
    return std::string(Buffer, std::to_chars(Buffer, Buffer + sizeof Buffer, V).ptr);
  };
  const std::string TinyTurn = " ItemTransform=\"" + Full(std::cos(Tiny)) + " " + Full(-std::sin(Tiny)) + " " +
                               Full(std::sin(Tiny)) + " " + Full(std::cos(Tiny)) + " 0 0\"";
  struct Case {
    const char* Name;
    std::string Xml;
    std::string Options;
    std::string Text;
    std::string Note;
  };
  // The crop values are left, bottom, right, top. A frame that starts at 10 on an image that
  // starts at 0 cuts 10 off the left; a frame reaching 10 past the image gives -10, which adds
  // space. With y pointing down, a negative second matrix number turns counterclockwise, hence the
  // positive 30. The frame's scale multiplies the size, 100 x 2 = 200, while its shift of 7 has no
  // effect. In the last row the frame starts at 150, past the image's right edge at 100.
  const Case Cases[] = {
      {"whole image at half size", Rect(0, 0, 100, 50) + HalfImage, "", Sized, ""},
      {"with options", Rect(0, 0, 100, 50) + HalfImage, "page=2",
       "\\IDMLgraphic[page=2,width=100.000000bp,height=50.000000bp]{file}", ""},
      {"left 10 cut off", Rect(10, 0, 100, 50) + HalfImage, "",
       "\\clipbox{10.000000bp 0.000000bp 0.000000bp 0.000000bp}{" + Sized + "}", ""},
      {"frame larger than the image", Rect(-10, -5, 110, 55) + HalfImage, "",
       "\\clipbox{-10.000000bp -5.000000bp -10.000000bp -5.000000bp}{" + Sized + "}", ""},
      {"turned 30 degrees", Rect(0, 0, 100, 50, " ItemTransform=\"0.8660254037844387 -0.5 0.5 0.8660254037844387 0 0\"") +
                                HalfImage,
       "", "\\rotatebox{30.000000}{" + Sized + "}", ""},
      {"scaled frame", Rect(0, 0, 100, 50, " ItemTransform=\"2 0 0 2 7 7\"") + HalfImage, "",
       "\\IDMLgraphic[width=200.000000bp,height=100.000000bp]{file}", ""},
      {"turned 0.00005 degrees", Rect(0, 0, 100, 50, TinyTurn) + HalfImage, "", Sized, ""},
      {"curved corner",
       Rect(0, 0, 100, 50, "", "<PathPointType Anchor=\"0 0\" LeftDirection=\"0 -5\" RightDirection=\"0 0\"/>") +
           HalfImage,
       "", "\\IDMLgraphic[]{file}", "Unknown frame geometry; using natural graphic dimensions with page limits"},
      {"oval frame", "<Oval Self=\"o\">" + HalfImage.substr(0, HalfImage.size() - 12) + "</Oval>", "",
       "\\IDMLgraphic[]{file}", "Unknown frame geometry; using natural graphic dimensions with page limits"},
      {"mirrored frame", Rect(0, 0, 100, 50, " ItemTransform=\"-1 0 0 1 0 0\"") + HalfImage, "",
       "\\IDMLgraphic[]{file}", "Reflected or skewed frame; using the complete graphic"},
      {"skewed frame", Rect(0, 0, 100, 50, " ItemTransform=\"1 0 0.3 1 0 0\"") + HalfImage, "",
       "\\IDMLgraphic[]{file}", "Reflected or skewed frame; using the complete graphic"},
      {"graphic turned in its frame",
       Rect(0, 0, 100, 50) + "<Image Self=\"i\" ItemTransform=\"0 0.5 -0.5 0 0 0\"/></Rectangle>", "",
       "\\IDMLgraphic[]{file}", "Unsupported graphic transform; using the complete graphic"},
      {"no GraphicBounds", Rect(0, 0, 100, 50) + "<Image Self=\"i\" ItemTransform=\"0.5 0 0 0.5 0 0\"/></Rectangle>",
       "", "\\IDMLgraphic[width=100.000000bp]{file}",
       "GraphicBounds unavailable; fitting whole graphic to the width of the frame"},
      {"frame 9000 wide", Rect(0, 0, 9000, 50) + HalfImage, "", "\\IDMLgraphic[]{file}",
       "Graphic frame size outside the TeX dimension range"},
      {"crop beyond the image", Rect(150, 0, 160, 50) + HalfImage, "", "\\IDMLgraphic[]{file}",
       "Graphic dimensions or crop outside supported limits"},
  };
  for (const Case& C : Cases) {
    const TXmlDocument Doc = ParseText(C.Xml);
    // Note starts as "unset", so GraphicFrameText has to clear it itself when there is nothing to
    // report.
    std::string Text, Note = "unset";
    GraphicFrameText(Deepest(Doc, "Image"), "file", C.Options, Text, Note);
    EXPECT_EQ(Text, C.Text) << C.Name;
    EXPECT_EQ(Note, C.Note) << C.Name;
  }
}

// The picture of a real InDesign package: placed at its frame's top left,
// scaled to the frame's width, its lower part cut off by the frame.
TEST(LayoutGeometry, GraphicFrameTextOfARealPackage) {
  TIdmlPackage Pkg(SharedFixturePath("idml/article-1photo.idml").string());
  const TXmlDocument Spread = Pkg.Xml("Spreads/Spread_ud6.xml");
  const TXmlNode Image = Deepest(Spread, "Image");
  // Confirms that the search landed on the intended picture before any of its numbers are
  // compared.
  ASSERT_EQ(GetAttr(Image, "Self"), "u216");
  std::string Text, Note;
  GraphicFrameText(Image, "Images/img-00001.jpg", "", Text, Note);
  // Of the scaled height of 307.601154bp, 166.719264bp is trimmed from the bottom, which leaves
  // 140.881890bp visible in the frame.
  EXPECT_EQ(Text, "\\clipbox{0.000000bp 166.719264bp 0.000000bp 0.000000bp}{\\IDMLgraphic[width=258.897638bp,"
                  "height=307.601154bp]{Images/img-00001.jpg}}");
  EXPECT_EQ(Note, "");
}
