// Swatches for the story's colours: RGB text colours shared by value, the
// base colours cells and pictures name, and the template's own names.
#include <gtest/gtest.h>

#include <string>

#include "foundation/OvrantLog.h"
#include "storywriter/IdmlWriter.h"
#include "tests/storywriter/IdmlWriterTestSupport.h"

using namespace lumovar::test;

namespace {

// Opening tag of the swatch part, which binds the idPkg prefix. Each user appends its own
// swatches, if any, and has to add the closing idPkg:Graphic tag, or the text is not well-formed
// XML.
constexpr const char* kGraphicHead =
    "<idPkg:Graphic xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\">";

// Holds the four things AddColorSwatches works on. It edits the documents in place and appends to
// Ids and Log, so a test seeds Ids or Graphic first, calls Add, then reads the same fields back.
struct TSwatchRun {
  TSwatchRun(const std::string& ArticleText, const std::string& GraphicText)
      : Article(ParseText(ArticleText)), Graphic(ParseText(GraphicText)) {}
  // True means the swatch part gained something, not that a run got its fill: the second pass
  // below returns false and still fills its run.
  bool Add() { return AddColorSwatches(Article, Graphic, &Ids, &Log); }
  // Values come in document order, runs inside notes included. A run without a fill keeps its
  // place as an empty string, so positions match the source.
  std::vector<std::string> Fills() const {
    std::vector<std::string> F;
    for (const TXmlNode R : SelectNodes(Article.Node(), "//r")) F.push_back(GetAttr(R, "texfill"));
    return F;
  }
  int Count(const std::string& Line) const {
    return static_cast<int>(std::count(Log.Lines().begin(), Log.Lines().end(), Line));
  }
  TXmlDocument Article;
  TXmlDocument Graphic;
  TStrings Ids;
  TStrings Log;
};

}  // namespace

TEST(IdmlWriterSwatches, RgbRunsShareOneSwatchAndAvoidTakenNames) {
  TSwatchRun Run("<article><p><r texrgb=\"FF0000\">a</r><note><p><r texrgb=\"FF0000\">b</r></p></note>"
                 "<r texrgb=\"00FF00\">c</r><r texrgb=\"ff0000\">d</r><r texrgb=\"FF00\">e</r></p></article>",
                 std::string(kGraphicHead) +
                     "<Color Self=\"Color/WEZL RGB 00FF00\" Name=\"wezl rgb 00ff00\" Model=\"Process\" Space=\"RGB\" "
                     "ColorValue=\"1 2 3\"/></idPkg:Graphic>");
  EXPECT_TRUE(Run.Add());
  // Runs a and b share one swatch. Run c needs 0 255 0, but its name is held, in other letter
  // case, by a colour valued 1 2 3, so it gets the suffix 2. Lower-case ff0000 and four-digit FF00
  // leave their runs unfilled.
  EXPECT_EQ(Run.Fills(), (std::vector<std::string>{"Color/WEZL RGB FF0000", "Color/WEZL RGB FF0000",
                                                   "Color/WEZL RGB 00FF00 2", "", ""}));
  // Two runs use this colour, yet it is logged once, when the swatch is made.
  EXPECT_EQ(Run.Count("OK | IDML RGB | WEZL RGB FF0000 = 255 0 0"), 1);
  EXPECT_EQ(Run.Count("OK | IDML RGB | WEZL RGB 00FF00 2 = 0 255 0"), 1);
  const TXmlNode Added = SelectSingleNode(Run.Graphic.Node(), "//Color[@Name='WEZL RGB FF0000']");
  ASSERT_TRUE(IsNode(Added));
  std::vector<std::string> Names;
  for (const pugi::xml_attribute A : Added.attributes()) Names.push_back(A.name());
  // Comparing the whole list pins the order of the attributes as well as their presence.
  EXPECT_EQ(Names, (std::vector<std::string>{"Self", "Name", "Model", "Space", "ColorValue", "ColorOverride",
                                             "Visible"}));
  EXPECT_TRUE(IsNode(Added.next_sibling()));  // appended in run order
  EXPECT_EQ(Run.Ids.Lines(), (std::vector<std::string>{"Color/WEZL RGB FF0000", "Color/WEZL RGB 00FF00 2"}));

  // A second pass over the changed part reuses the swatches it finds.
  TSwatchRun Again("<article><p><r texrgb=\"FF0000\">a</r></p></article>", "<x/>");
  Again.Graphic = ParseText(std::string(kGraphicHead) +
                            "<Color Self=\"Color/WEZL RGB FF0000\" Name=\"WEZL RGB FF0000\" Model=\"Process\" "
                            "Space=\"RGB\" ColorValue=\"255 0 0\"/></idPkg:Graphic>");
  EXPECT_FALSE(Again.Add());
  EXPECT_EQ(Again.Fills(), (std::vector<std::string>{"Color/WEZL RGB FF0000"}));

  // An id in the registry is taken even without a named element.
  TSwatchRun Taken("<article><p><r texrgb=\"0000FF\">a</r></p></article>",
                   std::string(kGraphicHead) + "</idPkg:Graphic>");
  Taken.Ids.Add("Color/WEZL RGB 0000FF");
  EXPECT_TRUE(Taken.Add());
  EXPECT_EQ(Taken.Fills(), (std::vector<std::string>{"Color/WEZL RGB 0000FF 2"}));
}

TEST(IdmlWriterSwatches, NamedColoursOfCellsAndPictures) {
  // Tints and blanks are dropped and case is ignored, so blue!20 and " Blue " need one swatch.
  // Green exists as GREEN, magenta is in the registry and orange adds nothing, which leaves Blue
  // and Yellow to create.
  TSwatchRun Run("<article><table><row><cell color=\"blue!20\"><p/></cell><cell color=\" Blue \"><p/></cell>"
                 "<cell color=\"orange\"><p/></cell><cell color=\"green\"><p/></cell></row></table>"
                 "<p><img tint=\"yellow!50\"/><img tint=\"magenta\"/></p></article>",
                 std::string(kGraphicHead) + "<Swatch Self=\"Swatch/G\" Name=\"GREEN\"/></idPkg:Graphic>");
  Run.Ids.Add("Color/magenta");
  EXPECT_TRUE(Run.Add());
  EXPECT_EQ(Run.Count("OK | IDML CMYK | Blue = 100 100 0 0"), 1);
  EXPECT_EQ(Run.Count("OK | IDML CMYK | Yellow = 0 0 100 0"), 1);
  EXPECT_EQ(Run.Log.Count(), 2);
  const TXmlNode Blue = SelectSingleNode(Run.Graphic.Node(), "//Color[@Self='Color/Blue']");
  EXPECT_EQ(GetAttr(Blue, "Space"), "CMYK");
  EXPECT_EQ(GetAttr(Blue, "ColorValue"), "100 100 0 0");

  // A part with another root element is left alone: no fill, no log line, and a result of false.
  TSwatchRun Wrong("<article><p><r texrgb=\"FF0000\">a</r></p></article>", "<Graphics/>");
  EXPECT_FALSE(Wrong.Add());
  EXPECT_EQ(Wrong.Fills(), (std::vector<std::string>{""}));
  EXPECT_EQ(Wrong.Log.Count(), 0);
}
